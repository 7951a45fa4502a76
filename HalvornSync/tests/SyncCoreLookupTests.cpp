/*
 * Exercises SyncCore's lookups, value comparison and bookkeeping helpers without a cloud
 * connection. Tests that need models share a fixture with a store container and its main context,
 * while the others pass plain values and records to static functions. Failures are armed on the
 * container by entity name and used up by the next matching fetch or save, so the order of calls
 * in those tests matters.
 */
#include "HalvornSync/SyncCore.h"

#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <PlatformLog/CapturedLog.h>
#include <PlatformStore/StoreError.h>

#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Cloud::Record;
using Platform::Cloud::RecordValue;

namespace {

// Varies only the title. The task is returned outside any context, so a test must insert it, and
// save, before the store can find it.
std::shared_ptr<TaskItem> task(const QString& title)
{
    return TaskItem::make(title, TaskStatus::active, Bucket::today, TaskSource::manual, std::nullopt, Platform::Date(100.0));
}

class SyncCoreLookup : public ::testing::Test {
protected:
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    // Refers into the container, so it must stay declared below it: members are initialised in
    // declaration order.
    Platform::Store::Context& context = container->mainContext();
};

TEST_F(SyncCoreLookup, FindsModelsByExactTypeAndId)
{
    const auto stored = task(QStringLiteral("a"));
    context.insert(stored);
    context.save();
    // Comparing shared pointers checks identity: the lookup must return the very object that was
    // inserted, not an equal copy.
    EXPECT_EQ(SyncCore::findModel(QStringLiteral("TaskItem"), stored->id(), context), stored);
    EXPECT_EQ(SyncCore::findModel(QStringLiteral("TaskItem"), QUuid::createUuid(), context), nullptr);
    // The id exists, but under another type, so type and id have to match together.
    EXPECT_EQ(SyncCore::findModel(QStringLiteral("TaskQuestion"), stored->id(), context), nullptr);
    // An unknown type never reaches the store: the injected failure stays armed for the real fetch.
    container->failNextFetch(QStringLiteral("TaskItem"));
    // Differs from the real type name only in the case of its first letter, so the match is
    // case-sensitive.
    EXPECT_EQ(SyncCore::findModel(QStringLiteral("taskItem"), stored->id(), context), nullptr);
    // A failing store throws instead of returning null, which lets a caller tell "no such model"
    // from "could not look".
    EXPECT_THROW(SyncCore::findModel(QStringLiteral("TaskItem"), stored->id(), context), Platform::Store::StoreError);
}

TEST_F(SyncCoreLookup, ChangedRecordIDNamesLiveModelsOnly)
{
    auto question = TaskQuestion::make(std::nullopt, QStringLiteral("why?"), Platform::Date(1.0));
    const auto gone = task(QStringLiteral("gone"));
    context.insert(question);
    context.insert(gone);
    context.save();
    const auto questionID = SyncCore::changedRecordID(*question->persistentIdentifier(), context);
    ASSERT_TRUE(questionID);
    // A record name is the type name, a dot and the model's id as text, so the type can be read
    // back from the name alone.
    EXPECT_EQ(questionID->recordName, QStringLiteral("TaskQuestion.") + SyncRecords::uuidString(question->id()));
    EXPECT_EQ(questionID->zoneID, SyncRecords::zoneID());
    // Copied before the removal, because afterwards the identifier is what remains to ask about.
    // The lookup must then give nothing instead of naming a record for a model that no longer
    // exists.
    const auto goneIdentifier = *gone->persistentIdentifier();
    context.remove(gone);
    context.save();
    EXPECT_EQ(SyncCore::changedRecordID(goneIdentifier, context), std::nullopt);
}

TEST(SyncCoreHelpers, MapsUpdatedAttributesToSyncedFields)
{
    EXPECT_EQ(SyncCore::attributeFieldName(QStringLiteral("updatedAt"), QStringLiteral("TaskItem")), QStringLiteral("updatedAt"));
    // An attribute that is not synced and a type that is not known both give no name, so neither
    // is passed through as if it were a field.
    EXPECT_EQ(SyncCore::attributeFieldName(QStringLiteral("nothing"), QStringLiteral("TaskItem")), std::nullopt);
    EXPECT_EQ(SyncCore::attributeFieldName(QStringLiteral("title"), QStringLiteral("Unknown")), std::nullopt);
}

TEST(SyncCoreHelpers, SortsUnsentByCodePoints)
{
    // The whole record name is compared, which groups entries by type and then orders them by id.
    // TaskItem comes before TaskQuestion because I (73) is below Q (81) at the first letter that
    // differs.
    std::vector<SyncCore::UnsentEntry> entries{{QStringLiteral("TaskQuestion.1"), {}},
                                               {QStringLiteral("TaskItem.2"), {}},
                                               {QStringLiteral("StoreMeta.1"), {}},
                                               {QStringLiteral("ActivityEntry.9"), {}},
                                               {QStringLiteral("TaskItem.1"), {}}};
    SyncCore::sortUnsent(entries);
    QStringList names;
    for (const auto& entry : entries)
        names.append(entry.first);
    EXPECT_EQ(names, QStringList({"ActivityEntry.9", "StoreMeta.1", "TaskItem.1", "TaskItem.2", "TaskQuestion.1"}));
}

// One row of the comparison table, where nullopt stands for a field without a value. The label
// becomes part of the test's name, so it must be unique and made of letters and digits.
struct SameCase {
    const char* label;
    std::optional<RecordValue> a;
    std::optional<RecordValue> b;
    bool same;
};

class SameValue : public ::testing::TestWithParam<SameCase> {};

TEST_P(SameValue, ComparesAsTheFormatSays)
{
    const auto& c = GetParam();
    EXPECT_EQ(SyncCore::sameValue(c.a, c.b), c.same);
    // The swapped call proves symmetry; a tolerance applied in one direction only would pass the
    // line above and fail here.
    EXPECT_EQ(SyncCore::sameValue(c.b, c.a), c.same);
}

// Near 1.7e9 a double moves in steps of about 0.24 microseconds, so the 10 microseconds by which
// 0.00101 s exceeds a millisecond are not lost to rounding.
const Platform::Date base(1'700'000'000.0);

// Dates up to about a millisecond apart count as equal: 0.5 ms passes, 1.01 ms does not. A missing
// value equals only another missing one, so an empty string and a zero are still values. Types are
// not converted into each other. The two large integers, 2^62 and 2^62 + 1, would become the same
// number as doubles, so integers have to be compared as integers.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameValue,
    ::testing::Values(SameCase{"DatesHalfAMillisecondApart", RecordValue(base), RecordValue(base.addingSeconds(0.0005)), true},
                      SameCase{"DatesTwoMillisecondsApart", RecordValue(base), RecordValue(base.addingSeconds(0.002)), false},
                      SameCase{"DatesJustOverAMillisecondApart", RecordValue(base), RecordValue(base.addingSeconds(0.00101)), false},
                      SameCase{"DateAndNothing", RecordValue(base), std::nullopt, false},
                      SameCase{"NothingAndNothing", std::nullopt, std::nullopt, true},
                      SameCase{"EmptyStringAndNothing", RecordValue(QString()), std::nullopt, false},
                      SameCase{"ZeroAndNothing", RecordValue(qint64(0)), std::nullopt, false},
                      SameCase{"OneAndTextOne", RecordValue(qint64(1)), RecordValue(QStringLiteral("1")), false},
                      SameCase{"EqualTexts", RecordValue(QStringLiteral("x")), RecordValue(QStringLiteral("x")), true},
                      SameCase{"TextsDifferInCase", RecordValue(QStringLiteral("x")), RecordValue(QStringLiteral("X")), false},
                      SameCase{"DateAndInteger", RecordValue(Platform::Date(1.0)), RecordValue(qint64(1)), false},
                      SameCase{"LargeIntegersExactly", RecordValue(qint64(1) << 62), RecordValue((qint64(1) << 62) + 1), false}),
    [](const auto& info) { return info.param.label; });

TEST(SyncCoreHelpers, DifferingFieldsChecksOnlyTheNamesGiven)
{
    const SyncCore::ValueMap local{{QStringLiteral("title"), RecordValue(QStringLiteral("t"))},
                                   {QStringLiteral("notes"), RecordValue(QStringLiteral("mine"))},
                                   {QStringLiteral("reason"), RecordValue(QStringLiteral("r"))},
                                   {QStringLiteral("other"), RecordValue(QStringLiteral("a"))}};
    const SyncCore::ValueMap server{{QStringLiteral("title"), RecordValue(QStringLiteral("t"))},
                                    {QStringLiteral("notes"), RecordValue(QStringLiteral("theirs"))},
                                    {QStringLiteral("other"), RecordValue(QStringLiteral("b"))}};
    // The field "other" differs as well, but it was not asked for and so is not reported.
    EXPECT_EQ(SyncCore::differingFields({QStringLiteral("title"), QStringLiteral("notes")}, local, server),
              std::set<QString>{QStringLiteral("notes")});
    // A value present on one side only is a difference, while "absent" is missing from both maps
    // and therefore equal.
    EXPECT_EQ(SyncCore::differingFields({QStringLiteral("reason"), QStringLiteral("absent")}, local, server),
              std::set<QString>{QStringLiteral("reason")});
}

TEST(SyncCoreHelpers, RecordValuesReadEachFieldFromItsOwnStore)
{
    Record record(QStringLiteral("TaskItem"), SyncRecords::recordID(QStringLiteral("TaskItem"), QUuid::createUuid()));
    // The title is put among the plain values although it belongs to the encrypted ones, so it
    // must not show up in the result.
    record.values().setValue(QStringLiteral("title"), RecordValue(QStringLiteral("plain title")));
    record.encryptedValues().setValue(QStringLiteral("notes"), RecordValue(QStringLiteral("n")));
    record.values().setValue(QStringLiteral("looksDone"), RecordValue(qint64(1)));
    // Not a field of TaskItem, so it is dropped instead of being carried along.
    record.values().setValue(QStringLiteral("unknownKey"), RecordValue(qint64(1)));
    const SyncCore::ValueMap expected{{QStringLiteral("notes"), RecordValue(QStringLiteral("n"))},
                                      {QStringLiteral("looksDone"), RecordValue(qint64(1))}};
    EXPECT_EQ(SyncCore::recordValues(record), expected);
    EXPECT_TRUE(SyncCore::recordValues(Record(QStringLiteral("Other"), record.recordID())).empty());
}

TEST_F(SyncCoreLookup, SaveIfChangedLogsAFailedSaveOnce)
{
    Platform::CapturedLog log;
    // With nothing to save the call counts as a success and writes no log line.
    EXPECT_TRUE(SyncCore::saveIfChanged(context));
    EXPECT_TRUE(log.messages().isEmpty());
    context.insert(task(QStringLiteral("x")));
    container->failNextSave(QStringLiteral("TaskItem"));
    EXPECT_FALSE(SyncCore::saveIfChanged(context));
    EXPECT_EQ(log.messages(),
              QStringList{QStringLiteral("syncFailed code=%1").arg(static_cast<int>(Platform::Store::StoreError::Code::injectedFailure))});
    // The injected failure was used up by the call before, so this one succeeds and leaves nothing
    // pending.
    EXPECT_TRUE(SyncCore::saveIfChanged(context));
    EXPECT_FALSE(context.hasChanges());
}

TEST(SyncCoreHelpers, MergeReplacesFetchedAndKeepsTheRest)
{
    // A is in both maps, B only in the target and C only in the fetched one, so replacing, keeping
    // and adding each occur once.
    SyncCore::SystemFieldsMap target{{QStringLiteral("A"), "old"}, {QStringLiteral("B"), "kept"}};
    SyncCore::mergeSystemFields(target, {{QStringLiteral("A"), "new"}, {QStringLiteral("C"), "added"}});
    EXPECT_EQ(target, (SyncCore::SystemFieldsMap{{QStringLiteral("A"), "new"}, {QStringLiteral("B"), "kept"},
                                                 {QStringLiteral("C"), "added"}}));
}

} // namespace
