#pragma once

#include "HalvornMacUI/model/StartupProblem.h"

#include <PlatformFoundation/Date.h>

#include <QLocale>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <optional>

namespace Halvorn {

class MacStatus;

// The status line for a reader that needs the user. The menu-bar panel compares the line with this
// text to show it as a link to the settings, so both sides use this one constant.
inline constexpr QStringView needsAttentionStatusLine = u"Needs your attention. Open Halvorn for details.";

// `label` alone when `until` is absent or not later than `now`; otherwise "<label> (in N min)" with
// the minutes left rounded up, at least 1.
QString countdownLabel(const QString& label, std::optional<Platform::Date> until, Platform::Date now);

// The one-line status of the Mac side for the menu-bar panel; the first rule that applies wins.
// `status` is the newest status record, or null when there is none. The zone and locale shape the
// "Updated" time (the user's current ones in the app).
QString menuBarStatusLine(std::optional<StartupProblem> problem, bool isRunning, const MacStatus* status,
                          Platform::Date now, const QTimeZone& zone, const QLocale& locale);

} // namespace Halvorn
