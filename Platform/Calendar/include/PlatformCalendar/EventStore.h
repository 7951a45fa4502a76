#pragma once

#include "PlatformCalendar/DateInterval.h"

#include <PlatformFoundation/ApplicationFolders.h>
#include <PlatformPrivacy/Authorization.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace Platform {

// One calendar: one iCalendar file. The identifier is the file's X-WR-RELCALID when it has one that no
// earlier file in the listing already uses, else a name-based UUID of the file's path, so it stays the
// same as long as the file keeps its place. The title is X-WR-CALNAME, else NAME, else the file's name
// without its extension.
struct Calendar {
    QString calendarIdentifier;
    QString title;
    QString sourceFile; // the file the store reads this calendar's events from

    friend bool operator==(const Calendar&, const Calendar&) = default;
};

// Whether an event blocks time, with the system's numbers.
enum class EventAvailability : int {
    notSupported = -1,
    busy = 0,
    free = 1,      // TRANSP:TRANSPARENT
    tentative = 2, // STATUS:TENTATIVE
    unavailable = 3,
};

// One occurrence of an event; recurring events come as one value per occurrence.
struct Event {
    QString calendarIdentifier;
    Date startDate;
    Date endDate; // never before startDate
    bool isAllDay = false;
    EventAvailability availability = EventAvailability::busy;

    friend bool operator==(const Event&, const Event&) = default;
};

// Read-only calendar store over the iCalendar files (*.ics) in a list of folders. Every call reads the
// folders and files again, so calendars added or changed while the program runs show at the next call.
class EventStore {
public:
    struct Configuration {
        QStringList folders;          // listed in this order; files within a folder by name
        QString authorizationFile;    // where the user's decision about calendar access is kept
        QString localTimeZone;        // IANA id for floating and all-day times; empty: the system's zone

        // The application's data folder's "calendars" and its config folder's "calendar-access.json".
        static Configuration standard(const ApplicationFolders& folders);
    };

    explicit EventStore(Configuration configuration);

    const Configuration& configuration() const { return m_configuration; }

    AuthorizationStatus authorizationStatus() const;

    // Every calendar file that parses as iCalendar, in folder order, then by file name. Files that are not
    // calendars are left out.
    QList<Calendar> calendars() const;

    // The occurrences of the given calendars' events that overlap the window, with recurrences expanded
    // (RRULE, RDATE, EXDATE, and instances replaced through RECURRENCE-ID, with RANGE=THISANDFUTURE
    // moving the later ones too), sorted by start. Of several revisions of one UID only the newest counts
    // (SEQUENCE, then DTSTAMP or LAST-MODIFIED, then file order). An occurrence
    // overlaps when it starts before the window ends and ends after the window starts; one without length
    // overlaps when it lies in [start, end). Cancelled events and occurrences are left out.
    QList<Event> events(const DateInterval& window, const QList<Calendar>& calendars) const;

    // Grants full access when a calendar folder can be read; see AuthorizationStore::requestAccess.
    void requestFullAccessToEvents(AccessCompletion completion) const;

private:
    Configuration m_configuration;
};

// The occurrences in the window of the events of one calendar file's bytes, as EventStore::events gives
// them, with floating and all-day times read in localTimeZone (an IANA id; UTC when unknown). None when
// the bytes are not iCalendar.
QList<Event> eventsInICalendar(const QByteArray& bytes, const DateInterval& window, const QString& localTimeZone,
                               const QString& calendarIdentifier);

} // namespace Platform
