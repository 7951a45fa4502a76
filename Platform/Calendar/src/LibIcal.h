#pragma once

#include <QString>
#include <libical/ical.h>

#include <memory>

// Ownership wrappers and small helpers around libical, private to the calendar store.
namespace Platform::Ical {

struct ComponentDeleter {
    void operator()(icalcomponent* component) const noexcept { icalcomponent_free(component); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentDeleter>;

struct RecurIteratorDeleter {
    void operator()(icalrecur_iterator* iterator) const noexcept { icalrecur_iterator_free(iterator); }
};
using RecurIteratorPtr = std::unique_ptr<icalrecur_iterator, RecurIteratorDeleter>;

// libical can be built to abort on the first malformed value; files from outside must never do that.
void makeErrorsNonFatal();

// The zone of the system's zone data with that IANA id (libical reads the system's zoneinfo), or UTC
// when it has none. Zones from the system's data live as long as the process; nobody frees them.
const icaltimezone* builtinZoneOrUtc(const QString& ianaID);

// The text of a property's value, with iCalendar escapes undone; works for known and X- properties.
QString propertyText(icalproperty* property);

} // namespace Platform::Ical
