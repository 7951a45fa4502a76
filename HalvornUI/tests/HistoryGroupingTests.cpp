/*
 * Checks the grouping behind the done list and the activity list, and the label, symbol and colour
 * of activity kinds, as tables of small cases and without building a widget. A case gives times as
 * Berlin wall clock and ids as single characters; the tests turn both into model objects, call the
 * groups function and compare the whole result, so titles, group order and the order within a
 * group are covered at once. The current time and the zone are arguments, so results do not depend
 * on when or where the tests run.
 */
#include "HalvornUI/history/ActivityKinds.h"
#include "HalvornUI/history/ActivityView.h"
#include "HalvornUI/history/DoneList.h"
#include "HalvornUI/components/Palette.h"
#include "BerlinLocale.h"

#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformView/Symbols.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <utility>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::Date;

namespace Halvorn::UI {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the groups' own
// namespace, not in the unnamed one below. A failed comparison then shows the title and ids
// instead of raw bytes.
void PrintTo(const DoneList::Group& group, std::ostream* os)
{
    *os << group.title.toStdString() << " [";
    for (const auto& id : group.taskIDs)
        *os << id.toString(QUuid::WithoutBraces).toStdString() << ' ';
    *os << ']';
}
void PrintTo(const ActivityView::Group& group, std::ostream* os)
{
    *os << group.title.toStdString() << " [";
    for (const auto& id : group.entryIDs)
        *os << id.toString(QUuid::WithoutBraces).toStdString() << ' ';
    *os << ']';
}
} // namespace Halvorn::UI

