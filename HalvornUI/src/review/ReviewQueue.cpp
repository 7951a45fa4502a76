/*
 * Builds the ordered list of things that wait for a decision, and counts it. items() does the
 * work: it leaves out questions and tasks that do not wait at the given moment, sorts the rest by
 * age, and puts questions first, then tasks that look done, then suggestions. load() feeds it from
 * a store context, while sharedCount() runs it again only when the count kept on the context no
 * longer fits. ReviewProgress turns the numbers decided and left into segments and a label.
 */
#include "HalvornUI/review/ReviewQueue.h"

#include "HalvornUI/components/TextOrder.h"

#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <PlatformStore/Context.h>
#include <PlatformStore/StoreError.h>

#include <QHash>
#include <algorithm>
#include <atomic>

namespace Halvorn::UI {

ReviewItem::ReviewItem(Kind kind, std::shared_ptr<TaskQuestion> question, std::shared_ptr<TaskItem> task)
    : m_kind(kind)
    , m_question(std::move(question))
    , m_task(std::move(task))
{
}

// Each of the three factories fills one of the two pointers and leaves the other null; id()
// depends on the filled one being non-null.
ReviewItem ReviewItem::question(std::shared_ptr<TaskQuestion> question)
{
    return ReviewItem(Kind::question, std::move(question), nullptr);
}

ReviewItem ReviewItem::looksDone(std::shared_ptr<TaskItem> task)
{
    return ReviewItem(Kind::looksDone, nullptr, std::move(task));
}

ReviewItem ReviewItem::suggestion(std::shared_ptr<TaskItem> task)
{
    return ReviewItem(Kind::suggestion, nullptr, std::move(task));
}

// A question item carries the question's own id, not its task's. A looksDone and a suggestion item
// for one task share that task's id, so an id alone does not tell them apart.
QUuid ReviewItem::id() const
{
    return m_question ? m_question->id() : m_task->id();
}

namespace ReviewQueue {

namespace {

std::atomic<quint64> queuesComputed{0};

// Whether a question still waits: open, unanswered, and its task (when the list has it) still
// undecided and not put off.
bool questionWaits(const TaskQuestion& question, const QHash<QUuid, TaskItem*>& tasksByID, Platform::Date now)
{
    if (question.closed() || question.answer().has_value())
        return false;
    const auto taskID = question.taskID();
    if (!taskID)
        return true;
    const auto found = tasksByID.constFind(*taskID);
    // A question whose task is not in the given list stays in the queue, so a shortened task list
    // lets more questions through.
    if (found == tasksByID.constEnd())
        return true;
    const TaskItem& task = *found.value();
    const TaskStatus status = task.status();
    return (status == TaskStatus::suggested || status == TaskStatus::active) && !task.isDeferred(now);
}

} // namespace

// Both lists must hold non-null records, since each one is dereferenced here.
std::vector<ReviewItem> items(const std::vector<std::shared_ptr<TaskQuestion>>& questions,
                              const std::vector<std::shared_ptr<TaskItem>>& tasks, Platform::Date now)
{
    queuesComputed.fetch_add(1, std::memory_order_relaxed);
    QHash<QUuid, TaskItem*> tasksByID;
    tasksByID.reserve(static_cast<qsizetype>(tasks.size()));
    for (const auto& task : tasks) {
        // The first task of an id decides for its questions.
        if (!tasksByID.contains(task->id()))
            tasksByID.insert(task->id(), task.get());
    }

    std::vector<std::shared_ptr<TaskQuestion>> open;
    for (const auto& question : questions) {
        if (questionWaits(*question, tasksByID, now))
            open.push_back(question);
    }
    // Oldest first, with the text breaking ties. The sort is stable, so records equal in both keep
    // the order they were given in.
    std::stable_sort(open.begin(), open.end(), [](const auto& a, const auto& b) {
        if (a->createdAt() != b->createdAt())
            return a->createdAt() < b->createdAt();
        return textPrecedes(a->text(), b->text());
    });

    std::vector<std::shared_ptr<TaskItem>> current;
    for (const auto& task : tasks) {
        if (!task->isDeferred(now))
            current.push_back(task);
    }
    std::stable_sort(current.begin(), current.end(), [](const auto& a, const auto& b) {
        if (a->createdAt() != b->createdAt())
            return a->createdAt() < b->createdAt();
        return textPrecedes(a->title(), b->title());
    });

    std::vector<ReviewItem> queue;
    queue.reserve(open.size() + current.size());
    for (auto& question : open)
        queue.push_back(ReviewItem::question(std::move(question)));
    // Two passes over the sorted tasks keep the looksDone items ahead of the suggestions, each
    // group still oldest first. An active task that does not look done yields no item.
    for (const auto& task : current) {
        if (task->status() == TaskStatus::active && task->looksDone())
            queue.push_back(ReviewItem::looksDone(task));
    }
    for (const auto& task : current) {
        if (task->status() == TaskStatus::suggested)
            queue.push_back(ReviewItem::suggestion(task));
    }
    return queue;
}

namespace {

// A store error becomes an empty list, so load() still returns what the other fetch gave. If only
// the tasks fail, the open questions are queued with no task to rule them out.
template <class T>
std::vector<std::shared_ptr<T>> fetchAllOrNone(Platform::Store::Context& context)
{
    try {
        return context.fetch<T>();
    } catch (const Platform::Store::StoreError&) {
        return {};
    }
}

} // namespace

std::vector<ReviewItem> load(Platform::Store::Context& context, Platform::Date now)
{
    const auto tasks = fetchAllOrNone<TaskItem>(context);
    const auto questions = fetchAllOrNone<TaskQuestion>(context);
    return items(questions, tasks, now);
}

namespace {

// The last count worked out over a context's records, kept as a child of the context it counts.
class SharedQueueCount final : public QObject {
public:
    // The name is the key by which sharedCount() finds this object again; as a child it is deleted
    // along with its context.
    explicit SharedQueueCount(Platform::Store::Context* context) : QObject(context) { setObjectName(objectNameOfKind()); }
    static QString objectNameOfKind() { return QStringLiteral("halvorn.reviewQueueCount"); }

