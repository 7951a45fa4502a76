/*
 * Pins the mapping between store models and cloud records that SyncRecords provides. A
 * hand-written copy of the field tables is compared with the real ones, then record names are
 * built and parsed and lookups by type and field are tried. The conversion tests follow a model
 * through fillRecord into a record, and from there through applyRecord or insertModel back into a
 * model. Two rules run through them: a field belongs to one of the record's two value stores,
 * encrypted or plain, and its kind decides whether a missing or mistyped value keeps or clears
 * what the model had.
 */
#include "HalvornSync/SyncRecords.h"

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/StoreMeta.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>

#include <gtest/gtest.h>

#include <limits>

using namespace Halvorn;
using Platform::Cloud::Record;
using Platform::Cloud::RecordID;
using Platform::Cloud::RecordValue;
using Platform::Cloud::ZoneID;
using Platform::Store::FieldKind;

namespace {

// The same UUID in both spellings: record names carry the uppercase one, while QUuid prints
// lowercase. Change the two constants together, or the name checks stop agreeing.
const QUuid sampleID = QUuid::fromString(QStringLiteral("6f1c2b3a-4d5e-4f60-8a9b-0c1d2e3f4a5b"));
const QString sampleUpper = QStringLiteral("6F1C2B3A-4D5E-4F60-8A9B-0C1D2E3F4A5B");

// The record format as the phone app knows it, written out here by hand.
struct Row {
    const char* name;
    FieldKind kind;
    // Tells which of a record's two value stores must hold the field: encryptedValues() when true,
    // values() when false.
    bool encrypted;
};
struct TypeRows {
    const char* type;
    // Order counts: the rows are compared by position with the fields of the table, so a moved
    // field fails as surely as a renamed one.
    std::vector<Row> rows;
};

// Kept independent of SyncRecords, because a copy derived from it would match whatever the tables
// said. A field added to a table has to be entered here too, at the same position and with its
// kind and encryption flag.
const std::vector<TypeRows>& expectedTables()
{
    using K = FieldKind;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<TypeRows> tables{
        {"TaskItem",
         {{"id", K::uuid, false},
          {"title", K::string, true},
          {"notes", K::string, true},
          {"sourceRaw", K::string, false},
          {"sourceLabel", K::string, true},
          {"quoteFrom", K::optionalString, true},
          {"quoteText", K::optionalString, true},
          {"quoteAt", K::optionalDate, false},
          {"statusRaw", K::string, false},
          {"bucketRaw", K::string, false},
          {"dueAt", K::optionalDate, false},
          {"durationMin", K::optionalInteger, false},
          {"reason", K::string, true},
          {"looksDone", K::boolean, false},
          {"notBefore", K::optionalDate, false},
          {"doneAt", K::optionalDate, false},
          {"createdAt", K::date, false},
          {"updatedAt", K::date, false}}},
        {"TaskQuestion",
         {{"id", K::uuid, false},
          {"taskID", K::optionalUuid, false},
          {"text", K::string, true},
          {"answer", K::optionalString, true},
          {"answeredAt", K::optionalDate, false},
          {"answerFromMessage", K::boolean, false},
          {"closed", K::boolean, false},
          {"createdAt", K::date, false}}},
        {"PersonNote",
         {{"id", K::uuid, false},
          {"personKey", K::string, true},
          {"name", K::string, true},
          {"note", K::string, true},
          {"noteByUser", K::boolean, false},
          {"updatedAt", K::date, false}}},
        {"PlanSlot",
         {{"id", K::uuid, false},
          {"day", K::string, false},
          {"taskID", K::optionalUuid, false},
          {"label", K::string, true},
          {"start", K::date, false},
          {"end", K::date, false},
          {"isTravel", K::boolean, false}}},
        {"ActivityEntry",
         {{"id", K::uuid, false},
          {"at", K::date, false},
          {"kindRaw", K::string, false},
          {"taskID", K::optionalUuid, false},
          {"detail", K::string, true}}},
        {"PendingAction",
         {{"id", K::uuid, false},
          {"kindRaw", K::string, false},
          {"questionID", K::optionalUuid, false},
          {"createdAt", K::date, false},
          {"processedAt", K::optionalDate, false},
          {"statusAt", K::optionalDate, false},
          {"outcomeRaw", K::optionalString, false}}},
        {"MacStatus",
         {{"id", K::uuid, false},
          {"lastRunAt", K::optionalDate, false},
          {"messagesHealthRaw", K::string, false},
          {"mailHealthRaw", K::string, false},
          {"contactsGranted", K::boolean, false},
          {"calendarGranted", K::boolean, false},
          {"blockerRaw", K::optionalString, false},
          {"failedRunsInARow", K::integer, false},
          {"analyticsID", K::string, false},
          {"replanAt", K::optionalDate, false},
          {"updatedAt", K::date, false}}},
        {"StoreMeta", {{"id", K::uuid, false}, {"formatVersion", K::integer, false}}},
    };
    return tables;
}

TEST(SyncRecordTables, MatchTheRecordFormatFieldByField)
{
    const auto& tables = SyncRecords::tables();
    // Fatal, because the loop below uses one index for both lists and could read past the end of
    // the expected one.
    ASSERT_EQ(tables.size(), expectedTables().size());
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const auto& expected = expectedTables()[t];
        const auto& table = tables[t];
        SCOPED_TRACE(expected.type);
        EXPECT_EQ(table.type, QLatin1String(expected.type));
        // Fatal for the same reason: table.fields is indexed by the row number of the expected
        // list.
        ASSERT_EQ(table.fields.size(), expected.rows.size());
        for (std::size_t f = 0; f < expected.rows.size(); ++f) {
            const auto& field = table.fields[f];
            EXPECT_EQ(field.name, QLatin1String(expected.rows[f].name)) << f;
            EXPECT_EQ(field.kind, expected.rows[f].kind) << expected.rows[f].name;
            EXPECT_EQ(field.encrypted, expected.rows[f].encrypted) << expected.rows[f].name;
            // The handle reaches the store field of the same name.
            EXPECT_EQ(field.keyPath.entity, table.entity);
            // keyPath.field is an index into the entity's own field list. Looking the name up
            // through it catches a handle that has the right entity but points at a neighbouring
            // field, which would send one field's value into another.
            EXPECT_EQ(table.entity->fields()[static_cast<std::size_t>(field.keyPath.field)].name, field.name);
        }
    }
    EXPECT_EQ(SyncRecords::recordTypes(),
              QStringList({"TaskItem", "TaskQuestion", "PersonNote", "PlanSlot", "ActivityEntry", "PendingAction",
                           "MacStatus", "StoreMeta"}));
}

