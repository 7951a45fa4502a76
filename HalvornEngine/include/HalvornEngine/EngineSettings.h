#pragma once

#include "HalvornEngine/DayHours.h"

#include <HalvornModel/Caps.h>

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace Halvorn {

// The user's choices that shape triage and planning. A default-made value is the default settings;
// fields can be named at construction: EngineSettings{.maxGroupSize = 10}.
struct EngineSettings {
    static constexpr int aboutMeLimit = Caps::aboutMe;

    // Monday to Friday, 09:00 to 17:00.
    static const QMap<int, DayHours>& defaultWorkingHours();

    // By Gregorian weekday number, 1 Sunday ... 7 Saturday; a weekday without an entry has no working time.
    QMap<int, DayHours> workingHours = defaultWorkingHours();
    // Conversations whose messages are never triaged.
    QSet<QString> hiddenConvIDs;
    // The calendars whose events count as busy time; nothing means every calendar, an empty set none.
    std::optional<QSet<QString>> calendarIDs;
    // The largest conversation whose messages from others are triaged.
    int maxGroupSize = 30;
    QString aboutMe;

    // aboutMe trimmed and cut to aboutMeLimit characters, as it is stored and sent.
    QString cappedAboutMe() const;

    // The stored JSON form. Reading is all-or-nothing: a member of the wrong kind, a weekday key
    // that is no decimal integer or a JSON null under "chosenCalendarIDs" gives nothing.
    static std::optional<EngineSettings> fromJson(const QByteArray& json);
    QByteArray toJson() const;

    friend bool operator==(const EngineSettings&, const EngineSettings&) = default;
};

} // namespace Halvorn
