#pragma once

#include <QString>

namespace Halvorn::WindowID {

// The main window and the setup window; the same strings route window requests and count for the
// taskbar presence.
inline const QString main = QStringLiteral("main");
inline const QString onboarding = QStringLiteral("onboarding");

} // namespace Halvorn::WindowID
