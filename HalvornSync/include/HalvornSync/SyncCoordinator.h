#pragma once

#include "HalvornSync/SyncCore.h"
#include "HalvornSync/SyncTransport.h"

#include <PlatformFoundation/Date.h>
#include <PlatformFoundation/Scheduler.h>
#include <PlatformFoundation/Sleeps.h>

#include <QCoro/QCoroFwd>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace Halvorn {

// Why a fetch was asked for; the raw values are what log lines carry.
enum class SyncReason { push = 1, foreground = 2, run = 3, wake = 4, timer = 5, poll = 6, launch = 7 };

std::optional<SyncReason> syncReasonFromRaw(qint64 raw);

// Decides when sync work happens: starts the stack once, passes every fetch and send through the
// one-time move, runs fetches and sends as single-flight loops with one queued repeat, sends one
// second after the first of a burst of local saves, runs a repeating fetch, and logs each pass.
// Main thread only; every task it starts holds it weakly.
class SyncCoordinator : public std::enable_shared_from_this<SyncCoordinator> {
public:
    // Waits on a scheduler's clock. The coordinator's own waits end when it stops its timer or goes.
    class Sleep {
    public:
        Sleep() = default;
        explicit Sleep(std::shared_ptr<Platform::Scheduler> scheduler) : m_scheduler(std::move(scheduler)) {}
        explicit operator bool() const { return m_scheduler != nullptr; }
        const std::shared_ptr<Platform::Scheduler>& scheduler() const { return m_scheduler; }
        // A wait of its own, which nothing ends before its time.
        QCoro::Task<void> operator()(double seconds) const;

    private:
        std::shared_ptr<Platform::Scheduler> m_scheduler;
    };
    static constexpr double sendDelay = 1.0;

    ~SyncCoordinator();
    SyncCoordinator(const SyncCoordinator&) = delete;
    SyncCoordinator& operator=(const SyncCoordinator&) = delete;

    static std::shared_ptr<SyncCoordinator> make(std::shared_ptr<SyncCore> core, std::shared_ptr<SyncTransport> transport,
                                                 Sleep sleep, std::function<Platform::Date()> now);
    // A sleep that waits on the scheduler's clock.
    static Sleep sleepOn(std::shared_ptr<Platform::Scheduler> scheduler);

    const std::shared_ptr<SyncCore>& core() const { return m_core; }
    std::function<void()> onFetched;
    std::function<void(const std::set<QUuid>&)> onSent;
    // Asked before each fetch and send goes out, the timer's and the delayed ones too: a cloud
    // database that could not be reached before (a folder mounted since) is looked for again here.
    std::function<void()> beforeStep;

    bool hasUnsent() const { return m_core->hasUnsent(); }
    bool isBusy() const { return m_moving || m_fetchLoop || m_sendLoop || m_sendWaiting; }

    QCoro::Task<void> start();
    QCoro::Task<void> fetch(SyncReason reason);
    QCoro::Task<void> send();
    void localSaved();
    void startTimer(double every, SyncReason reason, std::function<bool()> when);
    void stopTimer();

    // Whole milliseconds, halves away from zero, never below 0.
    static qint64 elapsedMs(double seconds);

    class Completion;

private:
    SyncCoordinator(std::shared_ptr<SyncCore> core, std::shared_ptr<SyncTransport> transport, Sleep sleep,
                    std::function<Platform::Date()> now);

    QCoro::Task<bool> ensureMoved();
    void remoteChanged();
    QCoro::Task<void> fetchOnce(SyncReason reason);
    QCoro::Task<void> sendOnce();
    // Keeps the time a failed step's server asked to be left alone until.
    void serverAskedToWait(const std::exception_ptr& failure);
    void fetched();

    static QCoro::Task<void> runMove(std::weak_ptr<SyncCoordinator> weak, std::shared_ptr<Completion> done);
    static QCoro::Task<void> runFetchLoop(std::weak_ptr<SyncCoordinator> weak, SyncReason reason,
                                          std::shared_ptr<Completion> done);
    static QCoro::Task<void> runSendLoop(std::weak_ptr<SyncCoordinator> weak, std::shared_ptr<Completion> done);
    static QCoro::Task<void> runDelayedSend(std::weak_ptr<SyncCoordinator> weak, std::shared_ptr<Platform::Sleeps> sleeps);
    static QCoro::Task<void> runTimer(std::weak_ptr<SyncCoordinator> weak, std::shared_ptr<Platform::Sleeps> sleeps,
                                      double every, SyncReason reason, std::function<bool()> when, quint64 generation);

    std::shared_ptr<SyncCore> m_core;
    std::shared_ptr<SyncTransport> m_transport;
    Sleep m_sleep;
    // The waits of the delayed send and of a send held back by the server; those of the timer, ended
    // when it stops.
    std::shared_ptr<Platform::Sleeps> m_sleeps;
    std::shared_ptr<Platform::Sleeps> m_timerSleeps;
    std::function<Platform::Date()> m_now;
    bool m_started = false;
    bool m_moved = false;
    std::shared_ptr<Completion> m_moving;
    bool m_moveResult = false;
    std::shared_ptr<Completion> m_fetchLoop;
    std::optional<SyncReason> m_fetchQueued;
    bool m_changedDuringFetch = false;
    std::shared_ptr<Completion> m_sendLoop;
    bool m_sendQueued = false;
    bool m_sendWaiting = false;
    // No send goes out before this time (on the sleep's steady clock), which the server asked for
    // with a failure.
    std::optional<double> m_sendNotBefore;
    quint64 m_timerGeneration = 0;
};

} // namespace Halvorn
