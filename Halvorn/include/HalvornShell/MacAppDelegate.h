#pragma once

#include <functional>

namespace Platform::Desktop {
class LifeCycle;
class SingleInstance;
} // namespace Platform::Desktop

namespace Halvorn {

class AppModel;

// Connects the desktop's launch, reopen and quit events to the model through four process-wide
// slots that HalvornApp fills before launching has finished. Main thread only.
class MacAppDelegate final {
public:
    // The model of a live start; stays empty in demo mode.
    static inline AppModel* model = nullptr;
    // This launch follows an update whose relaunch asked for the window.
    static inline bool reopensWindow = false;
    // Whether a quit by the user should be confirmed.
    static inline std::function<bool()> onShouldTerminate;
    // Brings up the main or setup window.
    static inline std::function<void()> onReopen;

    // Wires the life cycle's quit requests and the single instance's reopen messages to the slots, and
    // runs applicationDidFinishLaunching once the event loop has started.
    static void install(Platform::Desktop::LifeCycle& lifeCycle, Platform::Desktop::SingleInstance& instance);

    // In live mode also hooks the cloud database's change notices up as remote notifications.
    static void applicationDidFinishLaunching();
    // A push: the model fetches; its content is not looked at. Nothing happens in demo mode.
    static void applicationDidReceiveRemoteNotification();
    // Always false: nothing further happens after the window request.
    static bool applicationShouldHandleReopen(bool hasVisibleWindows);
};

} // namespace Halvorn
