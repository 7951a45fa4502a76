#pragma once

namespace Platform::Desktop {
class LifeCycle;
class WindowRegistry;
} // namespace Platform::Desktop

namespace Halvorn {

class AppModel;

// The windows of the application and when they open. For now the one window is "main" (1000 by 720,
// the Now screen over the model's store): a demo start opens it, and so does every window request.
// The life cycle and the registry are the entry's, for the scenes to come.
void installWindows(Platform::Desktop::LifeCycle& lifeCycle, Platform::Desktop::WindowRegistry& registry, AppModel& model);

} // namespace Halvorn
