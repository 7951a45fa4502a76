/*
 * Turns a triage answer into changes to tasks, questions, person notes and activity entries. apply
 * checks the store format, saves what was already pending, runs applyChanges and saves the result;
 * a caller with its own saving calls applyChanges directly. One Application handles one answer,
 * going through items, done marks, answers and people in that order, with the open-title index and
 * the question count shared between items. References in the answer are resolved through RefMap,
 * and an entry whose message or person cannot be found is skipped without an error.
 */
#include "HalvornEngine/TriageApplier.h"

#include "HalvornEngine/RefMap.h"

#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/Caps.h>
#include <HalvornModel/PersonNote.h>
#include <HalvornModel/StoreFormat.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornSystem/ContactsLookup.h>
#include <HalvornSystem/HandleKey.h>
#include <PlatformStore/Context.h>

#include <QRegularExpression>

namespace Halvorn::TriageApplier {

using Platform::Date;
using Platform::Store::Context;
using Platform::Store::FetchRequest;
using Platform::Store::SortDescriptor;
using Platform::Store::SortOrder;

namespace {

// In seconds. The question limit looks back over a sliding 24 hours, not over a calendar day.
constexpr double day = 86400;

// White space as a Unicode-aware \\s sees it: the separators, the C0 spaces, NEL and U+180E.
bool isTitleBlank(char16_t c)
{
    return QChar::isSpace(c) || c == 0x180E;
}

// Lower case, words joined by single spaces, none at either end.
QString normalisedTitle(const QString& title)
{
    // A space is only remembered when blanks are met and written when the next word starts, so
    // none can lead or trail: "  Call\t Anna " becomes "call anna".
    const QString lower = title.toLower();
    QString out;
    out.reserve(lower.size());
    bool pendingSpace = false;
    for (const QChar c : lower) {
        if (isTitleBlank(c.unicode())) {
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out += QLatin1Char(' ');
        pendingSpace = false;
        out += c;
    }
    return out;
}

// The id of the task an answer makes of one message under one title: the same message and title give
// the same id, so an answer applied a second time (its batch sent again because the marks of the first
// were lost) finds the task it made the first time, whatever became of it since. The message's time
// is in it too, so that a message store rebuilt with its row numbers reused names another message.
QUuid ownTaskID(const StoredRecord& message, const QString& title)
{
    // Part of every id made here: with another value, or another layout of the name below, a
    // resent answer would no longer find the tasks it made.
    static const QUuid space = QUuid::fromString(QStringLiteral("{5b0b6f4e-3f2c-4d8a-9a51-6c2f0e7d4b13}"));
    // 17 significant digits tell any two doubles apart, so messages a fraction of a second apart
    // still get different names.
    const QString name = Platform::rawValue(message.item.source) + QLatin1Char('\n') + message.item.extID +
                         QLatin1Char('\n') + QString::number(message.item.at.secondsSince1970(), 'g', 17) +
                         QLatin1Char('\n') + normalisedTitle(title);
    return QUuid::createUuidV5(space, name);
}

bool isOpen(TaskStatus status)
{
    // The same two states that openTasks below fetches; the two have to agree.
    return status == TaskStatus::active || status == TaskStatus::suggested;
}

std::shared_ptr<TaskItem> taskWithID(Context& context, const QUuid& id)
{
    auto found = context.fetch<TaskItem>(FetchRequest{TaskItem::Key::id == id, {}, 1});
    return found.empty() ? nullptr : found.front();
}

std::shared_ptr<TaskQuestion> questionWithID(Context& context, const QUuid& id)
{
    auto found = context.fetch<TaskQuestion>(FetchRequest{TaskQuestion::Key::id == id, {}, 1});
    return found.empty() ? nullptr : found.front();
}

std::optional<StoredRecord> messageOf(const RefMap& refs, qint64 msgRef, LocalStore& store)
{
    // The reference comes from the answer as 64 bits and is narrowed only after this check.
    // Otherwise 4294967297 could turn into 1 and name a different message.
    if (msgRef < 1 || msgRef > std::numeric_limits<int>::max())
        return std::nullopt;
    const auto rowID = refs.message(static_cast<int>(msgRef));
    if (!rowID)
        return std::nullopt;
    // Can still be empty when the row is no longer in the store; callers treat that like an
    // unknown reference.
    return store.record(*rowID);
}

// The range check of messageOf for task and question references. The return type is the lookup's
// own optional, so a reference out of range and an unknown one look alike to the caller.
template <class Lookup>
auto resolve(const Lookup& lookup, qint64 ref) -> decltype(lookup(1))
{
    if (ref < 1 || ref > std::numeric_limits<int>::max())
        return std::nullopt;
    return lookup(static_cast<int>(ref));
}

void addEntry(Context& context, Date now, ActivityKind kind, std::optional<QUuid> taskID)
{
    context.insert(ActivityEntry::make(now, kind, taskID, QString()));
}

// Holds references to nearly all it is given, so those must outlive run. The index and the
// counters start empty, which is why an instance serves a single answer.
class Application {
public:
    Application(const RefMap& refs, Context& context, const IsLinked& isLinked, const Link& link,
                const ContactsLookup* contacts, Date now, LocalStore& store)
        : m_refs(refs), m_context(context), m_isLinked(isLinked), m_link(link), m_contacts(contacts), m_now(now)
        , m_store(store)
    {
    }

    ApplySummary run(const TriageResponse& answer)
    {
        // Titles are compared once per open task, not once per task and item: the oldest open task
        // of a title is the one an item of that title meets.
        for (const auto& open : openTasks(m_context))
            addOpenTitle(open);
        // Counted once; askQuestion then raises the number itself for each question it adds.
        m_recent = m_context.fetchCount<TaskQuestion>(TaskQuestion::Key::createdAt > m_now.addingSeconds(-day));
        for (const TriageItem& item : answer.items)
            applyItem(item);
        for (const TriageDone& done : answer.done)
            applyDone(done);
        for (const TriageAnswered& answered : answer.answered)
            applyAnswered(answered);
        for (const Jobs::PersonNote& person : answer.people)
            applyPerson(person);
        return m_summary;
    }

private:
    // The user's own messages speak for any task; others only from a conversation linked to it.
    bool speaksFor(const StoredRecord& message, const QUuid& taskID) const
    {
        return message.item.fromMe || m_isLinked(taskID, message.item.source, message.item.convID);
    }

    void addOpenTitle(const std::shared_ptr<TaskItem>& task)
    {
        const QString key = normalisedTitle(task->title());
        // The first task of a title stays. openTasks delivers the oldest first, and a task added
        // later never pushes out one already indexed.
        if (!m_openByTitle.contains(key))
            m_openByTitle.insert(key, task);
    }

    void linkTo(const TaskItem& task, const StoredRecord& message)
    {
        m_link(task.id(), message.item.source, message.item.convID);
    }

    void applyItem(const TriageItem& item)
    {
        const auto message = messageOf(m_refs, item.msgRef, m_store);
        if (!message)
            return;
        // Clipped before the id is worked out. The lookup below and the setId in addTask must see
        // the same string, or a repeated answer would miss its own task.
        const QString title = Caps::clip(item.title, Caps::title);
        if (title.isEmpty())
            return;
        // The task this message and title made before, in an earlier pass over the same messages or an
        // answer applied again: seen again, never made twice.
        std::shared_ptr<TaskItem> task = taskWithID(m_context, ownTaskID(*message, title));
        // Three ways to find the task, the surest first: the id this message and title would give,
        // then the task the answer points to, then an open task of the same title. A reference
        // that leads nowhere falls through to the title. The first two can also find a task that
        // is no longer open, which is then seen again and not made anew.
        if (!task && item.sameAsTaskRef)
            if (const auto id = resolve([&](int r) { return m_refs.task(r); }, *item.sameAsTaskRef))
                task = taskWithID(m_context, *id);
        if (!task)
            task = m_openByTitle.value(normalisedTitle(title));
        if (task) {
            // A message that may not speak for the task leaves its notes, due date and links alone
            // and asks nothing. It is still logged and counted as seen again, and makes no second
            // task.
            const bool allowed = speaksFor(*message, task->id());
            if (allowed) {
                seenAgain(item, *task, m_now);
                // Only after the check, so that a conversation cannot link itself. A message by
                // the user does link its conversation, and from then on others writing there may
                // speak for the task too.
                linkTo(*task, *message);
            }
            addEntry(m_context, m_now, ActivityKind::seenAgain, task->id());
            ++m_summary.seenAgain;
            if (allowed)
                askQuestion(item, *task);
            return;
        }
        addTask(item, title, *message);
    }

    void addTask(const TriageItem& item, const QString& title, const StoredRecord& message)
    {
        // The cast is in range, since messageOf has already resolved this reference. The label
        // falls back from the batch's own to the stored one and then to a fixed word.
        QString label = m_refs.labelForMessage(static_cast<int>(item.msgRef)).value_or(QString());
        if (label.isEmpty())
            label = message.item.convLabel;
        if (label.isEmpty())
            label = QStringLiteral("Chat");
        // Only high confidence makes an active task; every other level becomes a suggestion.
        const bool active = item.confidence == Confidence::high;
        const Bucket bucket = bucketFromStored(Platform::rawValue(item.bucket));
        auto task = TaskItem::make(title, active ? TaskStatus::active : TaskStatus::suggested, bucket,
                                   message.item.source == SourceKind::mail ? TaskSource::mail : TaskSource::messages,
                                   item.dueAt, m_now);
        // Replaces the id given by make with the derived one that applyItem looks for.
        task->setId(ownTaskID(message, title));
        task->setSourceLabel(label);
        std::optional<QString> name;
        // A contact's name comes first, even on the user's own message; "You" and the label are
        // used only when no name is found.
        if (message.item.senderKey && m_contacts)
            name = m_contacts->name(*message.item.senderKey);
        task->setQuoteFrom(name ? *name : message.item.fromMe ? QStringLiteral("You") : label);
        task->setQuoteText(Caps::clip(message.item.text, Caps::quote));
        task->setQuoteAt(message.item.at);
        task->setDurationMin(item.durationMin);
        task->setReason(Caps::clip(item.reason, Caps::reason));
        task->setNotes(Caps::clip(item.context.value_or(QString()), Caps::notes));
        m_context.insert(task);
        linkTo(*task, message);
        // A second item with this title in the same answer then meets this task instead of making
        // a twin.
        addOpenTitle(task);
        if (active) {
            ++m_summary.tasksAdded;
            // Set for active tasks alone: a suggestion in the same bucket does not raise it.
            if (bucket == Bucket::now || bucket == Bucket::today)
                m_summary.addedActiveToday = true;
        } else {
            ++m_summary.suggestionsAdded;
        }
        addEntry(m_context, m_now, active ? ActivityKind::taskAdded : ActivityKind::suggestionAdded, task->id());
        askQuestion(item, *task);
    }

    void askQuestion(const TriageItem& item, const TaskItem& task)
    {
        // The limit covers all tasks together. With one question left for the day, the first item
        // that asks takes it and the next one is passed over.
        if (item.confidence != Confidence::high || m_recent >= questionsPerDay || !item.question)
            return;
        const QString text = Caps::clip(*item.question, Caps::question);
        if (text.isEmpty())
            return;
        // A task has at most one question waiting. An answered or closed one does not stand in the
        // way of a new one.
        const int open = m_context.fetchCount<TaskQuestion>(TaskQuestion::Key::taskID == task.id() &&
                                                            TaskQuestion::Key::answer.isAbsent() &&
                                                            TaskQuestion::Key::closed == false);
        if (open > 0)
            return;
        m_context.insert(TaskQuestion::make(task.id(), text, m_now));
        ++m_summary.questionsAdded;
        // Keeps the daily limit true within this answer, as the count is not fetched again.
        ++m_recent;
    }

    void applyDone(const TriageDone& done)
    {
        const auto message = messageOf(m_refs, done.msgRef, m_store);
        if (!message)
            return;
        const auto id = resolve([&](int r) { return m_refs.task(r); }, done.taskRef);
        if (!id)
            return;
        const auto task = taskWithID(m_context, *id);
        // An entry for a task already marked changes nothing, so a repeated answer does not log or
        // count it twice.
        if (!task || !isOpen(task->status()) || task->looksDone())
            return;
        if (!speaksFor(*message, task->id()))
            return;
        // Only a mark: the status stays as it is, and the task remains open.
        task->setLooksDone(true);
        task->setUpdatedAt(m_now);
        addEntry(m_context, m_now, ActivityKind::looksDone, task->id());
        ++m_summary.looksDone;
    }

    void applyAnswered(const TriageAnswered& answered)
    {
        // An empty text is turned away before anything is looked up, so it can never count as an
        // answer and use up the question.
        const QString text = Caps::clip(answered.answer, Caps::answer);
        if (text.isEmpty())
            return;
        const auto message = messageOf(m_refs, answered.msgRef, m_store);
        if (!message)
            return;
        const auto id = resolve([&](int r) { return m_refs.question(r); }, answered.questionRef);
        if (!id)
            return;
        const auto question = questionWithID(m_context, *id);
        // The first answer stands: a later message cannot replace it, nor answer a question that
        // has been closed.
        if (!question || question->answer() || question->closed())
            return;
        // A question of no task belongs to the user alone.
        const bool allowed = question->taskID() ? speaksFor(*message, *question->taskID()) : message->item.fromMe;
        if (!allowed)
            return;
        question->setAnswer(text);
        question->setAnsweredAt(m_now);
        question->setAnswerFromMessage(true);
        // The entry carries no task id when the question belongs to no task.
        addEntry(m_context, m_now, ActivityKind::answeredFromMessage, question->taskID());
        ++m_summary.answered;
    }

    void applyPerson(const Jobs::PersonNote& person)
    {
        const QString note = Caps::clip(person.note, Caps::personNote);
        if (note.isEmpty())
            return;
        const auto key = m_refs.person(person.tag);
        // Notes are kept only for people known by phone or email. A tag can also stand for a
        // sender without a key, and that placeholder must not get a stored note.
        if (!key || !isContactKey(*key))
            return;
        const auto notes = m_context.fetch<PersonNote>(FetchRequest{PersonNote::Key::personKey == *key, {}, {}});
        // All notes of the key are looked at before anything is written: one by the user among
        // several is enough to leave them all as they are.
        for (const auto& existing : notes)
            if (existing->noteByUser())
                return;
        const QString name = m_contacts ? m_contacts->name(*key).value_or(QString()) : QString();
        if (!notes.empty()) {
            // With several notes for one key only the first is rewritten. An unknown name leaves
            // the stored name in place rather than blanking it.
            const auto& first = notes.front();
            first->setNote(note);
            if (!name.isEmpty())
                first->setName(name);
            first->setUpdatedAt(m_now);
        } else {
            m_context.insert(PersonNote::make(*key, name, note, false, m_now));
        }
        ++m_summary.peopleNoted;
    }

    const RefMap& m_refs;
    Context& m_context;
    // Held by reference like the rest: the caller's function objects must live until run returns.
    const IsLinked& m_isLinked;
    const Link& m_link;
    const ContactsLookup* m_contacts;
    Date m_now;
    LocalStore& m_store;
    QHash<QString, std::shared_ptr<TaskItem>> m_openByTitle;
    int m_recent = 0;
    ApplySummary m_summary;
};

} // namespace

std::vector<std::shared_ptr<TaskItem>> openTasks(Context& context)
{
    // The ascending order is needed, not cosmetic: Application indexes the first task it meets
    // under each title.
    return context.fetch<TaskItem>(
        FetchRequest{TaskItem::Key::statusRaw == Platform::rawValue(TaskStatus::active) ||
                         TaskItem::Key::statusRaw == Platform::rawValue(TaskStatus::suggested),
                     {SortDescriptor(TaskItem::Key::createdAt, SortOrder::ascending)},
                     {}});
}

void seenAgain(const TriageItem& item, TaskItem& task, Date now)
{
    if (item.context) {
        // The limit here is the largest int, so length is not cut yet; the joined notes are cut to
        // Caps::notes below.
        const QString added = Caps::clip(*item.context, std::numeric_limits<int>::max());
        // A plain substring test: notes of "Bring the red folder" already contain "red folder", so
        // nothing is added and repeated answers do not pile up text.
        if (!added.isEmpty() && !task.notes().contains(added)) {
            const QString notes = task.notes().isEmpty() ? added : task.notes() + QLatin1Char('\n') + added;
            task.setNotes(Caps::clip(notes, Caps::notes));
        }
    }
    // Fills a gap only; a due date the task already has is never moved by a message.
    if (!task.dueAt() && item.dueAt)
        task.setDueAt(item.dueAt);
    task.setUpdatedAt(now);
}

ApplySummary applyChanges(const TriageResponse& answer, const RefMap& refs, Context& context,
                          const IsLinked& isLinked, const Link& link, const ContactsLookup* contacts, Date now,
                          LocalStore& store)
{
    // Neither checks the store format nor saves. The caller does both, and decides through
    // isLinked and link when links reach the local store.
    return Application(refs, context, isLinked, link, contacts, now, store).run(answer);
}

ApplySummary apply(const TriageResponse& answer, const RefMap& refs, Context& context, LocalStore& store,
                   const ContactsLookup* contacts, Date now)
{
    // Checked before any change, so a store of another format is left untouched.
    if (!StoreFormat::isCompatible(context))
        throw ApplyError();
    // Other people's pending edits go out first, so that giving up the answer's changes later
    // cannot take them along.
    if (context.hasChanges())
        context.save();
    // Given up, and nothing else, when the applier or the save fails.
    Platform::Store::OwnChanges own(context);
    const IsLinked isLinked = [&](const QUuid& id, SourceKind source, const QString& convID) {
        return store.isLinked(id, source, convID);
    };
    // Links go straight to the local store here, so isLinked can answer for one made by an earlier
    // item.
    const Link link = [&](const QUuid& id, SourceKind source, const QString& convID) {
        store.linkTask(id, source, convID);
    };
    const ApplySummary summary = applyChanges(answer, refs, context, isLinked, link, contacts, now, store);
    context.save(std::move(own));
    return summary;
}

bool isContactKey(const QString& key)
{
    // The prefix test shuts out other kinds of key, among them the "unknown:" ones TriageRunner
    // makes up for senders without a key.
    return (key.startsWith(QLatin1String("phone:")) || key.startsWith(QLatin1String("email:"))) && isPersonKey(key);
}

} // namespace Halvorn::TriageApplier
