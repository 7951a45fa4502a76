#pragma once

#include <PlatformFoundation/Date.h>
#include <PlatformView/Environment.h>

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <optional>
#include <vector>

namespace Halvorn {
class MacStatus;
}

namespace Halvorn::UI {

// What keeps the Mac side from doing its work, as the newest status record tells it.
namespace StatusBanner {

struct Problem {
    // Stable per kind of problem ("noMac", "blocker.updateRequired", "messages", "mail", "failedRuns").
    QString id;
    QString text;
    // Stops the Mac side from working; otherwise a hint.
    bool severe = false;
    friend bool operator==(const Problem&, const Problem&) = default;
};

// The problems of a status (null: the Mac has never reported), in the order they are shown. Must run
// on the thread that owns the record.
std::vector<Problem> problems(const MacStatus* status, Platform::Date now, const QTimeZone& zone, const QLocale& locale);
// The same in the user's zone and locale.
std::vector<Problem> problems(const MacStatus* status, Platform::Date now);

// "Not updated yet" without a date, else "Last updated " and how long ago it was.
QString lastUpdatedText(std::optional<Platform::Date> date, Platform::Date now, const QTimeZone& zone, const QLocale& locale);
QString lastUpdatedText(std::optional<Platform::Date> date, Platform::Date now);

} // namespace StatusBanner

// The remedy the Mac offers for a problem; the function may give no action for a problem.
using ProblemFix = std::function<std::function<void()>(const StatusBanner::Problem&)>;
// Set by the Mac windows above the screens; absent by default.
inline const Platform::View::EnvironmentKey<ProblemFix> problemFix{"problemFix", {}};

} // namespace Halvorn::UI
