/*
 * Drives the fetch and send steps of a SyncTransport for a SyncCore, with at most one fetch loop
 * and one send loop running. A call to fetch() or send() starts its loop or joins the running one,
 * and waits on a Completion until that loop ends; requests made meanwhile are folded into one more
 * round. Each step first passes ensureMoved(), which shares a single run of the core's move
 * between both loops. A failed step may set a time before which the send loop holds back. start()
 * has to come first: until then fetch(), send() and localSaved() return without doing anything.
 */
#include "HalvornSync/SyncCoordinator.h"

#include "SyncShared.h"

#include <HalvornTelemetry/Log.h>
#include <PlatformFoundation/Turns.h>
#include <PlatformStore/StoreError.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <cmath>
#include <coroutine>
#include <vector>

namespace Halvorn {

// The end of a loop or a move, which any number of callers wait for.
class SyncCoordinator::Completion {
public:
    // The awaiter shares ownership of the completion, so it stays alive while a caller is
    // suspended even after the coordinator has reset its own pointer. A wait that begins after
    // finish() does not suspend at all.
    struct Awaiter {
        std::shared_ptr<Completion> completion;
        bool await_ready() const noexcept { return completion->m_done; }
        void await_suspend(std::coroutine_handle<> waiter) { completion->m_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    Awaiter wait(const std::shared_ptr<Completion>& self) { return Awaiter{self}; }

    // Waiters go on in later turns of the event loop, never inside the finishing task.
    void finish()
    {
        // Set before the waiters are taken out: a wait that begins from here on goes straight
        // through instead of joining a list that nobody will empty again.
        m_done = true;
        for (auto waiter : std::exchange(m_waiters, {}))
            Platform::Turns::post([waiter] { waiter.resume(); });
    }

private:
    bool m_done = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

using SyncShared::logFailure;

namespace {

// The numeric code of whatever a sync step threw.
qint64 codeOf(const std::exception_ptr& failure)
{
    // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null,
    // so callers test it first. Any type not listed gives -1.
    try {
        std::rethrow_exception(failure);
    } catch (const Platform::Cloud::CloudError& error) {
        return error.numericCode();
    } catch (const Platform::Store::StoreError& error) {
        return error.numericCode();
    } catch (const SyncError& error) {
        return error.code();
    } catch (...) {
        return -1;
    }
}

// How long the server asked to be left alone, when a sync step failed with its word on that.
std::optional<double> retryAfterOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Platform::Cloud::CloudError& error) {
        return error.retryAfterSeconds();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

// Keeps the latest of the times asked for. If a failure at steady second 100 asks for 30 seconds
// and one at 110 asks for 5, the limit stays at 130, not 115. Failed fetches set it too, although
// it is the send loop that waits for it.
void SyncCoordinator::serverAskedToWait(const std::exception_ptr& failure)
{
    const std::optional<double> seconds = retryAfterOf(failure);
    if (!seconds || *seconds <= 0)
        return;
    // On the steady clock of the waits: a wall clock set back meanwhile does not lengthen the wait.
    const double until = m_sleep.scheduler()->steadySeconds() + *seconds;
    if (!m_sendNotBefore || until > *m_sendNotBefore)
        m_sendNotBefore = until;
}

std::optional<SyncReason> syncReasonFromRaw(qint64 raw)
{
    // The range is checked before the cast, so 0 and 8 give none instead of a SyncReason made from
    // an unknown number.
    if (raw < 1 || raw > 7)
        return std::nullopt;
    return static_cast<SyncReason>(raw);
}

// The object has to be owned by a shared_ptr from the start, because its methods call
// shared_from_this() and weak_from_this().
std::shared_ptr<SyncCoordinator> SyncCoordinator::make(std::shared_ptr<SyncCore> core,
                                                       std::shared_ptr<SyncTransport> transport, Sleep sleep,
                                                       std::function<Platform::Date()> now)
{
    return std::shared_ptr<SyncCoordinator>(
        new SyncCoordinator(std::move(core), std::move(transport), std::move(sleep), std::move(now)));
}

SyncCoordinator::SyncCoordinator(std::shared_ptr<SyncCore> core, std::shared_ptr<SyncTransport> transport, Sleep sleep,
                                 std::function<Platform::Date()> now)
    : m_core(std::move(core))
    , m_transport(std::move(transport))
    , m_sleep(std::move(sleep))
    , m_sleeps(std::make_shared<Platform::Sleeps>(m_sleep.scheduler()))
    , m_now(std::move(now))
{
}

// The tasks still asleep find the coordinator gone and end here, instead of waiting for wake-ups that
// may never come with everything they hold.
SyncCoordinator::~SyncCoordinator()
{
    m_sleeps->end();
    if (m_timerSleeps)
        m_timerSleeps->end();
}

SyncCoordinator::Sleep SyncCoordinator::sleepOn(std::shared_ptr<Platform::Scheduler> scheduler)
{
    return Sleep(std::move(scheduler));
}

// Each call waits on a Sleeps of its own, so the coordinator's destructor, which ends m_sleeps and
// m_timerSleeps, does not cut this wait short.
QCoro::Task<void> SyncCoordinator::Sleep::operator()(double seconds) const
{
    co_await Platform::Sleeps::wait(std::make_shared<Platform::Sleeps>(m_scheduler), seconds);
}

qint64 SyncCoordinator::elapsedMs(double seconds)
{
    // 0.25 seconds gives 250 and 0.0004 seconds rounds to 0. A negative span, as when the wall
    // clock was set back during a step, also gives 0.
    const double ms = std::round(seconds * 1000.0);  // std::round takes halves away from zero
    return ms < 1.0 ? 0 : static_cast<qint64>(ms);
}

QCoro::Task<void> SyncCoordinator::start()
{
    if (m_started)
        co_return;
    // Set before the first suspension, so a second call returns at once, without waiting for the
    // first to finish. The fetch and send below need it set as well.
    m_started = true;
    const auto self = shared_from_this();
    m_core->setTransport(m_transport);
    // Held weakly because the coordinator owns the core: a strong pointer in the core's callback
    // would keep both alive forever.
    m_core->onRemoteChange = [weak = weak_from_this()] {
        if (const auto coordinator = weak.lock())
            coordinator->remoteChanged();
    };
    // The result can be ignored here, since the fetch and send below each ask for the move again.
    co_await ensureMoved();
    m_core->resumeUnsent();
    co_await fetch(SyncReason::launch);
    if (m_core->hasUnsent())
        co_await send();
}

// Runs the move once for all who ask at the same time. Success is remembered in m_moved; after a
// failure the next call starts a new run.
QCoro::Task<bool> SyncCoordinator::ensureMoved()
{
    if (m_moved)
        co_return true;
    const auto self = shared_from_this();
    if (m_moving) {
        const auto running = m_moving;
        co_await running->wait(running);
        // The call that started the move registered as a waiter first and sets m_moved when it
        // goes on, so this read relies on waiters being resumed in the order they came.
        co_return m_moved;
    }
    const auto done = std::make_shared<Completion>();
    m_moving = done;
    runMove(weak_from_this(), done);
    co_await done->wait(done);
    m_moving.reset();
    if (m_moveResult)
        m_moved = true;
    co_return m_moveResult;
}

QCoro::Task<void> SyncCoordinator::runMove(std::weak_ptr<SyncCoordinator> weak, std::shared_ptr<Completion> done)
{
    bool succeeded = false;
    if (auto self = weak.lock()) {
        std::exception_ptr failure;
        try {
            co_await self->m_core->startMove(self->m_transport);
            succeeded = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            logFailure(codeOf(failure));
        self->m_moveResult = succeeded;
    }
    // Reached with or without a coordinator and after a failed move too; otherwise the waiters
    // would stay suspended.
    done->finish();
}

void SyncCoordinator::remoteChanged()
{
    if (m_fetchLoop) {
        // While a fetch loop runs, any number of changes leave just this flag, and fetchOnce()
        // reports them together at the end of its step.
        m_changedDuringFetch = true;
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = weak_from_this()] {
            if (const auto self = weak.lock(); self && self->onFetched)
                self->onFetched();
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> SyncCoordinator::fetch(SyncReason reason)
{
    if (!m_started)
        co_return;
    const auto self = shared_from_this();
    if (m_fetchLoop) {
        // The first reason queued is kept. If requests with reasons 3 and then 5 arrive during a
        // fetch, one more round runs, with reason 3, and both callers wait for it.
        if (!m_fetchQueued)
            m_fetchQueued = reason;
        const auto running = m_fetchLoop;
        co_await running->wait(running);
        co_return;
    }
    const auto done = std::make_shared<Completion>();
    // Set before the loop is started, because the loop runs at once up to its first suspension.
    // Set afterwards, it could overwrite the reset of a loop that has already ended, and later
    // fetches would join that one and fetch nothing.
    m_fetchLoop = done;
    runFetchLoop(weak_from_this(), reason, done);
    co_await done->wait(done);
}

QCoro::Task<void> SyncCoordinator::runFetchLoop(std::weak_ptr<SyncCoordinator> weak, SyncReason reason,
                                                std::shared_ptr<Completion> done)
{
    std::optional<SyncReason> next = reason;
    while (next) {
        auto self = weak.lock();
        if (!self)
            break;
        co_await self->fetchOnce(*next);
        next = std::exchange(self->m_fetchQueued, std::nullopt);
    }
    // Reset before finish(), so that a waiter that fetches again starts a new loop.
    if (auto self = weak.lock())
        self->m_fetchLoop.reset();
    done->finish();
}

void SyncCoordinator::fetched()
{
    if (onFetched)
        onFetched();
}

QCoro::Task<void> SyncCoordinator::fetchOnce(SyncReason reason)
{
    const auto self = shared_from_this();
    if (beforeStep)
        beforeStep();
    if (!co_await ensureMoved()) {
        // Changes that reached the core before this step gave up are still reported, once; without
        // any, a failed step reports nothing.
        if (std::exchange(m_changedDuringFetch, false))
            fetched();
        co_return;
    }
    const Platform::Date started = m_now();
    std::exception_ptr failure;
    try {
        co_await m_transport->fetchNow();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        serverAskedToWait(failure);
        logFailure(codeOf(failure));
        if (std::exchange(m_changedDuringFetch, false))
            fetched();
        co_return;
    }
    // Success is reported in any case, so the flag is cleared to avoid a second report of the same
    // changes.
    m_changedDuringFetch = false;
    Log::write(LogCode::syncFetched, {{QStringLiteral("reason"), static_cast<qint64>(reason)},
                                      {QStringLiteral("ms"), elapsedMs(m_now().secondsSince(started))}});
    fetched();
}

QCoro::Task<void> SyncCoordinator::send()
{
    if (!m_started)
        co_return;
    const auto self = shared_from_this();
    if (m_sendLoop) {
        m_sendQueued = true;
        const auto running = m_sendLoop;
        co_await running->wait(running);
        co_return;
    }
    const auto done = std::make_shared<Completion>();
    m_sendLoop = done;
    runSendLoop(weak_from_this(), done);
    co_await done->wait(done);
}

QCoro::Task<void> SyncCoordinator::runSendLoop(std::weak_ptr<SyncCoordinator> weak, std::shared_ptr<Completion> done)
{
    bool again = true;
    bool waited = false;
    while (again) {
        auto self = weak.lock();
        if (!self)
            break;
        // Until the time the server asked for has passed nothing is sent; sends asked for meanwhile
        // join this loop, and what they would have sent goes out with the first send after it.
        if (self->m_sendNotBefore) {
            const double left = *self->m_sendNotBefore - self->m_sleep.scheduler()->steadySeconds();
            if (left > 0) {
                const std::shared_ptr<Platform::Sleeps> sleeps = self->m_sleeps;
                // The strong pointer is let go for the length of the wait, which is why the Sleeps
                // was copied out first.
                self.reset();
                if (!co_await Platform::Sleeps::wait(sleeps, left))
                    break;
                waited = true;
                // The limit is read again after waking, as a failed fetch may have moved it
                // further out meanwhile.
                continue;
            }
            self->m_sendNotBefore.reset();
        }
        // Sends asked for during the wait are this one: it has not collected yet.
        if (std::exchange(waited, false))
            self->m_sendQueued = false;
        co_await self->sendOnce();
        // A send asked for while sendOnce() ran may concern changes made after it collected, so it
        // gets a round of its own.
        again = std::exchange(self->m_sendQueued, false);
    }
    if (auto self = weak.lock())
        self->m_sendLoop.reset();
    done->finish();
}

QCoro::Task<void> SyncCoordinator::sendOnce()
{
    const auto self = shared_from_this();
    if (beforeStep)
        beforeStep();
    if (!co_await ensureMoved())
        co_return;
    // Collected before sendNow(), so that local changes not yet read from the history go out with
    // this send.
    m_core->collectLocalChanges();
    const Platform::Date started = m_now();
    std::exception_ptr failure;
    try {
        co_await m_transport->sendNow();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        serverAskedToWait(failure);
        logFailure(codeOf(failure));
        co_return;
    }
    // A send is told of only once its confirmations are on disk: a kill after the report must not
    // send those changes again. Confirmations that could not be kept wait for the next report.
    if (!co_await m_core->stateWritten())
        co_return;
    const std::set<QUuid> confirmed = m_core->takeConfirmed();
    Log::write(LogCode::syncSent, {{QStringLiteral("confirmed"), static_cast<qint64>(confirmed.size())},
                                   {QStringLiteral("ms"), elapsedMs(m_now().secondsSince(started))}});
    if (onSent)
        onSent(confirmed);
}

// Changes are collected at once but sent after sendDelay. The delay counts from the first save of
// a burst; later saves neither lengthen it nor start a second one.
void SyncCoordinator::localSaved()
{
    if (!m_started)
        return;
    m_core->collectLocalChanges();
    if (m_sendWaiting)
        return;
    m_sendWaiting = true;
    runDelayedSend(weak_from_this(), m_sleeps);
}

QCoro::Task<void> SyncCoordinator::runDelayedSend(std::weak_ptr<SyncCoordinator> weak, std::shared_ptr<Platform::Sleeps> sleeps)
{
    if (!co_await Platform::Sleeps::wait(sleeps, sendDelay))
        co_return;
    const auto self = weak.lock();
    if (!self)
        co_return;
    // Cleared before the send, so a save made while it runs schedules another.
    self->m_sendWaiting = false;
    co_await self->send();
}

void SyncCoordinator::startTimer(double every, SyncReason reason, std::function<bool()> when)
{
    stopTimer();
    // Read after stopTimer() has raised it, so this timer carries the new number and an older one
    // still running finds that its own no longer matches.
    const quint64 generation = m_timerGeneration;
    m_timerSleeps = std::make_shared<Platform::Sleeps>(m_sleep.scheduler());
    runTimer(weak_from_this(), m_timerSleeps, every, reason, std::move(when), generation);
}

void SyncCoordinator::stopTimer()
{
    ++m_timerGeneration;
    if (m_timerSleeps)
        std::exchange(m_timerSleeps, nullptr)->end();
}

QCoro::Task<void> SyncCoordinator::runTimer(std::weak_ptr<SyncCoordinator> weak, std::shared_ptr<Platform::Sleeps> sleeps,
                                            double every, SyncReason reason, std::function<bool()> when,
                                            quint64 generation)
{
    // The first fetch comes after one full interval. The next interval starts when the fetch has
    // ended, so a slow fetch stretches the rhythm instead of overlapping with the next.
    for (;;) {
        if (!co_await Platform::Sleeps::wait(sleeps, every))
            co_return;
        auto self = weak.lock();
        // Ending the sleeps does not reach a timer that is busy in fetch() or whose wait has just
        // run out; the number stops those.
        if (!self || self->m_timerGeneration != generation)
            co_return;
        if (when && when())
            co_await self->fetch(reason);
    }
}

} // namespace Halvorn
