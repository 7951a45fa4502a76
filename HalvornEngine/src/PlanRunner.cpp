/*
 * Sends the active tasks to the planning job and writes the answer back to the store. run() first
 * checks the store format, the day window and the back-off; prepare() then builds the request with
 * small numbers in place of task ids, and applyResponse() turns them back into tasks and replaces
 * the day's slots. Failures are kept in the local store, where the next run looks for a back-off.
 * The runner may be destroyed during a wait, so the token is checked before members are used
 * again.
 */
#include "HalvornEngine/PlanRunner.h"

#include "HalvornEngine/Clock.h"
#include "HalvornEngine/DayPlanFitting.h"
#include "HalvornEngine/RefMap.h"
#include "OwnSave.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <HalvornJobs/JobClient.h>
#include <HalvornJobs/JobError.h>
#include <HalvornLocalStore/DBError.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/Caps.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/StoreFormat.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornSystem/CalendarSource.h>
#include <HalvornTelemetry/Log.h>
#include <PlatformStore/Context.h>
#include <PlatformStore/StoreError.h>

#include <algorithm>

namespace Halvorn {

using Platform::Date;
using Platform::DateInterval;
using Platform::rawValue;
using Platform::Store::Context;
using Platform::Store::StoreError;

namespace {

constexpr qint64 requestFormatVersion = 1;

const QString& activeStatus()
{
    static const QString text = rawValue(TaskStatus::active);
    return text;
}

// Bucket first (now, today, week, later), then dated before undated and earlier due first, then the
// earlier created.
bool comesBefore(const TaskItem& a, const TaskItem& b)
{
    const int bucketA = int(a.bucket());
    const int bucketB = int(b.bucket());
    if (bucketA != bucketB)
        return bucketA < bucketB;
    const std::optional<Date> dueA = a.dueAt();
    const std::optional<Date> dueB = b.dueAt();
    if (dueA.has_value() != dueB.has_value())
        return dueA.has_value();
    if (dueA && *dueA != *dueB)
        return *dueA < *dueB;
    return a.createdAt() < b.createdAt();
}

void sortInPlanOrder(std::vector<std::shared_ptr<TaskItem>>& tasks)
{
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const auto& a, const auto& b) { return comesBefore(*a, *b); });
}

// The enums are matched by raw value, so a code is carried over only if both spell it the same
// way.
std::optional<FailureCode> failureFor(JobError::Code code)
{
    return Platform::fromRaw<FailureCode>(rawValue(code));
}

// Only these codes are recorded as plan failures. After others the back-off is left alone, and
// PendingProcessor, finding no retry time, keeps its items for the next run.
bool startsBackOff(JobError::Code code)
{
    return code == JobError::Code::refused || code == JobError::Code::badOutput || code == JobError::Code::timeout;
}

} // namespace

// What has to last through the job call: references decodes the task numbers in the answer, and
// placeable holds the numbers of tasks that may get a slot.
struct PlanRunner::Prepared {
    PlanRequest request;
    RefMap references;
    QSet<int> placeable;
};

// store and defaults may be absent. Without the store there is no usage record and no back-off;
// without defaults no last call time is kept, so PendingProcessor applies no cooldown.
PlanRunner::PlanRunner(JobClient& client, const CalendarSource& calendarSource, Context& context, const Clock& clock,
                       EngineSettings settings, LocalStore* store, QTimeZone timeZone,
                       std::optional<Platform::UserDefaults> defaults)
    : m_client(client)
    , m_calendarSource(calendarSource)
    , m_context(context)
    , m_clock(clock)
    , m_settings(std::move(settings))
    , m_store(store)
    , m_timeZone(std::move(timeZone))
    , m_defaults(std::move(defaults))
{
}

