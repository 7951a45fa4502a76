/*
 * Gives an activity kind its label, symbol and colour, and decides whether an entry's detail says
 * more than that label.
 */
#include "HalvornUI/history/ActivityKinds.h"

#include "HalvornUI/components/Palette.h"

#include <QCollator>

#include <array>

namespace Halvorn::UI {

const ActivityKindLook& activityKindLook(ActivityKind kind)
{
    using Platform::View::SystemColor;
    // Looked up by the enum's numeric value, so the rows must stay in the order of ActivityKind.
    static const std::array<ActivityKindLook, 6> looks{{
        {QStringLiteral("Task added"), QStringLiteral("plus.circle.fill"), Palette::suggestion()},
        {QStringLiteral("New suggestions"), QStringLiteral("lightbulb.fill"), Palette::suggestion()},
        {QStringLiteral("Seen again"), QStringLiteral("arrow.clockwise.circle.fill"), Palette::attention()},
        {QStringLiteral("Looks done"), QStringLiteral("checkmark.circle.fill"), Palette::looksDone()},
        {QStringLiteral("Answered from a message"), QStringLiteral("text.bubble.fill"), Palette::attention()},
        {QStringLiteral("Plan made"), QStringLiteral("calendar"), Platform::View::systemColor(SystemColor::purple)},
    }};
    // A negative value turns into a huge one here, so one comparison sends it to row 0 as well.
    const auto index = static_cast<std::size_t>(kind);
    return looks[index < looks.size() ? index : 0];
}

bool activityDetailShown(const QString& detail, ActivityKind kind, const QLocale& locale)
{
    if (detail.isEmpty())
        return false;
    // Compared without case under the locale's rules: "task added" under the label "Task added" is
    // not shown twice.
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator.compare(detail, activityKindLook(kind).label) != 0;
}

} // namespace Halvorn::UI
