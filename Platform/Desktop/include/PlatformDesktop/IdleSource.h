#pragma once

#include <QObject>
#include <QPointF>

#include <functional>
#include <optional>

namespace Platform::Desktop {

// Seconds since this application last received input from the user: a key, the mouse (a button, a
// move, the wheel), a touch, a tablet pen or a gesture, in any of its windows. Input to other
// programs does not count: the desktop offers no session-wide idle time to every program alike.
// Watches through an event filter on the application from construction on; the time before the
// first input counts from then.
class IdleSource final : public QObject {
public:
    // Seconds on a clock that only moves forward.
    using Clock = std::function<double()>;

    // The monotonic clock.
    explicit IdleSource(QObject* parent = nullptr);
    IdleSource(Clock clock, QObject* parent = nullptr);

    double idleSeconds() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Clock m_clock;
    double m_lastInput = 0;
    std::optional<QPointF> m_pointer;
};

} // namespace Platform::Desktop
