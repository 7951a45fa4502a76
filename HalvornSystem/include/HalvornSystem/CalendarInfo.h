#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace Halvorn {

// One calendar as the settings screen lists it and the engine settings remember it.
struct CalendarInfo {
    QString id;    // the calendar store's stable identifier
    QString title; // as the user sees it

    friend bool operator==(const CalendarInfo&, const CalendarInfo&) = default;

    // Keys "id" and "title".
    QJsonObject toJson() const;
    // None unless both keys hold texts; other keys are ignored.
    static std::optional<CalendarInfo> fromJson(const QJsonObject& object);
};

} // namespace Halvorn
