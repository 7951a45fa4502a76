/*
 * Takes pending messages through one triage run: prepareBatches reads, filters and packs them,
 * sendBatch puts one batch to the job client, and applyAnswer stores the result. A batch that
 * times out or is refused is split into single conversations, and an answer can ask for more
 * context, which leads to one further call marked final. The coroutines take a liveness token at
 * the start and check it after waiting, before they use members again. RunState carries the report
 * and the sent ids through all of it, and a thrown Halt ends the run.
 */
#include "HalvornEngine/TriageRunner.h"

#include "HalvornEngine/BatchPack.h"
#include "HalvornEngine/Clock.h"
#include "HalvornEngine/TriageApplier.h"
#include "EventLoopTurn.h"

#include <HalvornJobs/JobClient.h>
#include <HalvornLocalStore/DBError.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/Caps.h>
#include <HalvornModel/PersonNote.h>
#include <HalvornModel/StoreFormat.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornSystem/ContactsLookup.h>
#include <PlatformFoundation/RawEnum.h>
#include <PlatformStore/Context.h>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <limits>
#include <tuple>

namespace Halvorn {

using Platform::Date;
using Platform::Store::FetchRequest;
using Platform::Store::SortDescriptor;
using Platform::Store::SortOrder;

namespace {

// Only the new records: earlier ones are sent as context and get no mark or count of their own.
std::vector<qint64> newIDs(const std::vector<Conversation>& batch)
{
    std::vector<qint64> ids;
    for (const Conversation& conversation : batch)
        for (const StoredRecord& record : conversation.newRecords)
            ids.push_back(record.id);
    return ids;
}

FailureCode failureCode(JobError::Code code)
{
    // The job errors carry the names of the failure codes they stand for.
    return Platform::fromRaw<FailureCode>(Platform::rawValue(code)).value_or(FailureCode::unavailable);
}

// The age, empty-text and hidden-conversation tests hold for everyone; the last two spare the
// user's own messages. With a maxGroupSize of 10, a message in a group of 12 is kept if the user
// wrote it and filtered if someone else did.
bool isKept(const StoredRecord& record, Date ageLimit, const EngineSettings& settings)
{
    const StoredItem& item = record.item;
    // A message exactly at the limit is still kept.
    if (item.at < ageLimit)
        return false;
    // The largest int as the limit means only emptiness is tested here, not length.
    if (Caps::clip(item.text, std::numeric_limits<int>::max()).isEmpty())
        return false;
    if (settings.hiddenConvIDs.contains(item.convID))
        return false;
    return item.fromMe || (!item.automated && item.participants <= settings.maxGroupSize);
}

int bucketRank(Bucket bucket)
{
    switch (bucket) {
    case Bucket::now:
        return 0;
    case Bucket::today:
        return 1;
    case Bucket::week:
        return 2;
    case Bucket::later:
        break;
    }
    // Also the rank of any value the switch does not name, which sorts it last.
    return 3;
}

} // namespace

// The references must outlive the runner. The settings are taken over as they are now, so a change
// saved later does not reach this runner.
TriageRunner::TriageRunner(LocalStore& store, JobClient& client, const ContactsLookup* contacts,
                           Platform::Store::Context& context, const Clock& clock, EngineSettings settings,
                           QTimeZone timeZone)
    : m_store(store)
    , m_client(client)
    , m_contacts(contacts)
    , m_context(context)
    , m_clock(clock)
    , m_settings(std::move(settings))
    , m_timeZone(std::move(timeZone))
{
}

QString TriageRunner::backOffKey(SourceKind source, const QString& convID)
{
    // prepareBatches fetches the failures by this "triage:" prefix, so the two have to change
    // together. The source is part of the key because two sources could use the same conversation
    // id.
    return QStringLiteral("triage:") + Platform::rawValue(source) + QLatin1Char(':') + convID;
}

bool TriageRunner::isReady(const StoredRecord& record, const QHash<QString, FailureRecord>& backOffs, Date now)
{
    const auto found = backOffs.constFind(backOffKey(record.item.source, record.item.convID));
    // A conversation without a failure is ready at once; one with a failure has to wait until it
    // is due.
    return found == backOffs.cend() || found->isDue(now);
}

// Tells a conversation being tried again from a fresh one. Only those already due get this far.
bool TriageRunner::hasFailure(const Conversation& conversation, const QHash<QString, FailureRecord>& backOffs)
{
    return backOffs.contains(backOffKey(conversation.source, conversation.convID));
}

// Failures end up in the report instead of being thrown. A Halt becomes a failure code or
// storeBlocked, anything else counts as a local store failure, and the batches already applied
// stay counted.
QCoro::Task<TriageReport> TriageRunner::run()
{
    // Taken before the first wait: afterwards the runner may be gone, and this local token is the
    // way to find out without touching it.
    const Liveness::Token alive = m_liveness.token();
    RunState state{TriageReport{}, {}, m_settings};
    if (!StoreFormat::isCompatible(m_context)) {
        state.report.storeBlocked = true;
        co_return state.report;
    }
    try {
        std::vector<std::vector<Conversation>> batches = co_await prepareBatches(state);
        for (std::vector<Conversation>& batch : batches) {
            // The remaining batches have no outcome written, so their records stay pending.
            if (!alive)
                break;
            co_await sendBatch(std::move(batch), false, state);
        }
    } catch (const Halt& halt) {
        if (halt.kind == Halt::Kind::job)
            state.report.failure = halt.code;
        else
            state.report.storeBlocked = true;
    } catch (...) {
        state.report.localStoreFailed = true;
    }
    // A set of ids, so a message sent again alone or for the final call counts once.
    state.report.sentToLLM = static_cast<int>(state.sentIDs.size());
    co_return state.report;
}

QCoro::Task<std::vector<StoredRecord>> TriageRunner::readBacklog(WorkPiece& piece)
{
    const Liveness::Token alive = m_liveness.token();
    // Worked out once, so every page is read against the same moment.
    const Date cutOff = m_clock.now().addingSeconds(-mailBodyWait);
    std::vector<StoredRecord> pending;
    std::optional<LocalStore::PendingPosition> after;
    while (qint64(pending.size()) < untriagedLimit) {
        // The first page is read straight away if time is left; each later page waits for a turn,
        // so a long backlog does not hold the thread.
        if (after || piece.spent()) {
            co_await piece.turn();
            if (!alive)
                co_return std::vector<StoredRecord>{};
        }
        // The last page shrinks to fit the limit: with pages of 200 and a limit of 500 the
        // requests are 200, 200 and 100.
        const qint64 wanted = std::min(pendingPage, untriagedLimit - qint64(pending.size()));
        std::vector<StoredRecord> page = m_store.pendingForTriage(wanted, cutOff, after);
        // A short page means the backlog is used up and saves a further query. A full one is
        // followed by another request unless the limit is reached.
        const bool last = qint64(page.size()) < wanted;
        // Time and id together mark the place, as the time alone could not separate messages of
        // the same moment.
        if (!page.empty())
            after = LocalStore::PendingPosition{page.back().item.at, page.back().id};
        pending.insert(pending.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        if (last)
            break;
    }
    co_return pending;
}

// Returns false only when the runner has gone, and the caller must then stop without touching
// members. A failed write is thrown instead. With no ids it does nothing and returns true.
QCoro::Task<bool> TriageRunner::setOutcomeInChunks(std::vector<qint64> ids, TriageOutcome outcome)
{
    const Liveness::Token alive = m_liveness.token();
    // A turn before each chunk too: the first would otherwise land in the same hold as the work before it.
    for (std::size_t from = 0; from < ids.size(); from += LocalStore::writeChunk) {
        co_await nextEventLoopTurn();
        if (!alive)
            co_return false;
        // With 1200 ids and chunks of 500 this writes 500, 500 and 200. Chunks already written
        // stay written if a later one fails.
        const std::size_t to = std::min(ids.size(), from + LocalStore::writeChunk);
        std::vector<qint64> chunk(ids.begin() + std::ptrdiff_t(from), ids.begin() + std::ptrdiff_t(to));
        auto marking = m_store.write([chunk = std::move(chunk), outcome](LocalStore::Writes& writes) {
            writes.setOutcome(chunk, outcome);
        });
        co_await marking.done;
        if (!alive)
            co_return false;
        // This is where a failed write throws, so it must not be left out even though nothing is
        // returned.
        marking.take();
    }
    co_return true;
}

QCoro::Task<std::vector<std::vector<Conversation>>> TriageRunner::prepareBatches(RunState& state)
{
    const Liveness::Token alive = m_liveness.token();
    using Batches = std::vector<std::vector<Conversation>>;
    TriageReport& report = state.report;
    // Every step over the pending records is cut into pieces of main-thread work with a turn of the
    // event loop between them, at points where nothing is half-written.
    WorkPiece piece;
    std::vector<StoredRecord> pending = co_await readBacklog(piece);
    if (!alive)
        co_return Batches{};
    report.read = static_cast<int>(pending.size());
    // Read again after the backlog, which may have taken several turns.
    const Date ageLimit = m_clock.now().addingSeconds(-staleAfter);
    std::vector<StoredRecord> kept;
    std::vector<qint64> filtered;
    for (StoredRecord& record : pending) {
        if (piece.spent()) {
            co_await piece.turn();
            if (!alive)
                co_return Batches{};
        }
        // The id is read only in the other branch, where the record has not been moved from.
        if (isKept(record, ageLimit, state.settings))
            kept.push_back(std::move(record));
        else
            filtered.push_back(record.id);
    }
    // The outcome keeps these records from coming back as pending in the next run. They are
    // counted only once all chunks are written.
    if (!co_await setOutcomeInChunks(filtered, TriageOutcome::filtered))
        co_return Batches{};
    report.filtered = static_cast<int>(filtered.size());

    // One snapshot serves the rest of the method: the clean-up, the readiness check and the choice
    // of packer.
    const QHash<QString, FailureRecord> backOffs = m_store.failures(QStringLiteral("triage:"));
    QSet<QString> keptKeys;
    for (const StoredRecord& record : kept)
        keptKeys.insert(backOffKey(record.item.source, record.item.convID));
    std::vector<QString> stale;
    // A failure whose conversation has no kept message has nothing left to retry. Those still
    // backing off are in keptKeys and keep their record.
    for (auto it = backOffs.cbegin(); it != backOffs.cend(); ++it)
        if (!keptKeys.contains(it.key()))
            stale.push_back(it.key());
    // The hash gives its keys in no fixed order; sorting makes the write the same each time.
    std::sort(stale.begin(), stale.end());
    if (!stale.empty()) {
        auto clearing = m_store.write([stale = std::move(stale)](LocalStore::Writes& writes) { writes.clearFailures(stale); });
        co_await clearing.done;
        if (!alive)
            co_return Batches{};
        clearing.take();
    }

    // The writes above end a piece.
    co_await piece.turn();
    if (!alive)
        co_return Batches{};
    // Waits and writes have passed since the last reading, and a back-off may have come due
    // meanwhile.
    const Date now = m_clock.now();
    std::vector<StoredRecord> ready;
    for (StoredRecord& record : kept) {
        if (piece.spent()) {
            co_await piece.turn();
            if (!alive)
                co_return Batches{};
        }
        // Records held back get no outcome, so they stay pending for a later run; they are only
        // counted.
        if (isReady(record, backOffs, now))
            ready.push_back(std::move(record));
        else
            ++report.backedOff;
    }
    co_await piece.turn();
    if (!alive)
        co_return Batches{};

    // Each conversation (a store query) is packed as soon as it is built; the two groups are packed
    // apart, each in its own order.
    BatchPacker freshPacker(batchBudget);
    // Conversations that failed before never share a batch with fresh ones, so they cannot make a
    // fresh batch time out and be split.
    BatchPacker retryPacker(batchBudget);
    std::vector<ConversationRecords> groups = groupByConversation(ready);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (piece.spent()) {
            co_await piece.turn();
            if (!alive)
                co_return Batches{};
        }
        // Numbered from 1 across the whole run, so the number stays unique whichever batch the
        // conversation lands in. applyAnswer finds conversations by it.
        Conversation conversation =
            buildConversation(std::move(groups[i]), static_cast<int>(i) + 1, m_store, earlierLimit, m_contacts);
        (hasFailure(conversation, backOffs) ? retryPacker : freshPacker).add(std::move(conversation));
    }
    PackedBatches freshBatches = freshPacker.finish();
    PackedBatches retryBatches = retryPacker.finish();
    // What either packer could not place is marked in one go, so it is not read again in every
    // later run.
    std::vector<qint64> dropped = std::move(freshBatches.dropped);
    dropped.insert(dropped.end(), retryBatches.dropped.begin(), retryBatches.dropped.end());
    if (!co_await setOutcomeInChunks(dropped, TriageOutcome::dropped))
        co_return Batches{};
    report.dropped = static_cast<int>(dropped.size());

    // Fresh batches go first. A lone conversation that times out halts the run, so one that failed
    // before can then hold up only other retries.
    Batches batches = std::move(freshBatches.batches);
    for (auto& batch : retryBatches.batches)
        batches.push_back(std::move(batch));
    if (piece.spent()) {
        co_await piece.turn();
        if (!alive)
            co_return Batches{};
    }
    co_return batches;
}

// The order decides what the cap cuts off: suggestions go before active tasks, and later buckets
// before nearer ones. TriageApplier::openTasks differs in that it returns every open task, oldest
// first.
std::vector<std::shared_ptr<TaskItem>> TriageRunner::openTasks()
{
    std::vector<std::shared_ptr<TaskItem>> active =
        m_context.fetch<TaskItem>(FetchRequest{TaskItem::Key::statusRaw == Platform::rawValue(TaskStatus::active), {}, {}});
    // Nearest bucket first, then the latest update, then the latest creation: a task for today
    // updated last week still comes before one for this week updated a minute ago.
    std::stable_sort(active.begin(), active.end(), [](const auto& a, const auto& b) {
        const int rankA = bucketRank(a->bucket()), rankB = bucketRank(b->bucket());
        if (rankA != rankB)
            return rankA < rankB;
        if (a->updatedAt() != b->updatedAt())
            return a->updatedAt() > b->updatedAt();
        return a->createdAt() > b->createdAt();
    });
    const std::vector<std::shared_ptr<TaskItem>> suggested = m_context.fetch<TaskItem>(
        FetchRequest{TaskItem::Key::statusRaw == Platform::rawValue(TaskStatus::suggested),
                     {SortDescriptor(TaskItem::Key::createdAt, SortOrder::descending)},
                     {}});
    active.insert(active.end(), suggested.begin(), suggested.end());
    // With a cap of 50, 45 active tasks and 10 suggestions, the 5 newest suggestions remain.
    if (active.size() > static_cast<size_t>(maxOpenTasks))
        active.resize(maxOpenTasks);
    return active;
}

// The request and its RefMap belong together: the numbers in the answer mean something only in the
// map built here, so sendBatch keeps the map until the answer is applied.
std::pair<TriageRequest, RefMap> TriageRunner::makeRequest(const std::vector<Conversation>& batch, bool final,
                                                           const QString& aboutMe)
{
    RefMap refs;
    TriageRequest request;
    request.formatVersion = 1;
    request.final = final;
    request.aboutMe = aboutMe.isEmpty() ? std::nullopt : std::optional(aboutMe);
    request.timeZone = QString::fromUtf8(m_timeZone.id());

    // Must come before the questions, which look up their task's reference in refs.
    for (const auto& task : openTasks())
        request.openTasks.push_back({refs.addTask(task->id()), task->title(), task->notes(), task->statusRaw()});

    const auto questions = m_context.fetch<TaskQuestion>(
        FetchRequest{TaskQuestion::Key::answer.isAbsent() && TaskQuestion::Key::closed == false,
                     {SortDescriptor(TaskQuestion::Key::createdAt, SortOrder::descending)},
                     {}});
    for (const auto& question : questions) {
        if (request.openQuestions.size() >= static_cast<size_t>(maxOpenQuestions))
            break;
        const std::optional<QUuid> taskID = question->taskID();
        // A question without a task, or whose task was cut by the cap, is left out. It takes no
        // place under maxOpenQuestions, because the size tested is that of the request.
        const std::optional<int> taskRef = taskID ? refs.taskRef(*taskID) : std::nullopt;
        if (!taskRef)
            continue;
        request.openQuestions.push_back({refs.addQuestion(question->id()), *taskRef, question->text()});
    }

    for (const Conversation& conversation : batch) {
        const int ref = refs.addConversation(conversation);
        auto speaker = [&](const StoredRecord& record) {
            if (record.item.fromMe)
                return QStringLiteral("me");
            // Senders without a key share one made-up key per conversation, so they appear as a
            // single person there but are not mixed up with those of another conversation.
            return refs.tagForPerson(record.item.senderKey.value_or(
                QStringLiteral("unknown:") + Platform::rawValue(conversation.source) + QLatin1Char(':') +
                conversation.convID));
        };
        WireConversation wire;
        wire.ref = ref;
        wire.source = Platform::rawValue(conversation.source);
        wire.label = conversation.label;
        wire.isGroup = conversation.isGroup;
        // Earlier messages get no reference, so an answer has no number by which to name one.
        for (const StoredRecord& record : conversation.earlier)
            wire.earlier.push_back({speaker(record), record.item.at, record.item.text});
        for (const StoredRecord& record : conversation.newRecords) {
            // Ties the number in the request to the stored row, which is how the applier gets back
            // to the full message. Only the text sent is clipped.
            const int messageRef = refs.addMessage(record.id, ref);
            wire.messages.push_back(
                {messageRef, speaker(record), record.item.at, Caps::clip(record.item.text, Caps::messageText)});
        }
        request.conversations.push_back(std::move(wire));
    }

    // A later note of a key wins only when the user wrote it.
    QHash<QString, QString> notes;
    for (const auto& note : m_context.fetch<PersonNote>()) {
        if (note->note().isEmpty())
            continue;
        if (!notes.contains(note->personKey()) || note->noteByUser())
            notes.insert(note->personKey(), note->note());
    }
    // After the conversations, because the tags are handed out while their speakers are named.
    for (const auto& [tag, key] : refs.tags()) {
        WirePerson person{tag, std::nullopt, std::nullopt};
        // A made-up key is sent as a bare tag, with neither name nor note.
        if (TriageApplier::isContactKey(key)) {
            if (m_contacts)
                person.name = m_contacts->name(key);
            if (const auto found = notes.constFind(key); found != notes.cend())
                person.note = *found;
        }
        request.people.push_back(std::move(person));
    }
    // Read last, so it lies as close to the sending as it can.
    request.now = m_clock.now();
    return {std::move(request), std::move(refs)};
}

// Calls itself through split and for the final call, but not without end: split passes on single
// conversations, which are not split again, and a final answer never asks for more.
QCoro::Task<void> TriageRunner::sendBatch(std::vector<Conversation> batch, bool final, RunState& state)
{
    const Liveness::Token alive = m_liveness.token();
    const QString aboutMe = state.settings.cappedAboutMe();
    std::pair<TriageRequest, RefMap> prepared = makeRequest(batch, final, aboutMe);
    const RefMap& refs = prepared.second;
    const std::vector<qint64> ids = newIDs(batch);
    for (const qint64 id : ids)
        state.sentIDs.insert(id);
    ++state.report.calls;

    // The error is carried out of the handler because C++ does not allow co_await inside one, and
    // the steps below have to wait.
    std::optional<TriageResponse> answer;
    std::optional<JobError> error;
    try {
        answer = co_await m_client.triage(std::move(prepared.first));
    } catch (const JobError& failure) {
        error = failure;
    }
    if (!alive)
        co_return;
    // Usage is written before the answer is applied, so a call is accounted for even when applying
    // it fails.
    if (answer) {
        const Usage& usage = answer->usage;
        const UsageRecord record{QStringLiteral("triage"), m_clock.now(), usage.inputTokens, usage.outputTokens,
                                 usage.cacheReadTokens, usage.cacheWriteTokens, usage.costMicros};
        auto counting = m_store.write([record](LocalStore::Writes& writes) { writes.addUsage(record); });
        co_await counting.done;
        if (!alive)
            co_return;
        counting.take();
        std::vector<Conversation> again = co_await applyAnswer(batch, final, *answer, refs, state);
        if (!alive)
            co_return;
        // Only the conversations that asked go out again, with more context and marked final.
        if (!again.empty())
            co_await sendBatch(std::move(again), true, state);
        co_return;
    }

    const bool single = batch.size() == 1;
    switch (error->code()) {
    // The ids are taken back because no answer came. If the batch is split, each part adds its own
    // again when it is sent.
    case JobError::Code::timeout:
        for (const qint64 id : ids)
            state.sentIDs.remove(id);
        if (!single) {
            co_await split(batch, final, state);
            co_return;
        }
        // Only a lone conversation can be blamed for its timeout, so only then is a failure
        // recorded for back-off. In a final call the first answer has been applied already and
        // nothing is recorded.
        if (!final) {
            state.report.timedOut += static_cast<int>(ids.size());
            auto recording = m_store.write([key = backOffKey(batch.front().source, batch.front().convID),
                                            now = m_clock.now()](LocalStore::Writes& writes) {
                return writes.recordFailure(key, now);
            });
            co_await recording.done;
            if (!alive)
                co_return;
            recording.take();
        }
        // Ends the run even after a final call; the batches not yet sent stay pending.
        throw Halt{Halt::Kind::job, FailureCode::timeout};
    case JobError::Code::refused:
    case JobError::Code::badOutput:
        // Splitting finds the conversation at fault: of five, the four others can still get an
        // answer.
        if (!single) {
            co_await split(batch, final, state);
            co_return;
        }
        // Marked so that it is not sent again in every run. In a final call the marks of the first
        // answer stand. Either way the run goes on with the next batch.
        if (!final) {
            if (!co_await setOutcomeInChunks(ids, TriageOutcome::skippedBadOutput))
                co_return;
            state.report.skippedBadOutput += static_cast<int>(ids.size());
        }
        co_return;
    case JobError::Code::unauthorized:
    case JobError::Code::unavailable:
    case JobError::Code::rejected:
    case JobError::Code::updateRequired:
        // No split, mark or back-off for these: the batch stays pending and the run ends.
        break;
    }
    throw Halt{Halt::Kind::job, failureCode(error->code())};
}

// One conversation at a time, each applied before the next is sent, so a later request already
// lists the tasks made by an earlier one. A Halt from one leaves the rest unsent.
QCoro::Task<void> TriageRunner::split(const std::vector<Conversation>& batch, bool final, RunState& state)
{
    const Liveness::Token alive = m_liveness.token();
    for (const Conversation& conversation : batch) {
        // Not a braced list: g++ 12 cannot keep an initializer_list in a coroutine frame.
        std::vector<Conversation> alone;
        alone.push_back(conversation);
        co_await sendBatch(std::move(alone), final, state);
        if (!alive)
            co_return;
    }
}

// Returns the conversations to ask about once more, or none for a final answer or when the runner
// has gone. The order is what matters: marks opened, older edits saved, answer applied and saved,
// then marks and links committed.
QCoro::Task<std::vector<Conversation>> TriageRunner::applyAnswer(const std::vector<Conversation>& batch, bool final,
                                                                 const TriageResponse& answer, const RefMap& refs,
                                                                 RunState& state)
{
    const Liveness::Token alive = m_liveness.token();
    const std::vector<qint64> ids = newIDs(batch);
    // Empty for a final answer, whose records were marked with the first one. The transaction is
    // still needed for its links.
    const std::vector<qint64> marks = final ? std::vector<qint64>{} : ids;
    // The marks are written first, in a transaction the writer leaves open across the store's save; the
    // links the answer makes join them, and the commit follows the save at once: one synced commit per
    // answer, not one per task it links, and the smallest window in which a crash could have a batch
    // sent twice. Marks that cannot be written keep the answer from being applied at all.
    auto opening = m_store.writeLeftOpen([marks](LocalStore::Writes& writes) {
        writes.setOutcome(marks, TriageOutcome::applied);
    });
    co_await opening.done;
    if (!alive)
        co_return std::vector<Conversation>{};
    LocalStore::OpenTransaction open = opening.take();

    const Date now = m_clock.now();
    // The context outlives the runner: from the answer's save on, the marks must follow it even when
    // the runner goes while the save is written.
    Platform::Store::Context& context = m_context;
    // Other work on this thread may have run while the request was out.
    if (!StoreFormat::isCompatible(context))
        throw Halt{Halt::Kind::storeBlocked, FailureCode::unavailable};
    // Edits already waiting are saved on their own, so that giving up the answer later leaves them
    // alone.
    if (context.hasChanges()) {
        co_await context.saveInBackground();
        if (!alive)
            co_return std::vector<Conversation>{};
        // And while that save was written.
        if (!StoreFormat::isCompatible(context))
            throw Halt{Halt::Kind::storeBlocked, FailureCode::unavailable};
    }

    ApplySummary summary;
    // The links the answer makes, again on their own should the commit that carries them fail.
    std::vector<std::tuple<QUuid, SourceKind, QString>> links;
    try {
        // Given up, and nothing else, when the applier or the save fails.
        Platform::Store::OwnChanges own(context);
        // The writer holds the links until the commit; the answer's own count as made already.
        const TriageApplier::IsLinked isLinked = [this, &links](const QUuid& id, SourceKind source, const QString& convID) {
            // The answer's own links are looked up first, because the store cannot show them
            // before the commit.
            return std::find(links.cbegin(), links.cend(), std::tuple(id, source, convID)) != links.cend()
                || m_store.isLinked(id, source, convID);
        };
        const TriageApplier::Link link = [&links](const QUuid& id, SourceKind source, const QString& convID) {
            links.emplace_back(id, source, convID);
        };
        summary = TriageApplier::applyChanges(answer, refs, context, isLinked, link, m_contacts, now, m_store);
        // No liveness check follows on purpose: up to the commit only locals are used, so the
        // marks follow the save even when the runner has gone.
        co_await context.saveInBackground(std::move(own));
    } catch (const ApplyError&) {
        throw Halt{Halt::Kind::storeBlocked, FailureCode::unavailable};
    }

    // Holds its own copy of the links, as it is used for the commit and perhaps again for the
    // retry.
    auto writeLinks = [links](LocalStore::Writes& writes) {
        for (const auto& [id, source, convID] : links)
            writes.linkTask(id, source, convID);
    };
    auto committing = open.commitWith(writeLinks);
    co_await committing.done;
    if (!alive)
        co_return std::vector<Conversation>{};
    // A flag, since the second try has to wait and co_await is not allowed inside a handler.
    bool marked = true;
    try {
        committing.take();
    } catch (const DBError&) {
        marked = false;
    }
    if (!marked) {
        // The answer is saved already: without its marks the batch would be sent and applied again.
        // One more try, the links first on their own; should the marks fail too, the applier knows the
        // tasks it made, so the answer to a resent batch does not make them twice.
        auto again = m_store.write([writeLinks, marks](LocalStore::Writes& writes) {
            writes.transaction([&] { writeLinks(writes); });
            writes.setOutcome(marks, TriageOutcome::applied);
        });
        co_await again.done;
        if (!alive)
            co_return std::vector<Conversation>{};
        // A second failure is thrown on to run, which reports a local store failure and sends no
        // further batch.
        again.take();
    }

    // Added for the first and the final answer alike, so both calls count towards the tasks made.
    state.report.tasks += summary.tasksAdded;
    state.report.suggestions += summary.suggestionsAdded;
    state.report.questions += summary.questionsAdded;
    if (summary.addedActiveToday)
        state.report.addedActiveToday = true;
    if (final)
        co_return std::vector<Conversation>{};

    // Messages count as applied once, with the first answer; the final one returned above.
    state.report.applied += static_cast<int>(ids.size());
    std::vector<QString> keys;
    for (const Conversation& conversation : batch)
        keys.push_back(backOffKey(conversation.source, conversation.convID));
    // An answered conversation starts afresh: with its failure cleared it is no longer held back
    // or packed as a retry.
    auto clearing = m_store.write([keys](LocalStore::Writes& writes) { writes.clearFailures(keys); });
    co_await clearing.done;
    if (!alive)
        co_return std::vector<Conversation>{};
    clearing.take();

    QSet<int> named;
    // The answer uses the request's numbers, so they are checked against this batch and turned
    // into the run's own. A number out of range is ignored, and one named twice counts once.
    for (const qint64 wireRef : answer.needMore)
        if (wireRef >= 1 && wireRef <= static_cast<qint64>(refs.conversations().size()))
            if (const auto ref = refs.conversation(static_cast<int>(wireRef)))
                named.insert(*ref);
    std::vector<Conversation> again;
    for (const Conversation& conversation : batch) {
        if (!named.contains(conversation.ref))
            continue;
        Conversation longer = conversation;
        // Replaces the earlier messages instead of adding to them, reaching back from the first
        // new message with the larger limit. front() needs at least one new record in the
        // conversation.
        longer.earlier = clipEarlier(m_store.earlierContext(conversation.source, conversation.convID,
                                                            conversation.newRecords.front().item.at,
                                                            needMoreEarlierLimit));
        again.push_back(std::move(longer));
    }
    co_return again;
}

} // namespace Halvorn
