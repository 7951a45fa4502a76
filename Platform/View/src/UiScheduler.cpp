/*
 * Holds the scheduler shared by the interface, created on first request unless one was set before,
 * and a ticker on top of it that signals each new minute by arming one timer after another.
 */
#include "PlatformView/UiScheduler.h"

#include <cmath>

namespace Platform::View {

namespace {

std::shared_ptr<Platform::Scheduler>& installed()
{
    static std::shared_ptr<Platform::Scheduler> scheduler;
    return scheduler;
}

} // namespace

std::shared_ptr<Platform::Scheduler> sharedUiScheduler()
{
    auto& scheduler = installed();
    if (!scheduler)
        scheduler = std::make_shared<Platform::TimerScheduler>();
    return scheduler;
}

Platform::Scheduler& uiScheduler()
{
    return *sharedUiScheduler();
}

void setUiScheduler(std::shared_ptr<Platform::Scheduler> scheduler)
{
    installed() = std::move(scheduler);
}

MinuteTicker::MinuteTicker(QObject* parent)
    : QObject(parent)
{
}

MinuteTicker::~MinuteTicker()
{
    stop();
}

void MinuteTicker::start()
{
    if (!isRunning())
        arm();
}

void MinuteTicker::stop()
{
    if (m_scheduler)
        m_scheduler->cancel(m_token);
    m_token = 0;
}

void MinuteTicker::arm()
{
    // Kept so that stop() cancels the token on the scheduler that issued it, even after
    // setUiScheduler() has put another in place.
    m_scheduler = sharedUiScheduler();
    const double now = m_scheduler->now().secondsSince1970();
    // Every zone in use is offset from UTC by whole minutes, so the UTC minute is the wall minute.
    double untilNext = 60.0 - std::fmod(now, 60.0);
    if (untilNext <= 0 || untilNext > 60)
        untilNext = 60;
    m_token = m_scheduler->after(untilNext, this, [this] {
        m_token = 0;
        // Armed before the signal, so a slot that calls stop() cancels the next minute too.
        arm();
        emit minuteStarted();
    });
}

} // namespace Platform::View
