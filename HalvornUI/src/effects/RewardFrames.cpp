/*
 * Works out the ring, glow and dots of reward effects from the elapsed seconds, so a painter can
 * ask for a frame at whatever time it draws. dots() settles the random part beforehand, and fit()
 * finds how far an effect must shrink to stay inside its container.
 */
#include "HalvornUI/effects/RewardFrames.h"

#include "HalvornUI/components/Palette.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace Halvorn::UI::RewardFrames {

const std::array<Platform::View::DynamicColor, 3>& colors()
{
    static const std::array<Platform::View::DynamicColor, 3> list{
        Palette::done(), Platform::View::DynamicColor{QColor(0x7F, 0xD9, 0xA2), QColor(0x7F, 0xD9, 0xA2)}, Palette::accent()};
    return list;
}

// Fast start and slow end, clamped to 0 to 1: halfway in time is 0.75 of the way.
double ease(double t)
{
    const double c = t <= 0 ? 0 : std::min(t, 1.0);
    return 1 - (1 - c) * (1 - c);
}

std::vector<Dot> dots(RewardEffect effect, const std::function<double()>& uniform)
{
    const int n = effect == RewardEffect::tick ? 7 : 16;
    const double k = effect == RewardEffect::tick ? 20 : 60;
    std::vector<Dot> result;
    result.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double angle = i * 2 * std::numbers::pi / n + 0.5 * uniform();
        // With uniform giving 0 to 1, distances run from 14 to 24 for a tick and from 42 to 72
        // otherwise.
        const double distance = k * (0.7 + 0.5 * uniform());
        result.push_back({angle, distance, i % static_cast<int>(colors().size())});
    }
    return result;
}

std::vector<Dot> dots(RewardEffect effect)
{
    return dots(effect, [] { return QRandomGenerator::global()->generateDouble(); });
}

double fit(const QRectF& source, const QSizeF& container)
{
    const double w = source.width();
    const double h = source.height();
    const double r = std::min(w, h) / 2;
    const double roomX = std::min(source.center().x(), container.width() - source.center().x()) - 4;
    const double roomY = std::min(source.center().y(), container.height() - source.center().y()) - 4;
    // Half the room needed at factor f: the larger of the glow's reach and the farthest dot's,
    // which is 72 plus a dot radius of 3 at f 1. A 40 by 40 source then needs 75.
    const auto need = [r](double side, double f) {
        return std::max((side + 8 * f) * (1 + 0.3 * f) / 2 + 26 * f, r + (72 - r) * f + 3);
    };
    if (need(w, 1) <= roomX && need(h, 1) <= roomY)
        return 1;
    double low = 0;
    double high = 1;
    for (int round = 0; round < 20; ++round) {
        const double mid = (low + high) / 2;
        if (need(w, mid) > roomX)
            high = mid;
        else if (need(h, mid) <= roomY)
            low = mid;
        else
            high = mid;
    }
    // low is the last factor that passed both checks, or 0 if none did.
    return low;
}

Frame tickRing(double elapsed)
{
    const double p = ease(elapsed / 0.6);
    return {1 + 1.6 * p, 0.7 * (1 - p)};
}

// The phases meet at 0.45 (scale 1.3, opacity 0.8) and 1.5 (scale 1, opacity 0.28), so nothing
// jumps; the glow is gone at 2.1.
Frame glowFrame(double x)
{
    if (x <= 0.45) {
        const double p = ease(x / 0.45);
        return {0.6 + 0.7 * p, 0.8 * p};
    }
    if (x <= 1.5) {
        const double p = ease((x - 0.45) / 1.05);
        return {1.3 - 0.3 * p, 0.8 - 0.52 * p};
    }
    const double q = (x - 1.5) / 0.6;
    return {1, q <= 0 ? 0.28 : 0.28 * (1 - std::min(q, 1.0))};
}

DotFrame dotFrame(double elapsed, double fitFactor, double halfSide, double angle, double distance)
{
    const double p = ease(elapsed / 0.7);
    // Only the part beyond the source's half side shrinks: distance 60, half side 20 and factor
    // 0.5 give 40.
    const double reach = fitFactor == 1 ? distance : (distance - halfSide) * fitFactor + halfSide;
    return {1 - 0.8 * p, 1 - p, QPointF(std::cos(angle) * reach * p, std::sin(angle) * reach * p)};
}

} // namespace Halvorn::UI::RewardFrames
