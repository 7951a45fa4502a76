/*
 * Seeds an in-memory store with DemoData::seed at a chosen moment and time zone, then reads the
 * records back and compares them with tables of expected values. The fixture gives a test its own
 * container and counts the container's save signals, so a test can tell inserted records from
 * saved ones. Expected times are built from wall-clock times in the same zone as the seed, and the
 * order of fetched records is what ties a table row to a record. The last tests call the weekday
 * and day-key helpers directly, and seed once without naming a zone.
 */
#include "HalvornModel/ActivityEntry.h"
#include "HalvornModel/DemoData.h"
#include "HalvornModel/HalvornStore.h"
#include "HalvornModel/MacStatus.h"
#include "HalvornModel/PersonNote.h"
#include "HalvornModel/PlanSlot.h"
#include "HalvornModel/TaskItem.h"
#include "HalvornModel/TaskQuestion.h"

#include <PlatformStore/Container.h>
#include <TestSupport/ZoneOracle.h>

#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>

using namespace Halvorn;
using Platform::Date;
using Platform::Store::Container;
using Platform::Store::Context;

namespace {

constexpr const char* berlinZone = "Europe/Berlin";

// The same wall time gives a different instant in each zone, so expectations must be built with
// the zone that was passed to the seed.
Date local(QDate day, QTime time, const char* zoneId)
{
    return Date::fromQDateTime(QDateTime(day, time, QTimeZone(QByteArray(zoneId))));
}

// Gives a missing date the text "none", so two optional dates compare as strings and a mismatch
// prints readably. Qt::ISODate leaves out milliseconds, so this comparison is exact to the second
// and no finer.
std::string iso(std::optional<Date> date)
{
    return date ? date->toQDateTime().toString(Qt::ISODate).toStdString() : "none";
}

class DemoDataTest : public ::testing::Test {
protected:
    // Connects before the test body runs, so the count starts at zero and includes every save that
    // the test makes.
    void SetUp() override
    {
        QObject::connect(container.get(), &Container::didSave, [this] { ++saves; });
    }

    Context& context() { return container->mainContext(); }

    // The records the seed inserted, in insertion order.
    template <class T>
    std::vector<std::shared_ptr<T>> all()
    {
        // Finds records that are inserted but not yet saved, which the tests need because most of
        // them never call save().
        return context().fetch<T>();
    }

    // GoogleTest builds a new fixture for each test, so records from one seed can't be counted in
    // another test. The argument true keeps the store in memory.
    std::shared_ptr<Container> container = HalvornStore::makeContainer(true);
    int saves = 0;
};

} // namespace

// The total is 12 + 2 + 1 + 4 + 5 + 1 = 25. The seed leaves its records pending, and the caller
// decides when to save.
TEST_F(DemoDataTest, OneSeedInsertsTwentyFiveRecordsAndSavesNothing)
{
    DemoData::seed(context(), local({2025, 3, 3}, {10, 0}, berlinZone), QTimeZone(berlinZone));
    EXPECT_EQ(all<TaskItem>().size(), 12u);
    EXPECT_EQ(all<TaskQuestion>().size(), 2u);
    EXPECT_EQ(all<PersonNote>().size(), 1u);
    EXPECT_EQ(all<PlanSlot>().size(), 4u);
    EXPECT_EQ(all<ActivityEntry>().size(), 5u);
    EXPECT_EQ(all<MacStatus>().size(), 1u);
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(context().hasChanges());

    // The second call comes five minutes later on the same day. Seeding isn't idempotent: counts
    // double from 12 to 24 tasks and from 4 to 8 slots, so a caller that wants one sample must
    // call it once.
    DemoData::seed(context(), local({2025, 3, 3}, {10, 5}, berlinZone), QTimeZone(berlinZone));
    EXPECT_EQ(all<TaskItem>().size(), 24u);
    EXPECT_EQ(all<PlanSlot>().size(), 8u);
    EXPECT_EQ(all<MacStatus>().size(), 2u) << "a second call adds a second sample without looking";

    // Both seeds are pending in the same context, so one save writes them together and the signal
    // fires once.
    context().save();
    EXPECT_EQ(saves, 1);
}

