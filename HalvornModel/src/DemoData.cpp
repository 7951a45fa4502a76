/*
 * Fills a store with one invented working day: tasks in every status, questions, a person note, a
 * plan, an activity log and a Mac status. Times are derived from a single `now` and zone, so the
 * sample looks current whenever it is seeded. Tasks come first because the questions, plan slots
 * and log entries refer to them by id. SampleClock turns day offsets into instants, while
 * weekdayName writes the same offsets as day names in the texts, so words and dates agree.
 */
#include "HalvornModel/DemoData.h"

#include "HalvornModel/ActivityEntry.h"
#include "HalvornModel/CalendarDay.h"
#include "HalvornModel/MacStatus.h"
#include "HalvornModel/PersonNote.h"
#include "HalvornModel/PlanSlot.h"
#include "HalvornModel/TaskItem.h"
#include "HalvornModel/TaskQuestion.h"

#include <PlatformStore/Context.h>

#include <vector>

namespace Halvorn::DemoData {

using namespace Cast;
using Platform::Date;

namespace {

// In seconds, and a double so that fractions work: -0.5 * hour is 1800 seconds back.
constexpr double hour = 3600;

// Makes an owned string from a view, since the records' setters and factories are given QString
// values here.
QString text(QStringView view)
{
    return view.toString();
}

// Wall times of the sample, all relative to the day of `now`.
class SampleClock {
public:
    // If the start of the day can't be found, as with an invalid zone, `now` stands in for it and
    // at() then returns `now` for every request instead of failing.
    SampleClock(Date now, const QTimeZone& zone)
        : m_zone(zone), m_startOfToday(CalendarDay::startOfDay(now, zone).value_or(now))
    {
    }