TEST(SyncRecordNames, ZoneIsHalvornOfTheSignedInUserAndMadeOnce)
{
    EXPECT_EQ(SyncRecords::zoneID().zoneName, QStringLiteral("Halvorn"));
    EXPECT_EQ(SyncRecords::zoneID().ownerName, Platform::Cloud::currentUserDefaultName);
    // Compares addresses, not contents: both calls have to return a reference to one object.
    EXPECT_EQ(&SyncRecords::zoneID(), &SyncRecords::zoneID());
}

TEST(SyncRecordNames, BuildsTypeDotUppercaseUUIDAndParsesItBack)
{
    const RecordID id = SyncRecords::recordID(QStringLiteral("TaskItem"), sampleID);
    EXPECT_EQ(id.recordName, QStringLiteral("TaskItem.") + sampleUpper);
    EXPECT_EQ(id.zoneID, SyncRecords::zoneID());
    const auto parsed = SyncRecords::parseRecordID(id);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->type, QStringLiteral("TaskItem"));
    EXPECT_EQ(parsed->id, sampleID);
}

// One record name and whether parseRecordID must accept it. The label becomes part of the test's
// name, so it has to be unique and made of letters, digits and underscores.
struct NameCase {
    const char* label;
    QString name;
    bool parses;
};

