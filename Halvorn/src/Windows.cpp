#include "HalvornShell/Windows.h"

#include <HalvornMacUI/AppModel.h>
#include <HalvornMacUI/HalvornScenes.h>
#include <HalvornModel/AppFolders.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformDesktop/Windows.h>

namespace Halvorn {

namespace {
const QString demoOpenMenuKey = QStringLiteral("HalvornDemoOpenMenu");
}

void installWindows(Platform::Desktop::LifeCycle& lifeCycle, Platform::Desktop::WindowRegistry& registry, AppModel& model)
{
    HalvornScenes::Options options;
    options.lifeCycle = &lifeCycle;
    options.demoOpensMenu =
        model.isDemo() && Platform::UserDefaults::standard(appFolders()).boolValue(demoOpenMenuKey).value_or(false);
    // The scenes live as long as the registry they fill.
    auto* scenes = new HalvornScenes(model, registry, std::move(options), &registry);
    scenes->launch();
}

} // namespace Halvorn
