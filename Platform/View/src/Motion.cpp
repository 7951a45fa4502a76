/*
 * Turns elapsed time into moving values and applies them frame by frame. A bezier curve or a
 * spring gives the progress, Animation adds delay and duration, and one shared Driver steps the
 * running animations from a single scheduled frame that renews itself until none are left.
 * AnimatedValue and playTransition() sit on top: the first repaints a widget as its number moves,
 * the second feeds a graphics effect that fades, shifts or scales the widget's picture.
 */
#include "PlatformView/Motion.h"

#include "PlatformView/UiScheduler.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace Platform::View {

// Takes the elapsed fraction t as the curve's x and returns the matching y. Since x is itself a
// cubic in the parameter s, s has to be searched for first.
double CubicBezier::value(double t) const
{
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    // The end points are fixed at 0 and 1, so only two control values enter. With p1 = 0.25, p2 =
    // 0.75 and s = 0.5 this is 0.09375 + 0.28125 + 0.125 = 0.5.
    const auto coordinate = [](double p1, double p2, double s) {
        const double inverse = 1 - s;
        return 3 * inverse * inverse * s * p1 + 3 * inverse * s * s * p2 + s * s * s;
    };
    const auto slope = [](double p1, double p2, double s) {
        const double inverse = 1 - s;
        return 3 * inverse * inverse * p1 + 6 * inverse * s * (p2 - p1) + 3 * s * s * (1 - p2);
    };
    // Find the curve parameter whose x is t: Newton's method, with bisection where the slope is flat.
    double s = t;
    for (int i = 0; i < 8; ++i) {
        const double error = coordinate(x1, x2, s) - t;
        if (std::abs(error) < 1e-9)
            return coordinate(y1, y2, s);
        const double d = slope(x1, x2, s);
        // Dividing by a slope this small would throw s far outside 0..1; the bisection below
        // starts again from t instead.
        if (std::abs(d) < 1e-6)
            break;
        s -= error / d;
    }
    double low = 0;
    double high = 1;
    s = t;
    // Halving relies on x rising with s, which holds while x1 and x2 lie within 0..1.
    for (int i = 0; i < 60; ++i) {
        const double x = coordinate(x1, x2, s);
        if (std::abs(x - t) < 1e-12)
            break;
        (x < t ? low : high) = s;
        s = (low + high) / 2;
    }
    return coordinate(y1, y2, s);
}

double Spring::value(double t) const
{
    if (t <= 0)
        return 0;
    // The response is the period in seconds of the undamped swing and must not be zero: 0.5 gives
    // about 12.57 radians per second.
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = damping;
    // Below 1 the spring swings past its end, so the result can exceed 1 for a while.
    if (zeta < 1) {
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * omega * t) * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
    }
    // Critical damping needs its own formula: both the case above and the one below would divide
    // by zero here.
    if (zeta == 1)
        return 1 - std::exp(-omega * t) * (1 + omega * t);
    const double root = omega * std::sqrt(zeta * zeta - 1);
    const double r1 = -zeta * omega + root;
    const double r2 = -zeta * omega - root;
    // x(0) = -1 and x'(0) = 0 for the offset from the end.
    const double c2 = r1 / (r2 - r1);
    // The two weights sum to -1 for the starting offset, and r1 * c1 + r2 * c2 = 0 for the start
    // at rest.
    const double c1 = -1 - c2;
    return 1 + c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
}

double Spring::settleTime() const
{
    // Walk back from a time by which any spring used here has long stopped, to the last moment it was
    // still outside the band.
    constexpr double step = 1.0 / 240.0;
    constexpr double tolerance = 0.001;
    // A response of 0.5 is searched back from 10 seconds, a response of 1 from 20.
    const double limit = std::max(10.0, response * 20);
    double settled = 0;
    for (double t = limit; t > 0; t -= step) {
        // Speed counts as well as position, because a swinging spring passes through its end while
        // still moving. Multiplying by the response measures the speed per period, so slow and
        // fast springs meet the same limit.
        const double velocity = (value(t + step / 8) - value(t)) / (step / 8);
        if (std::abs(1 - value(t)) > tolerance || std::abs(velocity) * response > tolerance * 10) {
            settled = t + step;
            break;
        }
    }
    return settled;
}