// Pins the whole sample for one moment, Monday 3 March 2025 at 10:00 in Berlin. Questions, plan
// slots and activity entries refer to tasks by id, so the task table is checked first and its
// indexes are reused below.
TEST_F(DemoDataTest, SampleOnAMondayMorning)
{
    const Date now = local({2025, 3, 3}, {10, 0}, berlinZone);
    // Moves by calendar days first and resolves the wall time afterwards, so a day of 23 or 25
    // hours would not shift the hour. For example, at(-1, 16, 10) is 16:10 on 2 March.
    const auto at = [](int days, int hour, int minute) {
        return local(QDate(2025, 3, 3).addDays(days), QTime(hour, minute), berlinZone);
    };
    DemoData::seed(context(), now, QTimeZone(berlinZone));

    const auto tasks = all<TaskItem>();
    ASSERT_EQ(tasks.size(), 12u);
    // Status, bucket and source are compared as the raw stored strings, so renaming a stored value
    // fails here even if the enum still compiles.
    struct Expected {
        QString title;
        const char* status;
        const char* bucket;
        const char* source;
        std::optional<Date> dueAt;
        std::optional<Date> quoteAt;
    };
    // A row's position is the index of its task. Quote times come in two kinds: wall times on an
    // earlier day, and offsets from now. With now at 10:00, -10800 seconds is 07:00, -7200 is
    // 08:00 and -1800 is 09:30. The offsets follow the time of seeding, while the wall times
    // depend on its date alone.
    const Expected expected[] = {
        {"Send the signed contract to Marco", "active", "now", "messages", at(0, 17, 0), at(-1, 16, 10)},
        {"Send the revised quote to Elena", "active", "now", "messages", at(2, 9, 0), at(-1, 11, 20)},
        {"Pick up milk on the way home", "active", "today", "messages", {}, now.addingSeconds(-10800)},
        {"Answer Sam about moving Wednesday's review", "active", "today", "messages", {}, now.addingSeconds(-1800)},
        {"Send the workshop agenda to Jordan", "active", "today", "mail", {}, at(-1, 14, 30)},
        {"Pay Harbor Lane Supplies invoice 2041", "active", "week", "mail", at(6, 9, 0), at(-1, 9, 0)},
        {"Send the site photos to Felix", "active", "week", "mail", {}, at(-1, 17, 5)},
        {"School pickup, Wednesday at 4:30", "active", "week", "messages", at(2, 16, 30), now.addingSeconds(-7200)},
        {"Book the venue for the spring workshop", "suggested", "later", "mail", {}, at(-2, 15, 0)},
        {"Renew the business insurance", "suggested", "week", "mail", {}, at(-3, 10, 0)},
        {"Reply to Elena about the kickoff date", "done", "today", "messages", {}, {}},
        {"Join the supplier webinar", "dismissed", "later", "mail", {}, {}},
    };
    // The size assertion above keeps this loop within the table, which also has twelve rows.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const TaskItem& task = *tasks[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.title.toStdString());
        EXPECT_EQ(task.title(), e.title);
        EXPECT_EQ(task.statusRaw(), QLatin1String(e.status));
        EXPECT_EQ(task.bucketRaw(), QLatin1String(e.bucket));
        EXPECT_EQ(task.sourceRaw(), QLatin1String(e.source));
        EXPECT_EQ(iso(task.dueAt()), iso(e.dueAt));
        EXPECT_EQ(iso(task.quoteAt()), iso(e.quoteAt));
        EXPECT_EQ(task.createdAt(), now);
        EXPECT_EQ(task.updatedAt(), now);
        // Index 4 is still active in the table: looking done is a separate flag and doesn't change
        // the status.
        EXPECT_EQ(task.looksDone(), i == 4);
        // Row 10 has status done and is the one with a completion time, equal to now. The
        // dismissed row 11 has none.
        EXPECT_EQ(task.doneAt(), i == 10 ? std::optional(now) : std::nullopt);
        EXPECT_FALSE(task.notBefore() || task.durationMin());
        EXPECT_EQ(task.notes(), QString());
        EXPECT_FALSE(task.sourceLabel().isEmpty());
        // Rows 0 to 9 are active or suggested and carry a reason, a quote and the quote's sender.
        // Rows 10 and 11 are done or dismissed and carry none of the three.
        EXPECT_EQ(task.reason().isEmpty(), i >= 10);
        EXPECT_EQ(task.quoteText().has_value(), i < 10);
        EXPECT_EQ(task.quoteFrom().has_value(), i < 10);
        // The bound is midnight at the start of the seed day, not now, so a task could be due
        // earlier on the same day but not on a day before it.
        if (task.dueAt()) {
            EXPECT_GE(*task.dueAt(), at(0, 0, 0));
        }
        // A quoted message has to lie strictly in the past, whatever mix of offsets and wall times
        // produced it.
        if (task.quoteAt()) {
            EXPECT_LT(*task.quoteAt(), now);
        }
    }
    EXPECT_EQ(tasks[0]->quoteFrom(), QStringLiteral("You"));
    // Quotes with fixed wording are compared with the constants in DemoData::Cast. Those that name
    // a weekday are spelled out here, because the day depends on now: from a Monday, two days
    // ahead is Wednesday and three is Thursday.
    EXPECT_EQ(tasks[0]->quoteText(), DemoData::Cast::contractQuote.toString());
    EXPECT_EQ(tasks[0]->sourceLabel(), QStringLiteral("Marco Lindqvist"));
    EXPECT_EQ(tasks[1]->quoteText(),
              QStringLiteral("Can you send the revised quote before Wednesday? The board meets Thursday."));
    EXPECT_EQ(tasks[1]->quoteFrom(), QStringLiteral("Elena Marsh"));
    EXPECT_EQ(tasks[2]->sourceLabel(), QStringLiteral("Family"));
    EXPECT_EQ(tasks[3]->quoteText(),
              QStringLiteral("Any chance we can move Wednesday's review to Thursday? Something came up."));
    EXPECT_EQ(tasks[4]->quoteText(), DemoData::Cast::agendaQuote.toString());
    EXPECT_EQ(tasks[5]->quoteText(), DemoData::Cast::invoiceQuote.toString());
    EXPECT_EQ(tasks[5]->reason(), QStringLiteral("The invoice has a due date."));
    EXPECT_EQ(tasks[7]->quoteFrom(), QStringLiteral("Maya"));
    EXPECT_EQ(tasks[7]->quoteText(), QStringLiteral("Can you do pickup Wednesday? Practice ends at 4:30."));
    // Compares two labels with each other instead of with a literal, so the pair must change
    // together if a sender is renamed.
    EXPECT_EQ(tasks[8]->sourceLabel(), tasks[4]->sourceLabel()) << "the same colleague";
    EXPECT_EQ(tasks[9]->reason(), QStringLiteral("A renewal notice arrived."));
    EXPECT_EQ(tasks[10]->sourceLabel(), tasks[1]->sourceLabel()) << "the same client contact";
    EXPECT_EQ(tasks[11]->sourceLabel(), tasks[5]->sourceLabel()) << "the same supplier";

    const auto questions = all<TaskQuestion>();
    ASSERT_EQ(questions.size(), 2u);
    // The questions are inserted in the opposite order to their tasks: the first belongs to task 1
    // and the second to task 0.
    EXPECT_EQ(questions[0]->taskID(), tasks[1]->id());
    EXPECT_TRUE(questions[0]->text().contains(QStringLiteral("Elena")));
    EXPECT_EQ(questions[1]->taskID(), tasks[0]->id());
    EXPECT_EQ(questions[1]->text(), QStringLiteral("Should the contract go by email or by text?"));
    for (const auto& question : questions) {
        // Fresh questions must be wholly open: no answer, no answer time, no mark that a message
        // answered them, and not closed.
        EXPECT_FALSE(question->answer() || question->answeredAt() || question->answerFromMessage() || question->closed());
        EXPECT_EQ(question->createdAt(), now);
    }

    const auto notes = all<PersonNote>();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->personKey(), QStringLiteral("phone:15550101"));
    EXPECT_EQ(notes[0]->name(), QStringLiteral("Elena Marsh"));
    EXPECT_EQ(notes[0]->note(), QStringLiteral("Client. Decisions go through her board."));
    EXPECT_FALSE(notes[0]->noteByUser());
    EXPECT_EQ(notes[0]->updatedAt(), now);

    const auto planSlots = all<PlanSlot>();
    ASSERT_EQ(planSlots.size(), 4u);
    // The fields are task index, label, start, end and travel flag. Slots follow the time of day
    // and not the task order, which is why task 3 at 13:30 comes before task 2 at 17:15.
    const std::tuple<std::size_t, QString, Date, Date, bool> plan[] = {
        {0, "Contract for Marco", at(0, 10, 0), at(0, 10, 45), false},
        {1, "Revised quote for Elena", at(0, 11, 0), at(0, 12, 0), false},
        {3, "Reply to Sam", at(0, 13, 30), at(0, 13, 45), false},
        {2, "Milk on the way home", at(0, 17, 15), at(0, 17, 45), true},
    };
    for (std::size_t i = 0; i < planSlots.size(); ++i) {
        const auto& [taskIndex, label, start, end, travel] = plan[i];
        SCOPED_TRACE(label.toStdString());
        // The day is stored as a text key for the local calendar day, separately from the start
        // and end instants.
        EXPECT_EQ(planSlots[i]->day(), QStringLiteral("2025-03-03"));
        EXPECT_EQ(planSlots[i]->taskID(), tasks[taskIndex]->id());
        EXPECT_EQ(planSlots[i]->label(), label);
        EXPECT_EQ(iso(planSlots[i]->start()), iso(start));
        EXPECT_EQ(iso(planSlots[i]->end()), iso(end));
        EXPECT_EQ(planSlots[i]->isTravel(), travel);
    }

    const auto activity = all<ActivityEntry>();
    ASSERT_EQ(activity.size(), 5u);
    // An entry that isn't about one task has no task id. The text "2 new suggestions" agrees with
    // the two suggested rows, 8 and 9. An empty detail in this table means that the loop checks
    // for some text without fixing its wording.
    const std::tuple<const char*, std::optional<QUuid>, QString> entries[] = {
        {"taskAdded", tasks[0]->id(), "Found in Messages"},
        {"suggestionAdded", std::nullopt, "2 new suggestions"},
        {"seenAgain", tasks[6]->id(), "Mentioned again"},
        {"looksDone", tasks[4]->id(), {}},
        {"planMade", std::nullopt, "Plan made for today"},
    };
    for (std::size_t i = 0; i < activity.size(); ++i) {
        const auto& [kind, taskID, detail] = entries[i];
        SCOPED_TRACE(kind);
        // Entries run backwards in steps of one hour, newest first: entry 0 is at 10:00 and entry
        // 4 at 06:00.
        EXPECT_EQ(activity[i]->at(), now.addingSeconds(-3600.0 * double(i)));
        EXPECT_EQ(activity[i]->kindRaw(), QLatin1String(kind));
        EXPECT_EQ(activity[i]->taskID(), taskID);
        if (!detail.isEmpty()) {
            EXPECT_EQ(activity[i]->detail(), detail);
        } else {
            EXPECT_FALSE(activity[i]->detail().isEmpty());
        }
    }

    const auto statuses = all<MacStatus>();
    ASSERT_EQ(statuses.size(), 1u);
    const MacStatus& status = *statuses[0];
    EXPECT_EQ(status.analyticsID(), QStringLiteral("demo"));
    EXPECT_EQ(status.updatedAt(), now);
    EXPECT_EQ(status.lastRunAt(), now);
    EXPECT_EQ(status.messagesHealthRaw(), QStringLiteral("ok"));
    EXPECT_EQ(status.mailHealthRaw(), QStringLiteral("ok"));
    EXPECT_TRUE(status.contactsGranted());
    EXPECT_TRUE(status.calendarGranted());
    EXPECT_FALSE(status.blockerRaw() || status.replanAt());
    EXPECT_EQ(status.failedRunsInARow(), 0);
}

