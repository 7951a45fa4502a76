#pragma once

#include "HalvornUI/effects/RewardFeedback.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/RecordingSink.h>

#include <QDate>
#include <QTimeZone>
#include <variant>

namespace Halvorn::UI::Testing {

// A moment of March 2026 on the wall clock of the user's zone.
inline Platform::Date marchWall(int day, int hour, int minute = 0)
{
    return *CalendarDay::wallTime(QDate(2026, 3, day), hour, minute, CalendarDay::userTimeZone());
}

// The task screens' clock: the user's zone, with "now" on Wednesday 25 March 2026, 10:00.
inline const QTimeZone zone = CalendarDay::userTimeZone();
inline const Platform::Date now = marchWall(25, 10);

// Counts the sounds a screen asks for.
class CountingFeedback final : public RewardFeedback {
public:
    void tick() override { ++ticks; }
    void cleared() override { ++clears; }
    void advance() override {}
    void caughtUp() override {}
    int ticks = 0;
    int clears = 0;
};

// How many user-action events of one kind the sink received.
inline int userActions(const RecordingSink& sink, UserAction action)
{
    int count = 0;
    for (const auto& event : sink.events()) {
        if (const auto* user = std::get_if<AnalyticsEvent::UserAction>(&event.eventCase()); user && user->action == action)
            ++count;
    }
    return count;
}

} // namespace Halvorn::UI::Testing