QCoro::Task<PlanReport> PlanRunner::run(PlanMode mode, QSet<QUuid> refine)
{
    const Liveness::Token alive = m_liveness.token();
    PlanReport report;
    if (!StoreFormat::isCompatible(m_context)) {
        report.storeBlocked = true;
        co_return report;
    }
    const Date now = m_clock.now();
    const std::optional<DateInterval> window = dayWindow(m_settings, now, m_timeZone);
    // Without a window a replan has nothing to fill. The other modes go on, as they can still
    // update tasks.
    if (!window && mode == PlanMode::replan) {
        report.skipped = true;
        co_return report;
    }
    if (retryAt()) {
        report.backedOff = true;
        co_return report;
    }

    std::optional<Prepared> prepared;
    try {
        prepared = prepare(mode, refine, window, now);
    } catch (const StoreError&) {
        report.storeFailed = true;
        co_return report;
    }

    // The error is carried out of the handler because a coroutine cannot await inside a catch
    // block, and recordPlanFailure() has to be awaited. The flags further down exist for the same
    // reason.
    std::optional<PlanResponse> response;
    std::optional<JobError::Code> error;
    try {
        response = co_await m_client.plan(prepared->request);
    } catch (const JobError& failure) {
        error = failure.code();
    }
    if (!alive)
        co_return PlanReport{};
    if (error) {
        Log::write(LogCode::planFailed);
        report.failure = failureFor(*error);
        if (startsBackOff(*error))
            co_await recordPlanFailure();
        co_return report;
    }

    // Set once an answer is in, before it is applied: a failed call does not start the replan
    // cooldown, but an answer that later cannot be saved does.
    if (m_defaults)
        m_defaults->set(QString::fromLatin1(lastPlanCallKey), Platform::PlistValue(m_clock.now().secondsSince1970()));
    if (m_store) {
        const Usage& usage = response->usage;
        const UsageRecord record{QString::fromLatin1(failureKey), m_clock.now(), usage.inputTokens,
                                 usage.outputTokens, usage.cacheReadTokens, usage.cacheWriteTokens, usage.costMicros};
        auto counting = m_store->write([record](LocalStore::Writes& writes) { writes.addUsage(record); });
        co_await counting.done;
        if (!alive)
            co_return PlanReport{};
        try {
            counting.take();
        } catch (const DBError&) {
            report.localStoreFailed = true;
        }
    }
    // Anything may have happened to the store while the job was out, a newer version moving in included.
    if (!StoreFormat::isCompatible(m_context)) {
        report.storeBlocked = true;
        co_return report;
    }

    std::vector<DateInterval> busy;
    busy.reserve(prepared->request.busy.size());
    // An end before its start is pulled up to it, so 14:00 to 13:30 becomes an empty interval at
    // 14:00.
    for (const WireInterval& interval : prepared->request.busy)
        busy.push_back(DateInterval{interval.start, std::max(interval.start, interval.end)});

    // The context outlives the runner: a failed save gives up the answer's changes even when the runner
    // went meanwhile.
    Platform::Store::Context& context = m_context;
    bool failed = false;
    bool blocked = false;
    try {
        // Changes made while the job was out are saved on their own first.
        if (context.hasChanges()) {
            co_await context.saveInBackground();
            // Sync may have written while that save was on its way.
            blocked = alive && !StoreFormat::isCompatible(context);
        }
        if (alive && !blocked) {
            // Given up should it fail half-way or its save fail.
            Platform::Store::OwnChanges own(context);
            report.slotCount = applyResponse(*response, mode, refine, prepared->references, window,
                                             prepared->placeable, busy, now);
            failed = !co_await savedOwnChanges(context, std::move(own));
        }
    } catch (const StoreError&) {
        failed = true;
    }
    if (!alive)
        co_return PlanReport{};
    if (blocked) {
        report.storeBlocked = true;
        co_return report;
    }
    if (failed) {
        report.storeFailed = true;
        report.slotCount = 0;
        co_await recordPlanFailure();
        co_return report;
    }
    if (m_store) {
        // Only a plan that was saved ends a series of failures; the count that PendingProcessor
        // compares with its limit then starts afresh.
        auto clearing = m_store->write([](LocalStore::Writes& writes) { writes.clearFailures({QString::fromLatin1(failureKey)}); });
        co_await clearing.done;
        if (!alive)
            co_return PlanReport{};
        try {
            clearing.take();
        } catch (const DBError&) {
            // A record left behind only delays the next plan; the answer is applied either way.
        }
    }
    co_return report;
}

