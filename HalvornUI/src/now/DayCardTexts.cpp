/*
 * Turns the day's counts into the day card's wording, its spoken label and the choice of what
 * stands in the ring; these are plain functions of their arguments, and the title and the middle
 * both test for tasks left first, then for tasks done.
 */
#include "HalvornUI/now/DayCard.h"

namespace Halvorn::UI::DayCard {

QString title(const DayNumbers& numbers)
{
    if (numbers.leftToday != 0)
        return QString::number(numbers.leftToday) + QStringLiteral(" to go today");
    if (numbers.doneToday == 0)
        return QStringLiteral("Nothing needs you right now.");
    return QStringLiteral("Day cleared");
}

QString weekLine(const DayNumbers& numbers)
{
    if (numbers.isCleared())
        return QString::number(numbers.doneToday) + QStringLiteral(" done today \u00B7 ") + QString::number(numbers.doneThisWeek)
            + QStringLiteral(" this week");
    return QString::number(numbers.doneThisWeek) + QStringLiteral(" done this week");
}

QString accessibilityLabel(const DayNumbers& numbers)
{
    return title(numbers) + QStringLiteral(". ") + weekLine(numbers);
}

// Longest first, so a caller can take the first that fits its width. With 2 left and 3 done the
// regular style gives "of 5 today", then "of 5".
QStringList captions(const DayNumbers& numbers, Style style)
{
    const QString total = QString::number(numbers.leftToday + numbers.doneToday);
    QStringList list;
    if (style == Style::regular)
        list << QStringLiteral("of ") + total + QStringLiteral(" today");
    list << QStringLiteral("of ") + total;
    return list;
}

Middle middle(const DayNumbers& numbers)
{
    if (numbers.leftToday != 0)
        return Middle::number;
    return numbers.doneToday > 0 ? Middle::check : Middle::nothing;
}

} // namespace Halvorn::UI::DayCard
