/*
 * Turns the engine's settings into compact JSON and back. Reading is all or nothing: small helpers
 * each check one value's type and return nullopt on a mismatch, and fromJson passes that on by
 * refusing the whole document. A missing member leaves that field as a fresh EngineSettings has
 * it, and unknown members are ignored. Writing sorts the ID sets and uses the same member names,
 * so what toJson writes, fromJson can read.
 */
#include "HalvornEngine/EngineSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Halvorn {

namespace {

// The stored form's member names.
const QString workingHoursKey = QStringLiteral("workingHours");
const QString hiddenConvIDsKey = QStringLiteral("hiddenConvIDs");
const QString chosenCalendarIDsKey = QStringLiteral("chosenCalendarIDs");
// What the chosen calendars were stored under before an empty choice had to mean "none".
const QString earlierCalendarIDsKey = QStringLiteral("calendarIDs");
const QString maxGroupSizeKey = QStringLiteral("maxGroupSize");
const QString aboutMeKey = QStringLiteral("aboutMe");
const QString startKey = QStringLiteral("start");
const QString endKey = QStringLiteral("end");

// Null counts as absent for the members that ask here, so the field keeps its initial value
// instead of failing the read.
bool isMissing(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

// JSON numbers arrive as doubles: 540 and 540.0 both give 540, while 540.5 and the string "540"
// give nullopt.
std::optional<int> integerFrom(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range is checked before the cast, because converting a double that does not fit an int
    // is undefined behaviour.
    if (!std::isfinite(number) || number != std::trunc(number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(number);
}

// One item that is not a string refuses the whole array; duplicates collapse, and an empty array
// gives an empty set, not nullopt.
std::optional<QSet<QString>> stringSetFrom(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QSet<QString> strings;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        strings.insert(item.toString());
    }
    return strings;
}

// Object keys are strings, so the weekday is parsed from text: "2" and "+2" both give 2, "Mon"
// fails the pattern, and "99999999999" passes it but overflows toInt.
std::optional<int> weekdayFrom(const QString& key)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(key).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int weekday = key.toInt(&ok);
    return ok ? std::optional<int>(weekday) : std::nullopt;
}

std::optional<QMap<int, DayHours>> workingHoursFrom(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    QMap<int, DayHours> hours;
    const QJsonObject members = value.toObject();
    for (auto it = members.begin(); it != members.end(); ++it) {
        const auto weekday = weekdayFrom(it.key());
        if (!weekday || !it.value().isObject())
            return std::nullopt;
        const QJsonObject day = it.value().toObject();
        const auto start = integerFrom(day.value(startKey));
        const auto end = integerFrom(day.value(endKey));
        if (!start || !end)
            return std::nullopt;
        // Two keys for one number, such as "+2" and "2", share an entry, and the later one read
        // replaces the earlier.
        hours.insert(*weekday, DayHours{*start, *end});
    }
    return hours;
}

// A QSet has no stable iteration order; sorting makes equal sets serialise alike.
QJsonArray sortedArray(const QSet<QString>& strings)
{
    QStringList sorted(strings.cbegin(), strings.cend());
    std::sort(sorted.begin(), sorted.end());
    return QJsonArray::fromStringList(sorted);
}

} // namespace

const QMap<int, DayHours>& EngineSettings::defaultWorkingHours()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Days 2 to 6 each get start 540 and end 1020.
    static const QMap<int, DayHours> hours = [] {
        QMap<int, DayHours> weekdays;
        for (int weekday = 2; weekday <= 6; ++weekday)
            weekdays.insert(weekday, DayHours{9 * 60, 17 * 60});
        return weekdays;
    }();
    return hours;
}

// Only this result is clipped; the field itself keeps the full text, which is what toJson writes.
QString EngineSettings::cappedAboutMe() const
{
    return Caps::clip(aboutMe, aboutMeLimit);
}

std::optional<EngineSettings> EngineSettings::fromJson(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    EngineSettings settings;

    // An empty object is a value, not an absence: it replaces the initial hours with an empty map.
    if (const QJsonValue value = object.value(workingHoursKey); !isMissing(value)) {
        auto hours = workingHoursFrom(value);
        if (!hours)
            return std::nullopt;
        settings.workingHours = std::move(*hours);
    }

    if (const QJsonValue value = object.value(hiddenConvIDsKey); !isMissing(value)) {
        auto hidden = stringSetFrom(value);
        if (!hidden)
            return std::nullopt;
        settings.hiddenConvIDs = std::move(*hidden);
    }

    // When this member is present, the earlier name is not looked at, even if both are stored.
    if (object.contains(chosenCalendarIDsKey)) {
        // Present means chosen, even when empty; a null here is no choice at all, so it is refused.
        auto chosen = stringSetFrom(object.value(chosenCalendarIDsKey));
        if (!chosen)
            return std::nullopt;
        settings.calendarIDs.emplace(std::move(*chosen));
    } else if (const QJsonValue value = object.value(earlierCalendarIDsKey); !isMissing(value)) {
        auto earlier = stringSetFrom(value);
        if (!earlier)
            return std::nullopt;
        // Under the earlier name an empty list meant every calendar.
        if (!earlier->isEmpty())
            settings.calendarIDs.emplace(std::move(*earlier));
    }

    if (const QJsonValue value = object.value(maxGroupSizeKey); !isMissing(value)) {
        const auto size = integerFrom(value);
        if (!size)
            return std::nullopt;
        settings.maxGroupSize = *size;
    }

    if (const QJsonValue value = object.value(aboutMeKey); !isMissing(value)) {
        if (!value.isString())
            return std::nullopt;
        settings.aboutMe = value.toString();
    }
    return settings;
}

QByteArray EngineSettings::toJson() const
{
    QJsonObject hours;
    for (auto it = workingHours.cbegin(); it != workingHours.cend(); ++it)
        hours.insert(QString::number(it.key()), QJsonObject{{startKey, it->start}, {endKey, it->end}});

    QJsonObject object{
        {workingHoursKey, hours},
        {hiddenConvIDsKey, sortedArray(hiddenConvIDs)},
        {maxGroupSizeKey, maxGroupSize},
        {aboutMeKey, aboutMe},
    };
    // Left out when no choice was made, since an empty array would read back as a choice of none.
    // The earlier name is never written, so saving settings read from it moves them to the new
    // one.
    if (calendarIDs)
        object.insert(chosenCalendarIDsKey, sortedArray(*calendarIDs));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace Halvorn
