/*
 * Defines the stored task and puts typed access over its raw fields. Status, bucket and source
 * live only as raw values, which the getters and setters convert on each call, so no second copy
 * can fall out of step. make fills a new task but leaves inserting it to the caller.
 */
#include "HalvornModel/TaskItem.h"

#include "HalvornModel/Caps.h"

namespace Halvorn {

using Platform::rawValue;

PLATFORM_STORE_DEFINE_ENTITY(TaskItem, HALVORN_TASK_ITEM_FIELDS)

namespace {
constexpr double dueSoonWindowSeconds = 3 * 60 * 60;
}

std::shared_ptr<TaskItem> TaskItem::make(const QString& title, TaskStatus status, Bucket bucket, TaskSource source,
                                         std::optional<Platform::Date> dueAt, Platform::Date now)
{
    auto task = std::make_shared<TaskItem>();
    task->setTitle(Caps::clip(title, Caps::title));
    task->setStatusRaw(rawValue(status));
    task->setBucketRaw(rawValue(bucket));
    task->setSourceRaw(rawValue(source));
    task->setDueAt(dueAt);
    task->setCreatedAt(now);
    task->setUpdatedAt(now);
    return task;
}

TaskStatus TaskItem::status() const
{
    return taskStatusFromStored(statusRaw());
}

void TaskItem::setStatus(TaskStatus status)
{
    // Only the status changes; doneAt and updatedAt are left to the caller.
    setStatusRaw(rawValue(status));
}

Bucket TaskItem::bucket() const
{
    return bucketFromStored(bucketRaw());
}

void TaskItem::setBucket(Bucket bucket)
{
    setBucketRaw(rawValue(bucket));
}

TaskSource TaskItem::source() const
{
    return taskSourceFromStored(sourceRaw());
}

void TaskItem::setSource(TaskSource source)
{
    setSourceRaw(rawValue(source));
}

bool TaskItem::isDeferred(Platform::Date now) const
{
    const auto until = notBefore();
    // At the very moment of notBefore the task is no longer deferred.
    return until && *until > now;
}

bool TaskItem::isDueSoon(Platform::Date now) const
{
    const auto due = dueAt();
    // There is no lower bound, so an overdue active task counts as well. A task due exactly 10800
    // seconds from now does not.
    return status() == TaskStatus::active && due && *due < now.addingSeconds(dueSoonWindowSeconds);
}

} // namespace Halvorn
