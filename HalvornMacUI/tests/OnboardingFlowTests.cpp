/*
 * Drives OnboardingFlow with a probe whose answers are set by the test and which counts the
 * questions it is asked. The tests can therefore check which step the walk stops at and also which
 * questions it left unasked on the way. The flow is built with a flag: with false it stops at the
 * privacy step, with true it goes on to the questions put to the probe. The remaining tests pin
 * the step numbers and titles, and check that DemoProbe passes every step after privacy.
 */
#include "HalvornMacUI/setup/DemoProbe.h"
#include "HalvornMacUI/setup/OnboardingFlow.h"

#include <TestSupport/Coro.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <HalvornModel/PlatformWords.h>

using namespace Halvorn;

namespace {

// Answers as configured and counts every question it is asked.
class CountingProbe final : public OnboardingProbe, public PermissionProbe {
public:
    // The defaults satisfy every step after privacy, so a test sets only the answers it wants to
    // fail.
    bool fullDiskAccess = true;
    ReaderHealth health = ReaderHealth::ok;
    PermissionState contactsState = PermissionState::granted;
    PermissionState calendarState = PermissionState::granted;
    bool iCloud = true;
    // Mutable because the probe interfaces are const and every question still has to be counted.
    // The key is the name given to count(), not always the method's name: requestContactsAccess()
    // counts as "requestContacts".
    mutable std::map<std::string, int> calls;

    // The comma operator counts first and then yields the configured answer, as in the one-line
    // methods below.
    bool hasFullDiskAccess() const override { return count("fullDiskAccess"), fullDiskAccess; }
    ReaderHealth mailHealth() const override { return count("mailHealth"), health; }
    std::optional<MailDownloadProgress> mailDownload() const override
    {
        return count("mailDownload"), std::nullopt;
    }
    // Returns this same object, so contacts and calendar reads land in the same map. Getting the
    // reference is counted apart from reading a state through it.
    const PermissionProbe& permissions() const override { return count("permissions"), *this; }
    bool hasICloud() const override { return count("iCloud"), iCloud; }

    PermissionState contacts() const override { return count("contacts"), contactsState; }
    PermissionState calendar() const override { return count("calendar"), calendarState; }
    QCoro::Task<bool> requestContactsAccess() const override
    {
        // A QCoro task runs from the moment it is called, so the request is counted even if nobody
        // awaits the result.
        count("requestContacts");
        co_return false;
    }
    QCoro::Task<bool> requestCalendarAccess() const override
    {
        count("requestCalendar");
        co_return false;
    }

