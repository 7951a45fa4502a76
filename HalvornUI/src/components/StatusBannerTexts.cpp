/*
 * Turns the stored status into the sentences a banner shows. The status is checked in a fixed
 * order (blocker, Messages, Mail, repeated failures), and each finding becomes a problem with its
 * own id, so the list's order is the order of display. The reader checks share one function that
 * picks the wording by a flag. The short overloads fill in the user's time zone and the default
 * locale and pass everything on.
 */
#include "HalvornUI/components/StatusBanner.h"
#include "HalvornUI/components/TextFunctions.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/PlatformWords.h>

namespace Halvorn::UI::StatusBanner {

namespace {

std::optional<Problem> readerProblem(ReaderHealth health, bool messages)
{
    const QString id = messages ? QStringLiteral("messages") : QStringLiteral("mail");
    switch (health) {
    case ReaderHealth::ok:
        return std::nullopt;
    case ReaderHealth::noAccess:
        // Both markers are filled in one call, so text put in for %1 is not searched for %2. For
        // Messages it reads "Halvorn can't read Messages. Open", then the settings path.
        return Problem{id,
                       QStringLiteral("Halvorn can't read %1. Open %2 and turn on Halvorn.")
                           .arg(messages ? QStringLiteral("Messages") : QStringLiteral("Mail"),
                                PlatformWords::ours(PlatformWords::fullDiskAccessPath)),
                       true};
    case ReaderHealth::notSetUp:
        return Problem{id,
                       messages ? QStringLiteral("Messages isn't set up on this %1. Open Messages and sign in to iMessage.")
                                     .arg(PlatformWords::ours(PlatformWords::computer))
                                : QStringLiteral("Mail isn't set up. Add your email account in Apple Mail and leave Mail running."),
                       true};
    case ReaderHealth::formatNotRecognised:
        return Problem{id,
                       messages ? QStringLiteral("Halvorn can't read this version of Messages. Update Halvorn.")
                                : QStringLiteral("Halvorn can't read this version of Mail. Update Halvorn."),
                       true};
    case ReaderHealth::nothingFound:
        return Problem{id,
                       messages ? QStringLiteral("No recent messages found. Open Messages and make sure it's signed in.")
                                : QStringLiteral("No recent email found. Add your account in Apple Mail and leave Mail running."),
                       false};
    }
    // Reached only by a value that matches none of the cases; it counts as no problem.
    return std::nullopt;
}

} // namespace

std::vector<Problem> problems(const MacStatus* status, Platform::Date now, const QTimeZone& zone, const QLocale& locale)
{
    // Without a status there is nothing else to check, so this one problem is the whole list. The
    // pointer is not used before this point.
    if (!status)
        return {Problem{QStringLiteral("noMac"),
                        QStringLiteral("Halvorn isn't running on your %1 yet. Open Halvorn on your %1 to start.")
                            .arg(PlatformWords::ours(PlatformWords::computer)),
                        false}};
    std::vector<Problem> list;
    const std::optional<Blocker> blocker = status->blocker();
    if (blocker) {
        // The prefix keeps a blocker's id apart from "messages", "mail" and "failedRuns".
        const QString id = QStringLiteral("blocker.") + Platform::rawValue(*blocker);
        switch (*blocker) {
        case Blocker::updateRequired:
            list.push_back({id, QStringLiteral("This version of Halvorn is too old. Update Halvorn to keep it working."), true});
            break;
        case Blocker::backendUnreachable:
            // The time is appended after the marker is filled, so its text isn't scanned for
            // markers. With no run recorded the message ends in "Not updated yet."
            list.push_back({id,
                            QStringLiteral("Can't reach Halvorn's server. Check that this %1 is online; Halvorn will retry on "
                                           "its own. ")
                                    .arg(PlatformWords::ours(PlatformWords::computer))
                                + lastUpdatedText(status->lastRunAt(), now, zone, locale) + QLatin1Char('.'),
                            true});
            break;
        }
    }
    if (auto p = readerProblem(status->messagesHealth(), true))
        list.push_back(*p);
    if (auto p = readerProblem(status->mailHealth(), false))
        list.push_back(*p);
    // Two failed runs in a row are let pass and the third is reported. A blocker holds this
    // message back, as it has already put its own, more exact one in the list.
    if (!blocker && status->failedRunsInARow() > 2)
        list.push_back({QStringLiteral("failedRuns"),
                        QStringLiteral("Halvorn's last few updates didn't finish. Keep your %1 awake and online.")
                            .arg(PlatformWords::ours(PlatformWords::computer)),
                        true});
    return list;
}

std::vector<Problem> problems(const MacStatus* status, Platform::Date now)
{
    return problems(status, now, CalendarDay::userTimeZone(), QLocale());
}

QString lastUpdatedText(std::optional<Platform::Date> date, Platform::Date now, const QTimeZone& zone, const QLocale& locale)
{
    // The missing date is handled first because the line below dereferences it.
    if (!date)
        return QStringLiteral("Not updated yet");
    return QStringLiteral("Last updated ") + recentTimeText(*date, now, zone, locale);
}

QString lastUpdatedText(std::optional<Platform::Date> date, Platform::Date now)
{
    return lastUpdatedText(date, now, CalendarDay::userTimeZone(), QLocale());
}

} // namespace Halvorn::UI::StatusBanner
