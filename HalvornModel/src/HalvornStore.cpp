/*
 * Describes what the store holds and opens it. models() lists the entities, schema() joins that
 * list with a version, and makeContainer() opens a container for the schema, either in memory or
 * at the default path.
 */
#include "HalvornModel/HalvornStore.h"

#include "HalvornModel/ActivityEntry.h"
#include "HalvornModel/AppFolders.h"
#include "HalvornModel/MacStatus.h"
#include "HalvornModel/PendingAction.h"
#include "HalvornModel/PersonNote.h"
#include "HalvornModel/PlanSlot.h"
#include "HalvornModel/StoreMeta.h"
#include "HalvornModel/TaskItem.h"
#include "HalvornModel/TaskQuestion.h"

#include <PlatformFoundation/PrivateFiles.h>

#include <QFileInfo>

namespace Halvorn::HalvornStore {

namespace {
// Names both the configuration and the file, which becomes "Halvorn.store"; a new name would make
// the app open a different file.
const QString storeName = QStringLiteral("Halvorn");
}

const std::vector<const Platform::Store::EntitySpec*>& models()
{
    // Built on first use and kept until exit, so the returned reference and the schema made from
    // it stay valid.
    static const std::vector<const Platform::Store::EntitySpec*> list{
        &TaskItem::entity(),      &TaskQuestion::entity(),  &PersonNote::entity(), &PlanSlot::entity(),
        &ActivityEntry::entity(), &PendingAction::entity(), &MacStatus::entity(),  &StoreMeta::entity(),
    };
    return list;
}

const Platform::Store::Schema& schema()
{
    static const Platform::Store::Schema value{QStringLiteral("1.0.0"), models()};
    return value;
}

QString defaultStorePath()
{
    return appFolders().dataPath(storeName + QStringLiteral(".store"));
}

std::shared_ptr<Platform::Store::Container> makeContainer(bool inMemory)
{
    Platform::Store::Configuration configuration{storeName, inMemory, {}};
    // An in-memory store keeps an empty path and touches no folder.
    if (!inMemory) {
        configuration.path = defaultStorePath();
        // The folder is made before opening, since the file is placed inside it.
        Platform::PrivateFiles::makeFolder(QFileInfo(configuration.path).absolutePath());
    }
    return Platform::Store::Container::open(schema(), configuration);
}

} // namespace Halvorn::HalvornStore
