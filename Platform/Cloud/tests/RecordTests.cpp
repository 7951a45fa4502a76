/*
 * Checks how a record's system fields are written to a binary property list and read back, and how
 * record values track changed keys. Python's plistlib stands on the other side: it reads what
 * encodeSystemFields writes and produces input for fromSystemFields, so a mistake shared by our
 * writer and reader cannot hide in a round trip. Further tests feed in malformed or hostile bytes,
 * which must give no record at all. The Python steps check the exit code before their output is
 * used.
 */
#include "PlatformCloud/Record.h"

#include "TestSupport/Oracle.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace Platform::Cloud;

namespace {

// Fills plain and encrypted values as well as system fields, so the archive test can search for
// "active" and "landlord" and prove that neither is written. The dates have fractions that a
// double holds exactly, which shows whether parts of a second survive.
Record sampleRecord()
{
    Record record(QStringLiteral("TaskItem"),
                  RecordID{QStringLiteral("TaskItem.9F1C2B4A-0D3E-4F5A-8B6C-7D8E9F0A1B2C"),
                           ZoneID{QStringLiteral("Halvorn"), currentUserDefaultName}});
    record.setSystemFields(RecordSystemFields{QStringLiteral("3f-ab1"), Platform::Date(1'700'000'000.25),
                                              Platform::Date(1'700'000'100.5)});
    record.values().setValue(QStringLiteral("statusRaw"), QStringLiteral("active"));
    record.values().setValue(QStringLiteral("durationMin"), qint64(45));
    record.encryptedValues().setValue(QStringLiteral("title"), QStringLiteral("Call the landlord"));
    return record;
}

// Turns a binary plist on stdin into one JSON object on stdout and exits with 1 if the header is
// missing. plistlib returns dates without a time zone; marking them as UTC matters, because
// timestamp() would otherwise read them in the machine's local zone and shift the result.
const char* readArchiveScript = R"py(
import sys, plistlib, json, datetime
data = sys.stdin.buffer.read()
if not data.startswith(b'bplist00'):
    print('not binary'); sys.exit(1)
d = plistlib.loads(data)
def conv(v):
    if isinstance(v, datetime.datetime):
        return v.replace(tzinfo=datetime.timezone.utc).timestamp()
    return v
print(json.dumps({k: conv(v) for k, v in d.items()}))
)py";

} // namespace

TEST(RecordSystemFields, ArchiveHoldsNamesTypeTagAndDatesButNoFieldValues)
{
    const Record record = sampleRecord();
    const QByteArray archive = record.encodeSystemFields();

    const auto read = TestSupport::python(QString::fromUtf8(readArchiveScript), {}, archive);
    ASSERT_EQ(read.exitCode, 0) << read.err.constData() << read.out.constData();
    const QJsonObject fields = QJsonDocument::fromJson(read.out).object();
    EXPECT_EQ(fields.value("recordType").toString(), "TaskItem");
    EXPECT_EQ(fields.value("recordName").toString(), record.recordID().recordName);
    EXPECT_EQ(fields.value("zoneName").toString(), "Halvorn");
    EXPECT_EQ(fields.value("ownerName").toString(), currentUserDefaultName);
    EXPECT_EQ(fields.value("changeTag").toString(), "3f-ab1");
    // Near 1.7 billion, neighbouring doubles lie about 2.4e-7 apart, so the tolerance allows a few
    // rounding steps but no lost fraction.
    EXPECT_NEAR(fields.value("creationDate").toDouble(), 1'700'000'000.25, 1e-6);
    EXPECT_NEAR(fields.value("modificationDate").toDouble(), 1'700'000'100.5, 1e-6);
    // A binary plist stores ASCII text as plain bytes, so a leaked value would be found by this
    // search.
    EXPECT_FALSE(archive.contains("landlord"));
    EXPECT_FALSE(archive.contains("active"));
    // Four names, the tag and two dates make seven; an eighth key would mean that something else
    // got into the archive.
    EXPECT_EQ(fields.size(), 7);

    const auto restored = Record::fromSystemFields(archive);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->recordID(), record.recordID());
    EXPECT_EQ(restored->recordType(), record.recordType());
    EXPECT_EQ(restored->systemFields(), record.systemFields());
    EXPECT_TRUE(restored->values().isEmpty());
    EXPECT_TRUE(restored->encryptedValues().isEmpty());
    // Restoring must not count as a change, or a record just read would seem to have edited
    // fields.
    EXPECT_TRUE(restored->values().changedKeys().empty());
}

TEST(RecordSystemFields, NamesOfEveryLengthAndScriptAreWrittenAsTheyAre)
{
    struct Case {
        const char* label;
        QString zone;
        QString name;
    };
    // Each case reaches another part of the format. Up to 14 characters the length fits into the
    // marker byte; beyond that it follows as a separate integer. Text outside ASCII is written as
    // UTF-16, where the clef takes two units. The name of 309 characters needs a two-byte length,
    // and 70,000 units exceed 65,535 and so need a four-byte one.
    const Case cases[] = {
        {"short", QStringLiteral("Z"), QStringLiteral("TaskItem.A")},
        {"not ASCII", QStringLiteral("Zöne ✓ 𝄞 of a length over fourteen"), QStringLiteral("TaskItem.é")},
        {"long enough for wide offsets", QStringLiteral("Halvorn"), QStringLiteral("TaskItem.") + QString(300, QLatin1Char('x'))},
        {"very long, not ASCII", QString(70'000, QChar(0x4E2D)), QStringLiteral("TaskItem.B")},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.label);
        // Without a tag and dates: those keys are left out.
        const Record record(QStringLiteral("TaskItem"), RecordID{one.name, ZoneID{one.zone, currentUserDefaultName}});
        const QByteArray archive = record.encodeSystemFields();
        const auto read = TestSupport::python(QString::fromUtf8(readArchiveScript), {}, archive);
        ASSERT_EQ(read.exitCode, 0) << read.err.constData() << read.out.constData();
        const QJsonObject fields = QJsonDocument::fromJson(read.out).object();
        // Only the type, record name, zone name and owner name remain.
        EXPECT_EQ(fields.size(), 4);
        EXPECT_EQ(fields.value("zoneName").toString(), one.zone);
        EXPECT_EQ(fields.value("recordName").toString(), one.name);
        const auto restored = Record::fromSystemFields(archive);
        ASSERT_TRUE(restored);
        EXPECT_EQ(restored->recordID(), record.recordID());
        EXPECT_EQ(restored->systemFields(), record.systemFields());
    }
}

TEST(RecordSystemFields, ReadsAnArchiveWrittenByAnotherTool)
{
    // creationDate is left out while modificationDate is given, so each date has to be optional on
    // its own. plistlib writes the zoneless datetime as it stands, and the format takes it as UTC,
    // hence noon UTC below.
    const auto made = TestSupport::python(QStringLiteral(R"py(
import sys, plistlib, datetime
d = {'recordType': 'TaskQuestion', 'recordName': 'TaskQuestion.A', 'zoneName': 'Halvorn',
     'ownerName': '__defaultOwner__', 'changeTag': 'k9',
     'modificationDate': datetime.datetime(2024, 3, 1, 12, 0, 0)}
sys.stdout.buffer.write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))
)py"));
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();

    const auto record = Record::fromSystemFields(made.out);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->recordType(), "TaskQuestion");
    EXPECT_EQ(record->recordID().recordName, "TaskQuestion.A");
    EXPECT_EQ(record->recordChangeTag(), QStringLiteral("k9"));
    EXPECT_FALSE(record->systemFields().creationDate);
    ASSERT_TRUE(record->systemFields().modificationDate);
    EXPECT_EQ(record->systemFields().modificationDate->toQDateTime(),
              QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC));
}

struct GarbageCase {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    const char* pythonValue; // written as a binary plist unless raw bytes are given
    // Null selects pythonValue. The Empty case passes "" instead, which is not null and so counts
    // as raw bytes.
    const char* rawBytes;
};

class RecordSystemFieldsGarbage : public ::testing::TestWithParam<GarbageCase> {
};

TEST_P(RecordSystemFieldsGarbage, GivesNothing)
{
    const GarbageCase& garbage = GetParam();
    QByteArray bytes;
    if (garbage.rawBytes) {
        // This constructor stops at the first zero byte, so raw cases cannot contain one.
        bytes = QByteArray(garbage.rawBytes);
    } else {
        // The value is pasted in as Python source and evaluated there, so it has to be a valid
        // expression that plistlib can write.
        const auto made = TestSupport::python(
            QStringLiteral("import sys, plistlib, datetime\n"
                           "sys.stdout.buffer.write(plistlib.dumps(%1, fmt=plistlib.FMT_BINARY))\n")
                .arg(QString::fromUtf8(garbage.pythonValue)));
        // If the script failed, its empty output would be refused too, and the case would pass
        // without testing its own input.
        ASSERT_EQ(made.exitCode, 0) << made.err.constData();
        bytes = made.out;
    }
    EXPECT_FALSE(Record::fromSystemFields(bytes));
}

// The raw cases and the array fail before any field can be read. The dictionaries each carry a
// single defect, so a failure points to one check; NumberAsTag and TextAsDate show that an
// optional entry may be missing but not of the wrong type. The doubled backslash in NameHoldingNul
// lets Python, not C++, turn the escape into U+0000.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordSystemFieldsGarbage,
    ::testing::Values(
        GarbageCase{"Empty", nullptr, ""}, GarbageCase{"Text", nullptr, "not an archive at all"},
        GarbageCase{"TruncatedHeader", nullptr, "bplist00"},
        GarbageCase{"XmlPlist", nullptr,
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>recordType</key>"
                    "<string>T</string></dict></plist>"},
        GarbageCase{"Array", "['recordType', 'T']", nullptr},
        GarbageCase{"MissingRecordName", "{'recordType': 'T', 'zoneName': 'Z', 'ownerName': 'O'}", nullptr},
        GarbageCase{"NumberAsName",
                    "{'recordType': 'T', 'recordName': 5, 'zoneName': 'Z', 'ownerName': 'O'}", nullptr},
        GarbageCase{"EmptyZone", "{'recordType': 'T', 'recordName': 'R', 'zoneName': '', 'ownerName': 'O'}",
                    nullptr},
        GarbageCase{"NumberAsTag",
                    "{'recordType': 'T', 'recordName': 'R', 'zoneName': 'Z', 'ownerName': 'O', 'changeTag': 7}",
                    nullptr},
        // Written again, the name would end at U+0000 and name another record.
        GarbageCase{"NameHoldingNul",
                    "{'recordType': 'T', 'recordName': 'R\\0other', 'zoneName': 'Z', 'ownerName': 'O'}", nullptr},
        GarbageCase{"TextAsDate",
                    "{'recordType': 'T', 'recordName': 'R', 'zoneName': 'Z', 'ownerName': 'O', "
                    "'creationDate': 'yesterday'}",
                    nullptr}),
    [](const ::testing::TestParamInfo<GarbageCase>& info) { return std::string(info.param.name); });

TEST(RecordValues, RemembersEveryKeySetOrRemoved)
{
    RecordValues values;
    values.setValue(QStringLiteral("title"), QStringLiteral("A"));
    // Setting nullopt removes a key. This one was never set, yet the removal is still recorded as
    // a change.
    values.setValue(QStringLiteral("notes"), std::nullopt);
    values.setValue(QStringLiteral("dueAt"), Platform::Date(5));
    values.setValue(QStringLiteral("dueAt"), std::nullopt);

    EXPECT_EQ(values.keys(), QStringList{QStringLiteral("title")});
    // dueAt was set and then removed, so it is gone from keys() but stays here. The extra
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(values.changedKeys(), (std::set<QString>{"title", "notes", "dueAt"}));
    EXPECT_FALSE(values.value(QStringLiteral("dueAt")));
    values.clearChangedKeys();
    EXPECT_TRUE(values.changedKeys().empty());
    // Clearing forgets only which keys changed; the values stay.
    EXPECT_EQ(values.value(QStringLiteral("title")), RecordValue(QStringLiteral("A")));
}

// System fields come back from files on disk; lists that would balloon are refused.
TEST(RecordSystemFields, HostileArchivesAreRefused)
{
    // 26 arrays each holding the next one twice: 146 bytes that spell out 2^27 values.
    const QByteArray sharedBomb = QByteArray::fromHex(
        "62706c6973743030a20101a20202a20303a20404a20505a20606a20707a20808a20909a20a0aa20b0ba20c0ca20d0da20e0e"
        "a20f0fa21010a21111a21212a21313a21414a21515a21616a21717a21818a21919a21a1a09080b0e1114171a1d20232629"
        "2c2f3235383b3e4144474a4d5053560000000000000101000000000000001b00000000000000000000000000000057");
    // fromHex skips characters that are not hex digits instead of reporting them, so the size
    // catches a damaged literal before the refusal below could pass for the wrong reason.
    ASSERT_EQ(sharedBomb.size(), 146);
    EXPECT_FALSE(Platform::Cloud::Record::fromSystemFields(sharedBomb));

    // Found by fuzzing: an owner name in UTF-16 ending in a lone high surrogate, which no writer can
    // store again as it was read.
    const QByteArray loneSurrogate = QByteArray::fromHex(
        "62706c6973743030d50102030405060708090a5c6372656174696f6e44617465596f776e65724e616d655a7265636f72644e"
        "616d655a7265636f726454797065587a6f6e654e616d6533c17e28501000006e67655461675c010060200025a7db7400e953"
        "5461675748616c766f726e0813202a354049525463670000000000000101000000000000000b000000000000000000000000"
        "0000006f");
    ASSERT_EQ(loneSurrogate.size(), 154);
    // A high surrogate is half of a pair and stands for no character alone, so the whole archive
    // is refused rather than the name being altered.
    EXPECT_FALSE(Platform::Cloud::Record::fromSystemFields(loneSurrogate));
}