// At 01:00 on 5 March, the offset of -10800 seconds crosses midnight and lands at 22:00 on 4
// March. The plan stays on the day of now, and even its earliest slot at 10:00 is still ahead.
TEST_F(DemoDataTest, JustAfterMidnightTheQuotesLieOnThePreviousDayAndThePlanLater)
{
    const Date now = local({2025, 3, 5}, {1, 0}, berlinZone);
    DemoData::seed(context(), now, QTimeZone(berlinZone));
    const auto tasks = all<TaskItem>();
    EXPECT_EQ(tasks[2]->quoteAt(), local({2025, 3, 4}, {22, 0}, berlinZone));
    for (const auto& slot : all<PlanSlot>()) {
        EXPECT_GT(slot->start(), now);
        EXPECT_EQ(slot->day(), QStringLiteral("2025-03-05"));
    }
}

namespace {

// One clock change to seed across. The task number is an index from zero, so 1 means the second
// task.
struct ChangeCase {
    const char* name;
    const char* zone;
    QDate today;
    QTime nowTime;
    // Which task's due date to check, and its wall time as the table gives it.
    std::size_t task;
    QDate dueDay;
    QTime dueTime;
    // The wall time the due date shows in the zone.
    QTime shown;
};

class DemoDataAcrossAChange : public DemoDataTest, public ::testing::WithParamInterface<ChangeCase> {};

} // namespace