    int total() const
    {
        int sum = 0;
        for (const auto& [name, n] : calls)
            sum += n;
        return sum;
    }

private:
    void count(const char* name) const { ++calls[name]; }
};

TEST(OnboardingFlow, PrivacyFirstWithoutTouchingTheSystem)
{
    CountingProbe probe;
    EXPECT_EQ(OnboardingFlow{false}.firstUnsatisfiedStep(probe), OnboardingStep::privacy);
    // Zero in total means that not even permissions() was called: the privacy step is decided by
    // the flag alone.
    EXPECT_EQ(probe.total(), 0);
}

struct WalkCase {
    const char* name;
    bool fullDiskAccess;
    ReaderHealth health;
    PermissionState contacts;
    PermissionState calendar;
    bool iCloud;
    // Empty when no step is left to do.
    std::optional<OnboardingStep> expected;
    // Questions that must not be asked once an earlier step failed.
    std::vector<std::string> notAsked;
};

class OnboardingWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(OnboardingWalk, StopsAtTheFirstFailingStep)
{
    const WalkCase& c = GetParam();
    CountingProbe probe;
    probe.fullDiskAccess = c.fullDiskAccess;
    probe.health = c.health;
    probe.contactsState = c.contacts;
    probe.calendarState = c.calendar;
    probe.iCloud = c.iCloud;
    EXPECT_EQ(OnboardingFlow{true}.firstUnsatisfiedStep(probe), c.expected);
    // A key that was never counted reads as 0 here, so the names in notAsked must be spelled
    // exactly as they are passed to count().
    for (const std::string& name : c.notAsked)
        EXPECT_EQ(probe.calls[name], 0) << name;
    // Holds for every case: the walk neither asks about the mail download nor triggers a
    // permission request, it only reads states.
    EXPECT_EQ(probe.calls["mailDownload"], 0);
    EXPECT_EQ(probe.calls["requestContacts"] + probe.calls["requestCalendar"], 0);
}

using H = ReaderHealth;
using P = PermissionState;
using Page = OnboardingStep;

// Only notDetermined holds the walk at the contacts and calendar step; denied counts as answered.
// The two denied cases set iCloud to false so that stopping at iCloud proves the walk got past the
// permissions. The case name becomes part of the test name, so it must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, OnboardingWalk,
    ::testing::Values(
        WalkCase{"noDiskAccess", false, H::ok, P::granted, P::granted, true, Page::fullDiskAccess,
                 {"mailHealth", "permissions", "contacts", "calendar", "iCloud"}},
        WalkCase{"mailNotSetUp", true, H::notSetUp, P::granted, P::granted, true, Page::mail,
                 {"permissions", "contacts", "calendar", "iCloud"}},
        WalkCase{"mailNothingFound", true, H::nothingFound, P::granted, P::granted, true, Page::mail,
                 {"permissions", "iCloud"}},
        WalkCase{"contactsNotDeterminedNeverReadsTheCalendar", true, H::ok, P::notDetermined, P::granted, true,
                 Page::contactsAndCalendar, {"calendar", "iCloud"}},
        WalkCase{"calendarNotAsked", true, H::ok, P::granted, P::notDetermined, true, Page::contactsAndCalendar,
                 {"iCloud"}},
        WalkCase{"contactsDeniedCalendarGrantedPasses", true, H::ok, P::denied, P::granted, false, Page::iCloud, {}},
        WalkCase{"bothDeniedPasses", true, H::ok, P::denied, P::denied, false, Page::iCloud, {}},
        WalkCase{"notSignedIn", true, H::ok, P::granted, P::granted, false, Page::iCloud, {}},
        WalkCase{"everythingDone", true, H::ok, P::granted, P::granted, true, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OnboardingFlow, PermissionsAreReadAgainForTheCalendar)
{
    CountingProbe probe;
    EXPECT_TRUE(OnboardingFlow{true}.isSatisfied(OnboardingStep::contactsAndCalendar, probe));
    // One permissions() call for the contacts and a second for the calendar, with each state read
    // once.
    EXPECT_EQ(probe.calls["permissions"], 2);
    EXPECT_EQ(probe.calls["contacts"], 1);
    EXPECT_EQ(probe.calls["calendar"], 1);
}

TEST(OnboardingStep, NumbersAndTitles)
{
    // The numbers are not consecutive: 5 belongs to no step, so a step's number can't be worked
    // out from its index.
    const std::vector<std::pair<int, QString>> expected{{1, "What Halvorn reads"},
                                                        {2, "Messages and Mail access"},
                                                        {3, "Apple Mail"},
                                                        {4, "Contacts and Calendar"},
                                                        {6, PlatformWords::replaced(u"iCloud and iPhone")}};
    // Fatal on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(allOnboardingSteps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const OnboardingStep step = allOnboardingSteps[i];
        EXPECT_EQ(stepNumber(step), expected[i].first);
        EXPECT_EQ(title(step), expected[i].second);
        EXPECT_EQ(onboardingStepFromNumber(expected[i].first), step);
    }
    // The gap at 5, the neighbours of both ends, a negative number and the largest 32-bit int all
    // have to give no step.
    for (int number : {0, 5, 7, -1, 2147483647})
        EXPECT_EQ(onboardingStepFromNumber(number), std::nullopt) << number;
}

TEST(DemoProbe, EverythingAfterPrivacyPasses)
{
    const DemoProbe probe;
    EXPECT_EQ(OnboardingFlow{true}.firstUnsatisfiedStep(probe), std::nullopt);
    // The demo probe has no say in the privacy step, which still comes first while the flag is
    // false.
    EXPECT_EQ(OnboardingFlow{false}.firstUnsatisfiedStep(probe), OnboardingStep::privacy);
    EXPECT_TRUE(probe.hasFullDiskAccess());
    EXPECT_EQ(probe.mailHealth(), ReaderHealth::ok);
    EXPECT_EQ(probe.mailDownload(), (MailDownloadProgress{1, 1}));
    EXPECT_TRUE(probe.hasICloud());
    EXPECT_EQ(probe.permissions().contacts(), PermissionState::granted);
    EXPECT_EQ(probe.permissions().calendar(), PermissionState::granted);
    // Unlike CountingProbe, which refuses both requests, the demo probe grants them.
    EXPECT_TRUE(TestSupport::waitFor(probe.permissions().requestContactsAccess()));
    EXPECT_TRUE(TestSupport::waitFor(probe.permissions().requestCalendarAccess()));
}

} // namespace
