#pragma once

#include <PlatformStore/Container.h>
#include <PlatformStore/Schema.h>

#include <QString>
#include <memory>
#include <vector>

namespace Halvorn::HalvornStore {

// The eight record types in their fixed order: TaskItem, TaskQuestion, PersonNote, PlanSlot,
// ActivityEntry, PendingAction, MacStatus, StoreMeta. The cloud sync keeps its tables in this order.
const std::vector<const Platform::Store::EntitySpec*>& models();

// The models with schema version 1.0.0.
const Platform::Store::Schema& schema();

// Where the store named "Halvorn" lives on disk: Halvorn.store in the application's data folder.
QString defaultStorePath();

// Opens the store: in memory (demo mode, or when the store on disk cannot be opened), else at
// defaultStorePath(), creating its folder. Throws Platform::Store::StoreError when it cannot be
// opened; nothing is kept then.
std::shared_ptr<Platform::Store::Container> makeContainer(bool inMemory);

} // namespace Halvorn::HalvornStore
