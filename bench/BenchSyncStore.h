#pragma once

// A desktop's store of tasks for the sync benchmarks: each task with a title and notes, all inserted
// in one save, in memory.
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>

#include <memory>

namespace BenchSyncStore {

inline std::shared_ptr<Platform::Store::Container> storeOfTasks(int taskCount)
{
    using namespace Halvorn;
    auto container = HalvornStore::makeContainer(true);
    auto& context = container->mainContext();
    for (int i = 0; i < taskCount; ++i) {
        auto task = TaskItem::make(QStringLiteral("task %1").arg(i), TaskStatus::active, Bucket::today,
                                   TaskSource::manual, std::nullopt, Platform::Date(1'700'000'000.0 + i));
        task->setNotes(QStringLiteral("notes of task %1").arg(i));
        context.insert(task);
    }
    context.save();
    return container;
}

} // namespace BenchSyncStore