    // Day n (0 today, negative before) at hh:mm:00, by the calendar's daylight-saving rules.
    Date at(int days, int hourOfDay, int minute) const
    {
        // Steps by calendar days rather than by 24 hours, so a clock change in between can't shift
        // the result to a neighbouring date.
        const Date day = CalendarDay::addingDays(m_startOfToday, days, m_zone).value_or(m_startOfToday);
        const auto date = CalendarDay::dayOf(day, m_zone);
        // Without a date there is no wall time to build, so the nearest known instant is returned.
        if (!date)
            return day;
        // The time of day is set afresh on the date, not added to `day`: the start of a day may be
        // 01:00 where a change skips midnight, and adding 9 hours to that would give 10:00. For
        // at(-1, 16, 10) the result is 16:10 yesterday.
        return CalendarDay::wallTime(*date, hourOfDay, minute, m_zone).value_or(day);
    }

private:
    QTimeZone m_zone;
    // The anchor for every offset; fixed at construction, so all times of one seeding count from
    // the same day.
    Date m_startOfToday;
};

// Filled by position in seed(), so the order of the fields matters: quoteFrom and quoteText have
// the same type, and swapping them would still compile. The three quote fields stay empty together
// for tasks that came without a quote.
struct TaskTexts {
    QString sourceLabel;
    std::optional<QString> quoteFrom;
    std::optional<QString> quoteText;
    std::optional<Date> quoteAt;
    QString reason;
};

} // namespace

// Uses the system time zone; the overload below takes the zone explicitly, which makes the result
// independent of the machine's setting.
void seed(Platform::Store::Context& context, Date now)
{
    seed(context, now, CalendarDay::userTimeZone());
}

void seed(Platform::Store::Context& context, Date now, const QTimeZone& zone)
{
    const SampleClock clock(now, zone);
    // Names of the days two and three days ahead. With `now` on a Wednesday they are Friday and
    // Saturday, and clock.at(2, ...) falls on that same Friday. Changing an offset in one place
    // means changing it in the other.
    const QString w2 = weekdayName(2, now, zone);
    const QString w3 = weekdayName(3, now, zone);

    // Builds a task without inserting it, so that the caller can keep the pointer and use its id
    // later on.
    const auto makeTask = [&](const QString& title, TaskStatus status, Bucket bucket, TaskSource source,
                             std::optional<Date> dueAt, const TaskTexts& texts) {
        auto task = TaskItem::make(title, status, bucket, source, dueAt, now);
        task->setReason(texts.reason);
        task->setSourceLabel(texts.sourceLabel);
        task->setQuoteFrom(texts.quoteFrom);
        task->setQuoteText(texts.quoteText);
        task->setQuoteAt(texts.quoteAt);
        return task;
    };
    // Generic because the records are shared pointers to different entity types.
    const auto insert = [&context](const auto& record) { context.insert(record); };

    const QString you = QStringLiteral("You");
    const QString family = QStringLiteral("Family");

    // Promised yesterday at 16:10 and due today at 17:00, which matches the wording of the reason.
    // Seeded after 17:00, the task is already past its due time.
    const auto contract = makeTask(
        QStringLiteral("Send the signed contract to %1").arg(clientFirstName), TaskStatus::active, Bucket::now,
        TaskSource::messages, clock.at(0, 17, 0),
        {text(client), you, text(contractQuote), clock.at(-1, 16, 10),
         QStringLiteral("You told %1 he would have it by the end of today.").arg(clientFirstName)});
    insert(contract);

    // Due at 09:00 on the day named by w2, one day before the board meeting on w3.
    const auto quote = makeTask(
        QStringLiteral("Send the revised quote to %1").arg(clientContactFirstName), TaskStatus::active, Bucket::now,
        TaskSource::messages, clock.at(2, 9, 0),
        {text(clientContact), text(clientContact),
         QStringLiteral("Can you send the revised quote before ") + w2 + QStringLiteral("? The board meets ") + w3
             + QStringLiteral("."),
         clock.at(-1, 11, 20), QStringLiteral("%1 needs it before her board meets.").arg(clientContactFirstName)});
    insert(quote);

    // This quote is dated back from `now` instead of by wall time: a fixed hour today could still
    // lie in the future when the sample is seeded early in the morning.
    const auto milk = makeTask(
        QStringLiteral("Pick up milk on the way home"), TaskStatus::active, Bucket::today, TaskSource::messages,
        std::nullopt,
        {family, you, QStringLiteral("I'll stop at the grocery store on my way home and pick some up."),
         now.addingSeconds(-3 * hour),
         QStringLiteral("You said so after %1 wrote that the milk ran out.").arg(familyMemberFirstName)});
    insert(milk);

    const auto review = makeTask(
        QStringLiteral("Answer %1 about moving ").arg(reviewColleagueFirstName) + w2 + QStringLiteral("'s review"),
        TaskStatus::active, Bucket::today, TaskSource::messages, std::nullopt,
        {text(reviewColleague), text(reviewColleague),
         QStringLiteral("Any chance we can move ") + w2 + QStringLiteral("'s review to ") + w3
             + QStringLiteral("? Something came up."),
         now.addingSeconds(-0.5 * hour), QStringLiteral("%1 is waiting for your answer.").arg(reviewColleagueFirstName)});
    insert(review);

    // The only task flagged as looking done. It stays active, so DayNumbers still counts it as
    // left today; the looksDone log entry below refers to it.
    const auto agenda = makeTask(
        QStringLiteral("Send the workshop agenda to %1").arg(workshopColleagueFirstName), TaskStatus::active,
        Bucket::today, TaskSource::mail, std::nullopt,
        {text(workshopColleague), text(workshopColleague), text(agendaQuote), clock.at(-1, 14, 30),
         QStringLiteral("%1 asked for it, and your reply may already cover it.").arg(workshopColleagueFirstName)});
    insert(agenda);
    agenda->setLooksDone(true);

    const auto invoice = makeTask(
        QStringLiteral("Pay %1 invoice 2041").arg(supplier), TaskStatus::active, Bucket::week, TaskSource::mail,
        clock.at(6, 9, 0),
        {text(supplier), text(supplier), text(invoiceQuote), clock.at(-1, 9, 0),
         QStringLiteral("The invoice has a due date.")});
    insert(invoice);

    const auto photos = makeTask(
        QStringLiteral("Send the site photos to %1").arg(photosContactFirstName), TaskStatus::active, Bucket::week,
        TaskSource::mail, std::nullopt,
        {text(photosContact), text(photosContact),
         QStringLiteral("Following up again: still hoping for those site photos you mentioned."),
         clock.at(-1, 17, 5), QStringLiteral("%1 has asked twice.").arg(photosContactFirstName)});
    insert(photos);

    // The 4:30 in the title and in the quote is the due time, 16:30 on the day named by w2, so the
    // three must change together.
    insert(makeTask(QStringLiteral("School pickup, ") + w2 + QStringLiteral(" at 4:30"), TaskStatus::active,
                   Bucket::week, TaskSource::messages, clock.at(2, 16, 30),
                   {family, text(familyMemberFirstName),
                    QStringLiteral("Can you do pickup ") + w2 + QStringLiteral("? Practice ends at 4:30."),
                    now.addingSeconds(-2 * hour),
                    QStringLiteral("%1 asked in the family thread.").arg(familyMemberFirstName)}));

    // This and the next task are the two behind the "2 new suggestions" log entry. DayNumbers
    // skips suggested tasks, so they don't change the day's progress.
    insert(makeTask(QStringLiteral("Book the venue for the spring workshop"), TaskStatus::suggested, Bucket::later,
                   TaskSource::mail, std::nullopt,
                   {text(workshopColleague), text(workshopColleague), QStringLiteral("We should lock in a venue soon."),
                    clock.at(-2, 15, 0),
                    QStringLiteral("%1 mentioned it twice this week.").arg(workshopColleagueFirstName)}));

    insert(makeTask(QStringLiteral("Renew the business insurance"), TaskStatus::suggested, Bucket::week,
                   TaskSource::mail, std::nullopt,
                   {text(insurer), text(insurer), QStringLiteral("Your policy renews next month."), clock.at(-3, 10, 0),
                    QStringLiteral("A renewal notice arrived.")}));

    const auto kickoff = makeTask(
        QStringLiteral("Reply to %1 about the kickoff date").arg(clientContactFirstName), TaskStatus::done,
        Bucket::today, TaskSource::messages, std::nullopt, {text(clientContact), std::nullopt, std::nullopt, std::nullopt, {}});
    // DayNumbers ignores a done task that has no doneAt. Set to `now`, it counts as done today,
    // beside the five active tasks in the now and today buckets.
    kickoff->setDoneAt(now);
    insert(kickoff);

    // Dismissed tasks count neither as left nor as done.
    insert(makeTask(QStringLiteral("Join the supplier webinar"), TaskStatus::dismissed, Bucket::later, TaskSource::mail,
                   std::nullopt, {text(supplier), std::nullopt, std::nullopt, std::nullopt, {}}));

    insert(TaskQuestion::make(quote->id(),
                              QStringLiteral("Which version of the quote did %1 ask for?").arg(clientContactFirstName),
                              now));
    insert(TaskQuestion::make(contract->id(), QStringLiteral("Should the contract go by email or by text?"), now));

    insert(PersonNote::make(text(clientContactPersonKey), text(clientContact), QStringLiteral("Client. Decisions go through her board."), false,
                            now));

    // One key for all four slots, taken from the same `now` and zone as the clock, so that the
    // slots' day matches their start and end times.
    const QString today = dayKey(now, zone);
    insert(PlanSlot::make(today, contract->id(), QStringLiteral("Contract for %1").arg(clientFirstName),
                          clock.at(0, 10, 0), clock.at(0, 10, 45), false));
    insert(PlanSlot::make(today, quote->id(), QStringLiteral("Revised quote for %1").arg(clientContactFirstName),
                          clock.at(0, 11, 0), clock.at(0, 12, 0), false));
    insert(PlanSlot::make(today, review->id(), QStringLiteral("Reply to %1").arg(reviewColleagueFirstName),
                          clock.at(0, 13, 30), clock.at(0, 13, 45), false));
    // The last argument marks this slot as travel, the only one of the four.
    insert(PlanSlot::make(today, milk->id(), QStringLiteral("Milk on the way home"), clock.at(0, 17, 15),
                          clock.at(0, 17, 45), true));

    struct Activity {
        ActivityKind kind;
        // Empty for entries that concern no single task, such as a finished plan.
        std::optional<QUuid> taskID;
        QString detail;
    };
    // Newest first: the position in the list decides the time given below.
    const std::vector<Activity> activity{
        {ActivityKind::taskAdded, contract->id(), QStringLiteral("Found in Messages")},
        {ActivityKind::suggestionAdded, std::nullopt, QStringLiteral("2 new suggestions")},
        {ActivityKind::seenAgain, photos->id(), QStringLiteral("Mentioned again")},
        {ActivityKind::looksDone, agenda->id(), QStringLiteral("Your reply may already cover this")},
        {ActivityKind::planMade, std::nullopt, QStringLiteral("Plan made for today")},
    };
    for (std::size_t i = 0; i < activity.size(); ++i) {
        const Activity& entry = activity[i];
        // Each entry lies one hour before the previous one: the first is at `now`, the fifth at 4
        // * 3600 = 14400 seconds earlier.
        insert(ActivityEntry::make(now.addingSeconds(-hour * static_cast<double>(i)), entry.kind, entry.taskID,
                                   entry.detail));
    }

    // Both readers report ok and both permissions are granted, so the sample shows a Mac that is
    // fully set up and has just run.
    auto status = MacStatus::make(QStringLiteral("demo"), now);
    status->setLastRunAt(now);
    status->setMessagesHealthRaw(Platform::rawValue(ReaderHealth::ok));
    status->setMailHealthRaw(Platform::rawValue(ReaderHealth::ok));
    status->setContactsGranted(true);
    status->setCalendarGranted(true);
    insert(status);
}

// If the shifted day can't be computed, the name of the unshifted day is used; if that has no date
// either, the name is empty.
QString weekdayName(int days, Date date, const QTimeZone& zone)
{
    const Date moved = CalendarDay::addingDays(date, days, zone).value_or(date);
    const auto day = CalendarDay::dayOf(moved, zone);
    return day ? CalendarDay::englishWeekdayName(*day) : QString();
}

// CalendarDay::dayKey gives an empty text for a missing day; the fallback date makes the result
// "1970-01-01" instead, so a key is never empty.
QString dayKey(Date date, const QTimeZone& zone)
{
    const auto day = CalendarDay::dayOf(date, zone);
    return CalendarDay::dayKey(day.value_or(QDate(1970, 1, 1)));
}

} // namespace Halvorn::DemoData
