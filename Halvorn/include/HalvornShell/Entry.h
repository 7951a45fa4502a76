#pragma once

namespace Halvorn {

// The program: the life cycle and single instance first, then the updater's look at the launch and the
// bundle's settings, then the model, the windows and the event loop. Returns the exit status.
int runApplication(int& argc, char** argv);

} // namespace Halvorn
