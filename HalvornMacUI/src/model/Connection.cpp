/*
 * Turns connection kinds and their fixes into the words shown for them, and finds the help page
 * that belongs to a fix.
 */
#include "HalvornMacUI/model/Connection.h"
#include <HalvornModel/PlatformWords.h>

namespace Halvorn {

QString title(ConnectionKind kind)
{
    switch (kind) {
    case ConnectionKind::messages:
        return QStringLiteral("Messages");
    case ConnectionKind::mail:
        return QStringLiteral("Mail");
    case ConnectionKind::contacts:
        return QStringLiteral("Contacts");
    case ConnectionKind::calendar:
        return QStringLiteral("Calendar");
    case ConnectionKind::iCloud:
        return PlatformWords::ours(PlatformWords::cloud, true);
    case ConnectionKind::server:
        return QStringLiteral("Halvorn server");
    }
    // Reached only by a value outside the listed kinds. As the switch has no default, the compiler
    // can warn about a kind that is added without a title.
    return {};
}

QString title(ConnectionFix fix)
{
    switch (fix) {
    // These four share one title, since it names the settings app and not the page within it.
    case ConnectionFix::fullDiskAccess:
    case ConnectionFix::contactsSettings:
    case ConnectionFix::calendarSettings:
    case ConnectionFix::iCloudSettings:
        return QStringLiteral("Open ") + PlatformWords::ours(PlatformWords::settingsApp);
    case ConnectionFix::openMail:
        return QStringLiteral("Open Mail");
    }
    return {};
}

std::optional<QUrl> helpURL(ConnectionFix fix, const std::optional<SiteLinks>& links)
{
    // No result has two causes: the site links aren't there, or the fix is one of the settings
    // below that have no help page. Callers can't tell them apart.
    if (!links)
        return std::nullopt;
    switch (fix) {
    case ConnectionFix::fullDiskAccess:
        return links->fullDiskAccessHelp();
    case ConnectionFix::openMail:
        return links->appleMailHelp();
    case ConnectionFix::contactsSettings:
    case ConnectionFix::calendarSettings:
    case ConnectionFix::iCloudSettings:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace Halvorn
