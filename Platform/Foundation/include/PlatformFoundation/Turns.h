#pragma once

#include <QtGlobal>

#include <functional>

namespace Platform {

// Turns of the main event loop that coroutines wait for, each kept here until it runs. When the loop
// ends (a quit) with some still queued, the application drops its queue, and coroutines that waited
// there would stay suspended for ever with all their frames hold. Ending the turns runs them once
// more, in order, while `ending()` tells the coroutines that look at it to stop rather than go on.
// Of the main thread only.
class Turns {
public:
    static void post(std::function<void()> turn);
    // At quit, once the event loop has ended: runs every turn still waiting, and those they post
    // meanwhile, until none is left.
    static void endAll();
    static bool ending();

private:
    static void run(quint64 id);
};

} // namespace Platform