    bool computed = false;
    quint64 changeCount = 0;
    // Weak, so that the count keeps no record alive; compared by owner, so that a record gone and another
    // made where it was never pass for the same.
    std::vector<std::weak_ptr<TaskQuestion>> questions;
    std::vector<std::weak_ptr<TaskItem>> tasks;
    // The moment of the last call that set or reused the count.
    Platform::Date at;
    std::size_t count = 0;
};

template <class T>
bool sameRecords(const std::vector<std::weak_ptr<T>>& kept, const std::vector<std::shared_ptr<T>>& given)
{
    // Length and order matter too: the same records in another order do not match and lead to a
    // new count.
    return std::equal(kept.begin(), kept.end(), given.begin(), given.end(),
                      [](const std::weak_ptr<T>& a, const std::shared_ptr<T>& b) { return !a.owner_before(b) && !b.owner_before(a); });
}

// The moment enters the queue only through deferrals: a task is deferred at t while its not-before lies
// after t, so the queues at two moments differ only when a not-before lies after the one and not after
// the other.
bool aDeferralEndsBetween(const std::vector<std::shared_ptr<TaskItem>>& tasks, Platform::Date a, Platform::Date b)
{
    if (a == b)
        return false;
    const Platform::Date from = std::min(a, b);
    const Platform::Date to = std::max(a, b);
    return std::any_of(tasks.begin(), tasks.end(), [&](const std::shared_ptr<TaskItem>& task) {
        const auto until = task->notBefore();
        // With moments 10:00 and 12:00, a not-before of 12:00 counts and one of 10:00 does not,
        // because a task is no longer deferred at its not-before itself.
        return until && from < *until && *until <= to;
    });
}

} // namespace

std::size_t sharedCount(Platform::Store::Context& context, const std::vector<std::shared_ptr<TaskQuestion>>& questions,
                        const std::vector<std::shared_ptr<TaskItem>>& tasks, Platform::Date now)
{
    // The search goes by name over plain QObject children and then casts, because the class has no
    // Q_OBJECT macro for a typed search.
    auto* kept = dynamic_cast<SharedQueueCount*>(
        context.findChild<QObject*>(SharedQueueCount::objectNameOfKind(), Qt::FindDirectChildrenOnly));
    if (!kept)
        kept = new SharedQueueCount(&context);
    const quint64 changeCount = context.changeCount();
    if (kept->computed && kept->changeCount == changeCount && sameRecords(kept->questions, questions)
        && sameRecords(kept->tasks, tasks) && !aDeferralEndsBetween(tasks, kept->at, now)) {
        // No deferral ended in between, so the count holds at this moment as well, and the next
        // call compares from here.
        kept->at = now;
        return kept->count;
    }
    kept->count = items(questions, tasks, now).size();
    kept->computed = true;
    kept->changeCount = changeCount;
    kept->questions.assign(questions.begin(), questions.end());
    kept->tasks.assign(tasks.begin(), tasks.end());
    kept->at = now;
    return kept->count;
}

// Grows by one with each run of items(), also through load(); a sharedCount() answered from the
// kept count leaves it unchanged.
quint64 computations()
{
    return queuesComputed.load(std::memory_order_relaxed);
}

} // namespace ReviewQueue

std::optional<ReviewProgress> ReviewProgress::make(int decided, int remaining)
{
    // With nothing left there is no current item to light, so a caller must know that remaining is
    // at least 1 before it dereferences the result.
    if (remaining < 1)
        return std::nullopt;
    // Example: 2 decided and 3 left give 5 segments, 3 of them lit, and the label "3 of 5", since
    // the item in hand counts as lit. A negative decided is taken as 0.
    const int done = std::max(decided, 0);
    ReviewProgress progress;
    progress.segments = done + remaining;
    progress.lit = done + 1;
    progress.label = QString::number(progress.lit) + QStringLiteral(" of ") + QString::number(progress.segments);
    return progress;
}

} // namespace Halvorn::UI
