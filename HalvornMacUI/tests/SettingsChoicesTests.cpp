/*
 * Checks the pure rules behind the settings screen without building a widget: working hours,
 * calendar choice, hidden conversations, conversation titles and the links of the About section.
 * Each rule takes an EngineSettings value and hands back a changed copy, so the tests chain steps
 * by feeding one result into the next. The parameterised tests replay a list of such steps from
 * default settings and then compare the outcome. The calendar tests also look at the JSON that
 * toJson() writes, because an absent choice and an empty one mean opposite things there.
 */
#include <HalvornMacUI/settings/SettingsChoices.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>

using namespace Halvorn;
namespace Choices = Halvorn::SettingsChoices;
using Choices::DayEdge;

namespace {

using SettingsStep = std::function<std::optional<EngineSettings>(const EngineSettings&)>;

// Wraps the day switch in an optional so that it fits the same step type as a time change; a
// switch step therefore never counts as refused. The lambda captures by value because it runs long
// after this call has returned.
SettingsStep switchDay(int weekday, bool on)
{
    return [=](const EngineSettings& s) { return std::optional(Choices::withWorking(s, weekday, on)); };
}
// The time travels as minutes since midnight, so 2:30 becomes 2 * 60 + 30 = 150. The optional from
// withTime is passed on untouched, and an empty one means the change was refused.
SettingsStep setDayTime(int weekday, DayEdge edge, int hour, int minute)
{
    return [=](const EngineSettings& s) { return Choices::withTime(s, weekday, edge, hour * 60 + minute); };
}

struct HoursCase {
    const char* name;
    std::vector<SettingsStep> steps;
    // Monday's hours after every step; none for a day off.
    std::optional<DayHours> monday;
    // Whether the last step was refused (nothing to store).
    bool lastRefused;
};

class WorkingHoursRules : public ::testing::TestWithParam<HoursCase> {};

// Replays the steps of a case from default settings. A refused step leaves the settings as the
// last accepted step made them, and the following step continues from there.
TEST_P(WorkingHoursRules, EachStepStoresOrRefuses)
{
    EngineSettings settings;
    bool refused = false;
    for (const SettingsStep& step : GetParam().steps) {
        const std::optional<EngineSettings> next = step(settings);
        // Overwritten at each step, so after the loop it tells about the last step alone. With no
        // steps it stays false, which is what FreshDayIsNineToFive expects.
        refused = !next;
        if (next)
            settings = *next;
    }
    EXPECT_EQ(refused, GetParam().lastRefused);
    if (GetParam().monday) {
        // A working day is one that has an entry. This must hold before the hours are compared, as
        // value() would hand back a default-made DayHours for a missing key.
        ASSERT_TRUE(Choices::isWorking(settings, 2));
        EXPECT_EQ(settings.workingHours.value(2), *GetParam().monday);
    } else {
        EXPECT_FALSE(Choices::isWorking(settings, 2));
    }
    // No step touches another day.
    EXPECT_EQ(settings.workingHours.value(3), (DayHours{540, 1020}));
    // Key 7 is Saturday, which has no entry in default settings; its absence shows that switching
    // Monday did not bring in another day.
    EXPECT_FALSE(settings.workingHours.contains(7));
}

// The edges are the interesting values. The default end is 1020, so a start at 17:00 (1020) equals
// it and is refused, as is 18:30 (1110). An end of 0:00 is stored as 1440, which keeps it after
// any start; with a start of 0 that gives the whole day, 0 to 1440.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkingHoursRules,
    ::testing::Values(
        HoursCase{"FreshDayIsNineToFive", {}, DayHours{540, 1020}, false},
        HoursCase{"OffRemovesTheDay", {switchDay(2, false)}, std::nullopt, false},
        HoursCase{"OffThenOnForgetsEarlierHours",
                  {setDayTime(2, DayEdge::start, 7, 15), switchDay(2, false), switchDay(2, true)}, DayHours{540, 1020}, false},
        HoursCase{"EndAtMidnightIsTheEndOfTheDay", {setDayTime(2, DayEdge::end, 0, 0)}, DayHours{540, 1440}, false},
        HoursCase{"StartAtTheEndIsRefused", {setDayTime(2, DayEdge::start, 17, 0)}, DayHours{540, 1020}, true},
        HoursCase{"StartAfterTheEndIsRefused", {setDayTime(2, DayEdge::start, 18, 30)}, DayHours{540, 1020}, true},
        HoursCase{"MidnightToMidnightIsTheWholeDay",
                  {setDayTime(2, DayEdge::start, 0, 0), setDayTime(2, DayEdge::end, 0, 0)}, DayHours{0, 1440}, false},
        HoursCase{"HalfPastTwoStoresOneHundredFifty", {setDayTime(2, DayEdge::start, 2, 30)}, DayHours{150, 1020}, false},
        HoursCase{"TimeOfADayOffStoresNothing", {switchDay(2, false), setDayTime(2, DayEdge::start, 8, 0)}, std::nullopt,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// The conversion is not symmetric at midnight: 1440 is shown as 0:00, yet 0:00 read back gives 0.
// Turning an end of 0 into 1440 is left to withTime, which knows the edge being set.
TEST(WorkingHoursRules, PickerShowsHoursAndMinutesOfTheStoredValue)
{
    EXPECT_EQ(Choices::pickerTime(540), QTime(9, 0));
    EXPECT_EQ(Choices::pickerTime(150), QTime(2, 30));
    EXPECT_EQ(Choices::pickerTime(1440), QTime(0, 0));
    EXPECT_EQ(Choices::minutesOf(QTime(23, 59)), 1439);
    EXPECT_EQ(Choices::minutesOf(QTime(0, 0)), 0);
}

// Stored weekdays and Qt's are numbered differently: the stored 2 is Monday, which Qt calls 1. A
// row order or a conversion that slips by one breaks the run from 1 to 7.
TEST(WorkingHoursRules, RowsRunMondayToSundayAndTurnIntoQtDays)
{
    std::vector<int> qtDays;
    for (int weekday : Choices::weekdayOrder)
        qtDays.push_back(Choices::qtDayOfWeek(weekday));
    EXPECT_EQ(qtDays, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

// ---- Calendars ------------------------------------------------------------------------------------------

const QList<CalendarInfo> threeCalendars{{QStringLiteral("work"), QStringLiteral("Work")},
                                          {QStringLiteral("home"), QStringLiteral("Home")},
                                          {QStringLiteral("gym"), QStringLiteral("Gym")}};

// The list of calendars belongs to the step, not to the case, since the set that gets stored
// depends on what was listed when the switch was turned.
struct CalendarStep {
    QList<CalendarInfo> listed;
    QString id;
    bool on;
};

struct CalendarCase {
    const char* name;
    std::vector<CalendarStep> steps;
    QList<CalendarInfo> shownAfter;
    // What each calendar of shownAfter shows.
    std::vector<bool> switches;
    // The stored choice: none for absent.
    std::optional<QStringList> stored;
};

class CalendarChoiceRules : public ::testing::TestWithParam<CalendarCase> {};

// Checks two views of the same result: what isCalendarOn answers for the calendars shown
// afterwards, and which ids the JSON holds. The entries of switches stand in the order of
// shownAfter.
TEST_P(CalendarChoiceRules, SwitchesAndStoredSetFollowTheChanges)
{
    const CalendarCase& c = GetParam();
    EngineSettings settings;
    for (const CalendarStep& step : c.steps)
        settings = Choices::withCalendarOn(settings, step.listed, step.id, step.on);
    std::vector<bool> shown;
    for (const CalendarInfo& calendar : c.shownAfter)
        shown.push_back(Choices::isCalendarOn(settings, calendar.id));
    EXPECT_EQ(shown, c.switches);

    // The stored JSON, read by QJsonDocument rather than by the settings' own reader.
    const QJsonObject json = QJsonDocument::fromJson(settings.toJson()).object();
    // With no choice made, the key has to be missing altogether; a null or an empty array would
    // not do. Nothing is left to compare after that.
    if (!c.stored) {
        EXPECT_FALSE(json.contains(QStringLiteral("chosenCalendarIDs")));
        return;
    }
    ASSERT_TRUE(json.value(QStringLiteral("chosenCalendarIDs")).isArray());
    QStringList stored;
    for (const QJsonValue& value : json.value(QStringLiteral("chosenCalendarIDs")).toArray())
        stored.push_back(value.toString());
    // Both lists are sorted, so this test is about which ids are stored and leaves their order
    // open.
    stored.sort();
    QStringList expected = *c.stored;
    expected.sort();
    EXPECT_EQ(stored, expected);
}

// Turning home off stores the other two, and turning it on again stores three ids rather than
// going back to "no choice"; a calendar added later is therefore off. In StaleIdsStay the second
// step lists work alone, yet gym, stored by the first step, is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalendarChoiceRules,
    ::testing::Values(
        CalendarCase{"FreshEveryCalendarIsOn", {}, threeCalendars, {true, true, true}, std::nullopt},
        CalendarCase{"OneOffStoresTheOthers",
                     {{threeCalendars, QStringLiteral("home"), false}},
                     threeCalendars,
                     {true, false, true},
                     QStringList{QStringLiteral("work"), QStringLiteral("gym")}},
        CalendarCase{"AllOffStoresAnEmptySet",
                     {{threeCalendars, QStringLiteral("work"), false},
                      {threeCalendars, QStringLiteral("home"), false},
                      {threeCalendars, QStringLiteral("gym"), false}},
                     threeCalendars,
                     {false, false, false},
                     QStringList{}},
        CalendarCase{"OneAddedLaterIsOff",
                     {{threeCalendars, QStringLiteral("home"), false}, {threeCalendars, QStringLiteral("home"), true}},
                     threeCalendars + QList<CalendarInfo>{{QStringLiteral("new"), QStringLiteral("New")}},
                     {true, true, true, false},
                     QStringList{QStringLiteral("work"), QStringLiteral("home"), QStringLiteral("gym")}},
        CalendarCase{"StaleIdsStay",
                     {{threeCalendars, QStringLiteral("home"), false},
                      {{threeCalendars[0]}, QStringLiteral("work"), true}},
                     {threeCalendars[0]},
                     {true},
                     QStringList{QStringLiteral("work"), QStringLiteral("gym")}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a choice an unknown id counts as on; with an empty choice it counts as off. Were the two
// written alike, turning every calendar off would turn them all on at the next load.
TEST(CalendarChoiceRules, AbsentAndEmptyChoicesDifferInTheStoredJson)
{
    EngineSettings absent;
    EngineSettings none;
    none.calendarIDs = QSet<QString>();
    const QJsonObject absentJson = QJsonDocument::fromJson(absent.toJson()).object();
    const QJsonObject noneJson = QJsonDocument::fromJson(none.toJson()).object();
    EXPECT_FALSE(absentJson.contains(QStringLiteral("chosenCalendarIDs")));
    EXPECT_TRUE(noneJson.value(QStringLiteral("chosenCalendarIDs")).isArray());
    EXPECT_TRUE(noneJson.value(QStringLiteral("chosenCalendarIDs")).toArray().isEmpty());
    EXPECT_TRUE(Choices::isCalendarOn(absent, QStringLiteral("any")));
    EXPECT_FALSE(Choices::isCalendarOn(none, QStringLiteral("any")));
}

// ---- Conversations and links ------------------------------------------------------------------------------

TEST(ConversationChoiceRules, HidingKeepsTheIdAloneAndShowingRemovesIt)
{
    // Hiding and showing again must end with an empty set, so no trace of the id remains in the
    // settings.
    EngineSettings settings;
    settings = Choices::withHidden(settings, QStringLiteral("chat-1"), true);
    EXPECT_TRUE(Choices::isHidden(settings, QStringLiteral("chat-1")));
    EXPECT_EQ(settings.hiddenConvIDs, QSet<QString>{QStringLiteral("chat-1")});
    settings = Choices::withHidden(settings, QStringLiteral("chat-1"), false);
    EXPECT_TRUE(settings.hiddenConvIDs.isEmpty());
}

// The title falls back to a fixed text when the label is empty, while the symbol depends on the
// source and not on the name.
TEST(ConversationChoiceRules, TitleAndSymbolFollowLabelAndSource)
{
    const ConversationLabel unnamedMail{SourceKind::mail, QStringLiteral("m"), QString(), Platform::Date(0)};
    const ConversationLabel namedChat{SourceKind::messages, QStringLiteral("c"), QStringLiteral("Anna"), Platform::Date(0)};
    EXPECT_EQ(Choices::conversationTitle(unnamedMail), QStringLiteral("Unnamed conversation"));
    EXPECT_EQ(Choices::conversationSymbol(unnamedMail), QStringLiteral("envelope"));
    EXPECT_EQ(Choices::conversationTitle(namedChat), QStringLiteral("Anna"));
    EXPECT_EQ(Choices::conversationSymbol(namedChat), QStringLiteral("message"));
}

TEST(AboutLinkRules, FourPagesUnderTheOriginInOrderOrNone)
{
    // Without site links there are no entries at all, rather than entries with empty addresses.
    EXPECT_TRUE(Choices::aboutLinks(std::nullopt).empty());
    const auto links = Choices::aboutLinks(SiteLinks::fromString(QStringLiteral("https://halvorn.example")));
    std::vector<std::pair<QString, QString>> seen;
    // Title and identifier are joined into one string so that a single comparison covers both, the
    // address and the order of the four links.
    for (const auto& link : links)
        seen.emplace_back(link.title + QLatin1Char(' ') + link.identifier, link.url.toString());
    EXPECT_EQ(seen, (std::vector<std::pair<QString, QString>>{
                        {QStringLiteral("Privacy Policy settings.aboutPrivacy"), QStringLiteral("https://halvorn.example/privacy")},
                        {QStringLiteral("Terms settings.aboutTerms"), QStringLiteral("https://halvorn.example/terms")},
                        {QStringLiteral("Support settings.aboutSupport"), QStringLiteral("https://halvorn.example/support")},
                        {QStringLiteral("Help settings.aboutHelp"), QStringLiteral("https://halvorn.example/help")}}));
}

} // namespace
