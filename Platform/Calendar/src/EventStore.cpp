/*
 * Finds calendars as .ics files in the configured folders and answers which of their events
 * overlap a time window. The store keeps only its configuration: listing and fetching each read
 * the files again, linked by the path that every listed Calendar carries. Expansion is left to
 * expandEvents, and its unsorted results are gathered and ordered here. Access status and requests
 * are handed to an AuthorizationStore created for each call.
 */
#include "PlatformCalendar/EventStore.h"

#include "EventExpansion.h"
#include "ICalendarFile.h"
#include "LibIcal.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>

namespace Platform {

namespace {

// Namespace of the name-based identifiers of calendars whose file carries none of its own.
const QUuid calendarPathNamespace(QStringLiteral("a93e5a51-eb51-475d-90f0-db75a7c5efc5"));

// A version 5 UUID is a hash of namespace and name, so a path gives the same identifier on every
// run, while moving or renaming the file changes it. Cleaning first makes "/a//b.ics" and
// "/a/b.ics" agree.
QString pathIdentifier(const QString& path)
{
    return QUuid::createUuidV5(calendarPathNamespace, QDir::cleanPath(path)).toString(QUuid::WithoutBraces).toUpper();
}

// Stability keeps events with equal starts in the order they were gathered, so repeated queries do
// not shuffle them.
void sortByStart(QList<Event>& events)
{
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.startDate < b.startDate; });
}

} // namespace

EventStore::Configuration EventStore::Configuration::standard(const ApplicationFolders& folders)
{
    return Configuration{{folders.dataPath(QStringLiteral("calendars"))},
                         folders.configPath(QStringLiteral("calendar-access.json")),
                         {}};
}

EventStore::EventStore(Configuration configuration) : m_configuration(std::move(configuration))
{
    Ical::makeErrorsNonFatal();
}

AuthorizationStatus EventStore::authorizationStatus() const
{
    return AuthorizationStore(m_configuration.authorizationFile).status();
}

QList<Calendar> EventStore::calendars() const
{
    QList<Calendar> calendars;
    QSet<QString> identifiers;
    for (const QString& folder : m_configuration.folders) {
        // Sorting by name makes it repeatable which copy comes first and keeps a shared
        // identifier. Subfolders are not searched.
        const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.ics")}, QDir::Files, QDir::Name);
        for (const QFileInfo& info : files) {
            const QString path = info.absoluteFilePath();
            const std::optional<ICalendarFile> file = ICalendarFile::read(path);
            if (!file)
                continue;
            // Copies of one exported calendar share X-WR-RELCALID; only the first keeps it so that every
            // calendar can be chosen on its own.
            QString identifier = file->calendarProperty("X-WR-RELCALID");
            // If a.ics and b.ics both carry X, a.ics keeps X and b.ics gets its path identifier.
            // The set spans all folders, so folder order matters too.
            if (identifier.isEmpty() || identifiers.contains(identifier))
                identifier = pathIdentifier(path);
            identifiers.insert(identifier);

            QString title = file->calendarProperty("X-WR-CALNAME");
            if (title.isEmpty())
                title = file->calendarProperty("NAME");
            // Only the last suffix is dropped: "work.team.ics" becomes "work.team".
            if (title.isEmpty())
                title = info.completeBaseName();
            calendars.append(Calendar{identifier, title, path});
        }
    }
    return calendars;
}

QList<Event> EventStore::events(const DateInterval& window, const QList<Calendar>& calendars) const
{
    const QString zoneID = m_configuration.localTimeZone.isEmpty()
                               ? QString::fromUtf8(QTimeZone::systemTimeZoneId())
                               : m_configuration.localTimeZone;
    const icaltimezone* localZone = Ical::builtinZoneOrUtc(zoneID);

    QList<Event> events;
    for (const Calendar& calendar : calendars) {
        // A file that can no longer be read since it was listed adds no events, and the others
        // still count.
        if (const std::optional<ICalendarFile> file = ICalendarFile::read(calendar.sourceFile))
            events += expandEvents(*file, window, localZone, calendar.calendarIdentifier);
    }
    sortByStart(events);
    return events;
}

// Unreadable bytes and an empty window both give an empty list. Unlike in EventStore::events, an
// empty localTimeZone is not replaced by the system zone here.
QList<Event> eventsInICalendar(const QByteArray& bytes, const DateInterval& window, const QString& localTimeZone,
                               const QString& calendarIdentifier)
{
    const std::optional<ICalendarFile> file = ICalendarFile::fromBytes(bytes);
    if (!file)
        return {};
    QList<Event> events = expandEvents(*file, window, Ical::builtinZoneOrUtc(localTimeZone), calendarIdentifier);
    sortByStart(events);
    return events;
}

void EventStore::requestFullAccessToEvents(AccessCompletion completion) const
{
    AuthorizationStore(m_configuration.authorizationFile).requestAccess(m_configuration.folders, std::move(completion));
}

} // namespace Platform
