#pragma once

#include <QObject>

#include <functional>
#include <optional>

class QApplication;
class QSocketNotifier;

namespace Platform::Desktop {

// Why the system, not the user, asks the application to quit.
enum class SystemQuit {
    sessionEnd,      // the session manager ends the session (log out, restart, shut down)
    terminateSignal, // SIGTERM: how logout and shutdown end the programs left running
    hangupSignal,    // SIGHUP: the controlling terminal or session went away
    interruptSignal, // SIGINT
};

// The application's life: it keeps running with no window open, and every request to quit goes
// through requestQuit, with a reason for the system's requests and none for the user's. One per
// process, made after the QApplication; it catches SIGTERM, SIGHUP and SIGINT from then on.
class LifeCycle final : public QObject {
    Q_OBJECT

public:
    explicit LifeCycle(QApplication& application);
    ~LifeCycle() override;

    // Consulted on every quit request; false cancels it. Without a hook every request quits.
    void setShouldTerminate(std::function<bool(std::optional<SystemQuit>)> hook);

    // The one way to quit: asks the hook, then ends the event loop with status 0. Returns whether
    // the quit goes ahead.
    bool requestQuit(std::optional<SystemQuit> reason = std::nullopt);

signals:
    // The application became the active one (one of its windows took the focus).
    void applicationBecameActive();

private:
    void readSignal();

    std::function<bool(std::optional<SystemQuit>)> m_shouldTerminate;
    QSocketNotifier* m_signalNotifier = nullptr;
    bool m_quitting = false;
};

} // namespace Platform::Desktop