// Maps seconds since the start to progress. With a delay of 0.1 and a duration of 0.4, a curve
// asked at 0.3 is evaluated at 0.2 / 0.4 = 0.5; a spring is given the 0.2 seconds directly.
double Animation::progress(double seconds) const
{
    const double t = seconds - delay;
    if (t <= 0)
        return 0;
    // A spring only approaches its end, so from the duration on the result is set to exactly 1.
    if (springParameters)
        return t >= duration ? 1 : springParameters->value(t);
    if (duration <= 0 || t >= duration)
        return 1;
    return bezier.value(t / duration);
}

namespace Animator {

namespace {

struct Running {
    QPointer<QObject> owner;
    // Tells an animation started without an owner from one whose owner has been destroyed; the
    // QPointer is null in both cases.
    bool hasOwner;
    double from;
    double to;
    Animation animation;
    double startedAt;
    std::function<void(double)> apply;
    std::function<void()> done;
};

struct Driver {
    std::map<Handle, Running> running;
    // Incremented before use, so the first handle is 1 and 0 can stand for no animation.
    Handle lastHandle = 0;
    std::shared_ptr<Platform::Scheduler> scheduler;
    Platform::Scheduler::Token frame = 0;

    void ensureFrame()
    {
        // At most one frame is pending for all animations together; a token of 0 means none is.
        if (frame != 0 || running.empty())
            return;
        scheduler = sharedUiScheduler();
        frame = scheduler->schedule(frameInterval, [this] {
            // Cleared before the tick, otherwise ensureFrame() would take this spent frame for a
            // pending one and the animations would stop.
            frame = 0;
            tick();
        });
    }

    void tick()
    {
        const double now = scheduler->now().secondsSince1970();
        // The handles are copied because callbacks may start or cancel animations and so change
        // the map. One cancelled during the loop is no longer found, and one started during it
        // waits for the next frame.
        std::vector<Handle> handles;
        for (const auto& [handle, _] : running)
            handles.push_back(handle);
        for (const Handle handle : handles) {
            auto found = running.find(handle);
            if (found == running.end())
                continue;
            Running& r = found->second;
            // An animation whose owner is gone is dropped without calling apply or done.
            if (r.hasOwner && !r.owner) {
                running.erase(found);
                continue;
            }
            const double elapsed = now - r.startedAt;
            if (elapsed >= r.animation.totalDuration()) {
                // Taken out of the map before its callbacks run, so they see it as no longer
                // running and may start a successor.
                Running finished = std::move(r);
                running.erase(found);
                // The last step applies the exact target, whatever the curve gave before.
                finished.apply(finished.to);
                // The apply call just made may have destroyed the owner, so it is checked again.
                if (finished.done && (!finished.hasOwner || finished.owner))
                    finished.done();
                continue;
            }
            const double p = r.animation.progress(elapsed);
            // Progress above 1 carries through: from 10 to 20 at 1.05 gives 20.5.
            r.apply(r.from + (r.to - r.from) * p);
        }
        ensureFrame();
    }
};

Driver& driver()
{
    static Driver instance;
    return instance;
}

} // namespace

// Registers the animation and makes sure a frame is pending; apply is not called from here, so the
// caller must set the starting state itself if it matters before the first frame.
Handle animate(QObject* owner, double from, double to, const Animation& animation, std::function<void(double)> apply,
               std::function<void()> done)
{
    Driver& d = driver();
    const Handle handle = ++d.lastHandle;
    d.running.emplace(handle, Running{owner, owner != nullptr, from, to, animation,
                                      sharedUiScheduler()->now().secondsSince1970(), std::move(apply), std::move(done)});
    if (d.frame != 0 && d.scheduler != sharedUiScheduler()) {
        // The scheduler was replaced (a new test root): frames move to the new one.
        d.frame = 0;
    }
    d.ensureFrame();
    return handle;
}

// Leaves the value where the last frame put it and does not call done. A handle that has finished,
// or 0, erases nothing.
void cancel(Handle handle)
{
    Driver& d = driver();
    d.running.erase(handle);
    // With nothing left to step, the pending frame is withdrawn from the scheduler that issued it.
    if (d.running.empty() && d.frame != 0) {
        d.scheduler->cancel(d.frame);
        d.frame = 0;
    }
}

bool isRunning(Handle handle)
{
    return driver().running.contains(handle);
}

std::size_t runningCount()
{
    return driver().running.size();
}

} // namespace Animator

