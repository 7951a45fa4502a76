#pragma once

#include <PlatformView/Environment.h>

#include <QGraphicsEffect>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>

namespace Platform::View {

// Whether the user asked for less motion; components then fade or jump instead of moving.
inline const EnvironmentKey<bool> reduceMotion{"reduceMotion", false};

// A timing curve through (0, 0) and (1, 1) with two control points, as CSS and the desktop's
// toolkits define it: value(t) gives the progress at the fraction t of the duration.
struct CubicBezier {
    double x1, y1, x2, y2;
    double value(double t) const;
};

inline constexpr CubicBezier easeIn{0.42, 0, 1, 1};
inline constexpr CubicBezier easeOut{0, 0, 0.58, 1};
inline constexpr CubicBezier easeInOut{0.42, 0, 0.58, 1};
inline constexpr CubicBezier linearCurve{0, 0, 1, 1};

// A damped spring from 0 to 1 released at rest: `response` is the period of the undamped swing in
// seconds (ω = 2π / response), `damping` the damping ratio (1 is critical, below overshoots).
struct Spring {
    double response = 0.55;
    double damping = 0.825;

    double value(double seconds) const;
    // The first moment after which the spring stays within a thousandth of its end and has all but
    // stopped; the animation ends there.
    double settleTime() const;
};

// How a value moves from its start to its end: a curve over a duration, or a spring, after a delay.
struct Animation {
    static Animation curve(CubicBezier curve, double duration, double delay = 0) { return {curve, {}, duration, delay}; }
    static Animation spring(Spring spring, double delay = 0) { return {linearCurve, spring, spring.settleTime(), delay}; }
    // Jumps to the end on the next frame; used when motion is reduced or off.
    static Animation none() { return {linearCurve, {}, 0, 0}; }

    Animation delayed(double seconds) const
    {
        Animation later = *this;
        later.delay = seconds;
        return later;
    }
    // Progress (0 at the start, 1 at the end; springs may pass 1) at `seconds` after the animation
    // began, delay included.
    double progress(double seconds) const;
    double totalDuration() const { return delay + duration; }

    CubicBezier bezier = linearCurve;
    std::optional<Spring> springParameters;
    double duration = 0;
    double delay = 0;
};

// Runs animations on frames of the interface scheduler: a frame is scheduled only while something
// moves, and every value comes from the scheduler's clock (never from Qt's animation timer), so tests
// step through an animation in virtual time.
namespace Animator {

using Handle = std::uint64_t;

// Calls apply with from→to at the current progress on every frame until the animation ends, then
// once with `to` and calls done. Nothing runs after owner is gone. The first frame comes on the next
// turn, never inside the call.
Handle animate(QObject* owner, double from, double to, const Animation& animation, std::function<void(double)> apply,
               std::function<void()> done = {});
// Stops an animation where it is; done is not called.
void cancel(Handle handle);
bool isRunning(Handle handle);
std::size_t runningCount();
// Seconds between frames.
inline constexpr double frameInterval = 1.0 / 60.0;

} // namespace Animator

// A number a widget draws with that moves to each new target under an animation, repainting its
// owner on every frame; a new target takes over from wherever the value is.
class AnimatedValue {
public:
    AnimatedValue(QWidget* owner, double initial) : m_owner(owner), m_value(initial), m_target(initial) {}
    ~AnimatedValue() { Animator::cancel(m_handle); }
    AnimatedValue(const AnimatedValue&) = delete;
    AnimatedValue& operator=(const AnimatedValue&) = delete;

    double value() const { return m_value; }
    double target() const { return m_target; }
    bool isAnimating() const { return Animator::isRunning(m_handle); }
    // Jumps when the animation has no duration.
    void animateTo(double target, const Animation& animation, std::function<void()> done = {});
    void setImmediately(double value);

private:
    QWidget* m_owner;
    double m_value;
    double m_target;
    Animator::Handle m_handle = 0;
};

// How a widget comes in or goes out: any mix of fading, sliding in from an edge by its own size, and
// scaling from a factor around its centre.
struct Transition {
    enum class Edge { top, bottom, leading, trailing };

    bool opacity = true;
    std::optional<Edge> edge;
    std::optional<double> scale;
    // How far a move goes, in points; none moves by the widget's own size.
    std::optional<double> distance;

    static Transition fade() { return {}; }
    static Transition move(Edge edge) { return {false, edge, std::nullopt}; }
    static Transition scaled(double from, bool fade = true) { return {fade, std::nullopt, from}; }
    // A short move towards an edge, by a fixed distance, optionally fading too.
    static Transition offset(Edge edge, double points, bool fade = true) { return {fade, edge, std::nullopt, points}; }
};

// Draws a widget part of the way through a transition: presence 1 is the widget as laid out, 0 is
// fully transparent, moved off by its size or scaled to the transition's factor.
class TransitionEffect final : public QGraphicsEffect {
    Q_OBJECT

public:
    TransitionEffect(Transition transition, QObject* parent = nullptr);

    double presence() const { return m_presence; }
    const Transition& transition() const { return m_transition; }
    void setPresence(double presence);

protected:
    void draw(QPainter* painter) override;

private:
    Transition m_transition;
    double m_presence = 1;
};

// Plays a transition on a widget: in (presence 0 → 1) or out (1 → 0). When it ends the effect is
// removed again after an insertion; done is called in both cases.
Animator::Handle playTransition(QWidget* widget, const Transition& transition, const Animation& animation, bool insertion,
                                std::function<void()> done = {});

} // namespace Platform::View
