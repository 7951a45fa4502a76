#pragma once

#include <HalvornModel/DayNumbers.h>

#include <QString>
#include <QStringList>

namespace Halvorn::UI {

// The texts and states of the day card, from the day's numbers alone.
namespace DayCard {

enum class Style { regular, compact };

// What the middle of the ring shows.
enum class Middle { number, check, nothing };

// "3 to go today", "Nothing needs you right now." or "Day cleared".
QString title(const DayNumbers& numbers);
// "9 done this week", or once the day is cleared "4 done today · 12 this week".
QString weekLine(const DayNumbers& numbers);
// What a screen reader says for the whole card: "title. week line".
QString accessibilityLabel(const DayNumbers& numbers);
// The captions under the number, widest first: the first that fits is shown ("of 5 today" only in
// the regular style, then "of 5", which may shrink to half its size).
QStringList captions(const DayNumbers& numbers, Style style);
Middle middle(const DayNumbers& numbers);

} // namespace DayCard

} // namespace Halvorn::UI
