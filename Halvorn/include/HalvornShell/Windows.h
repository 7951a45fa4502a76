#pragma once

namespace Platform::Desktop {
class LifeCycle;
class WindowRegistry;
} // namespace Platform::Desktop

class QObject;

namespace Halvorn {

class AppModel;

// The application's scenes over the entry's registry: the main and setup windows, the status item, and
// the windows a launch shows ("main" in the demo, "onboarding" while setup is pending). The life cycle
// is the entry's. Answers the scenes (a child of the registry), which own the status item.
QObject* installWindows(Platform::Desktop::LifeCycle& lifeCycle, Platform::Desktop::WindowRegistry& registry, AppModel& model);

} // namespace Halvorn
