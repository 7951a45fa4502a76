/*
 * Checks how engine settings pass through UserDefaults as JSON under one key: what reading makes
 * of damaged, partial or earlier data, and what saving writes. The read table stores raw bytes and
 * expects either the parsed settings or the defaults. The save tests look at the result twice, as
 * settings read back and as the stored bytes parsed by Python, so a mistake that the project's own
 * writer and reader share would still show. Tests that store anything use in-memory defaults of
 * their own and can run in any order.
 */
#include <HalvornEngine/SettingsStore.h>

#include <HalvornModel/Caps.h>
#include <TestSupport/Oracle.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using Halvorn::DayHours;
using Halvorn::EngineSettings;
using Halvorn::SettingsStore;
using Platform::UserDefaults;

namespace Halvorn {
// Lets failures print settings readably.
void PrintTo(const EngineSettings& settings, std::ostream* out)
{
    *out << settings.toJson().toStdString();
}
} // namespace Halvorn

namespace {

const QString key = QString::fromLatin1(SettingsStore::key);

// The stored JSON as python's json module reads it.
QJsonObject pythonReadsStored(const UserDefaults& defaults)
{
    const auto stored = defaults.data(key);
    // EXPECT, because ASSERT works only in functions that return void. With nothing stored, Python
    // gets empty input and fails, so the exit code reports it as well.
    EXPECT_TRUE(stored);
    const auto result = TestSupport::python(
        QStringLiteral("import json, sys\nprint(json.dumps(json.loads(sys.stdin.buffer.read())))"), {},
        stored.value_or(QByteArray()));
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Output that is no JSON gives an empty object, so a caller's checks fail on missing members
    // instead of crashing.
    return QJsonDocument::fromJson(result.out).object();
}

// `expected` names only the members that differ from the defaults; {} stands for the defaults as a
// whole.
struct ReadCase {
    std::string name;
    QByteArray stored;
    EngineSettings expected;
};

class StoredSettings : public testing::TestWithParam<ReadCase> {};

// Reading must not write: the bytes are compared afterwards, so damaged or earlier data stays as
// it was until the next save.
TEST_P(StoredSettings, ReadAsTheRulesSayOrAsTheDefaults)
{
    UserDefaults defaults = UserDefaults::inMemory();
    ASSERT_TRUE(defaults.set(key, GetParam().stored));
    EXPECT_EQ(SettingsStore(defaults).settings(), GetParam().expected);
    EXPECT_EQ(defaults.data(key), GetParam().stored);
}

// Rows that hold maxGroupSize 4 but expect {} show that one known member of the wrong kind
// discards the valid ones too. An empty calendarIDs means every calendar, an empty
// chosenCalendarIDs means none, and chosenCalendarIDs wins when both are present. A null counts as
// absent for the other members but is refused for chosenCalendarIDs. A number must be whole in
// value, not in spelling: 12.0 is read as 12, while 10.5 is refused.
INSTANTIATE_TEST_SUITE_P(
    Json, StoredSettings,
    testing::Values(
        ReadCase{"NotJson", "{\"maxGroupSize\":", {}}, ReadCase{"NotAnObject", "[1, 2]", {}},
        ReadCase{"EmptyObject", "{}", {}},
        ReadCase{"OnlyGroupSize", R"({"maxGroupSize": 10})", {.maxGroupSize = 10}},
        ReadCase{"NullsMeanDefaults",
                 R"({"workingHours": null, "hiddenConvIDs": null, "calendarIDs": null, "maxGroupSize": null, "aboutMe": null})",
                 {}},
        ReadCase{"EmptyEarlierCalendarsMeanEvery", R"({"calendarIDs": []})", {}},
        ReadCase{"OneEarlierCalendar", R"({"calendarIDs": ["cal-1"]})", {.calendarIDs = QSet<QString>{"cal-1"}}},
        ReadCase{"EmptyChosenCalendarsMeanNone", R"({"chosenCalendarIDs": [], "calendarIDs": ["cal-1"]})",
                 {.calendarIDs = QSet<QString>{}}},
        ReadCase{"NullChosenCalendarsAreRefused", R"({"chosenCalendarIDs": null, "maxGroupSize": 4})", {}},
        ReadCase{"EarlierCalendarsOfTheWrongKind", R"({"calendarIDs": "cal-1", "maxGroupSize": 4})", {}},
        ReadCase{"GroupSizeAsText", R"({"maxGroupSize": "10"})", {}},
        ReadCase{"GroupSizeWithFraction", R"({"maxGroupSize": 10.5})", {}},
        ReadCase{"GroupSizeWrittenAsWholeReal", R"({"maxGroupSize": 12.0})", {.maxGroupSize = 12}},
        ReadCase{"WeekdayKeyNotDecimal", R"({"workingHours": {"mon": {"start": 1, "end": 2}}, "maxGroupSize": 4})", {}},
        ReadCase{"DayWithoutEnd", R"({"workingHours": {"2": {"start": 540}}, "maxGroupSize": 4})", {}},
        ReadCase{"OwnWorkingHours", R"({"workingHours": {"7": {"start": 600, "end": 720}, "1": {"start": 0, "end": 1440}}})",
                 {.workingHours = {{7, DayHours{600, 720}}, {1, DayHours{0, 1440}}}}},
        ReadCase{"NoWorkingDays", R"({"workingHours": {}})", {.workingHours = {}}},
        ReadCase{"HiddenIdThatIsNoText", R"({"hiddenConvIDs": ["chat-1", 2], "maxGroupSize": 4})", {}},
        ReadCase{"AboutMeOfTheWrongKind", R"({"aboutMe": 5, "maxGroupSize": 4})", {}},
        ReadCase{"AboutMeAsStored", R"({"aboutMe": "  untrimmed  "})", {.aboutMe = "  untrimmed  "}},
        ReadCase{"UnknownMembersIgnored", R"({"theme": "dark", "maxGroupSize": 4, "hiddenConvIDs": ["a", "b"]})",
                 {.hiddenConvIDs = {"a", "b"}, .maxGroupSize = 4}}),
    [](const auto& info) { return info.param.name; });

// Covers two kinds of absence: no value under the key, and a value that is there but is text
// instead of bytes.
TEST(SettingsStore, GivesTheDefaultsWhenNothingOrNoDataIsStored)
{
    UserDefaults defaults = UserDefaults::inMemory();
    const EngineSettings settings = SettingsStore(defaults).settings();
    EXPECT_EQ(settings, EngineSettings{});
    EXPECT_EQ(settings.workingHours.keys(), (QList<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ(settings.workingHours.value(4), (DayHours{540, 1020}));
    EXPECT_FALSE(settings.calendarIDs);
    EXPECT_EQ(settings.maxGroupSize, 30);

    // The read table accepts this very JSON as bytes. Stored as a QString it does not count as
    // data, so the 10 is ignored.
    ASSERT_TRUE(defaults.set(key, QStringLiteral(R"({"maxGroupSize": 10})")));
    EXPECT_EQ(SettingsStore(defaults).load(), EngineSettings{});
}

// Unset calendarIDs mean every calendar and must be saved by leaving the key out. An empty list in
// its place would read back as no calendar at all.
TEST(SettingsStore, SavesEveryCalendarWithoutACalendarKey)
{
    UserDefaults defaults = UserDefaults::inMemory();
    SettingsStore store(defaults);
    store.save(EngineSettings{.hiddenConvIDs = {"chat-9"}, .maxGroupSize = 8});

    const QJsonObject stored = pythonReadsStored(defaults);
    const QStringList keys = stored.keys();
    // Compares the whole set of keys, so an extra member fails the test as well as a missing one.
    EXPECT_EQ(QSet<QString>(keys.cbegin(), keys.cend()),
              (QSet<QString>{"workingHours", "hiddenConvIDs", "maxGroupSize", "aboutMe"}));
    EXPECT_EQ(store.settings(), (EngineSettings{.hiddenConvIDs = {"chat-9"}, .maxGroupSize = 8}));
}

// JSON object keys are text, so weekday 7 has to be written as "7" and turned back into a number
// on reading.
TEST(SettingsStore, WritesWeekdaysAsDecimalKeysAndChosenCalendars)
{
    UserDefaults defaults = UserDefaults::inMemory();
    SettingsStore store(defaults);
    const EngineSettings settings{.workingHours = {{7, DayHours{600, 660}}},
                                  .calendarIDs = QSet<QString>{"work", "home"},
                                  .aboutMe = "I run a bakery."};
    store.save(settings);

    const QJsonObject stored = pythonReadsStored(defaults);
    EXPECT_EQ(stored.value("workingHours").toObject().value("7").toObject(),
              (QJsonObject{{"start", 600}, {"end", 660}}));
    // A QSet has no order of its own; the array is expected sorted, home before work, whatever
    // order the set gives.
    EXPECT_EQ(stored.value("chosenCalendarIDs").toArray(), (QJsonArray{"home", "work"}));
    EXPECT_EQ(store.settings(), settings);
}

// Loading and saving without any change is enough to move the list from calendarIDs to
// chosenCalendarIDs. The earlier key must be gone afterwards, so that the list is not kept in two
// places.
TEST(SettingsStore, RewritesTheEarlierCalendarKeyAtTheNextSave)
{
    UserDefaults defaults = UserDefaults::inMemory();
    ASSERT_TRUE(defaults.set(key, QByteArray(R"({"calendarIDs": ["cal-1"]})")));
    SettingsStore store(defaults);
    store.save(store.settings());

    const QJsonObject stored = pythonReadsStored(defaults);
    EXPECT_FALSE(stored.contains("calendarIDs"));
    EXPECT_EQ(stored.value("chosenCalendarIDs").toArray(), QJsonArray{"cal-1"});
}

struct AboutMeCase {
    std::string name;
    QString written;
    QString stored;
};

class SavedAboutMe : public testing::TestWithParam<AboutMeCase> {};

// Trimming and cutting belong to saving, not to reading: the read table expects untrimmed text
// back as it was stored. The Python check shows that the short form is what lies in the defaults.
TEST_P(SavedAboutMe, IsTrimmedAndCutToItsLimit)
{
    UserDefaults defaults = UserDefaults::inMemory();
    SettingsStore store(defaults);
    store.save(EngineSettings{.aboutMe = GetParam().written});
    EXPECT_EQ(store.settings().aboutMe, GetParam().stored);
    EXPECT_EQ(pythonReadsStored(defaults).value("aboutMe").toString(), GetParam().stored);
}

// The limit is 300 characters as a reader sees them. The 400 flags take 1600 UTF-16 units and the
// 300 kept ones 1200; a cut at 300 units would leave only 75 flags.
INSTANTIATE_TEST_SUITE_P(
    Texts, SavedAboutMe,
    testing::Values(AboutMeCase{"Short", "I fix bikes.", "I fix bikes."},
                    AboutMeCase{"PaddedWithSpacesAndLineBreaks", "\n  I fix bikes. \t\n", "I fix bikes."},
                    AboutMeCase{"FourHundredCharacters", QString(400, u'a'), QString(300, u'a')},
                    // Each flag is one character of two code points and four UTF-16 units.
                    AboutMeCase{"FourHundredFlags", QString("🇳🇴").repeated(400), QString("🇳🇴").repeated(300)}),
    [](const auto& info) { return info.param.name; });

// Equal sets may be iterated in different orders, so equal JSON is not a matter of course: the ids
// have to be written in an order that does not depend on insertion.
TEST(EngineSettings, EqualWhateverOrderTheHiddenIdsWereAddedIn)
{
    EngineSettings first;
    first.hiddenConvIDs.insert("a");
    first.hiddenConvIDs.insert("b");
    EngineSettings second;
    second.hiddenConvIDs.insert("b");
    second.hiddenConvIDs.insert("a");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.toJson(), second.toJson());
}

} // namespace
