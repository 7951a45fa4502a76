/*
 * Checks the text and state rules behind the day card, the task row, the status banner and the
 * waiting line, by calling their functions directly without showing a widget. The cases mostly sit
 * in tables: a struct holds the input and the expected output, and one parameterised test runs
 * each row. Dates are Berlin wall times in March 2026 and the locale is passed in explicitly, so
 * expected texts can name exact clock times. The last test goes through a store, because it checks
 * filters rather than wording.
 */
#include "HalvornUI/now/DayCard.h"
#include "HalvornUI/components/StatusBanner.h"
#include "HalvornUI/components/TaskRow.h"
#include "HalvornUI/components/WaitingLine.h"
#include "BerlinLocale.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/TaskItem.h>

#include <gtest/gtest.h>
#include <HalvornModel/PlatformWords.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::Date;

namespace {

const QLocale gb("en_GB");
const QLocale us("en_US");

// wallTime returns an optional that is dereferenced unchecked, so callers must pass a day, hour
// and minute that exist in Berlin in March 2026.
Date berlinTime(int day, int hour, int minute)
{
    return *CalendarDay::wallTime(QDate(2026, 3, day), hour, minute, berlin);
}

// The week's total is put on one day, index 2, which is also today. The per-day values therefore
// add up to doneThisWeek, but today's entry is the week count and not doneToday: numbers(2, 3, 9)
// has 9 there and 3 in doneToday.
DayNumbers numbers(qint64 left, qint64 done, qint64 week)
{
    DayNumbers n;
    n.leftToday = left;
    n.doneToday = done;
    n.doneThisWeek = week;
    n.weekDays = {0, 0, week, 0, 0, 0, 0};
    n.todayIndex = 2;
    return n;
}

struct DayCardCase {
    const char* name;
    DayNumbers numbers;
    DayCard::Style style;
    const char* title;
    const char* weekLine;
    QStringList captions;
    DayCard::Middle middle;
};

// The title and week line depend on the numbers alone; the style changes only the captions. That
// is why "twoLeft" and "compact" share the same numbers and differ in nothing but their caption
// lists.
class DayCardTexts : public testing::TestWithParam<DayCardCase> {};

TEST_P(DayCardTexts, FollowTheNumbers)
{
    const DayCardCase& c = GetParam();
    EXPECT_EQ(DayCard::title(c.numbers), QString::fromUtf8(c.title));
    EXPECT_EQ(DayCard::weekLine(c.numbers), QString::fromUtf8(c.weekLine));
    // The spoken label is joined from the two visible lines, so changing either text changes it
    // too: "2 to go today. 9 done this week".
    EXPECT_EQ(DayCard::accessibilityLabel(c.numbers), QString::fromUtf8(c.title) + ". " + QString::fromUtf8(c.weekLine));
    EXPECT_EQ(DayCard::captions(c.numbers, c.style), c.captions);
    EXPECT_EQ(DayCard::middle(c.numbers), c.middle);
}

// The caption total is left plus done: 2 left and 3 done give "of 5". The regular style offers a
// long and a short caption, the compact style just the short one. Today's done count joins the
// week line only when nothing is left and something was done, as in 0 left, 4 done: "4 done today
// · 12 this week". With 0 and 0 the middle is empty rather than a check mark, and 12345 is written
// without a group separator.
INSTANTIATE_TEST_SUITE_P(
    Table, DayCardTexts,
    testing::Values(
        DayCardCase{"empty", numbers(0, 0, 0), DayCard::Style::regular, "Nothing needs you right now.", "0 done this week",
                    {"of 0 today", "of 0"}, DayCard::Middle::nothing},
        DayCardCase{"cleared", numbers(0, 4, 12), DayCard::Style::regular, "Day cleared", "4 done today · 12 this week",
                    {"of 4 today", "of 4"}, DayCard::Middle::check},
        DayCardCase{"twoLeft", numbers(2, 3, 9), DayCard::Style::regular, "2 to go today", "9 done this week",
                    {"of 5 today", "of 5"}, DayCard::Middle::number},
        DayCardCase{"compact", numbers(2, 3, 9), DayCard::Style::compact, "2 to go today", "9 done this week", {"of 5"},
                    DayCard::Middle::number},
        DayCardCase{"nothingDoneYet", numbers(12345, 0, 7), DayCard::Style::compact, "12345 to go today",
                    "7 done this week", {"of 12345"}, DayCard::Middle::number}),
    [](const auto& info) { return std::string(info.param.name); });

// One task as seen at 09:50 on 10 March. An empty dueIn means no due date and an empty notBeforeIn
// means the task was never deferred; negative values lie in the past.
struct RowCase {
    const char* name;
    TaskStatus status;
    std::optional<double> dueIn;      // seconds after now
    std::optional<double> notBeforeIn; // seconds after now
    TickButton::Appearance appearance;
    std::optional<TaskRow::DayText> day;
};

class TaskRowRules : public testing::TestWithParam<RowCase> {};

TEST_P(TaskRowRules, GiveTickAndDayText)
{
    const RowCase& c = GetParam();
    const Date now = berlinTime(10, 9, 50);
    // A done case is created as active and switched to done afterwards with setStatus, so make()
    // is never asked for a finished task.
    auto task = TaskItem::make("Call Anna", c.status == TaskStatus::done ? TaskStatus::active : c.status, Bucket::today,
                               TaskSource::manual, c.dueIn ? std::optional<Date>(now.addingSeconds(*c.dueIn)) : std::nullopt, now);
    if (c.status == TaskStatus::done)
        task->setStatus(TaskStatus::done);
    if (c.notBeforeIn)
        task->setNotBefore(now.addingSeconds(*c.notBeforeIn));
    EXPECT_EQ(TaskRow::tickAppearance(*task, now), c.appearance);
    EXPECT_EQ(TaskRow::tickLabel(*task), c.status == TaskStatus::done ? "Done" : "Mark done");
    EXPECT_EQ(TaskRow::dayText(*task, now, berlin, gb), c.day);
}

using A = TickButton::Appearance;
using D = TaskRow::DayText;
// Urgency starts strictly inside three hours: due at 12:49 (2 h 59 min ahead) is urgent, due at
// 12:50 (exactly 3 h) is not. It also needs an active task, so overdue suggested and done tasks
// stay plain. A deferral still ahead replaces the due date in the day text, yet the tick still
// follows the due date: due in one hour but deferred by a day gives an urgent tick beside
// "Tomorrow". A deferral that ended a minute ago no longer counts.
INSTANTIATE_TEST_SUITE_P(
    Table, TaskRowRules,
    testing::Values(RowCase{"dueIn2h59", TaskStatus::active, 2 * 3600 + 59 * 60, {}, A::urgent, D{"today 12:49", true}},
                    RowCase{"dueInExactly3h", TaskStatus::active, 3 * 3600, {}, A::open, D{"today 12:50", false}},
                    RowCase{"suggestedOverdue", TaskStatus::suggested, -3600, {}, A::open, D{"today 08:50", false}},
                    RowCase{"activeOverdue", TaskStatus::active, -86400, {}, A::urgent, D{"9 Mar", true}},
                    RowCase{"deferredWithDueDate", TaskStatus::active, 3600, 86400, A::urgent, D{"Tomorrow", false}},
                    RowCase{"deferralOver", TaskStatus::active, 26 * 3600, -60, A::open, D{"tomorrow 11:50", false}},
                    RowCase{"noDueDate", TaskStatus::active, {}, {}, A::open, std::nullopt},
                    RowCase{"doneAndPastDue", TaskStatus::done, -3600, {}, A::done, D{"today 08:50", false}}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a status that has no last run date, since none of the setters below gives it one. Tests
// that need a date set it on the status member afterwards.
struct StatusFixture {
    std::shared_ptr<MacStatus> status = MacStatus::make("a", berlinTime(10, 9, 0));
    StatusFixture(ReaderHealth messages, ReaderHealth mail, std::optional<Blocker> blocker = std::nullopt, qint64 failed = 0)
    {
        status->setMessagesHealth(messages);
        status->setMailHealth(mail);
        status->setBlocker(blocker);
        status->setFailedRunsInARow(failed);
    }
};

// Folds a problem list into short strings, with "!" marking a severe one, so that a single
// comparison covers which problems appear, their order and their severity. A missing access to
// mail reads as "mail!".
QStringList ids(const std::vector<StatusBanner::Problem>& problems)
{
    QStringList list;
    for (const auto& p : problems)
        list << p.id + (p.severe ? "!" : "");
    return list;
}

// A null status is a valid input and stands for a store without any report. It gives exactly one
// mild problem instead of an empty list.
TEST(StatusBannerProblems, NoStatusIsExactlyTheNoMacHint)
{
    const auto list = StatusBanner::problems(nullptr, berlinTime(10, 9, 50), berlin, gb);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (StatusBanner::Problem{"noMac", PlatformWords::replaced(u"Halvorn isn't running on your Mac yet. Open Halvorn on your Mac to start."), false}));
}

struct ProblemCase {
    const char* name;
    ReaderHealth messages;
    ReaderHealth mail;
    std::optional<Blocker> blocker;
    qint64 failed;
    QStringList ids;
};

class StatusBannerRules : public testing::TestWithParam<ProblemCase> {};

// The order is fixed: blocker or failed runs first, then messages, then mail. The expected lists
// are compared as a whole, so an extra or swapped entry fails too.
TEST_P(StatusBannerRules, AddProblemsInOrder)
{
    const ProblemCase& c = GetParam();
    StatusFixture f(c.messages, c.mail, c.blocker, c.failed);
    EXPECT_EQ(ids(StatusBanner::problems(f.status.get(), berlinTime(10, 9, 50), berlin, gb)), c.ids);
}

using H = ReaderHealth;
// Failed runs become a problem from the third in a row: 2 gives nothing, 3 gives "failedRuns!".
// Any blocker used here takes that place, so 9 failed runs next to updateRequired add no second
// entry. A reader that is ok adds nothing, and nothingFound is the one reader state that is not
// severe.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusBannerRules,
    testing::Values(ProblemCase{"allWell", H::ok, H::ok, std::nullopt, 2, {}},
                    ProblemCase{"threeFailedRuns", H::ok, H::ok, std::nullopt, 3, {"failedRuns!"}},
                    ProblemCase{"blockerHidesFailedRuns", H::ok, H::ok, Blocker::updateRequired, 9, {"blocker.updateRequired!"}},
                    ProblemCase{"readersInOrder", H::nothingFound, H::noAccess, std::nullopt, 0, {"messages", "mail!"}},
                    ProblemCase{"everything", H::formatNotRecognised, H::notSetUp, Blocker::backendUnreachable, 5,
                                {"blocker.backendUnreachable!", "messages!", "mail!"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row gives the same health to both readers, so the list must hold two problems with the same
// severity but their own sentences. H::ok has no row because it produces no problem.
TEST(StatusBannerProblems, EveryReaderHealthHasItsSentence)
{
    const struct {
        H health;
        QString messages;
        QString mail;
        bool severe;
    } rows[] = {
        {H::noAccess, PlatformWords::replaced(u"Halvorn can't read Messages. Open System Settings → Privacy & Security → Full Disk Access and turn on Halvorn."),
         PlatformWords::replaced(u"Halvorn can't read Mail. Open System Settings → Privacy & Security → Full Disk Access and turn on Halvorn."), true},
        {H::notSetUp, PlatformWords::replaced(u"Messages isn't set up on this Mac. Open Messages and sign in to iMessage."),
         "Mail isn't set up. Add your email account in Apple Mail and leave Mail running.", true},
        {H::formatNotRecognised, "Halvorn can't read this version of Messages. Update Halvorn.",
         "Halvorn can't read this version of Mail. Update Halvorn.", true},
        {H::nothingFound, "No recent messages found. Open Messages and make sure it's signed in.",
         "No recent email found. Add your account in Apple Mail and leave Mail running.", false},
    };
    for (const auto& row : rows) {
        StatusFixture f(row.health, row.health);
        const auto list = StatusBanner::problems(f.status.get(), berlinTime(10, 9, 50), berlin, gb);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0], (StatusBanner::Problem{"messages", row.messages, row.severe}));
        EXPECT_EQ(list[1], (StatusBanner::Problem{"mail", row.mail, row.severe}));
    }
    // A raw value no version knows reads as not set up.
    StatusFixture unknown(H::ok, H::ok);
    unknown.status->setMailHealthRaw("sleeping");
    EXPECT_EQ(ids(StatusBanner::problems(unknown.status.get(), berlinTime(10, 9, 50), berlin, gb)), QStringList{"mail!"});
}

// The last run is written into the blocker's own sentence. While lastRunAt is unset the sentence
// ends in "Not updated yet."; afterwards it carries the day and the clock time in the given
// locale. Index 0 is the blocker, the only problem here since both readers are ok.
TEST(StatusBannerProblems, TheBackendSentenceCarriesTheLastRunInTheLocale)
{
    const QString start = PlatformWords::replaced(u"Can't reach Halvorn's server. Check that this Mac is online; Halvorn will retry on its own. ");
    StatusFixture f(H::ok, H::ok, Blocker::backendUnreachable);
    const Date now = berlinTime(10, 9, 50);
    EXPECT_EQ(StatusBanner::problems(f.status.get(), now, berlin, gb)[0].text, start + "Not updated yet.");
    f.status->setLastRunAt(berlinTime(10, 9, 41));
    EXPECT_EQ(StatusBanner::problems(f.status.get(), now, berlin, gb)[0].text, start + "Last updated today 09:41.");
    // The US format puts U+202F, a narrow no-break space, before AM and PM. An ordinary space in
    // the expected text would look the same and still fail.
    EXPECT_EQ(StatusBanner::problems(f.status.get(), now, berlin, us)[0].text, start + QString::fromUtf16(u"Last updated today 9:41\u202FAM."));
    f.status->setLastRunAt(berlinTime(9, 18, 5));
    EXPECT_EQ(StatusBanner::problems(f.status.get(), now, berlin, gb)[0].text, start + "Last updated yesterday 18:05.");
    EXPECT_EQ(StatusBanner::problems(f.status.get(), now, berlin, us)[0].text, start + QString::fromUtf16(u"Last updated yesterday 6:05\u202FPM."));
    // On its own the text has no full stop; the sentence above adds it.
    EXPECT_EQ(StatusBanner::lastUpdatedText(std::nullopt, now, berlin, us), "Not updated yet");
}

// One waiting state with its text in two wordings. An empty mac or other means that no line is
// shown at all.
struct LineCase {
    const char* name;
    LineState state;
    std::optional<int> plannedInMinutes;
    std::optional<QString> mac;
    std::optional<QString> other;
};

class WaitingLineTexts : public testing::TestWithParam<LineCase> {};

// The two calls differ only in the boolean argument: true gives the wording used on the Mac itself
// ("the next run"), false the one for other devices ("your Mac"). With now at 14:20,
// plannedInMinutes = 10 gives the 14:30 in the expected texts.
TEST_P(WaitingLineTexts, InBothWordings)
{
    const LineCase& c = GetParam();
    const Date now = berlinTime(10, 14, 20);
    const auto planned = c.plannedInMinutes ? std::optional<Date>(now.addingSeconds(*c.plannedInMinutes * 60.0)) : std::nullopt;
    EXPECT_EQ(WaitingLine::lineText(c.state, planned, true, berlin, gb), c.mac);
    EXPECT_EQ(WaitingLine::lineText(c.state, planned, false, berlin, gb), c.other);
}

using LS = LineState;
// The inner pair holds the number of answers and whether a re-plan was asked for. A planned time
// changes the text only when a re-plan is among the requests and they are not still unsent: {2,
// true} with 10 minutes gives "Re-planning at 14:30", while {2, false} keeps the plain waiting
// text and notSent keeps its own. A pair of zero answers and no re-plan gives no line, planned
// time or not.
INSTANTIATE_TEST_SUITE_P(
    Table, WaitingLineTexts,
    testing::Values(
        LineCase{"oneAnswer", LS::Today{{1, false}}, {}, "1 answer is waiting for the next run", PlatformWords::replaced(u"1 answer is waiting for your Mac")},
        LineCase{"aReplan", LS::Today{{0, true}}, {}, "A re-plan is waiting for the next run", PlatformWords::replaced(u"A re-plan is waiting for your Mac")},
        LineCase{"twoAnswers", LS::Today{{2, false}}, {}, "2 answers are waiting for the next run", PlatformWords::replaced(u"2 answers are waiting for your Mac")},
        LineCase{"answerAndReplan", LS::Today{{1, true}}, {}, "1 answer and a re-plan are waiting for the next run",
                 PlatformWords::replaced(u"1 answer and a re-plan are waiting for your Mac")},
        LineCase{"replanPlanned", LS::Today{{2, true}}, 10, "Re-planning at 14:30 · at most one re-plan every 15 minutes",
                 PlatformWords::replaced(u"Your Mac will re-plan at 14:30 · at most one re-plan every 15 minutes")},
        LineCase{"plannedButNoReplan", LS::Today{{2, false}}, 10, "2 answers are waiting for the next run",
                 PlatformWords::replaced(u"2 answers are waiting for your Mac")},
        LineCase{"sentReplanPlanned", LS::Stage{{0, true}, RequestStage::sent}, 10,
                 "Re-planning at 14:30 · at most one re-plan every 15 minutes",
                 PlatformWords::replaced(u"Your Mac will re-plan at 14:30 · at most one re-plan every 15 minutes")},
        LineCase{"sent", LS::Stage{{3, true}, RequestStage::sent}, {}, PlatformWords::replaced(u"3 answers and a re-plan sent · waiting for your Mac"),
                 PlatformWords::replaced(u"3 answers and a re-plan sent · waiting for your Mac")},
        LineCase{"notSentIgnoresPlan", LS::Stage{{0, true}, RequestStage::notSent}, 10, "A re-plan not sent yet · keep Halvorn open",
                 "A re-plan not sent yet · keep Halvorn open"},
        LineCase{"emptyStage", LS::Stage{{0, false}, RequestStage::sent}, 10, std::nullopt, std::nullopt},
        LineCase{"emptyToday", LS::Today{{0, false}}, {}, std::nullopt, std::nullopt},
        LineCase{"updating", LS::Updating{berlinTime(10, 14, 5)}, {}, PlatformWords::replaced(u"Your Mac re-planned at 14:05 · updating…"),
                 PlatformWords::replaced(u"Your Mac re-planned at 14:05 · updating…")},
        LineCase{"couldNotReplan", LS::CouldNotPlan{PendingKind::replan}, {}, PlatformWords::replaced(u"Your Mac couldn't re-plan right now"),
                 PlatformWords::replaced(u"Your Mac couldn't re-plan right now")},
        LineCase{"couldNotUseAnswer", LS::CouldNotPlan{PendingKind::answer}, {},
                 PlatformWords::replaced(u"Your Mac couldn't re-plan · it will use your answer next time"),
                 PlatformWords::replaced(u"Your Mac couldn't re-plan · it will use your answer next time")},
        LineCase{"nothing", LS::Nothing{}, 10, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaitingLineTexts, TimesFollowTheLocaleAndTheLatestDateWins)
{
    const Date planned = berlinTime(10, 14, 30);
    EXPECT_EQ(WaitingLine::lineText(LS::Today{{0, true}}, planned, true, berlin, us),
              u"Re-planning at 2:30\u202FPM · at most one re-plan every 15 minutes");
    // The latest date is in the middle, so taking the first or the last element would fail. An
    // empty list gives nullopt, which callers have to handle.
    const Date dates[] = {berlinTime(10, 14, 0), berlinTime(10, 14, 30), berlinTime(10, 13, 0)};
    EXPECT_EQ(WaitingLine::latestDate(dates), berlinTime(10, 14, 30));
    EXPECT_EQ(WaitingLine::latestDate({}), std::nullopt);
}

// The two filters must split the requests without overlap: a request without a processed date
// matches only openFilter, one with a date only processedFilter. Both requests share the same
// creation date, so nothing but processedAt can tell them apart.
TEST(WaitingLineFilters, SplitRequestsByProcessedAt)
{
    auto container = HalvornStore::makeContainer(true);
    auto& context = container->mainContext();
    const Date now = berlinTime(10, 9, 50);
    auto open = PendingAction::make(PendingKind::answer, std::nullopt, now);
    auto done = PendingAction::make(PendingKind::replan, std::nullopt, now);
    done->setProcessedAt(now);
    context.insert(open);
    context.insert(done);
    context.save();
    const auto openFound = context.fetch<PendingAction>(WaitingLine::openFilter());
    const auto processedFound = context.fetch<PendingAction>(WaitingLine::processedFilter());
    ASSERT_EQ(openFound.size(), 1u);
    ASSERT_EQ(processedFound.size(), 1u);
    EXPECT_EQ(openFound[0]->id(), open->id());
    EXPECT_EQ(processedFound[0]->id(), done->id());
}

} // namespace