// Copies what the job needs into the request, so no task record is held across the wait.
// Afterwards the tasks are known by their numbers and ids alone.
PlanRunner::Prepared PlanRunner::prepare(PlanMode mode, const QSet<QUuid>& refine,
                                         const std::optional<DateInterval>& window, Date now)
{
    const std::vector<std::shared_ptr<TaskItem>> tasks = tasksToPlan(refine);
    QSet<QUuid> chosen;
    for (const auto& task : tasks)
        chosen.insert(task->id());
    const QHash<QUuid, std::vector<QString>> answers = answersByTask(chosen);

    Prepared prepared;
    PlanRequest& request = prepared.request;
    request.formatVersion = requestFormatVersion;
    request.now = now;
    request.timeZone = QString::fromUtf8(m_timeZone.id());
    const QString aboutMe = Caps::clip(m_settings.aboutMe, Caps::aboutMe);
    if (!aboutMe.isEmpty())
        request.aboutMe = aboutMe;
    request.mode = mode;
    if (window) {
        request.window = WireInterval{window->start, window->end};
        for (const DateInterval& interval : m_calendarSource.busy(*window, m_settings.calendarIDs))
            request.busy.push_back(WireInterval{interval.start, interval.end});
    } else {
        request.window = WireInterval{now, now};
    }

    for (const auto& task : tasks) {
        const int ref = prepared.references.addTask(task->id());
        const std::optional<Date> notBefore = task->notBefore();
        // The limit is compared with now, not with the window: at 9:00 a task with notBefore at
        // 11:00 is sent, but marked as not placeable. A task without a limit is placeable whenever
        // there is a window.
        const bool placeable = window && (!notBefore || *notBefore <= now);
        if (placeable)
            prepared.placeable.insert(ref);
        PlanTaskInput input;
        input.ref = ref;
        input.title = task->title();
        input.bucket = Platform::fromRaw<Jobs::Bucket>(task->bucketRaw());
        input.dueAt = task->dueAt();
        input.durationMin = task->durationMin();
        input.reason = task->reason();
        input.notes = task->notes();
        input.answers = answers.value(task->id());
        input.placeable = placeable;
        // In refine mode the other tasks go along unflagged, and applyResponse() leaves them
        // unchanged whatever the answer says about them.
        input.refine = mode == PlanMode::refine && refine.contains(task->id());
        request.tasks.push_back(std::move(input));
    }
    return prepared;
}

std::vector<std::shared_ptr<TaskItem>> PlanRunner::tasksToPlan(const QSet<QUuid>& refine)
{
    std::vector<std::shared_ptr<TaskItem>> tasks =
        m_context.fetch<TaskItem>({.predicate = TaskItem::Key::statusRaw == activeStatus()});
    sortInPlanOrder(tasks);
    // Tasks to refine must survive the cut, so they go to the front first. With maxTasks at 3,
    // tasks A B C D in plan order and D to refine, the partition gives D A B C, the cut D A B and
    // the second sort A B D. Refined tasks are cut only when they alone exceed maxTasks.
    std::stable_partition(tasks.begin(), tasks.end(), [&](const auto& task) { return refine.contains(task->id()); });
    if (tasks.size() > size_t(maxTasks))
        tasks.resize(size_t(maxTasks));
    sortInPlanOrder(tasks);
    return tasks;
}

QHash<QUuid, std::vector<QString>> PlanRunner::answersByTask(const QSet<QUuid>& taskIDs)
{
    const std::vector<std::shared_ptr<TaskQuestion>> questions = m_context.fetch<TaskQuestion>(
        {.predicate = TaskQuestion::Key::answer.isPresent(), .sortBy = {TaskQuestion::Key::createdAt}});
    QHash<QUuid, std::vector<QString>> answers;
    for (const auto& question : questions) {
        const std::optional<QUuid> taskID = question->taskID();
        const QString answer = question->answer().value_or(QString());
        if (taskID && taskIDs.contains(*taskID) && !answer.isEmpty())
            answers[*taskID].push_back(answer);
    }
    return answers;
}

