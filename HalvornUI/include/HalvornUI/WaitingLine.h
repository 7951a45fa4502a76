#pragma once

#include <HalvornModel/LineState.h>
#include <PlatformFoundation/Date.h>
#include <PlatformStore/Predicate.h>

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <optional>
#include <span>

namespace Halvorn::UI {

// The words of the one-line status of the phone's requests (answers and re-plans) that wait for the
// Mac. Pure functions; the widget gathers the state and shows what they give.
namespace WaitingLine {

// The line for a state; `planned` is the Mac's next re-plan when it lies ahead. macWording chooses
// the Mac's own wording over the one for another device. None hides the line.
std::optional<QString> lineText(const LineState& state, std::optional<Platform::Date> planned, bool macWording,
                                const QTimeZone& zone, const QLocale& locale);
// "1 answer", "3 answers and a re-plan", "A re-plan"; none when nothing waits.
std::optional<QString> summaryText(qint64 answers, bool replan);
// "2 answers are waiting for the next run" (Mac) / "… for your Mac" (other devices).
std::optional<QString> waitingText(qint64 answers, bool replan, bool macWording);
std::optional<Platform::Date> latestDate(std::span<const Platform::Date> dates);

// Requests the Mac has not handled yet, and those it has.
Platform::Store::FetchRequest openFilter();
Platform::Store::FetchRequest processedFilter();

} // namespace WaitingLine

} // namespace Halvorn::UI
