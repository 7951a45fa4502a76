/*
 * Wraps a few libical calls for the calendar code: a switch for how parse errors are handled, a
 * zone lookup and the reading of a property's value as text.
 */
#include "LibIcal.h"

#include <mutex>

namespace Platform::Ical {

void makeErrorsNonFatal()
{
    static std::once_flag once;
    std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

const icaltimezone* builtinZoneOrUtc(const QString& ianaID)
{
    if (!ianaID.isEmpty()) {
        if (const icaltimezone* zone = icaltimezone_get_builtin_timezone(ianaID.toUtf8().constData()))
            return zone;
    }
    return icaltimezone_get_utc_timezone();
}

QString propertyText(icalproperty* property)
{
    icalvalue* value = icalproperty_get_value(property);
    if (!value)
        return {};
    const char* text = nullptr;
    // X- and text values are fetched directly because the general string form keeps iCalendar
    // escapes: a title would read "Work\, office" instead of "Work, office".
    switch (icalvalue_isa(value)) {
    case ICAL_X_VALUE:
        text = icalvalue_get_x(value);
        break;
    case ICAL_TEXT_VALUE:
        text = icalvalue_get_text(value);
        break;
    default:
        text = icalproperty_get_value_as_string(property);
        break;
    }
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace Platform::Ical
