/*
 * Carries out one engine run from start to end: check the store format, identify for analytics,
 * ingest messages and mail, triage them, plan the day if due, work off pending requests, and
 * record the result. Each step's report decides whether the run goes on, ends through finish(), or
 * stops because the store is blocked, which skips finish(). The steps are coroutines on shared
 * members, so a liveness token is tested after each awaited worker before a member is touched
 * again. Only one run is active at a time.
 */
#include "HalvornEngine/EngineCoordinator.h"

#include "HalvornEngine/Clock.h"
#include "OwnSave.h"

#include <HalvornJobs/JobClient.h>
#include <HalvornJobs/JobError.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/StoreFormat.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/AnalyticsSink.h>
#include <HalvornTelemetry/Log.h>
#include <PlatformStore/Context.h>

#include <cassert>

namespace Halvorn {

using Platform::Date;

namespace {

// Whatever way a run ends, normally or by an exception, the engine is ready for the next one; an
// orphaned run leaves its destroyed coordinator alone.
class RunInProgress final {
public:
    RunInProgress(bool& running, Liveness::Token alive)
        : m_running(running)
        , m_alive(std::move(alive))
    {
        m_running = true;
    }
    ~RunInProgress()
    {
        // The flag is a reference into the coordinator, so it may be written only while the
        // coordinator still exists.
        if (m_alive)
            m_running = false;
    }
    RunInProgress(const RunInProgress&) = delete;
    RunInProgress& operator=(const RunInProgress&) = delete;

private:
    bool& m_running;
    Liveness::Token m_alive;
};

} // namespace

// What a run gathers for finish(). `now` is the start of the run and becomes the record's last-run
// time; the slot count sums the plans made in the run.
struct EngineCoordinator::Finish {
    Date now;
    std::optional<FailureCode> failure;
    std::optional<Date> replanAt;
    TriageReport triage;
    qint64 slotCount = 0;
};

// Calls the settings source once, so that triage and planner start from the same settings. The
// source itself is passed as a copy: the order in which arguments are evaluated is unspecified,
// and a move could empty it before it is called.
EngineCoordinator::EngineCoordinator(LocalStore& store, std::optional<MessagesReader> messages,
                                     std::optional<MailReader> mail, const ContactsLookup& contacts,
                                     const CalendarSource& calendar, JobClient& client, Platform::Store::Context& context,
                                     const Clock& clock, SettingsSource settings,
                                     std::shared_ptr<AnalyticsSink> analytics, Platform::UserDefaults defaults,
                                     QTimeZone timeZone)
    : EngineCoordinator(settings(), store, std::move(messages), std::move(mail), contacts, calendar, client, context,
                        clock, settings, std::move(analytics), std::move(defaults), std::move(timeZone))
{
}

EngineCoordinator::EngineCoordinator(EngineSettings initial, LocalStore& store, std::optional<MessagesReader> messages,
                                     std::optional<MailReader> mail, const ContactsLookup& contacts,
                                     const CalendarSource& calendar, JobClient& client, Platform::Store::Context& context,
                                     const Clock& clock, SettingsSource settings,
                                     std::shared_ptr<AnalyticsSink> analytics, Platform::UserDefaults defaults,
                                     QTimeZone timeZone)
    : m_store(store)
    , m_ingest(store, std::move(messages), std::move(mail), clock, ingestPageSize)
    , m_triage(store, client, &contacts, context, clock, initial, timeZone)
    , m_planner(client, calendar, context, clock, initial, &store, timeZone, defaults)
    , m_pending(m_planner, context, clock)
    , m_client(client)
    , m_context(context)
    , m_clock(clock)
    , m_settings(std::move(settings))
    , m_analytics(std::move(analytics))
    , m_defaults(defaults)
    , m_timeZone(std::move(timeZone))
    , m_books(context, defaults, store)
{
}

EngineCoordinator::~EngineCoordinator()
{
    // Stop the runs' scheduler and wait until it is idle first: see the class comment.
    assert(!m_running && "an engine coordinator destroyed during a run");
}

QCoro::Task<> EngineCoordinator::runOnce()
{
    // A call during a run returns at once; it is neither queued nor reported.
    if (m_running)
        co_return;
    const Liveness::Token alive = m_liveness.token();
    const RunInProgress inProgress(m_running, alive);
    try {
        co_await runSteps(alive);
    } catch (...) {
        // A worker broke its promise not to throw (a client's stray exception, memory running out):
        // this run is lost, yet it must say so, and the next one must not find the engine wedged.
        Log::write(LogCode::runFinished, {{QStringLiteral("failed"), 1}, {QStringLiteral("unexpected"), 1}});
    }
}

QCoro::Task<> EngineCoordinator::runSteps(Liveness::Token alive)
{
    // The results of the last run are cleared before anything can end this one early, so a blocked
    // or lost run does not show old outcomes.
    m_deferredUntil.reset();
    m_lastFailure.reset();
    m_lastOutcomes.clear();

    const Date now = m_clock.now();
    const std::shared_ptr<MacStatus> status = m_books.statusRecord(now);
    Log::write(LogCode::runStarted);
    // Used wherever a step meets a newer store. Outcomes already taken over from this run are
    // cleared again, and the callers return without finish(), so no last-run time is set and no
    // run event is tracked.
    const auto storeBlocked = [&] {
        m_books.markStoreBlocked(*status, now);
        m_deferredUntil.reset();
        m_lastOutcomes.clear();
    };
    if (!StoreFormat::isCompatible(m_context)) {
        storeBlocked();
        co_return;
    }
    // Asked in each run until an id is known. False means only that the coordinator went during
    // the request; a failed request lets the run go on.
    if (!m_identified && !co_await identify(status))
        co_return;

    // Read once per run, so that triage and planning work with the same settings even if they
    // change meanwhile.
    const EngineSettings settings = m_settings();
    m_triage.setSettings(settings);
    m_planner.setSettings(settings);

    const IngestReport ingest = co_await m_ingest.run();
    if (!alive)
        co_return;
    reportReaderHealth(ingest, *status);

    Finish finishing{.now = now};
    finishing.triage = co_await m_triage.run();
    if (!alive)
        co_return;
    const TriageReport& triage = finishing.triage;
    if (triage.storeBlocked) {
        storeBlocked();
        co_return;
    }
    // A local store failure does not end the run here. It is remembered and becomes the run's
    // failure only if no failure code takes precedence below.
    bool localStoreFailed = ingest.messages.storeFailed || ingest.mail.storeFailed || triage.localStoreFailed;
    // A failed triage ends the run before any planning; pending requests are not worked off
    // either.
    if (triage.failure) {
        finishing.failure = triage.failure;
        co_await finish(finishing, status);
        co_return;
    }

    std::optional<Date> planTime;
    std::optional<FailureCode> carried;
    if (const std::optional<PlanMode> mode = choosePlanMode(now, triage.addedActiveToday)) {
        // Taken before the wait, so that the pending step gets the time the plan began and not the
        // time it ended.
        const Date planStart = m_clock.now();
        const PlanReport plan = co_await m_planner.run(*mode, {});
        if (!alive)
            co_return;
        if (plan.storeBlocked) {
            storeBlocked();
            co_return;
        }
        localStoreFailed = localStoreFailed || plan.localStoreFailed;
        if (plan.succeeded()) {
            // A skipped plan counts as a success but made nothing: there is no plan time for the
            // pending step, no slots and no event.
            if (!plan.skipped) {
                planTime = planStart;
                finishing.slotCount = plan.slotCount;
                m_analytics->track(AnalyticsEvent::PlanRun{plan.slotCount});
            }
            // The day is noted after a success, skipped or not. After a failure it stays unset, so
            // a later run that day chooses the morning plan again.
            if (*mode == PlanMode::morning)
                m_defaults.set(QString::fromLatin1(morningPlanDayKey), PlanRunner::dayKey(now, m_timeZone));
        } else {
            localStoreFailed = localStoreFailed || plan.storeFailed;
            const std::optional<FailureCode> planFailure = plan.storeFailed ? std::nullopt : plan.failure;
            // With a retry time set, the planner is backing off: the run goes on to the pending
            // step and carries the failure along. Without one, a failure code ends the run here,
            // while a mere store failure still goes on.
            if (m_planner.retryAt()) {
                carried = planFailure;
            } else if (planFailure) {
                finishing.failure = planFailure;
                co_await finish(finishing, status);
                co_return;
            }
        }
    }

    PendingOutcomes outcomes = co_await m_pending.run(planTime);
    if (!alive)
        co_return;
    m_lastOutcomes = std::move(outcomes);
    m_deferredUntil = m_pending.deferredUntil();
    finishing.replanAt = m_pending.cooldownUntil();
    const std::optional<PlanReport> pendingPlan = m_pending.lastPlan();
    if (pendingPlan && pendingPlan->storeBlocked) {
        storeBlocked();
        co_return;
    }
    if (pendingPlan)
        localStoreFailed = localStoreFailed || pendingPlan->localStoreFailed;
    // The plan failure carried through a back-off, else a store failure anywhere in the run.
    const std::optional<FailureCode> fallback =
        carried ? carried : (localStoreFailed ? std::optional(FailureCode::storeFailed) : std::nullopt);
    // Without a pending plan, or after a successful one, the fallback stands, so a carried failure
    // is still reported although the pending plan worked. A failed pending plan puts its own code
    // first, unless its store failed: then the carried failure wins, and storeFailed is the last
    // resort.
    if (!pendingPlan) {
        finishing.failure = fallback;
    } else if (pendingPlan->succeeded()) {
        if (!pendingPlan->skipped) {
            // Added to the first plan's count: 5 slots there and 3 here are reported as 8.
            finishing.slotCount += pendingPlan->slotCount;
            m_analytics->track(AnalyticsEvent::PlanRun{pendingPlan->slotCount});
        }
        finishing.failure = fallback;
    } else if (!pendingPlan->storeFailed) {
        finishing.failure = pendingPlan->failure ? pendingPlan->failure : fallback;
    } else {
        finishing.failure = carried ? carried : std::optional(FailureCode::storeFailed);
    }
    co_await finish(finishing, status);
}

QCoro::Task<> EngineCoordinator::finish(const Finish& finishing, std::shared_ptr<MacStatus> status)
{
    // The context and the sink outlive the coordinator; the run's lines are sent whatever happens to it.
    Platform::Store::Context& context = m_context;
    const std::shared_ptr<AnalyticsSink> analytics = m_analytics;
    // Set up before the record is changed, since it is what the save below is given.
    Platform::Store::OwnChanges own(context);
    // Comes before the count is read, because this call moves it.
    m_books.updateBlocker(finishing.failure, *status);
    // Read before the save: a failed save gives the record's changes up, yet the log reports this run's count.
    const qint64 failedRuns = status->failedRunsInARow();
    // Set before the wait: after it the coordinator may be gone, and only locals and `finishing`,
    // which lives in the awaiting caller's frame, are used.
    m_lastFailure = finishing.failure;
    status->setReplanAt(finishing.replanAt);
    status->setLastRunAt(finishing.now);
    status->setUpdatedAt(m_clock.now());
    co_await savedOwnChanges(context, std::move(own));

    const TriageReport& triage = finishing.triage;
    // A run that read nothing and sent no request tracks no triage event, though its end is still
    // logged.
    if (triage.read > 0 || triage.calls > 0) {
        analytics->track(AnalyticsEvent::TriageRun{triage.read, triage.sentToLLM, triage.calls, triage.tasks,
                                                   triage.suggestions, triage.questions});
    }
    if (finishing.failure) {
        analytics->track(AnalyticsEvent::RunFailed{*finishing.failure});
        Log::write(LogCode::jobFailed, {{QStringLiteral("failedRunsInARow"), failedRuns}});
    }
    Log::write(LogCode::runFinished, {{QStringLiteral("read"), triage.read},
                                      {QStringLiteral("sent"), triage.sentToLLM},
                                      {QStringLiteral("calls"), triage.calls},
                                      {QStringLiteral("tasks"), triage.tasks},
                                      {QStringLiteral("suggestions"), triage.suggestions},
                                      {QStringLiteral("questions"), triage.questions},
                                      {QStringLiteral("slots"), finishing.slotCount},
                                      {QStringLiteral("failed"), finishing.failure ? 1 : 0}});
}

QCoro::Task<bool> EngineCoordinator::identify(std::shared_ptr<MacStatus> status)
{
    const Liveness::Token alive = m_liveness.token();
    std::optional<QString> answered;
    try {
        // Only a JobError is absorbed here; any other exception leaves the run and ends up in
        // runOnce().
        answered = (co_await m_client.me()).analyticsID;
    } catch (const JobError&) {
        // Tried again next run while no id is known.
    }
    if (!alive)
        co_return false;
    // An empty answer does not overwrite an id the record already has.
    if (answered && !answered->isEmpty())
        status->setAnalyticsID(*answered);
    // An id kept in the record from before is enough, so analytics can be identified even when
    // this request failed.
    if (!status->analyticsID().isEmpty()) {
        m_analytics->identify(status->analyticsID());
        m_identified = true;
    }
    co_return true;
}

void EngineCoordinator::reportReaderHealth(const IngestReport& report, MacStatus& status)
{
    for (const auto& [source, sourceReport] :
         {std::pair{SourceCode::messages, report.messages}, std::pair{SourceCode::mail, report.mail}}) {
        const auto reported = m_reportedHealth.find(source);
        // The event is tracked the first time and then only when the health changes: three runs
        // with the same health give one event.
        if (reported == m_reportedHealth.end() || reported->second != sourceReport.health) {
            m_reportedHealth[source] = sourceReport.health;
            m_analytics->track(AnalyticsEvent::ReaderStatus{source, sourceReport.health});
        }
        const ReaderHealth health = sourceReport.health;
        // Unlike the event, this line is logged again in each run in which the reader could not
        // work for one of these reasons.
        if (!sourceReport.ran
            && (health == ReaderHealth::noAccess || health == ReaderHealth::formatNotRecognised
                || health == ReaderHealth::nothingFound))
            Log::write(LogCode::readerFailed);
    }
    status.setMessagesHealth(report.messages.health);
    status.setMailHealth(report.mail.health);
}

std::optional<PlanMode> EngineCoordinator::choosePlanMode(Date now, bool addedActiveToday) const
{
    const std::optional<QTime> time = CalendarDay::timeOfDay(now, m_timeZone);
    // The morning plan is due once per day from morningHour on, and goes before a re-plan. Time
    // and day key both come from the run's start, so a run that crosses midnight counts for the
    // day it began.
    if (time && time->hour() >= morningHour) {
        const std::optional<QString> lastMorning = m_defaults.string(QString::fromLatin1(morningPlanDayKey));
        if (!lastMorning || *lastMorning != PlanRunner::dayKey(now, m_timeZone))
            return PlanMode::morning;
    }
    // Also reached before morningHour, so a new task for today can bring a re-plan earlier than
    // the morning plan.
    if (addedActiveToday)
        return PlanMode::replan;
    return std::nullopt;
}

} // namespace Halvorn