class RecordNameParsing : public ::testing::TestWithParam<NameCase> {};

TEST_P(RecordNameParsing, AcceptsOnlyNamesWeBuild)
{
    const auto& c = GetParam();
    // The zone is a foreign one on purpose: parsing judges the name alone, so the valid rows must
    // still parse in a zone that differs from zoneID().
    const auto parsed = SyncRecords::parseRecordID(RecordID{c.name, ZoneID{QStringLiteral("Other"), QStringLiteral("someone")}});
    EXPECT_EQ(parsed.has_value(), c.parses);
}

// A name parses when a known type, matched with case, is followed by a dot and an uppercase,
// hyphenated UUID that ends the name. Apart from the empty name, each refused row breaks one part
// of that. QUuid::fromString accepts lowercase and braced text, so a parser that relied on it
// alone would let those two rows through, and several names could then stand for one model.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordNameParsing,
    ::testing::Values(
        NameCase{"ValidInAnyZone", QStringLiteral("TaskItem.") + sampleUpper, true},
        NameCase{"EveryType", QStringLiteral("StoreMeta.") + sampleUpper, true},
        NameCase{"LowercaseUUID", QStringLiteral("TaskItem.") + sampleUpper.toLower(), false},
        NameCase{"NoDot", QStringLiteral("TaskItem") + sampleUpper, false},
        NameCase{"LeadingDot", QStringLiteral(".") + sampleUpper, false},
        NameCase{"WrongCaseType", QStringLiteral("taskitem.") + sampleUpper, false},
        NameCase{"UnknownType", QStringLiteral("Task.") + sampleUpper, false},
        NameCase{"TrailingText", QStringLiteral("TaskItem.") + sampleUpper + QStringLiteral(".x"), false},
        NameCase{"BracedUUID", QStringLiteral("TaskItem.{") + sampleUpper + QStringLiteral("}"), false},
        NameCase{"UUIDWithoutHyphens", QStringLiteral("TaskItem.") + QString(sampleUpper).remove(QLatin1Char('-')), false},
        NameCase{"Empty", QString(), false}),
    [](const auto& info) { return info.param.label; });

TEST(SyncRecordNames, EncryptedFlagsComeFromTheTables)
{
    EXPECT_TRUE(SyncRecords::isEncrypted("title", "TaskItem"));
    EXPECT_TRUE(SyncRecords::isEncrypted("answer", "TaskQuestion"));
    // TaskQuestion has no title, so the answer is false although TaskItem's title is encrypted:
    // the flag is looked up per type, not by field name alone.
    EXPECT_FALSE(SyncRecords::isEncrypted("title", "TaskQuestion"));
    EXPECT_FALSE(SyncRecords::isEncrypted("analyticsID", "MacStatus"));
    EXPECT_FALSE(SyncRecords::isEncrypted("title", "Unknown"));
    int encrypted = 0;
    for (const auto& type : SyncRecords::recordTypes()) {
        EXPECT_FALSE(SyncRecords::isEncrypted("id", type));
        for (const auto& name : SyncRecords::fieldNames(type))
            encrypted += SyncRecords::isEncrypted(name, type) ? 1 : 0;
    }
    // Six fields of TaskItem, two of TaskQuestion, three of PersonNote and one each of PlanSlot
    // and ActivityEntry: 6 + 2 + 3 + 1 + 1 = 13. The total catches a flag set or lost on a field
    // that is not named above.
    EXPECT_EQ(encrypted, 13);
}

TEST(SyncRecordLookups, FieldNamesKeyPathsAndFieldNames)
{
    EXPECT_EQ(SyncRecords::fieldNames("StoreMeta"), QStringList({"id", "formatVersion"}));
    EXPECT_TRUE(SyncRecords::fieldNames("Nope").isEmpty());
    const auto updated = SyncRecords::keyPath("updatedAt", "TaskItem");
    ASSERT_TRUE(updated);
    EXPECT_EQ(SyncRecords::fieldName(*updated, "TaskItem"), QStringLiteral("updatedAt"));
    // The handle belongs to TaskItem's entity, so asking under another type gives nothing, not the
    // field that happens to have the same index there.
    EXPECT_EQ(SyncRecords::fieldName(*updated, "TaskQuestion"), std::nullopt);
    EXPECT_EQ(SyncRecords::keyPath("title", "StoreMeta"), std::nullopt);
    // Type names are matched with case, and a miss is a null pointer that callers have to check
    // for.
    EXPECT_EQ(SyncRecords::table("taskitem"), nullptr);
}

