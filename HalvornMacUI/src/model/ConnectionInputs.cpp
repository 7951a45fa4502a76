/*
 * Turns the gathered state of the app's sources and services into the lines of the connections
 * list, each with a state, a text and sometimes a fix. Each source has a function of its own that
 * picks the line from its inputs alone, and connections calls them in a fixed order. Nothing is
 * read from the system here and nothing is kept between calls, so the same inputs, time, zone and
 * locale are all that shape a line.
 */
#include "HalvornMacUI/model/ConnectionInputs.h"

#include "HalvornMacUI/model/StatusStamp.h"
#include <HalvornModel/PlatformWords.h>

namespace Halvorn {

namespace {

// A state and its detail are joined by a space, a middle dot and a space.
const QString dot = QStringLiteral(" \u00B7 ");
// Texts that several lines share are kept here, so that the same state reads the same for each
// source.
const QString checkedAfterFirstRun = QStringLiteral("Checked after the first run");
const QString notAskedYet = QStringLiteral("Not asked yet");
const QString needsFullDiskAccess = QStringLiteral("Needs Full Disk Access");
const QString connected = QStringLiteral("Connected");

// Builds a line without download progress. The one line that carries progress, in mailLine, fills
// in the Connection itself.
Connection line(ConnectionKind kind, ConnectionState state, QString text, std::optional<ConnectionFix> fix = {})
{
    return Connection{kind, state, std::move(text), fix, std::nullopt};
}

// No health means that there is no result yet, which is waiting and not a problem. nothingFound is
// only attention, because the data could be read and was merely empty.
Connection messagesLine(std::optional<ReaderHealth> health)
{
    constexpr auto kind = ConnectionKind::messages;
    if (!health)
        return line(kind, ConnectionState::waiting, checkedAfterFirstRun);
    switch (*health) {
    case ReaderHealth::ok:
        return line(kind, ConnectionState::ok, connected);
    case ReaderHealth::noAccess:
        return line(kind, ConnectionState::problem, needsFullDiskAccess, ConnectionFix::fullDiskAccess);
    case ReaderHealth::notSetUp:
        return line(kind, ConnectionState::problem, QStringLiteral("Can't find Messages data. Open Messages and sign in."));
    case ReaderHealth::formatNotRecognised:
        return line(kind, ConnectionState::problem,
                    QStringLiteral("This version of Messages isn't supported yet. Update Halvorn."));
    case ReaderHealth::nothingFound:
        return line(kind, ConnectionState::attention, connected + dot + QStringLiteral("nothing in the last 14 days"));
    }
    return line(kind, ConnectionState::waiting, checkedAfterFirstRun);
}

Connection mailLine(std::optional<ReaderHealth> health, const std::optional<MailDownloadProgress>& download)
{
    constexpr auto kind = ConnectionKind::mail;
    if (!health)
        return line(kind, ConnectionState::waiting, checkedAfterFirstRun);
    switch (*health) {
    case ReaderHealth::ok:
        // Progress counts only when Mail can be read. With 40 of 200 bodies there, and that not
        // yet mostly downloaded, the text is "Downloading · 40 of 200 recent emails". Without any
        // progress value the line is plainly connected.
        if (download && !download->isMostlyDownloaded()) {
            return Connection{kind, ConnectionState::attention,
                              QStringLiteral("Downloading") + dot + QString::number(download->withBody)
                                  + QStringLiteral(" of ") + QString::number(download->recent)
                                  + QStringLiteral(" recent emails"),
                              ConnectionFix::openMail, download};
        }
        return line(kind, ConnectionState::ok, connected);
    case ReaderHealth::noAccess:
        return line(kind, ConnectionState::problem, needsFullDiskAccess, ConnectionFix::fullDiskAccess);
    case ReaderHealth::notSetUp:
        return line(kind, ConnectionState::problem, QStringLiteral("Add your email account in Apple Mail"),
                    ConnectionFix::openMail);
    case ReaderHealth::formatNotRecognised:
        return line(kind, ConnectionState::problem,
                    QStringLiteral("This version of Mail isn't supported yet. Update Halvorn."));
    case ReaderHealth::nothingFound:
        return line(kind, ConnectionState::attention,
                    connected + dot
                        + QStringLiteral("no mail in the last 14 days. Leave Mail open while it downloads."),
                    ConnectionFix::openMail);
    }
    return line(kind, ConnectionState::waiting, checkedAfterFirstRun);
}

// A refusal is attention and not a problem, since messages still show, with numbers in place of
// names. Only a refusal offers the settings; a permission not asked for yet is waiting.
Connection contactsLine(PermissionState state)
{
    constexpr auto kind = ConnectionKind::contacts;
    switch (state) {
    case PermissionState::granted:
        return line(kind, ConnectionState::ok, QStringLiteral("Allowed"));
    case PermissionState::denied:
        return line(kind, ConnectionState::attention,
                    QStringLiteral("Not allowed. Messages show phone numbers instead of names."),
                    ConnectionFix::contactsSettings);
    case PermissionState::notDetermined:
        break;
    }
    return line(kind, ConnectionState::waiting, notAskedYet);
}

// Without a number of calendars every calendar counts as on, which is different from the number 0.
Connection calendarLine(PermissionState state, std::optional<int> calendarsOn)
{
    constexpr auto kind = ConnectionKind::calendar;
    const QString allowed = QStringLiteral("Allowed");
    switch (state) {
    case PermissionState::granted:
        if (!calendarsOn)
            return line(kind, ConnectionState::ok, allowed + dot + QStringLiteral("all calendars on"));
        // All calendars off is worth attention although access is granted. No fix is attached,
        // because the system permission is not what is missing.
        if (*calendarsOn == 0) {
            return line(kind, ConnectionState::attention,
                        QStringLiteral("Allowed, but every calendar is off. Your plan won't avoid your events."));
        }
        // One calendar needs the singular; 3 gives "Allowed · 3 calendars on".
        if (*calendarsOn == 1)
            return line(kind, ConnectionState::ok, allowed + dot + QStringLiteral("1 calendar on"));
        return line(kind, ConnectionState::ok,
                    allowed + dot + QString::number(*calendarsOn) + QStringLiteral(" calendars on"));
    case PermissionState::denied:
        return line(kind, ConnectionState::attention, QStringLiteral("Not allowed. Your plan won't avoid your events."),
                    ConnectionFix::calendarSettings);
    case PermissionState::notDetermined:
        break;
    }
    return line(kind, ConnectionState::waiting, notAskedYet);
}

// The causes are tried in order and the first one that holds gives the line. When the service
// isn't available, the unopened file and the server problem are both passed over. When it is, an
// unopened file hides any server problem.
Connection iCloudLine(bool available, Platform::Cloud::ServerProblem problem, const std::optional<QString>& unopenedFile)
{
    using Problem = Platform::Cloud::ServerProblem;
    constexpr auto kind = ConnectionKind::iCloud;
    if (available && unopenedFile) {
        // Nothing is synced meanwhile, and nothing is lost: the changes wait in the store.
        return line(kind, ConnectionState::problem,
                    QStringLiteral("Can't open your sync database at %1. Changes are kept.").arg(*unopenedFile),
                    ConnectionFix::iCloudSettings);
    }
    if (available) {
        switch (problem) {
        case Problem::none:
            break;
        case Problem::unreachable:
            // Tried again on its own: nothing for the user to do, and nothing is lost meanwhile.
            return line(kind, ConnectionState::attention, QStringLiteral("Can't reach your sync server. Changes are kept."));
        // This and the two cases after it are problems, unlike an unreachable server, which is
        // only attention. They carry no fix, so the text has to say everything.
        case Problem::signInRefused:
            return line(kind, ConnectionState::problem, QStringLiteral("Your sync server refused the sign-in."));
        case Problem::certificateNotTrusted:
            return line(kind, ConnectionState::problem, QStringLiteral("Your sync server's certificate isn't trusted."));
        case Problem::keyMismatch:
            return line(kind, ConnectionState::problem,
                        QStringLiteral("This computer's encryption key doesn't match your sync account."));
        }
        return line(kind, ConnectionState::ok, QStringLiteral("Signed in"));
    }
    return line(ConnectionKind::iCloud, ConnectionState::problem,
                QStringLiteral("Not signed in. Tasks won't reach your %1.").arg(PlatformWords::ours(PlatformWords::phone)), ConnectionFix::iCloudSettings);
}

// A blocker outranks whatever the runs say, then comes the case of no run yet, then failed runs,
// and only what is left counts as connected. With no blocker, a last run and 2 failed runs in a
// row, the line starts with "Not reached".
Connection serverLine(std::optional<Blocker> blocker, std::optional<Platform::Date> lastRunAt, int failedRunsInARow,
                      Platform::Date now, const QTimeZone& zone, const QLocale& locale)
{
    constexpr auto kind = ConnectionKind::server;
    // The inner switch returns for both listed blockers; another value would go on to the checks
    // of the runs.
    if (blocker) {
        switch (*blocker) {
        case Blocker::updateRequired:
            return line(kind, ConnectionState::problem, QStringLiteral("Update Halvorn to keep it working"));
        case Blocker::backendUnreachable:
            return line(kind, ConnectionState::problem, QStringLiteral("Can't reach Halvorn's server"));
        }
    }
    if (!lastRunAt)
        return line(kind, ConnectionState::waiting, QStringLiteral("Not run yet"));
    // The engine names the server unreachable only after three such runs in a row; until then the
    // line does not claim a connection the last run did not have.
    if (failedRunsInARow > 0) {
        return line(kind, ConnectionState::attention,
                    QStringLiteral("Not reached") + dot + QStringLiteral("last run ") + lastRunText(*lastRunAt, now, zone, locale));
    }
    return line(kind, ConnectionState::ok,
                connected + dot + QStringLiteral("last run ") + lastRunText(*lastRunAt, now, zone, locale));
}

} // namespace

// The order of the list is the order of the entries below. The time, zone and locale matter only
// to the server line, which words the time of its last run with them.
std::vector<Connection> ConnectionInputs::connections(Platform::Date now, const QTimeZone& zone,
                                                      const QLocale& locale) const
{
    // Nothing is read while the folder cannot be used: what a run found before says nothing now.
    const auto refused = [this](ConnectionKind kind) {
        // Reads sourceRefusal without a test, so it may be called only where that is set, as both
        // uses below make sure. The refusal's own text becomes the line, and it replaces only
        // Messages and Mail; the other four lines don't depend on the folder.
        return line(kind, ConnectionState::problem, *sourceRefusal, ConnectionFix::fullDiskAccess);
    };
    return {
        sourceRefusal ? refused(ConnectionKind::messages) : messagesLine(messagesHealth),
        sourceRefusal ? refused(ConnectionKind::mail) : mailLine(mailHealth, mailDownload),
        contactsLine(contacts),
        calendarLine(calendar, calendarsOn),
        iCloudLine(iCloudAvailable, syncServerProblem, unopenedSyncFile),
        serverLine(blocker, lastRunAt, failedRunsInARow, now, zone, locale),
    };
}

} // namespace Halvorn
