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
    if (found == tasksByID.constEnd())
        return true;
    const TaskItem& task = *found.value();
    const TaskStatus status = task.status();
    return (status == TaskStatus::suggested || status == TaskStatus::active) && !task.isDeferred(now);
}

} // namespace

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

quint64 computations()
{
    return queuesComputed.load(std::memory_order_relaxed);
}

} // namespace ReviewQueue

std::optional<ReviewProgress> ReviewProgress::make(int decided, int remaining)
{
    if (remaining < 1)
        return std::nullopt;
    const int done = std::max(decided, 0);
    ReviewProgress progress;
    progress.segments = done + remaining;
    progress.lit = done + 1;
    progress.label = QString::number(progress.lit) + QStringLiteral(" of ") + QString::number(progress.segments);
    return progress;
}

} // namespace Halvorn::UI
