/*
 * Words the menu bar's status line and a label with a countdown. The status line comes from a
 * chain of tests in order of precedence, where the first that applies returns and hides the rest.
 */
#include "HalvornMacUI/model/StatusTexts.h"

#include "HalvornMacUI/model/StatusStamp.h"

#include <HalvornModel/MacStatus.h>

#include <cmath>

namespace Halvorn {

QString countdownLabel(const QString& label, std::optional<Platform::Date> until, Platform::Date now)
{
    // Written so that a NaN `until` counts as not later than now.
    if (!until || !(*until > now))
        return label;
    // Rounded up, so that the wait is never understated: 61 seconds reads "in 2 min", 5 seconds
    // "in 1 min".
    const double minutes = std::max(1.0, std::ceil(until->secondsSince(now) / 60.0));
    return label + QStringLiteral(" (in ") + QString::number(minutes, 'f', 0) + QStringLiteral(" min)");
}

QString menuBarStatusLine(std::optional<StartupProblem> problem, bool isRunning, const MacStatus* status,
                          Platform::Date now, const QTimeZone& zone, const QLocale& locale)
{
    // Comes before `status` is looked at, which may be null here.
    if (problem)
        return QStringLiteral("Halvorn can't open its data. Quit and open it again.");
    if (isRunning)
        return QStringLiteral("Looking for new messages\u2026");
    if (!status)
        return QStringLiteral("Not updated yet");
    if (const auto blocker = status->blocker()) {
        // Both cases return; a blocker of another kind would fall through to the reader checks.
        switch (*blocker) {
        case Blocker::updateRequired:
            return QStringLiteral("Update Halvorn to keep it working.");
        case Blocker::backendUnreachable:
            return QStringLiteral("Can't reach Halvorn's server. Open Halvorn for details.");
        }
    }
    // One failing reader is enough, and it hides the time of the last run.
    if (status->messagesHealth() != ReaderHealth::ok || status->mailHealth() != ReaderHealth::ok)
        return needsAttentionStatusLine.toString();
    const auto lastRunAt = status->lastRunAt();
    if (!lastRunAt)
        return QStringLiteral("Not updated yet");
    return QStringLiteral("Updated ") + statusStamp(*lastRunAt, now, zone, locale);
}

} // namespace Halvorn
