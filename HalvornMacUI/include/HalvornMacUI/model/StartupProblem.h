#pragma once

namespace Halvorn {

// Why the stores could not be opened at launch. Either keeps sync and the engine off for the life of
// the process; the windows and the status line tell the user to quit and open the app again.
enum class StartupProblem { syncedStoreUnavailable, localStoreUnavailable };

} // namespace Halvorn