int PlanRunner::applyResponse(const PlanResponse& response, PlanMode mode, const QSet<QUuid>& refine,
                              const RefMap& references, const std::optional<DateInterval>& window,
                              const QSet<int>& placeable, const std::vector<DateInterval>& busy, Date now)
{
    // Fetched afresh: the user may have finished or changed tasks while the job was out.
    QHash<QUuid, std::shared_ptr<TaskItem>> active;
    for (auto& task : m_context.fetch<TaskItem>({.predicate = TaskItem::Key::statusRaw == activeStatus()})) {
        if (!active.contains(task->id()))
            active.insert(task->id(), task);
    }

    // A replan only lays out slots; the tasks keep their bucket, dates and reason.
    if (mode != PlanMode::replan) {
        const std::vector<QUuid>& sent = references.tasks();
        for (const PlanTaskResult& result : response.tasks) {
            // The number comes from the answer and may be anything. With five tasks sent, 1 to 5
            // become positions 0 to 4, while 0 and 6 are passed over.
            if (result.ref < 1 || result.ref > qint64(sent.size()))
                continue;
            const QUuid& taskID = sent[size_t(result.ref - 1)];
            const std::shared_ptr<TaskItem> task = active.value(taskID);
            if (!task)
                continue;
            if (mode == PlanMode::refine && !refine.contains(taskID))
                continue;
            // An unknown bucket becomes later. Bucket and reason are overwritten each time, while
            // a due date or duration missing from the answer leaves the stored one.
            task->setBucket(Platform::fromRaw<Bucket>(rawValue(result.bucket)).value_or(Bucket::later));
            if (result.dueAt)
                task->setDueAt(result.dueAt);
            if (result.durationMin)
                task->setDurationMin(result.durationMin);
            task->setReason(Caps::clip(result.reason, Caps::reason));
            task->setUpdatedAt(now);
        }
    }

    int written = 0;
    if (window) {
        const std::vector<FittedSlot> fitted = fitSlots(response, references, *window, busy, placeable, m_timeZone);
        // now is the moment the run began, so an answer that arrives just after midnight still
        // goes to the day it was planned for.
        const QString day = dayKey(now, m_timeZone);
        // The day's slots are replaced as a whole: if nothing fitted, the day ends up empty.
        for (const auto& old : m_context.fetch<PlanSlot>({.predicate = PlanSlot::Key::day == day}))
            m_context.remove(old);
        for (const FittedSlot& slot : fitted) {
            QString label = slot.label;
            // For a task the current stored title is used, and left empty if the task is no longer
            // active; only travel keeps the label from fitSlots().
            if (!slot.isTravel) {
                const std::shared_ptr<TaskItem> task = slot.taskID ? active.value(*slot.taskID) : nullptr;
                label = task ? task->title() : QString();
            }
            m_context.insert(PlanSlot::make(day, slot.taskID, label, slot.start, slot.end, slot.isTravel));
        }
        written = int(fitted.size());
    }
    m_context.insert(ActivityEntry::make(now, ActivityKind::planMade, std::nullopt, QString()));
    return written;
}

QCoro::Task<void> PlanRunner::recordPlanFailure()
{
    if (!m_store)
        co_return;
    // The time is captured here so that the write needs nothing of the runner, which may be gone
    // by the time it runs.
    auto recording = m_store->write([now = m_clock.now()](LocalStore::Writes& writes) {
        return writes.recordFailure(QString::fromLatin1(failureKey), now);
    });
    co_await recording.done;
    try {
        recording.take();
    } catch (const DBError&) {
        // Without the record the next run simply tries again.
    }
}

// No value means a call may go out. That is so without a store or record, once the record is due,
// and also when it cannot be read.
std::optional<Date> PlanRunner::retryAt() const
{
    if (!m_store)
        return std::nullopt;
    try {
        const std::optional<FailureRecord> record = m_store->failure(QString::fromLatin1(failureKey));
        // A retry time more than a day ahead means the clock was set back: the back-off counts as over.
        if (record && !record->isDue(m_clock.now()))
            return record->retryAt;
    } catch (const DBError&) {
    }
    return std::nullopt;
}

std::optional<Date> PlanRunner::lastPlanCallAt() const
{
    if (!m_defaults)
        return std::nullopt;
    const std::optional<double> seconds = m_defaults->doubleValue(QString::fromLatin1(lastPlanCallKey));
    if (!seconds)
        return std::nullopt;
    return Date(*seconds);
}

// A record that cannot be read counts as no failures, which leans towards trying again rather than
// giving up.
qint64 PlanRunner::failureCount() const
{
    if (!m_store)
        return 0;
    try {
        const std::optional<FailureRecord> record = m_store->failure(QString::fromLatin1(failureKey));
        return record ? record->count : 0;
    } catch (const DBError&) {
        return 0;
    }
}

QString PlanRunner::dayKey(Date date, const QTimeZone& zone)
{
    const std::optional<QDate> day = CalendarDay::dayOf(date, zone);
    // No real day has this key, so slots under it cannot land among those of a true date.
    if (!day)
        return QStringLiteral("0000-00-00");
    return CalendarDay::dayKey(*day);
}

} // namespace Halvorn
