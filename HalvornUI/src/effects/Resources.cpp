/*
 * Registers the interface's built-in resources once, on first use, and returns their root path.
 */
#include "HalvornUI/effects/Resources.h"

#include <mutex>

static void registerInterfaceResources()
{
    // Q_INIT_RESOURCE does not work inside a namespace, hence a function at file scope.
    Q_INIT_RESOURCE(HalvornUI);
}

namespace Halvorn::UI {

QString resourceBundle()
{
    static std::once_flag once;
    std::call_once(once, registerInterfaceResources);
    return QStringLiteral(":/halvorn");
}

} // namespace Halvorn::UI
