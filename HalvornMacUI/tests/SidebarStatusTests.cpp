/*
 * Checks four sidebar decisions from tables of cases: which raw string names a place, what the
 * footer says, when the mail-download notice shows and which banner problem gets an action. A row
 * goes as a struct into a parameterised test, which calls one function and compares the result.
 * The footer rows share a fixed moment and zone, so the machine's clock plays no part. The banner
 * tests go further: they start a model, run the action they were given and read its effect back
 * from the model.
 */
#include "DemoModelHome.h"

#include <HalvornMacUI/main/SidebarItems.h>
#include <HalvornMacUI/main/SidebarStatus.h>
#include <HalvornModel/MacStatus.h>
#include <PlatformView/Symbols.h>

#include <QDateTime>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>

using namespace Halvorn;
using Platform::Date;

namespace {

// ---- Sidebar places ------------------------------------------------------------------------------

struct PlaceCase {
    const char* raw;
    std::optional<SidebarItem> item;
};

class SidebarPlaceFromRaw : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(SidebarPlaceFromRaw, OnlyTheExactRawValueNamesAPlace)
{
    EXPECT_EQ(sidebarItem(QString::fromUtf8(GetParam().raw)), GetParam().item);
}

// The capital letter and the trailing space would pass if the lookup ignored case or trimmed its
// input, so those rows keep the match exact.
INSTANTIATE_TEST_SUITE_P(Cases, SidebarPlaceFromRaw,
                         ::testing::Values(PlaceCase{"activity", SidebarItem::activity},
                                           PlaceCase{"settings", SidebarItem::settings},
                                           PlaceCase{"Settings", std::nullopt}, PlaceCase{"", std::nullopt},
                                           PlaceCase{"now ", std::nullopt}));

struct PlaceLookCase {
    SidebarItem item;
    const char* title;
    const char* symbol;
};

class SidebarPlaceLook : public ::testing::TestWithParam<PlaceLookCase> {};

TEST_P(SidebarPlaceLook, TitleAndADrawnSymbol)
{
    const PlaceLookCase& c = GetParam();
    EXPECT_EQ(title(c.item), QString::fromUtf8(c.title));
    EXPECT_EQ(symbol(c.item), QString::fromUtf8(c.symbol));
    // Matching the table is not enough, since a name could be wrong in both places; the symbol set
    // must also be able to draw it.
    EXPECT_TRUE(Platform::View::Symbols::isKnown(symbol(c.item))) << "an empty box would show instead";
}

INSTANTIATE_TEST_SUITE_P(Cases, SidebarPlaceLook,
                         ::testing::Values(PlaceLookCase{SidebarItem::now, "Now", "sun.max"},
                                           PlaceLookCase{SidebarItem::review, "Review", "tray"},
                                           PlaceLookCase{SidebarItem::tasks, "Tasks", "checklist"},
                                           PlaceLookCase{SidebarItem::activity, "Activity", "clock"},
                                           PlaceLookCase{SidebarItem::settings, "Settings", "gearshape"}));

TEST(SidebarPlaceOrder, AllCasesInTheSidebarsOrder)
{
    const auto cases = Platform::allCases<SidebarItem>();
    // Fatal, because the lines below index up to 4 and would run past a shorter list.
    ASSERT_EQ(cases.size(), 5u);
    EXPECT_EQ(cases[0], SidebarItem::now);
    EXPECT_EQ(cases[1], SidebarItem::review);
    EXPECT_EQ(cases[2], SidebarItem::tasks);
    EXPECT_EQ(cases[3], SidebarItem::activity);
    EXPECT_EQ(cases[4], SidebarItem::settings);
}

// ---- The footer's status -------------------------------------------------------------------------

const QTimeZone sidebarZone("Europe/Berlin");
// Twenty minutes after todayAt0930 and on the same calendar day in sidebarZone. Objects in one
// file are initialised from top to bottom, so the zone has to stay above these dates.
const Date sidebarNow = Date::fromQDateTime(QDateTime(QDate(2026, 3, 4), QTime(9, 50), sidebarZone));
const Date todayAt0930 = Date::fromQDateTime(QDateTime(QDate(2026, 3, 4), QTime(9, 30), sidebarZone));
const Date twoDaysBefore0930 = Date::fromQDateTime(QDateTime(QDate(2026, 3, 2), QTime(9, 30), sidebarZone));

struct FooterCase {
    const char* name;
    std::optional<StartupProblem> problem;
    bool isRunning;
    // False passes a null status, and the blocker, both health values and the last run are then
    // not used.
    bool hasStatus;
    std::optional<Blocker> blocker;
    ReaderHealth messages;
    ReaderHealth mail;
    std::optional<Date> lastRunAt;
    // Decides the clock style and the order of day and month: en_GB gives 09:30 and 2 Mar, en_US
    // gives 9:30 AM and Mar 2.
    const char* locale;
    SidebarStatus::Dot dot;
    const char* text;
    bool opensSettings;
};

class SidebarFooterStatus : public ::testing::TestWithParam<FooterCase> {};

TEST_P(SidebarFooterStatus, TheFirstRuleThatHoldsWins)
{
    const FooterCase& c = GetParam();
    // Stays null unless the row has a status; the test keeps ownership and lends a bare pointer
    // for the call.
    std::shared_ptr<MacStatus> status;
    if (c.hasStatus) {
        status = MacStatus::make(QStringLiteral("analytics"), sidebarNow);
        status->setBlocker(c.blocker);
        status->setMessagesHealth(c.messages);
        status->setMailHealth(c.mail);
        status->setLastRunAt(c.lastRunAt);
    }
    const SidebarStatus got = SidebarStatus::current(c.problem, c.isRunning, status.get(), sidebarNow, sidebarZone,
                                                     QLocale(QString::fromLatin1(c.locale)));
    // The parentheses keep the macro from splitting the braced value at its commas. Comparing
    // whole values checks dot, text and opensSettings together.
    EXPECT_EQ(got, (SidebarStatus{c.dot, QString::fromUtf8(c.text), c.opensSettings})) << got.text.toStdString();
}

using Dot = SidebarStatus::Dot;
constexpr auto ok = ReaderHealth::ok;

// Rows set several conditions at once to show which one wins. problemWhileRunning also has a
// blocker and a run from today, yet red wins; messagesNotSetUpWithARunToday stays amber although
// its run would otherwise give green. With both readers ok the last run decides: 09:30 today gives
// the time alone, 2 March adds the day, and no run reads the same as no status. The US texts hold
// U+202F, a narrow no-break space, before AM, so an ordinary space would not match.
INSTANTIATE_TEST_SUITE_P(
    Cases, SidebarFooterStatus,
    ::testing::Values(
        FooterCase{"problemWhileRunning", StartupProblem::localStoreUnavailable, true, true, Blocker::updateRequired, ok,
                   ok, todayAt0930, "en_GB", Dot::red, "Can't open its data", false},
        FooterCase{"runningWithABlocker", std::nullopt, true, true, Blocker::backendUnreachable, ok, ok, todayAt0930,
                   "en_GB", Dot::grey, "Looking for new messages\u2026", false},
        FooterCase{"blocker", std::nullopt, false, true, Blocker::updateRequired, ok, ok, todayAt0930, "en_GB",
                   Dot::amber, "Needs attention", true},
        FooterCase{"messagesNotSetUpWithARunToday", std::nullopt, false, true, std::nullopt, ReaderHealth::notSetUp, ok,
                   todayAt0930, "en_GB", Dot::amber, "Needs attention", true},
        FooterCase{"mailNotOk", std::nullopt, false, true, std::nullopt, ok, ReaderHealth::noAccess, std::nullopt,
                   "en_GB", Dot::amber, "Needs attention", true},
        FooterCase{"okTodayGB", std::nullopt, false, true, std::nullopt, ok, ok, todayAt0930, "en_GB", Dot::green,
                   "Updated 09:30", false},
        FooterCase{"okTodayUS", std::nullopt, false, true, std::nullopt, ok, ok, todayAt0930, "en_US", Dot::green,
                   "Updated 9:30\u202FAM", false},
        FooterCase{"okAnotherDayGB", std::nullopt, false, true, std::nullopt, ok, ok, twoDaysBefore0930, "en_GB",
                   Dot::green, "Updated 2 Mar at 09:30", false},
        FooterCase{"okAnotherDayUS", std::nullopt, false, true, std::nullopt, ok, ok, twoDaysBefore0930, "en_US",
                   Dot::green, "Updated Mar 2 at 9:30\u202FAM", false},
        FooterCase{"noStatus", std::nullopt, false, false, std::nullopt, ok, ok, std::nullopt, "en_GB", Dot::grey,
                   "Not updated yet", false},
        FooterCase{"noLastRun", std::nullopt, false, true, std::nullopt, ok, ok, std::nullopt, "en_GB", Dot::grey,
                   "Not updated yet", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The mail-download notice's condition ----------------------------------------------------------

struct MailNoticeCase {
    const char* name;
    // A pending setup step hides the notice whatever the counts say.
    std::optional<OnboardingStep> step;
    // The first number counts recent messages, the second how many of those are already there.
    std::optional<MailDownloadProgress> progress;
    bool shown;
};

class MailNoticeCondition : public ::testing::TestWithParam<MailNoticeCase> {};

// The function hands the progress back unchanged when the notice should show and gives no value
// otherwise, so one comparison checks both the decision and the numbers.
TEST_P(MailNoticeCondition, ShownBelowFourFifthsAfterSetup)
{
    const MailNoticeCase& c = GetParam();
    const std::optional<MailDownloadProgress> got = mailDownloadToShow(c.step, c.progress);
    EXPECT_EQ(got, c.shown ? c.progress : std::nullopt);
}

// Below four fifths means five times the second number is less than four times the first: 79 of
// 100 gives 395 < 400, while 80 gives 400 and is hidden. The row -3, -5 would pass that sum (-25 <
// -12), so a count of zero or less has to be ruled out separately. Four times INT_MAX wraps to -4
// in 32 bits, which would hide the notice in the last row.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailNoticeCondition,
    ::testing::Values(
        MailNoticeCase{"seventyNinePercent", std::nullopt, MailDownloadProgress{100, 79}, true},
        MailNoticeCase{"exactlyEightyPercent", std::nullopt, MailDownloadProgress{100, 80}, false},
        MailNoticeCase{"threeOfFive", std::nullopt, MailDownloadProgress{5, 3}, true},
        MailNoticeCase{"fourOfFive", std::nullopt, MailDownloadProgress{5, 4}, false},
        MailNoticeCase{"noRecentMail", std::nullopt, MailDownloadProgress{0, 0}, false},
        MailNoticeCase{"negativeRecent", std::nullopt, MailDownloadProgress{-3, -5}, false},
        MailNoticeCase{"noCounts", std::nullopt, std::nullopt, false},
        MailNoticeCase{"stepPending", OnboardingStep::mail, MailDownloadProgress{50, 0}, false},
        MailNoticeCase{"iCloudStepPending", OnboardingStep::iCloud, MailDownloadProgress{50, 0}, false},
        // Five times these wraps in 32 bits; 1717986918 is four fifths of INT_MAX rounded up.
        MailNoticeCase{"nearTheTopJustBelow", std::nullopt, MailDownloadProgress{INT_MAX, 1717986917}, true},
        MailNoticeCase{"nearTheTopAtFourFifths", std::nullopt, MailDownloadProgress{INT_MAX, 1717986918}, false},
        MailNoticeCase{"nearTheTopAllThere", std::nullopt, MailDownloadProgress{INT_MAX, INT_MAX}, false},
        MailNoticeCase{"nearTheTopFewThere", std::nullopt, MailDownloadProgress{INT_MAX, 1000}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The banner's fix for reader problems ------------------------------------------------------------

struct FixCase {
    const char* name;
    const char* problemId;
    std::optional<ConnectionFix> messagesFix;
    std::optional<ConnectionFix> mailFix;
    bool hasAction;
};

class ProblemFixForBanner : public ::testing::TestWithParam<FixCase> {};

TEST_P(ProblemFixForBanner, LeadsToSettingsOnlyWhileTheLineHasAFix)
{
    const FixCase& c = GetParam();
    TestSupportMac::DemoModelHome home(sidebarNow);
    const std::unique_ptr<AppModel> model = home.start();
    // The contacts line carries a fix, yet the id contacts must still give no action. The second
    // mail line has one too, so mailWithoutFix fails if the search goes on past the first match.
    const std::vector<Connection> lines{
        Connection{ConnectionKind::contacts, ConnectionState::problem, QStringLiteral("Contacts"), ConnectionFix::contactsSettings, {}},
        Connection{ConnectionKind::messages, ConnectionState::problem, QStringLiteral("Messages"), c.messagesFix, {}},
        Connection{ConnectionKind::mail, ConnectionState::problem, QStringLiteral("Mail"), c.mailFix, {}},
        // A later line of the same kind is never looked at.
        Connection{ConnectionKind::mail, ConnectionState::problem, QStringLiteral("Mail"), ConnectionFix::openMail, {}},
    };
    const std::function<void()> action = problemFixAction(lines, model.get(), QString::fromLatin1(c.problemId));
    // Fatal, so a missing action is not called below; calling an empty std::function throws.
    ASSERT_EQ(static_cast<bool>(action), c.hasAction);
    if (!action)
        return;
    // Cleared first so that the settings place found afterwards can only come from the action.
    model->setRequestedSidebarItem(std::nullopt);
    action();
    EXPECT_EQ(model->requestedSidebarItem(), SidebarItem::settings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProblemFixForBanner,
    ::testing::Values(FixCase{"otherId", "failedRuns", ConnectionFix::fullDiskAccess, ConnectionFix::openMail, false},
                      FixCase{"contactsIsNoReaderProblem", "contacts", ConnectionFix::fullDiskAccess,
                              ConnectionFix::openMail, false},
                      FixCase{"messagesWithoutFix", "messages", std::nullopt, ConnectionFix::openMail, false},
                      FixCase{"messagesWithFix", "messages", ConnectionFix::fullDiskAccess, std::nullopt, true},
                      FixCase{"mailWithoutFix", "mail", ConnectionFix::fullDiskAccess, std::nullopt, false},
                      FixCase{"mailWithFix", "mail", std::nullopt, ConnectionFix::openMail, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProblemFixForBanner, TheActionOutlivesTheModelHarmlessly)
{
    TestSupportMac::DemoModelHome home(sidebarNow);
    std::unique_ptr<AppModel> model = home.start();
    const std::vector<Connection> lines{
        Connection{ConnectionKind::messages, ConnectionState::problem, QStringLiteral("Messages"), ConnectionFix::fullDiskAccess, {}}};
    const std::function<void()> action = problemFixAction(lines, model.get(), QStringLiteral("messages"));
    ASSERT_TRUE(action);
    // Destroys the model while the action still exists. A plain pointer kept inside the action
    // would dangle here, so the action has to notice that its model is gone and do nothing.
    model.reset();
    action();
    // Without a model there is no action at all, even though the line has a fix.
    EXPECT_FALSE(problemFixAction(lines, nullptr, QStringLiteral("messages")));
}

} // namespace