// Starts from the current m_value, so changing the target midway causes no jump. The done callback
// of the animation it replaces is not called.
void AnimatedValue::animateTo(double target, const Animation& animation, std::function<void()> done)
{
    Animator::cancel(m_handle);
    m_handle = 0;
    m_target = target;
    // Without any duration there is no frame to wait for: the value is set and done runs before
    // this returns.
    if (animation.totalDuration() <= 0) {
        setImmediately(target);
        if (done)
            done();
        return;
    }
    m_handle = Animator::animate(
        m_owner, m_value, target, animation,
        [this](double v) {
            m_value = v;
            m_owner->update();
        },
        std::move(done));
}

// The running animation is cancelled first, or its next frame would overwrite the value.
void AnimatedValue::setImmediately(double value)
{
    Animator::cancel(m_handle);
    m_handle = 0;
    m_value = value;
    m_target = value;
    m_owner->update();
}

TransitionEffect::TransitionEffect(Transition transition, QObject* parent)
    : QGraphicsEffect(parent)
    , m_transition(transition)
{
}

void TransitionEffect::setPresence(double presence)
{
    if (presence == m_presence)
        return;
    m_presence = presence;
    update();
}

void TransitionEffect::draw(QPainter* painter)
{
    const double p = m_presence;
    // Also covers a spring that overshoots 1: the widget is then drawn plainly in its final place.
    if (p >= 1) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    const QRectF bounds = boundingRect();
    painter->save();
    // The pixmap is already in device coordinates, so the painter's own transform must not be
    // applied to it a second time.
    painter->setWorldTransform(QTransform());
    // A spring running towards 0 can dip below it, hence the clamp.
    if (m_transition.opacity)
        painter->setOpacity(painter->opacity() * std::clamp(p, 0.0, 1.0));
    QTransform transform;
    if (m_transition.edge) {
        const double away = 1 - p;
        // The painter works in device pixels here, so a distance in points scales with the screen.
        const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Without a distance the widget moves by its whole height or width. With 40 points, a
        // ratio of 2 and p = 0.25 the shift is 0.75 * 80 = 60 pixels.
        const double dy = m_transition.distance ? *m_transition.distance * ratio : bounds.height();
        const double dx = m_transition.distance ? *m_transition.distance * ratio : bounds.width();
        switch (*m_transition.edge) {
        case Transition::Edge::top: transform.translate(0, -away * dy); break;
        case Transition::Edge::bottom: transform.translate(0, away * dy); break;
        case Transition::Edge::leading: transform.translate(-away * dx, 0); break;
        case Transition::Edge::trailing: transform.translate(away * dx, 0); break;
        }
    }
    if (m_transition.scale) {
        // A scale of 0.8 at p = 0.5 gives 0.9, applied about the centre of the picture by the
        // translations around it.
        const double factor = *m_transition.scale + (1 - *m_transition.scale) * p;
        const QPointF centre = QRectF(offset, pixmap.deviceIndependentSize()).center();
        transform.translate(centre.x(), centre.y());
        transform.scale(factor, factor);
        transform.translate(-centre.x(), -centre.y());
    }
    painter->setTransform(transform, true);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

Animator::Handle playTransition(QWidget* widget, const Transition& transition, const Animation& animation, bool insertion,
                                std::function<void()> done)
{
    auto* effect = new TransitionEffect(transition, widget);
    // Set before the effect is installed, so the widget is not painted in its end state before the
    // first frame.
    effect->setPresence(insertion ? 0 : 1);
    widget->setGraphicsEffect(effect);
    // Installing another effect on the widget deletes this one; the older animation then runs on
    // without touching anything.
    QPointer<TransitionEffect> guard(effect);
    return Animator::animate(
        widget, insertion ? 0 : 1, insertion ? 1 : 0, animation,
        [guard](double presence) {
            if (guard)
                guard->setPresence(presence);
        },
        [widget, guard, insertion, done = std::move(done)] {
            // Only an insertion removes its effect, and only if it is still the installed one.
            // After a removal the effect stays at presence 0, so the widget does not reappear
            // before done deals with it.
            if (insertion && guard && widget->graphicsEffect() == guard)
                widget->setGraphicsEffect(nullptr);
            if (done)
                done();
        });
}

} // namespace Platform::View
