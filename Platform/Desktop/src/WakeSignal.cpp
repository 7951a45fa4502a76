#include "PlatformDesktop/WakeSignal.h"

#include <PlatformFoundation/Scheduler.h>
#include <PlatformLog/Logger.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include <ctime>

namespace Platform::Desktop {

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");

// A logind that takes longer than this to answer a ping is treated as absent.
constexpr int logindAnswerMilliseconds = 10000;

Platform::Logger wakeLog()
{
    return Platform::Logger(QStringLiteral("com.halvorn"), QStringLiteral("wake"));
}

double readClock(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

SleepClocks SleepClocks::system()
{
    return {[] { return readClock(CLOCK_BOOTTIME); }, [] { return readClock(CLOCK_MONOTONIC); }};
}

WakeSignal::WakeSignal(const QDBusConnection& systemBus, Platform::Scheduler& scheduler, SleepClocks clocks,
                       QObject* parent)
    : QObject(parent), m_bus(systemBus), m_scheduler(scheduler), m_clocks(std::move(clocks))
{
    if (m_bus.isConnected()) {
        // Naming the service makes the bus connection drop signals from anyone but logind itself.
        m_subscribed = m_bus.connect(logindService, logindPath, logindManager, QStringLiteral("PrepareForSleep"),
                                     this, SLOT(onPrepareForSleep(bool)));
    }
    if (!m_subscribed) {
        choose(Source::clockDrift);
        return;
    }
    // The match rule went out before the ping, so once logind answers no resume can slip between.
    const QDBusMessage ping = QDBusMessage::createMethodCall(logindService, logindPath,
                                                             QStringLiteral("org.freedesktop.DBus.Peer"),
                                                             QStringLiteral("Ping"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ping, logindAnswerMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (m_source != Source::deciding)
            return;
        if (watcher->isError())
            wakeLog().log(QStringLiteral("logind does not answer (%1): checking the clocks").arg(watcher->error().name()));
        choose(watcher->isError() ? Source::clockDrift : Source::logind);
    });
}

WakeSignal::WakeSignal(Platform::Scheduler& scheduler, QObject* parent)
    : WakeSignal(QDBusConnection::systemBus(), scheduler, SleepClocks::system(), parent)
{
}

WakeSignal::~WakeSignal()
{
    m_scheduler.cancel(m_checkToken);
    if (m_subscribed)
        m_bus.disconnect(logindService, logindPath, logindManager, QStringLiteral("PrepareForSleep"), this,
                         SLOT(onPrepareForSleep(bool)));
}

void WakeSignal::choose(Source source)
{
    m_source = source;
    if (source == Source::clockDrift) {
        if (m_subscribed) {
            m_bus.disconnect(logindService, logindPath, logindManager, QStringLiteral("PrepareForSleep"), this,
                             SLOT(onPrepareForSleep(bool)));
            m_subscribed = false;
        }
        m_sleptAtLastCheck = sleptSoFar();
        scheduleCheck();
    }
    emit sourceChosen(source);
}

void WakeSignal::onPrepareForSleep(bool start)
{
    // A signal from logind is as good an answer as the ping's.
    if (m_source == Source::deciding)
        choose(Source::logind);
    if (m_source == Source::logind && !start)
        emit woke();
}

void WakeSignal::scheduleCheck()
{
    // The next check is set before this one reports, so that a receiver may delete this object.
    m_checkToken = m_scheduler.after(checkInterval, this, [this] {
        scheduleCheck();
        check();
    });
}

void WakeSignal::check()
{
    const double slept = sleptSoFar();
    const bool resumed = slept - m_sleptAtLastCheck > sleepThreshold;
    m_sleptAtLastCheck = slept;
    if (resumed)
        emit woke();
}

double WakeSignal::sleptSoFar() const
{
    const double monotonic = m_clocks.monotonic();
    return m_clocks.boottime() - monotonic;
}

} // namespace Platform::Desktop
