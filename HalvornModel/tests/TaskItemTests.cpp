/*
 * Exercises the task record from creation to its date checks. Status, bucket and source are stored
 * as strings, which the typed getters interpret on reading and the typed setters write back. make
 * cleans the title and stamps both dates, while later setters store exactly what they receive. The
 * present moment is passed in as a Date instead of being read from the clock, so the boundary
 * cases in the parameterised suites give the same result on each run.
 */
#include "HalvornModel/TaskItem.h"

#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Date;

namespace {

// The quarter second fits a double exactly, and so do its sums with the whole-second offsets used
// below, so rounding can't blur a boundary.
const Date itemNow(1'800'000'000.25);

TEST(TaskItem, BlankTaskHoldsTheDefaults)
{
    const auto task = std::make_shared<TaskItem>();
    EXPECT_FALSE(task->id().isNull());
    EXPECT_EQ(task->title(), QString());
    EXPECT_EQ(task->notes(), QString());
    EXPECT_EQ(task->sourceRaw(), QStringLiteral("manual"));
    EXPECT_EQ(task->sourceLabel(), QString());
    // An optional converts to bool by presence, so a quote text that was present but empty would
    // fail here.
    EXPECT_FALSE(task->quoteFrom() || task->quoteText() || task->quoteAt());
    EXPECT_EQ(task->statusRaw(), QStringLiteral("active"));
    EXPECT_EQ(task->bucketRaw(), QStringLiteral("today"));
    EXPECT_FALSE(task->dueAt() || task->durationMin() || task->notBefore() || task->doneAt());
    EXPECT_EQ(task->reason(), QString());
    EXPECT_FALSE(task->looksDone());
    EXPECT_EQ(task->createdAt(), Date(0));
    EXPECT_EQ(task->updatedAt(), Date(0));
    EXPECT_EQ(task->context(), nullptr);
}

TEST(TaskItem, MakeClipsTheTitleAndStampsCreation)
{
    // Trimming comes before clipping: the spaces and newline go first, then 130 letters are cut to
    // 120. Clipping first would spend three characters on spaces and leave 117 letters.
    const auto task = TaskItem::make(QStringLiteral("   ") + QString(130, u'a') + QStringLiteral("\n"), TaskStatus::done,
                                     Bucket::week, TaskSource::mail, Date(5), itemNow);
    EXPECT_EQ(task->title(), QString(120, u'a'));
    EXPECT_EQ(task->statusRaw(), QStringLiteral("done"));
    EXPECT_EQ(task->bucketRaw(), QStringLiteral("week"));
    EXPECT_EQ(task->sourceRaw(), QStringLiteral("mail"));
    EXPECT_EQ(task->dueAt(), Date(5));
    EXPECT_EQ(task->createdAt(), itemNow);
    EXPECT_EQ(task->updatedAt(), itemNow);
    // Creating a done task records no completion time, and nothing else is filled in.
    EXPECT_FALSE(task->doneAt().has_value());
    EXPECT_EQ(task->notes(), QString());
    EXPECT_EQ(task->reason(), QString());
    EXPECT_FALSE(task->quoteText().has_value());
    EXPECT_FALSE(task->durationMin().has_value());
    EXPECT_EQ(task->context(), nullptr);

    // A title of nothing but whitespace still yields a task, with an empty title. QString treats
    // null and empty as equal, so this doesn't tell them apart.
    EXPECT_EQ(TaskItem::make(QStringLiteral(" \n\t"), TaskStatus::active, Bucket::today, TaskSource::manual,
                             std::nullopt, itemNow)
                  ->title(),
              QString());
}

// Trimming and clipping belong to make, so a title set later keeps its two leading spaces and all
// 300 letters. Changing a task doesn't move updatedAt either, which still holds the creation time
// after five setters.
TEST(TaskItem, SettersStoreWhatTheyAreGivenAndStampNothing)
{
    const auto task = TaskItem::make(QStringLiteral("t"), TaskStatus::active, Bucket::today, TaskSource::manual,
                                     std::nullopt, itemNow);
    task->setTitle(QStringLiteral("  ") + QString(300, u'b'));
    task->setReason(QString(200, u'c'));
    task->setStatus(TaskStatus::done);
    task->setDoneAt(Date(9));
    task->setNotBefore(Date(10));
    EXPECT_EQ(task->title(), QStringLiteral("  ") + QString(300, u'b'));
    EXPECT_EQ(task->reason(), QString(200, u'c'));
    EXPECT_EQ(task->updatedAt(), itemNow);
}

TEST(TaskItem, DistinctTasksWithEqualValuesAreNotEqual)
{
    const auto a = TaskItem::make(QStringLiteral("same"), TaskStatus::active, Bucket::today, TaskSource::manual,
                                  std::nullopt, itemNow);
    const auto b = std::make_shared<TaskItem>();
    // The loop runs to the entity's own field count, so a field added there is copied without a
    // change here.
    for (int field = 0; field < TaskItem::entity().fieldCount(); ++field)
        b->setValue(field, a->value(field));
    EXPECT_EQ(a->values(), b->values());
    // Both sides are shared pointers, so this compares addresses, not contents.
    EXPECT_NE(a, b);
}

// One raw string and the three readings expected of it. The same text goes into all three fields,
// so a row that names a case in one of them falls back in the other two.
struct RawCase {
    const char* name;
    QString raw;
    TaskStatus status;
    Bucket bucket;
    TaskSource source;
};

class TaskItemRaw : public ::testing::TestWithParam<RawCase> {};

TEST_P(TaskItemRaw, ReadsTheTypedViewWithoutRewritingTheRawField)
{
    const RawCase& c = GetParam();
    const auto task = std::make_shared<TaskItem>();
    task->setStatusRaw(c.raw);
    task->setBucketRaw(c.raw);
    task->setSourceRaw(c.raw);
    EXPECT_EQ(task->status(), c.status);
    EXPECT_EQ(task->bucket(), c.bucket);
    EXPECT_EQ(task->source(), c.source);
    EXPECT_EQ(task->statusRaw(), c.raw);
    EXPECT_EQ(task->bucketRaw(), c.raw);
    EXPECT_EQ(task->sourceRaw(), c.raw);
}

// Text that names no case reads as active, later and manual. Matching is case-sensitive, so "Done"
// falls back to active. The bucket fallback is later, although a blank task starts in today.
// GoogleTest needs the row names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Strings, TaskItemRaw,
    ::testing::Values(RawCase{"Done", "done", TaskStatus::done, Bucket::later, TaskSource::manual},
                      RawCase{"CapitalisedDone", "Done", TaskStatus::active, Bucket::later, TaskSource::manual},
                      RawCase{"Empty", "", TaskStatus::active, Bucket::later, TaskSource::manual},
                      RawCase{"Week", "week", TaskStatus::active, Bucket::week, TaskSource::manual},
                      RawCase{"Mail", "mail", TaskStatus::active, Bucket::later, TaskSource::mail},
                      RawCase{"Suggested", "suggested", TaskStatus::suggested, Bucket::later, TaskSource::manual}),
    [](const ::testing::TestParamInfo<RawCase>& info) { return std::string(info.param.name); });

TEST(TaskItem, TypedSettersStoreTheCaseNameAndAnnounceTheRawField)
{
    const auto task = std::make_shared<TaskItem>();
    std::vector<int> fields;
    // The list is declared before the observation, so it is destroyed after it and the captured
    // reference stays valid.
    const auto observation = task->observe([&fields](Platform::Store::Record&, int field) { fields.push_back(field); });
    task->setStatus(TaskStatus::dismissed);
    task->setBucket(Bucket::week);
    task->setSource(TaskSource::messages);
    EXPECT_EQ(task->statusRaw(), QStringLiteral("dismissed"));
    EXPECT_EQ(task->bucketRaw(), QStringLiteral("week"));
    EXPECT_EQ(task->sourceRaw(), QStringLiteral("messages"));
    // Typed setters report the index of the raw field they write, once per call and in call order.
    EXPECT_EQ(fields, (std::vector<int>{TaskItem::FieldIndex::statusRaw, TaskItem::FieldIndex::bucketRaw,
                                        TaskItem::FieldIndex::sourceRaw}));
}

// One row for either date suite. The offset is in seconds from itemNow, negative for the past, and
// nullopt leaves the date unset. The deferral suite doesn't read status.
struct DateCase {
    const char* name;
    TaskStatus status;
    std::optional<double> offset;
    bool expected;
};

class TaskItemDeferred : public ::testing::TestWithParam<DateCase> {};

// The comparison is strict: at offset 0 the task is no longer deferred, at 1 second it still is.
TEST_P(TaskItemDeferred, DeferredOnlyWhenNotBeforeLiesAfterNow)
{
    const auto task = std::make_shared<TaskItem>();
    if (GetParam().offset)
        task->setNotBefore(itemNow.addingSeconds(*GetParam().offset));
    EXPECT_EQ(task->isDeferred(itemNow), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Offsets, TaskItemDeferred,
                         ::testing::Values(DateCase{"Equal", TaskStatus::active, 0.0, false},
                                           DateCase{"OneSecondLater", TaskStatus::active, 1.0, true},
                                           DateCase{"Earlier", TaskStatus::active, -60.0, false},
                                           DateCase{"None", TaskStatus::active, std::nullopt, false}),
                         [](const ::testing::TestParamInfo<DateCase>& info) { return std::string(info.param.name); });

class TaskItemDueSoon : public ::testing::TestWithParam<DateCase> {};

// The limit is 3 x 3600 = 10800 seconds and is exclusive, so 10799 counts and 10800 doesn't. Being
// late doesn't rule a task out: -86400, a full day overdue, still counts as due soon.
TEST_P(TaskItemDueSoon, DueSoonWhenActiveAndDueWithinThreeHours)
{
    const auto task = TaskItem::make(QStringLiteral("t"), GetParam().status, Bucket::today, TaskSource::manual,
                                     std::nullopt, itemNow);
    if (GetParam().offset)
        task->setDueAt(itemNow.addingSeconds(*GetParam().offset));
    EXPECT_EQ(task->isDueSoon(itemNow), GetParam().expected);
}

// The suggested and done rows lie one hour ahead, inside the window, so their status alone makes
// them false.
INSTANTIATE_TEST_SUITE_P(Offsets, TaskItemDueSoon,
                         ::testing::Values(DateCase{"ExactlyThreeHours", TaskStatus::active, 10800.0, false},
                                           DateCase{"JustUnder", TaskStatus::active, 10799.0, true},
                                           DateCase{"Overdue", TaskStatus::active, -86400.0, true},
                                           DateCase{"Suggested", TaskStatus::suggested, 3600.0, false},
                                           DateCase{"Done", TaskStatus::done, 3600.0, false},
                                           DateCase{"NoDueDate", TaskStatus::active, std::nullopt, false}),
                         [](const ::testing::TestParamInfo<DateCase>& info) { return std::string(info.param.name); });

} // namespace