// Takes the expected instant from ZoneOracle, not from local(), so that the seed isn't checked
// against the same conversion the test used for now.
TEST_P(DemoDataAcrossAChange, ResolvesWallTimesLikeTheCalendar)
{
    const ChangeCase& c = GetParam();
    const QTimeZone zone{QByteArray(c.zone)};
    DemoData::seed(context(), local(c.today, c.nowTime, c.zone), zone);
    const auto expected = TestSupport::ZoneOracle::wallTimes({{c.zone, c.dueDay, c.dueTime}});
    ASSERT_TRUE(expected);
    const auto dueAt = all<TaskItem>()[c.task]->dueAt();
    EXPECT_EQ(iso(dueAt), iso(expected->front()));
    // The comparison before this copes with a missing date by printing "none", but the next line
    // dereferences it.
    ASSERT_TRUE(dueAt);
    // Converting the instant back shows what a user would read: 09:00 was asked for in the skipped
    // hour, and 10:00 is shown.
    EXPECT_EQ(dueAt->toQDateTime().toTimeZone(zone).time(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DemoDataAcrossAChange,
    ::testing::Values(
        // Athens moved its clocks from 09:00 to 10:00 on 1 April 1979: task 2 is due D+2 09:00.
        ChangeCase{"SkippedTimeBecomesTheNextExistingTime", "Europe/Athens", {1979, 3, 30}, {12, 0}, 1,
                   {1979, 4, 1}, {9, 0}, {10, 0}},
        // Vostok went back from midnight to 17:00 on 31 January 1994: task 1 is due D0 17:00, which
        // happened twice; the first is the one before the clocks went back.
        ChangeCase{"RepeatedTimeTakesTheFirstOccurrence", "Antarctica/Vostok", {1994, 1, 31}, {10, 0}, 0,
                   {1994, 1, 31}, {17, 0}, {17, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemoData, WeekdayNamesAreEnglishInTheZonesCalendar)
{
    // The default locale is shared by the whole process, so it is kept here and put back at the
    // end. German is set to show that the names stay English regardless.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Monday 23:30 in New York is already Tuesday in UTC.
    const Date mondayNight = local({2025, 3, 3}, {23, 30}, "America/New_York");
    EXPECT_EQ(DemoData::weekdayName(2, mondayNight, QTimeZone("America/New_York")), QStringLiteral("Wednesday"));
    EXPECT_EQ(DemoData::weekdayName(3, mondayNight, QTimeZone("America/New_York")), QStringLiteral("Thursday"));
    // The same instant is 04:30 on Tuesday in UTC, so two days ahead is Thursday there but
    // Wednesday in New York.
    EXPECT_EQ(DemoData::weekdayName(2, mondayNight, QTimeZone("UTC")), QStringLiteral("Thursday"));
    EXPECT_EQ(DemoData::weekdayName(-1, mondayNight, QTimeZone("America/New_York")), QStringLiteral("Sunday"));
    QLocale::setDefault(previous);
}

TEST(DemoData, DayKeyOfTheCalendarDay)
{
    EXPECT_EQ(DemoData::dayKey(local({2025, 3, 7}, {0, 0}, berlinZone), QTimeZone(berlinZone)), QStringLiteral("2025-03-07"));
    EXPECT_EQ(DemoData::dayKey(local({2025, 3, 7}, {23, 59}, berlinZone), QTimeZone(berlinZone)), QStringLiteral("2025-03-07"));
    // Berlin is one hour ahead of UTC in early March. 23:59 becomes 22:59 on the same day, while
    // 00:30 on the 8th becomes 23:30 on the 7th.
    EXPECT_EQ(DemoData::dayKey(local({2025, 3, 7}, {23, 59}, berlinZone), QTimeZone("UTC")), QStringLiteral("2025-03-07"));
    EXPECT_EQ(DemoData::dayKey(local({2025, 3, 8}, {0, 30}, berlinZone), QTimeZone("UTC")), QStringLiteral("2025-03-07"));
    // A date that is not a number still gives a well-formed key, the first day of the Unix epoch.
    EXPECT_EQ(DemoData::dayKey(Date(std::nan("")), QTimeZone(berlinZone)), QStringLiteral("1970-01-01"));
}

TEST_F(DemoDataTest, SeedWithoutAZoneUsesTheUsersTimeZone)
{
    // Reads the clock once and uses that value for both the seed and the expected key, so a
    // midnight passing during the test can't split them.
    const Date now = Date::wallNow();
    DemoData::seed(context(), now);
    const auto planSlots = all<PlanSlot>();
    ASSERT_EQ(planSlots.size(), 4u);
    EXPECT_EQ(planSlots[0]->day(), DemoData::dayKey(now, QTimeZone::systemTimeZone()));
    const QDateTime start = planSlots[0]->start().toQDateTime().toTimeZone(QTimeZone::systemTimeZone());
    // The plan starts at 10:00 local time whatever the hour of now, so this holds even when the
    // test runs in the evening.
    EXPECT_EQ(start.time(), QTime(10, 0));
}
