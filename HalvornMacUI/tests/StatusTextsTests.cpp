/*
 * Checks two short texts: a button label that counts down to a deadline, and the menu bar's status
 * line. Both are compared with literal wording at a fixed now, so neither the clock nor the
 * machine's locale plays a part. The status rows build a MacStatus, set its conditions and expect
 * the first one that applies to decide the line.
 */
#include "HalvornMacUI/model/StatusTexts.h"

#include <HalvornModel/MacStatus.h>

#include <QDateTime>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace Halvorn;
using Platform::Date;

namespace {

struct CountdownCase {
    const char* name;
    std::optional<double> secondsLeft;
    const char* expected;
};

class Countdown : public ::testing::TestWithParam<CountdownCase> {};

TEST_P(Countdown, RoundsTheMinutesLeftUp)
{
    // An arbitrary fixed moment, as the label depends on the difference alone. A double of this
    // size still resolves less than a microsecond, so the row with 0.001 seconds keeps its
    // remainder.
    const Date now(1'700'000'000.0);
    const auto& c = GetParam();
    const std::optional<Date> until = c.secondsLeft ? std::optional(now.addingSeconds(*c.secondsLeft)) : std::nullopt;
    EXPECT_EQ(countdownLabel(QStringLiteral("Check now"), until, now), QString::fromUtf8(c.expected));
}

// Part of a minute counts as a whole one: 61 s gives 2 and 299.5 s gives 5, while exactly 60 s
// stays at 1. At zero or below there is nothing to wait for and the label stands alone.
INSTANTIATE_TEST_SUITE_P(Cases, Countdown,
                         ::testing::Values(CountdownCase{"oneSecond", 1.0, "Check now (in 1 min)"},
                                           CountdownCase{"aFractionOfASecond", 0.001, "Check now (in 1 min)"},
                                           CountdownCase{"sixtySeconds", 60.0, "Check now (in 1 min)"},
                                           CountdownCase{"sixtyOneSeconds", 61.0, "Check now (in 2 min)"},
                                           CountdownCase{"ninetySeconds", 90.0, "Check now (in 2 min)"},
                                           CountdownCase{"almostFiveMinutes", 299.5, "Check now (in 5 min)"},
                                           CountdownCase{"equal", 0.0, "Check now"},
                                           CountdownCase{"past", -30.0, "Check now"},
                                           CountdownCase{"absent", std::nullopt, "Check now"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Comparisons with NaN are false, so a check that looks just for a deadline in the past would let
// this one through to the minutes.
TEST(Countdown, ANotANumberDeadlineIsNoDeadline)
{
    EXPECT_EQ(countdownLabel(QStringLiteral("Replan"), Date(std::nan("")), Date(0)), QStringLiteral("Replan"));
}

struct StatusCase {
    const char* name;
    std::optional<StartupProblem> problem;
    bool isRunning;
    bool hasStatus;
    std::optional<Blocker> blocker;
    ReaderHealth messages;
    ReaderHealth mail;
    std::optional<Date> lastRunAt;
    const char* expected;
};

const Date now = Date::fromQDateTime(QDateTime(QDate(2024, 3, 4), QTime(15, 0), QTimeZone("Europe/Berlin")));
// Five and a half hours before 15:00 is 09:30 on the same day. Both offsets start from now, which
// therefore has to be defined above them.
const Date thisMorning = now.addingSeconds(-5.5 * 3600);
const Date twoDaysAgo = now.addingSeconds(-2 * 86400);

class MenuBarStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(MenuBarStatus, TheFirstMatchingRowWins)
{
    const StatusCase& c = GetParam();
    std::shared_ptr<MacStatus> status;
    // Without a status a null pointer is passed, and the row's blocker, health values and last run
    // go unused.
    if (c.hasStatus) {
        status = MacStatus::make(QStringLiteral("analytics"), now);
        status->setBlocker(c.blocker);
        status->setMessagesHealth(c.messages);
        status->setMailHealth(c.mail);
        status->setLastRunAt(c.lastRunAt);
    }
    EXPECT_EQ(menuBarStatusLine(c.problem, c.isRunning, status.get(), now, QTimeZone("Europe/Berlin"),
                                QLocale(QStringLiteral("en_GB"))),
              QString::fromUtf8(c.expected));
}

using H = ReaderHealth;
constexpr auto sync = StartupProblem::syncedStoreUnavailable;
constexpr auto local = StartupProblem::localStoreUnavailable;

// Names with Over set a lower condition as well: unreachableOverMail has a blocker and a mail
// fault, and the blocker's text must win. Both startup problems share one text. twoDaysAgo is
// exactly 48 hours back with no clock change between, so its stamp reads 15:00.
INSTANTIATE_TEST_SUITE_P(
    Rows, MenuBarStatus,
    ::testing::Values(
        StatusCase{"problemOverRunning", sync, true, true, Blocker::updateRequired, H::ok, H::ok, thisMorning,
                   "Halvorn can't open its data. Quit and open it again."},
        StatusCase{"localProblemWithoutStatus", local, false, false, {}, H::ok, H::ok, {},
                   "Halvorn can't open its data. Quit and open it again."},
        StatusCase{"runningOverBlocker", {}, true, true, Blocker::updateRequired, H::noAccess, H::ok, {},
                   "Looking for new messages\u2026"},
        StatusCase{"noStatus", {}, false, false, {}, H::ok, H::ok, {}, "Not updated yet"},
        StatusCase{"updateRequiredOverReaders", {}, false, true, Blocker::updateRequired, H::noAccess, H::ok,
                   thisMorning, "Update Halvorn to keep it working."},
        StatusCase{"unreachableOverMail", {}, false, true, Blocker::backendUnreachable, H::ok, H::notSetUp,
                   thisMorning, "Can't reach Halvorn's server. Open Halvorn for details."},
        StatusCase{"messagesNeedAttention", {}, false, true, {}, H::nothingFound, H::ok, thisMorning,
                   "Needs your attention. Open Halvorn for details."},
        StatusCase{"mailNeedsAttention", {}, false, true, {}, H::ok, H::noAccess, {},
                   "Needs your attention. Open Halvorn for details."},
        StatusCase{"bothOkNoRun", {}, false, true, {}, H::ok, H::ok, {}, "Not updated yet"},
        StatusCase{"bothOkRunThisMorning", {}, false, true, {}, H::ok, H::ok, thisMorning, "Updated 09:30"},
        StatusCase{"bothOkRunTwoDaysAgo", {}, false, true, {}, H::ok, H::ok, twoDaysAgo, "Updated 2 Mar at 15:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MenuBarStatus, TheAttentionRowIsTheSharedConstant)
{
    auto status = MacStatus::make(QStringLiteral("analytics"), now);
    status->setMessagesHealth(ReaderHealth::noAccess);
    const QString line = menuBarStatusLine({}, false, status.get(), now, QTimeZone("Europe/Berlin"),
                                           QLocale(QStringLiteral("en_GB")));
    // The table above pins the wording; this ties the line to needsAttentionStatusLine, so that
    // the text and the constant can't drift apart.
    EXPECT_TRUE(line == needsAttentionStatusLine);
}

} // namespace
