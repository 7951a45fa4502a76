#include "PlatformDesktop/LifeCycle.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <array>
#include <utility>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace Platform::Desktop {

namespace {

// A signal handler may do almost nothing: it writes the signal number into a pipe, and the event
// loop reads it like any other input.
int signalPipe[2] = {-1, -1};
constexpr std::array<int, 3> quitSignals{SIGTERM, SIGHUP, SIGINT};

void onQuitSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &number, 1);
    errno = saved;
}

std::optional<SystemQuit> reasonOf(int signal)
{
    switch (signal) {
    case SIGTERM:
        return SystemQuit::terminateSignal;
    case SIGHUP:
        return SystemQuit::hangupSignal;
    case SIGINT:
        return SystemQuit::interruptSignal;
    default:
        return std::nullopt;
    }
}

} // namespace

LifeCycle::LifeCycle(QApplication& application) : QObject(&application)
{
    application.setQuitOnLastWindowClosed(false);

    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        signalPipe[0] = signalPipe[1] = -1;
    if (signalPipe[0] >= 0) {
        m_signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(m_signalNotifier, &QSocketNotifier::activated, this, &LifeCycle::readSignal);
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : quitSignals)
            ::sigaction(signal, &action, nullptr);
    }

    // The session manager asks first and ends the program afterwards; the quit itself runs from
    // the event loop, never inside the request.
    connect(&application, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        QMetaObject::invokeMethod(this, [this] { requestQuit(SystemQuit::sessionEnd); }, Qt::QueuedConnection);
    });
    connect(&application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            emit applicationBecameActive();
    });
}

LifeCycle::~LifeCycle()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : quitSignals)
        ::sigaction(signal, &action, nullptr);
}

void LifeCycle::setShouldTerminate(std::function<bool(std::optional<SystemQuit>)> hook)
{
    m_shouldTerminate = std::move(hook);
}

bool LifeCycle::requestQuit(std::optional<SystemQuit> reason)
{
    // A second user request while the first is still asking must not open a second question; a
    // system request (SIGTERM during the question) still goes through, and ends the question's loop.
    if (m_quitting && !reason)
        return false;
    const bool wasQuitting = std::exchange(m_quitting, true);
    const bool quit = !m_shouldTerminate || m_shouldTerminate(reason);
    m_quitting = wasQuitting;
    if (quit)
        QCoreApplication::exit(0);
    return quit;
}

void LifeCycle::readSignal()
{
    unsigned char number = 0;
    while (::read(signalPipe[0], &number, 1) == 1)
        requestQuit(reasonOf(number));
}

} // namespace Platform::Desktop