namespace {


struct Wall {
    int year, month, day, hour, minute;
};

Date at(Wall w)
{
    // The result is dereferenced unchecked, so a case must name a time that exists. On 2026-03-29
    // Berlin's clocks jump from 02:00 to 03:00, so 02:30 is no such time.
    return *CalendarDay::wallTime(QDate(w.year, w.month, w.day), w.hour, w.minute, berlin);
}

// Ids differ in their last hex digit; letters make the upper-case text matter for ties.
QUuid id(char last)
{
    // Takes one hex digit. Any other character makes the text invalid, and QUuid turns that into
    // the null id, so two such ids would be equal.
    return QUuid(QStringLiteral("0000aaaa-0000-0000-0000-00000000000") + QChar(last));
}

// 2026-03-25 is a Wednesday; Berlin moves to summer time on Sunday 2026-03-29.
constexpr Wall wednesdayNoon{2026, 3, 25, 12, 0};

struct DoneTask {
    char id;
    TaskStatus status;
    std::optional<Wall> doneAt;
};

struct DoneListCase {
    const char* name;
    Wall now;
    std::vector<DoneTask> tasks;
    std::vector<std::pair<const char*, std::vector<char>>> expected;
    const char* locale = "en_US";
};

class DoneListGroups : public testing::TestWithParam<DoneListCase> {};

TEST_P(DoneListGroups, SelectsOrdersAndTitlesTheWeek)
{
    const DoneListCase& c = GetParam();
    // A default-constructed QLocale copies the current default. It is put back right after the
    // call under test, so the next test does not inherit this case's locale.
    const QLocale before;
    // groups is given no locale, so the process default is how a language could reach the titles;
    // the German case expects that it does not.
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    std::vector<std::shared_ptr<TaskItem>> tasks;
    for (const auto& t : c.tasks) {
        // Title, bucket, source and the time given here are the same for each task, so only id,
        // status and doneAt can decide the result.
        auto task = TaskItem::make(QStringLiteral("Task"), t.status, Bucket::today, TaskSource::manual, std::nullopt,
                                   at({2026, 3, 1, 9, 0}));
        task->setId(id(t.id));
        if (t.doneAt)
            task->setDoneAt(at(*t.doneAt));
        tasks.push_back(task);
    }
    std::vector<DoneList::Group> expected;
    for (const auto& [title, ids] : c.expected) {
        DoneList::Group group{QString::fromUtf8(title), {}};
        for (char i : ids)
            group.taskIDs.push_back(id(i));
        expected.push_back(group);
    }
    const auto result = DoneList::groups(tasks, at(c.now), berlin);
    QLocale::setDefault(before);
    EXPECT_EQ(result, expected);
}

using S = TaskStatus;

// The week starts on Monday at midnight. With now on Sunday 29 March, a task done on Monday 23
// March at 00:00 is in and one from 22 March at 23:59 is out. Days come newest first, and a done
// time later than now still counts: on Wednesday the task of 27 March stands under Friday, above
// Today. Within a day the latest is first, and equal times fall back to the greater id, hence b,
// a, 9. Tasks that are not done, or have no done time, give no group.
INSTANTIATE_TEST_SUITE_P(
    Table, DoneListGroups,
    testing::Values(
        DoneListCase{"wednesday",
                     wednesdayNoon,
                     {{'1', S::done, Wall{2026, 3, 23, 8, 0}},
                      {'2', S::done, Wall{2026, 3, 25, 10, 0}},
                      {'3', S::done, Wall{2026, 3, 24, 9, 0}},
                      {'4', S::done, Wall{2026, 3, 25, 11, 0}},
                      {'5', S::done, Wall{2026, 3, 20, 11, 0}}},
                     {{"Today", {'4', '2'}}, {"Yesterday", {'3'}}, {"Monday", {'1'}}}},
        DoneListCase{"mondayMidnightInSundayBeforeOut",
                     {2026, 3, 23, 10, 0},
                     {{'1', S::done, Wall{2026, 3, 23, 0, 0}}, {'2', S::done, Wall{2026, 3, 22, 23, 59}}},
                     {{"Today", {'1'}}}},
        DoneListCase{"sundayOfTwentyThreeHours",
                     {2026, 3, 29, 20, 0},
                     {{'1', S::done, Wall{2026, 3, 29, 1, 30}},
                      {'2', S::done, Wall{2026, 3, 28, 23, 30}},
                      {'3', S::done, Wall{2026, 3, 23, 0, 0}},
                      {'4', S::done, Wall{2026, 3, 22, 23, 59}},
                      {'5', S::done, Wall{2026, 3, 29, 23, 59}}},
                     {{"Today", {'5', '1'}}, {"Yesterday", {'2'}}, {"Monday", {'3'}}}},
        DoneListCase{"doneLaterTodayAndLaterThisWeek",
                     {2026, 3, 25, 9, 0},
                     {{'1', S::done, Wall{2026, 3, 25, 18, 0}}, {'2', S::done, Wall{2026, 3, 27, 10, 0}}},
                     {{"Friday", {'2'}}, {"Today", {'1'}}}},
        DoneListCase{"equalDoneAtGreaterUuidFirst",
                     wednesdayNoon,
                     {{'a', S::done, Wall{2026, 3, 25, 10, 0}},
                      {'9', S::done, Wall{2026, 3, 25, 10, 0}},
                      {'b', S::done, Wall{2026, 3, 25, 10, 0}}},
                     {{"Today", {'b', 'a', '9'}}}},
        DoneListCase{"onlyDoneWithDoneAtCount",
                     wednesdayNoon,
                     {{'1', S::done, std::nullopt},
                      {'2', S::dismissed, Wall{2026, 3, 25, 10, 0}},
                      {'3', S::active, Wall{2026, 3, 25, 10, 0}},
                      {'4', S::suggested, Wall{2026, 3, 25, 10, 0}}},
                     {}},
        DoneListCase{"germanLocaleKeepsEnglishTitles",
                     {2026, 3, 28, 12, 0},
                     {{'1', S::done, Wall{2026, 3, 25, 10, 0}}, {'2', S::done, Wall{2026, 3, 24, 10, 0}}},
                     {{"Wednesday", {'1'}}, {"Tuesday", {'2'}}},
                     "de_DE"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Entry {
    char id;
    Wall at;
};

struct ActivityCase {
    const char* name;
    const char* locale;
    std::vector<Entry> entries;
    std::vector<std::pair<const char*, std::vector<char>>> expected;
};

class ActivityGroups : public testing::TestWithParam<ActivityCase> {};

// 00:10 on the Monday after the clocks went forward: yesterday had 23 hours.
constexpr Wall activityNow{2026, 3, 30, 0, 10};

// Yesterday has to be found by the calendar: 24 hours before 00:10 on 30 March is 23:10 on 28
// March, because the day between had 23 hours. Yet the entry of 29 March at 23:55 is the one
// titled Yesterday, and 28 March gets its date.
TEST_P(ActivityGroups, TitlesAndMergesOnlyNeighbours)
{
    const ActivityCase& c = GetParam();
    std::vector<std::shared_ptr<ActivityEntry>> entries;
    for (const auto& e : c.entries) {
        auto entry = ActivityEntry::make(at(e.at), ActivityKind::taskAdded, std::nullopt, QString());
        entry->setId(id(e.id));
        entries.push_back(entry);
    }
    std::vector<ActivityView::Group> expected;
    for (const auto& [title, ids] : c.expected) {
        ActivityView::Group group{QString::fromUtf8(title), {}};
        for (char i : ids)
            group.entryIDs.push_back(id(i));
        expected.push_back(group);
    }
    EXPECT_EQ(ActivityView::groups(entries, at(activityNow), berlin, QLocale(QString::fromLatin1(c.locale))), expected);
}

// Grouping goes by title, not by date, and joins only neighbours in newest-first order. 12 March
// 2026 and 12 March 2025 are both "Mar 12" and become one group when nothing lies between them;
// with 1 June 2025 in between, the order is Mar 12, Jun 1, Mar 12 and they stay two groups.
// Entries need not come sorted, and no entries give no groups.
INSTANTIATE_TEST_SUITE_P(
    Table, ActivityGroups,
    testing::Values(
        ActivityCase{"todayYesterdayAndShortDate",
                     "en_US",
                     {{'1', {2026, 3, 28, 9, 0}}, {'2', {2026, 3, 30, 0, 5}}, {'3', {2026, 3, 29, 23, 55}}},
                     {{"Today", {'2'}}, {"Yesterday", {'3'}}, {"Mar 28", {'1'}}}},
        ActivityCase{"unitedStates", "en_US", {{'1', {2026, 3, 12, 9, 0}}}, {{"Mar 12", {'1'}}}},
        ActivityCase{"britain", "en_GB", {{'1', {2026, 3, 12, 9, 0}}}, {{"12 Mar", {'1'}}}},
        ActivityCase{"germany", "de_DE", {{'1', {2026, 3, 12, 9, 0}}}, {{"12. März", {'1'}}}},
        ActivityCase{"sameDayOfTwoYearsAdjacentMerge",
                     "en_US",
                     {{'1', {2025, 3, 12, 9, 0}}, {'2', {2026, 3, 12, 9, 0}}},
                     {{"Mar 12", {'2', '1'}}}},
        ActivityCase{"sameTitleApartStaysApart",
                     "en_US",
                     {{'1', {2025, 3, 12, 9, 0}}, {'2', {2026, 3, 12, 9, 0}}, {'3', {2025, 6, 1, 9, 0}}},
                     {{"Mar 12", {'2'}}, {"Jun 1", {'3'}}, {"Mar 12", {'1'}}}},
        ActivityCase{"equalAtGreaterUuidFirst",
                     "en_US",
                     {{'a', {2026, 3, 30, 0, 1}}, {'c', {2026, 3, 30, 0, 1}}, {'b', {2026, 3, 30, 0, 1}}},
                     {{"Today", {'c', 'b', 'a'}}}},
        ActivityCase{"noEntries", "en_US", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct KindCase {
    ActivityKind kind;
    const char* label;
    const char* symbol;
    Platform::View::DynamicColor color;
};

class ActivityKindLooks : public testing::TestWithParam<KindCase> {};

TEST_P(ActivityKindLooks, LabelSymbolAndColour)
{
    const KindCase& c = GetParam();
    const ActivityKindLook& look = activityKindLook(c.kind);
    EXPECT_EQ(look.label, QString::fromUtf8(c.label));
    EXPECT_EQ(look.symbol, QString::fromUtf8(c.symbol));
    EXPECT_TRUE(Platform::View::Symbols::isKnown(look.symbol)) << "drawn, not an empty box";
    EXPECT_EQ(look.color, c.color);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ActivityKindLooks,
    testing::Values(
        KindCase{ActivityKind::taskAdded, "Task added", "plus.circle.fill", Palette::suggestion()},
        KindCase{ActivityKind::suggestionAdded, "New suggestions", "lightbulb.fill", Palette::suggestion()},
        KindCase{ActivityKind::seenAgain, "Seen again", "arrow.clockwise.circle.fill", Palette::attention()},
        KindCase{ActivityKind::looksDone, "Looks done", "checkmark.circle.fill", Palette::looksDone()},
        KindCase{ActivityKind::answeredFromMessage, "Answered from a message", "text.bubble.fill", Palette::attention()},
        KindCase{ActivityKind::planMade, "Plan made", "calendar",
                 Platform::View::systemColor(Platform::View::SystemColor::purple)}));

TEST(ActivityDetail, HiddenWhenEmptyOrTheLabelInOtherCase)
{
    const QLocale us(QStringLiteral("en_US"));
    // A detail with text in it is hidden only if, letter case aside, the whole of it equals the
    // label of its own kind. "Seen again in Messages" says more than the label, and "Plan made"
    // belongs to another kind, so both are shown.
    EXPECT_FALSE(activityDetailShown(QString(), ActivityKind::seenAgain, us));
    EXPECT_FALSE(activityDetailShown(QStringLiteral("Seen again"), ActivityKind::seenAgain, us));
    EXPECT_FALSE(activityDetailShown(QStringLiteral("SEEN AGAIN"), ActivityKind::seenAgain, us));
    EXPECT_FALSE(activityDetailShown(QStringLiteral("plan MADE"), ActivityKind::planMade, us));
    EXPECT_TRUE(activityDetailShown(QStringLiteral("Seen again in Messages"), ActivityKind::seenAgain, us));
    EXPECT_TRUE(activityDetailShown(QStringLiteral("Plan made"), ActivityKind::seenAgain, us));
}

} // namespace
