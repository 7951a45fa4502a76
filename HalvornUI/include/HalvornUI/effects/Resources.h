#pragma once

#include <QString>

namespace Halvorn::UI {

// The interface's resources (the "tick" and "cleared" sounds) are compiled into the program, so they
// cannot go missing the way a separate bundle could. Registers them on first use (a static library's
// resources are registered only on request) and gives the resource folder they live in.
QString resourceBundle();

} // namespace Halvorn::UI