// A TaskItem with every field set to something other than its default.
std::shared_ptr<TaskItem> fullTask()
{
    // The fractions .25, .5, .125 and .75 used in this function are exact in binary, so a date
    // that comes back different was altered on the way and not by decimal rounding.
    auto task = TaskItem::make(QStringLiteral("Call the plumber"), TaskStatus::done, Bucket::later, TaskSource::mail,
                               Platform::Date(1'700'000'100.25), Platform::Date(1'700'000'000.5));
    // A fixed id lets the tests predict the record's name and the id value written into it.
    task->setId(sampleID);
    task->setNotes(QStringLiteral("bring the key"));
    task->setSourceLabel(QStringLiteral("Mail from Ana"));
    task->setQuoteFrom(QStringLiteral("Ana"));
    task->setQuoteText(QStringLiteral("Can you call?"));
    task->setQuoteAt(Platform::Date(1'699'999'000.125));
    // A double cannot hold this value exactly, so a conversion that passed integers through
    // floating point would be noticed.
    task->setDurationMin(std::numeric_limits<qint64>::max());
    task->setReason(QStringLiteral("asked twice"));
    task->setLooksDone(true);
    task->setNotBefore(Platform::Date(1'700'100'000.0));
    task->setDoneAt(Platform::Date(1'700'200'000.0));
    task->setUpdatedAt(Platform::Date(1'700'300'000.75));
    return task;
}

TEST(SyncRecordConversion, TaskWithEveryFieldSurvivesFillAndInsert)
{
    const auto task = fullTask();
    // Guards the test itself: a field left at its default could look right after the round trip
    // without ever being copied. A field added to TaskItem fails here until fullTask() sets it.
    for (const auto& spec : task->entity().fields())
        ASSERT_NE(task->value(spec.name), spec.defaultValue) << qPrintable(spec.name);
    const auto record = SyncRecords::fillRecord(*task);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->recordType(), QStringLiteral("TaskItem"));
    EXPECT_EQ(record->recordID(), SyncRecords::recordID("TaskItem", sampleID));
    EXPECT_EQ(record->encryptedValues().value("title"), RecordValue(QStringLiteral("Call the plumber")));
    // The title may be in the encrypted store only; a second copy among the plain values would
    // defeat its flag.
    EXPECT_EQ(record->values().value("title"), std::nullopt);
    // A boolean is written as an integer, 1 for true, and the id as the same uppercase text that
    // ends the record name.
    EXPECT_EQ(record->values().value("looksDone"), RecordValue(qint64(1)));
    EXPECT_EQ(record->values().value("id"), RecordValue(sampleUpper));

    const auto container = HalvornStore::makeContainer(true);
    auto& context = container->mainContext();
    const auto inserted = SyncRecords::insertModel(*record, context);
    ASSERT_TRUE(inserted);
    context.save();
    // The model is looked up again after the save instead of through the returned pointer, which
    // shows that insertModel really added it to the context.
    const auto stored = context.fetch<TaskItem>();
    ASSERT_EQ(stored.size(), 1u);
    // Goes by index through all of the entity's fields, id included, so a new field is compared
    // without a change here.
    for (int field = 0; field < task->entity().fieldCount(); ++field)
        EXPECT_EQ(stored[0]->value(field), task->value(field)) << qPrintable(task->entity().fields()[field].name);
}

TEST(SyncRecordConversion, FullIntegerRangeBothWays)
{
    // Both ends of the range and -1 would show a lost sign, a cut to 32 bits or a detour through
    // double.
    for (qint64 value : {std::numeric_limits<qint64>::min(), qint64(-1), std::numeric_limits<qint64>::max()}) {
        auto meta = StoreMeta::make(value);
        const auto record = SyncRecords::fillRecord(*meta);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->values().value("formatVersion"), RecordValue(value));
        // Starts from 1, which is none of the tried values, so the equality below has to come from
        // applyRecord.
        auto other = StoreMeta::make(1);
        SyncRecords::applyRecord(*record, *other);
        EXPECT_EQ(other->formatVersion(), value);
    }
}

// What applying one value to a field gives, per value kind.
struct ApplyCase {
    const char* label;
    const char* type;
    const char* field;
    bool encrypted;  // which store the record value is put into
    // std::nullopt leaves the field out of the record altogether, which is a different case from a
    // value of the wrong type.
    std::optional<RecordValue> value;
    // Put on the model before the record is applied; rows in which the field is kept repeat this
    // value in after.
    Platform::Store::Value before;
    Platform::Store::Value after;
};

class ApplyByKind : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyByKind, KeepsOrClearsAsTheKindSays)
{
    const auto& c = GetParam();
    const auto* table = SyncRecords::table(c.type);
    ASSERT_TRUE(table);
    auto model = table->make();
    // Fatal, because a model that refused the starting value would make the row test some other
    // state.
    ASSERT_TRUE(model->setValue(QString::fromLatin1(c.field), c.before));
    // The random id matters only to IdNeverApplied, where neither it nor the id field may reach
    // the model.
    Record record(c.type, SyncRecords::recordID(c.type, QUuid::createUuid()));
    if (c.value)
        (c.encrypted ? record.encryptedValues() : record.values()).setValue(c.field, c.value);
    // The empty third argument is the list of fields to skip.
    SyncRecords::applyRecord(record, *model, {});
    EXPECT_EQ(model->value(QString::fromLatin1(c.field)), c.after);
}

const Platform::Date early(1'000'000.0);
const Platform::Date later(2'000'000.0);
const QUuid otherID = QUuid::fromString(QStringLiteral("00000000-1111-2222-3333-444444444444"));
using V = Platform::Store::Value;
// An absent optional. It is not the same as V(QString()): an empty quoteText that arrives stays an
// empty string and does not become absent.
const V none{std::monostate{}};

// A missing or mistyped value leaves a non-optional field as it was but clears an optional one:
// durationMin goes from 30 to absent when the record holds the text "30". A value in the wrong
// store counts as missing, so title keeps "old". Nonzero integers such as 5 and -1 make a boolean
// true, while the text "1" is mistyped. UUID values are read in lowercase too, unlike those in
// record names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyByKind,
    ::testing::Values(
        ApplyCase{"StringTaken", "TaskItem", "sourceRaw", false, RecordValue(QStringLiteral("mail")), V(QStringLiteral("manual")), V(QStringLiteral("mail"))},
        ApplyCase{"StringMissingKeeps", "TaskItem", "title", true, std::nullopt, V(QStringLiteral("old")), V(QStringLiteral("old"))},
        ApplyCase{"StringMistypedKeeps", "TaskItem", "sourceRaw", false, RecordValue(qint64(3)), V(QStringLiteral("manual")), V(QStringLiteral("manual"))},
        ApplyCase{"EncryptedFromPlainIgnored", "TaskItem", "title", false, RecordValue(QStringLiteral("new")), V(QStringLiteral("old")), V(QStringLiteral("old"))},
        ApplyCase{"PlainFromEncryptedIgnored", "TaskItem", "statusRaw", true, RecordValue(QStringLiteral("done")), V(QStringLiteral("active")), V(QStringLiteral("active"))},
        ApplyCase{"OptionalStringEmptyStaysEmpty", "TaskItem", "quoteText", true, RecordValue(QString()), V(QStringLiteral("q")), V(QString())},
        ApplyCase{"OptionalStringMissingClears", "TaskItem", "quoteText", true, std::nullopt, V(QStringLiteral("q")), none},
        ApplyCase{"BoolZeroFalse", "TaskItem", "looksDone", false, RecordValue(qint64(0)), V(true), V(false)},
        ApplyCase{"BoolOneTrue", "TaskItem", "looksDone", false, RecordValue(qint64(1)), V(false), V(true)},
        ApplyCase{"BoolFiveTrue", "TaskItem", "looksDone", false, RecordValue(qint64(5)), V(false), V(true)},
        ApplyCase{"BoolNegativeTrue", "TaskItem", "looksDone", false, RecordValue(qint64(-1)), V(false), V(true)},
        ApplyCase{"BoolStringKeeps", "TaskItem", "looksDone", false, RecordValue(QStringLiteral("1")), V(false), V(false)},
        ApplyCase{"IntTaken", "MacStatus", "failedRunsInARow", false, RecordValue(qint64(7)), V(qint64(2)), V(qint64(7))},
        ApplyCase{"IntMissingKeeps", "MacStatus", "failedRunsInARow", false, std::nullopt, V(qint64(2)), V(qint64(2))},
        ApplyCase{"OptionalIntMistypedClears", "TaskItem", "durationMin", false, RecordValue(QStringLiteral("30")), V(qint64(30)), none},
        ApplyCase{"DateTaken", "TaskItem", "createdAt", false, RecordValue(later), V(early), V(later)},
        ApplyCase{"DateMistypedKeeps", "TaskItem", "createdAt", false, RecordValue(qint64(5)), V(early), V(early)},
        ApplyCase{"OptionalDateMissingClears", "TaskItem", "dueAt", false, std::nullopt, V(early), none},
        ApplyCase{"OptionalUUIDLowercaseAccepted", "TaskQuestion", "taskID", false, RecordValue(sampleUpper.toLower()), none, V(sampleID)},
        ApplyCase{"OptionalUUIDGarbageClears", "TaskQuestion", "taskID", false, RecordValue(QStringLiteral("not-a-uuid")), V(sampleID), none},
        ApplyCase{"OptionalUUIDMistypedClears", "PlanSlot", "taskID", false, RecordValue(qint64(1)), V(sampleID), none},
        ApplyCase{"IdNeverApplied", "TaskItem", "id", false, RecordValue(sampleUpper), V(otherID), V(otherID)}),
    [](const auto& info) { return info.param.label; });

TEST(SyncRecordConversion, FillingClearsAbsentOptionalsAndKeepsTheBase)
{
    auto task = TaskItem::make(QStringLiteral("t"), TaskStatus::active, Bucket::today, TaskSource::manual, std::nullopt,
                               Platform::Date(10.0));
    // Type, name and zone all differ from what a task's own record would get, so their survival
    // shows that the given base is filled and not swapped for a fresh record.
    Record base(QStringLiteral("Custom"), RecordID{QStringLiteral("Base.Name"), ZoneID{QStringLiteral("Z")}});
    // The task has no due date, so this stale value has to be removed; left in place, it would
    // bring an old date back wherever the record is applied.
    base.values().setValue("dueAt", RecordValue(Platform::Date(5.0)));
    // Not a TaskItem field, so filling must pass it through untouched.
    base.values().setValue("extra", RecordValue(QStringLiteral("kept")));
    // Filling writes a field to its own store and does not tidy the other: statusRaw becomes
    // "active" among the plain values while this copy stays.
    base.encryptedValues().setValue("statusRaw", RecordValue(QStringLiteral("in the wrong store")));
    const auto filled = SyncRecords::fillRecord(*task, base);
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->recordType(), QStringLiteral("Custom"));
    EXPECT_EQ(filled->recordID(), base.recordID());
    EXPECT_EQ(filled->values().value("dueAt"), std::nullopt);
    EXPECT_EQ(filled->values().value("extra"), RecordValue(QStringLiteral("kept")));
    EXPECT_EQ(filled->encryptedValues().value("statusRaw"), RecordValue(QStringLiteral("in the wrong store")));
    EXPECT_EQ(filled->values().value("statusRaw"), RecordValue(QStringLiteral("active")));
    EXPECT_EQ(filled->encryptedValues().value("title"), RecordValue(QStringLiteral("t")));

    // Applied to a task that has a due date, the record clears it; a missing title keeps the title.
    auto other = TaskItem::make(QStringLiteral("other"), TaskStatus::active, Bucket::today, TaskSource::manual,
                                Platform::Date(99.0), Platform::Date(10.0));
    Record withoutTitle = *SyncRecords::fillRecord(*task);
    withoutTitle.encryptedValues().setValue("title", std::nullopt);
    SyncRecords::applyRecord(withoutTitle, *other);
    EXPECT_EQ(other->dueAt(), std::nullopt);
    EXPECT_EQ(other->title(), QStringLiteral("other"));
    // Skipped fields stay.
    SyncRecords::applyRecord(*filled, *other, {QStringLiteral("title")});
    EXPECT_EQ(other->title(), QStringLiteral("other"));
}

TEST(SyncRecordConversion, InsertTakesTheIdFromTheNameAndRefusesMismatches)
{
    const auto container = HalvornStore::makeContainer(true);
    auto& context = container->mainContext();

    Record named(QStringLiteral("TaskItem"), SyncRecords::recordID("TaskItem", sampleID));
    // The id field holds another, random UUID. The one in the record name has to win, or the model
    // and its record would no longer belong together.
    named.values().setValue("id", RecordValue(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    const auto model = SyncRecords::insertModel(named, context);
    ASSERT_TRUE(model);
    // The cast is unchecked; it holds because the record's type, and so the table behind the
    // model, is TaskItem.
    const auto task = std::static_pointer_cast<TaskItem>(model);
    EXPECT_EQ(task->id(), sampleID);
    // A record that lacks fields leaves the starting values, dates at the epoch.
    EXPECT_EQ(task->createdAt(), Platform::Date(0.0));
    EXPECT_EQ(task->updatedAt(), Platform::Date(0.0));
    EXPECT_EQ(task->status(), TaskStatus::active);
    EXPECT_EQ(task->bucket(), Bucket::today);

    // Type and name are both valid alone but disagree, so insertModel has to compare them.
    Record mismatched(QStringLiteral("TaskItem"), SyncRecords::recordID("TaskQuestion", sampleID));
    EXPECT_EQ(SyncRecords::insertModel(mismatched, context), nullptr);
    // Here type and name agree, but there is no table for Other.
    Record unknown(QStringLiteral("Other"), SyncRecords::recordID("Other", sampleID));
    EXPECT_EQ(SyncRecords::insertModel(unknown, context), nullptr);
    Record badName(QStringLiteral("TaskItem"), RecordID{QStringLiteral("TaskItem.") + sampleUpper.toLower(), SyncRecords::zoneID()});
    EXPECT_EQ(SyncRecords::insertModel(badName, context), nullptr);
    context.save();
    // Counting after the save shows that the three refusals left nothing in the context: the one
    // task comes from the first record.
    EXPECT_EQ(context.fetchCount<TaskItem>(), 1);
    EXPECT_EQ(context.fetchCount<TaskQuestion>(), 0);
}

TEST(SyncRecordConversion, ModelOfAnotherTypeIsLeftAlone)
{
    auto question = TaskQuestion::make(std::nullopt, QStringLiteral("q?"), Platform::Date(1.0));
    const auto task = fullTask();
    const auto record = SyncRecords::fillRecord(*task);
    ASSERT_TRUE(record);
    SyncRecords::applyRecord(*record, *question);
    EXPECT_EQ(question->text(), QStringLiteral("q?"));
    // createdAt is a date in both types, so this is the check that would fail if fields were
    // matched by name without regard to the model's type.
    EXPECT_EQ(question->createdAt(), Platform::Date(1.0));
    const auto* table = SyncRecords::table("TaskItem");
    // Reading an id through another type's table gives nothing, although the question is a model
    // with an id of its own.
    EXPECT_EQ(table->id(*question), std::nullopt);
}

} // namespace
