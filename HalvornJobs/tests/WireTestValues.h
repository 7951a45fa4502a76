/*
 * Supplies fixed wire values for tests: a triage request and a plan request, each in a filled and
 * a sparse variant, and one usage value. Each builder makes a fresh object from constants, so
 * repeated calls give equal content and a test may alter its copy. Moments go through utc(), so no
 * value depends on the clock or the machine's time zone.
 */
#pragma once

#include "HalvornJobs/PlanWire.h"
#include "HalvornJobs/TriageWire.h"

#include <PlatformFoundation/Date.h>

#include <QDateTime>
#include <QTimeZone>

namespace WireTestValues {

// A UTC moment built through QDateTime, independently of the wire's own date parser.
inline Platform::Date utc(int year, int month, int day, int hour, int minute, int second, double fraction = 0)
{
    // The fraction is added after the conversion to whole seconds: 2025-03-04 09:30:00 with 0.75
    // gives 1741080600.75, which a double holds exactly.
    const QDateTime moment(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
    return Platform::Date(static_cast<double>(moment.toSecsSinceEpoch()) + fraction);
}

// Accented letters, a line break, quotation marks and a fractional second are included because
// these are the values an encoding most easily alters.
inline Halvorn::TriageRequest fullTriageRequest()
{
    using namespace Halvorn;
    TriageRequest request;
    request.formatVersion = 1;
    request.now = utc(2025, 3, 4, 9, 30, 0, 0.75);
    request.timeZone = "Europe/Berlin";
    request.aboutMe = "I run a bakery / café";
    request.final = true;
    request.openTasks = {{7, "Send invoice", "Line 1\nsaid \"soon\"", "active"}};
    request.openQuestions = {{3, 7, "Which client?"}};
    request.people = {{"p1", "Ana Díaz", "supplier"}};
    request.conversations = {{1,
                              "messages",
                              "Ana",
                              false,
                              {{"p1", utc(2025, 3, 4, 8, 0, 0), "Hi"}},
                              {{1, "me", utc(2025, 3, 4, 9, 0, 0), "Will send it tomorrow"}}}};
    return request;
}

// Fields not set here keep their defaults, and the one person has neither optional value, so
// absent values get exercised.
inline Halvorn::TriageRequest bareTriageRequest()
{
    Halvorn::TriageRequest request;
    request.formatVersion = 1;
    request.now = utc(2025, 3, 4, 9, 30, 0);
    request.timeZone = "UTC";
    request.people = {{"p1", std::nullopt, std::nullopt}};
    return request;
}

inline Halvorn::PlanRequest fullPlanRequest()
{
    using namespace Halvorn;
    PlanRequest request;
    request.formatVersion = 1;
    request.now = utc(2025, 3, 4, 9, 30, 0);
    request.timeZone = "Europe/Berlin";
    request.aboutMe = "Mornings are for deep work";
    request.mode = PlanMode::refine;
    request.window = {utc(2025, 3, 4, 9, 30, 0), utc(2025, 3, 4, 17, 0, 0)};
    request.busy = {{utc(2025, 3, 4, 12, 0, 0), utc(2025, 3, 4, 13, 0, 0)}};
    request.tasks = {{1, "Send invoice", Jobs::Bucket::later, utc(2025, 3, 7, 17, 0, 0), 30, "asked by Ana", "",
                      {"Friday"}, true, true}};
    return request;
}

// The window starts and ends at `now`, giving a plan with zero length, and the task's three
// optional fields are absent.
inline Halvorn::PlanRequest barePlanRequest()
{
    using namespace Halvorn;
    PlanRequest request;
    request.formatVersion = 1;
    request.now = utc(2025, 3, 4, 20, 0, 0);
    request.timeZone = "UTC";
    request.mode = PlanMode::morning;
    request.window = {request.now, request.now};
    request.tasks = {{2, "Call back", std::nullopt, std::nullopt, std::nullopt, "", "", {}, false, false}};
    return request;
}

inline Halvorn::Usage sampleUsage()
{
    return {"model-a", 1200, 340, 1000, 0, 4321};
}

} // namespace WireTestValues
