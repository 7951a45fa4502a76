/*
 * Picks the Qt platform plugin from two environment values; the choice is a pure function, apart
 * from reading and setting the environment.
 */
#include "HalvornShell/PlatformChoice.h"

#include <QtGlobal>

namespace Halvorn {

std::optional<QByteArray> platformPluginToChoose(const QByteArray& qpaPlatform, const QByteArray& display)
{
    // A set plugin wins even when a display is there.
    if (!qpaPlatform.isEmpty() || display.isEmpty())
        return std::nullopt;
    return QByteArrayLiteral("xcb");
}

void choosePlatformPlugin()
{
    if (const auto plugin = platformPluginToChoose(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY")))
        qputenv("QT_QPA_PLATFORM", *plugin);
}

} // namespace Halvorn
