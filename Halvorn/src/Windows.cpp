#include "HalvornShell/Windows.h"

#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/guides/GuideOpener.h>
#include <HalvornMacUI/app/HalvornScenes.h>
#include <HalvornModel/AppFolders.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformDesktop/Windows.h>

#include <QPointer>

namespace Halvorn {

namespace {
const QString demoOpenMenuKey = QStringLiteral("HalvornDemoOpenMenu");
}

QObject* installWindows(Platform::Desktop::LifeCycle& lifeCycle, Platform::Desktop::WindowRegistry& registry, AppModel& model)
{
    HalvornScenes::Options options;
    options.lifeCycle = &lifeCycle;
    options.guides = makeLiveGuideOpener(model);
    options.demoOpensMenu =
        model.isDemo() && Platform::UserDefaults::standard(appFolders()).boolValue(demoOpenMenuKey).value_or(false);
    // The panel never counts as a window the user looks at.
    model.setWindowVisibleTest([registry = QPointer<Platform::Desktop::WindowRegistry>(&registry)] {
        return registry && AppModel::anyWindowVisible(*registry);
    });
    // The scenes live as long as the registry they fill.
    auto* scenes = new HalvornScenes(model, registry, std::move(options), &registry);
    scenes->launch();
    return scenes;
}

} // namespace Halvorn
