#pragma once

#include <PlatformView/Colors.h>

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <array>
#include <functional>
#include <vector>

namespace Halvorn::UI {

enum class RewardEffect { tick, cleared };

// The geometry of the reward effects over time: pure arithmetic on the elapsed seconds, so every
// frame can be recomputed from the clock alone.
namespace RewardFrames {

struct Dot {
    double angle;    // radians, clockwise on screen from the positive x axis
    double distance; // points travelled at full reach
    int colorIndex;
    friend bool operator==(const Dot&, const Dot&) = default;
};

// The three dot colours: done, a light green, the accent.
const std::array<Platform::View::DynamicColor, 3>& colors();

// Quadratic ease-out: 0 before the start, 1 after the end.
double ease(double t);

// A new effect's dots: 7 reaching 14–24 points for a tick, 16 reaching 42–72 for a cleared day, their
// angles spread round the circle with a random offset each. `uniform` gives numbers in [0, 1).
std::vector<Dot> dots(RewardEffect effect, const std::function<double()>& uniform);
std::vector<Dot> dots(RewardEffect effect);

// How far a cleared effect may spread around a source in a container: 1 when it fits, smaller near an
// edge, 0 when the source touches one.
double fit(const QRectF& source, const QSizeF& container);

struct Frame {
    double scale;
    double opacity;
};
// The tick's ring: grows to 2.6 times and fades out within 0.6 s.
Frame tickRing(double elapsed);
// The cleared glow: swells past its size, settles, and fades to nothing at 2.1 s.
Frame glowFrame(double elapsed);

struct DotFrame {
    double scale;
    double opacity;
    QPointF offset;
};
// A dot flying out over 0.7 s; halfSide is half the smaller side of the source.
DotFrame dotFrame(double elapsed, double fit, double halfSide, double angle, double distance);

} // namespace RewardFrames

} // namespace Halvorn::UI
