#include "PlatformDesktop/WakeSignal.h"

#include <TestSupport/FakeLogind.h>
#include <TestSupport/PrivateBus.h>

#include <PlatformFoundation/Scheduler.h>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

using Platform::Desktop::SleepClocks;
using Platform::Desktop::WakeSignal;

namespace {

// The machine's clocks driven by virtual time: CLOCK_MONOTONIC follows the scheduler, CLOCK_BOOTTIME
// runs ahead of it by the time spent asleep.
struct WakeTestClocks {
    const Platform::VirtualScheduler& scheduler;
    double asleep = 0;

    // The returned functions keep a pointer to this object, so it must stay in place while they
    // are used. With 60 virtual seconds gone and 3600 asleep they give 8660 and 4060: the gap
    // grows from 1000 to 4600, by exactly the time asleep.
    SleepClocks clocks()
    {
        const double start = scheduler.now().secondsSince1970();
        return {[this, start] { return 5000 + scheduler.now().secondsSince1970() - start + asleep; },
                [this, start] { return 4000 + scheduler.now().secondsSince1970() - start; }};
    }
};

bool waitForSource(WakeSignal& wake)
{
    // A source already chosen will not be announced again, so waiting for the signal would only
    // time out.
    if (wake.source() != WakeSignal::Source::deciding)
        return true;
    QSignalSpy chosen(&wake, &WakeSignal::sourceChosen);
    return chosen.wait(10000);
}

class WakeFromLogind : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.ready()); }
    PrivateBus bus;
    Platform::VirtualScheduler scheduler;
    // Declared after the scheduler because it holds a reference to it.
    WakeTestClocks machine{scheduler};
};

TEST_F(WakeFromLogind, EachResumeTellsOnceAndTheClocksAreNotAskedAsWell)
{
    PythonService logind(TestSupport::fakeLogindScript, bus.address());
    ASSERT_TRUE(logind.ready());
    WakeSignal wake(bus.connection(), scheduler, machine.clocks());
    QSignalSpy woke(&wake, &WakeSignal::woke);
    ASSERT_TRUE(waitForSource(wake));
    ASSERT_EQ(wake.source(), WakeSignal::Source::logind);

    for (int resume = 1; resume <= 3; ++resume) {
        // The clocks show the sleep too; only logind's word counts.
        machine.asleep += 600;
        logind.send("suspend");
        // D-Bus keeps the order of one sender's messages, so signals the service sent before this
        // reply have arrived too.
        ASSERT_TRUE(roundTrip(bus.connection(), QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1")));
        // Long enough for three clock checks; if they ran beside logind, the 600 seconds would be
        // told a second time.
        scheduler.advance(WakeSignal::checkInterval * 3);
        EXPECT_EQ(woke.count(), resume);
    }

    logind.send("sleep");
    ASSERT_TRUE(roundTrip(bus.connection(), QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1")));
    EXPECT_EQ(woke.count(), 3) << "going to sleep is no resume";
}

TEST_F(WakeFromLogind, OnlyTheOwnerOfLogindsNameIsBelieved)
{
    PythonService logind(TestSupport::fakeLogindScript, bus.address());
    PythonService impostor(TestSupport::fakeLogindScript, bus.address(), {QStringLiteral("impostor")});
    ASSERT_TRUE(logind.ready());
    ASSERT_TRUE(impostor.ready());
    WakeSignal wake(bus.connection(), scheduler, machine.clocks());
    QSignalSpy woke(&wake, &WakeSignal::woke);
    ASSERT_TRUE(waitForSource(wake));
    ASSERT_EQ(wake.source(), WakeSignal::Source::logind);

    impostor.send("suspend");
    logind.send("sleep");
    ASSERT_TRUE(roundTrip(bus.connection(), QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1")));
    EXPECT_EQ(woke.count(), 0);
    // A genuine resume must still get through, which shows that the zero above does not come from
    // a signal that hears nothing.
    logind.send("suspend");
    ASSERT_TRUE(woke.wait(10000));
    EXPECT_EQ(woke.count(), 1);
}

TEST_F(WakeFromLogind, ABusWithoutLogindFallsBackToTheClocks)
{
    WakeSignal wake(bus.connection(), scheduler, machine.clocks());
    QSignalSpy woke(&wake, &WakeSignal::woke);
    ASSERT_TRUE(waitForSource(wake));
    ASSERT_EQ(wake.source(), WakeSignal::Source::clockDrift);
    scheduler.advance(10);
    machine.asleep += 120;
    // The clock goes from 10 to 40, passing the check due at 30 but not the one at 60.
    scheduler.advance(WakeSignal::checkInterval);
    EXPECT_EQ(woke.count(), 1);
}

struct DriftCase {
    const char* name;
    std::vector<std::pair<double, double>> sleeps; // (virtual second, seconds asleep)
    double runFor;
    std::vector<double> wokeAt; // virtual seconds since the start
};

class WakeFromClocks : public ::testing::TestWithParam<DriftCase> {};

TEST_P(WakeFromClocks, TheCheckEveryThirtySecondsSeesTheTimeAsleep)
{
    const DriftCase& row = GetParam();
    Platform::VirtualScheduler scheduler;
    const Platform::Date start = scheduler.now();
    WakeTestClocks machine{scheduler};
    // No system bus at all: the check starts at once, with nothing to wait for.
    WakeSignal wake(QDBusConnection(QStringLiteral("no-such-bus")), scheduler, machine.clocks());
    EXPECT_EQ(wake.source(), WakeSignal::Source::clockDrift);
    std::vector<double> wokeAt;
    // The scheduler sets its clock to an action's own time while running it, so this records 60
    // for a check due then, not the end of the run.
    QObject::connect(&wake, &WakeSignal::woke, [&] { wokeAt.push_back(scheduler.now().secondsSince(start)); });
    for (const auto& [at, length] : row.sleeps)
        scheduler.schedule(at, [&machine, length = length] { machine.asleep += length; });
    scheduler.advance(row.runFor);
    EXPECT_EQ(wokeAt, row.wokeAt);
}

// The rows place the threshold between 0.5 and 1.5 seconds. In the two-interval row the check at
// 60 stays silent, so the 120 seconds told at 30 are not counted again.
INSTANTIATE_TEST_SUITE_P(
    Sleeps, WakeFromClocks,
    ::testing::Values(DriftCase{"awake", {}, 600, {}},
                      DriftCase{"anHourAsleep", {{45, 3600}}, 300, {60}},
                      DriftCase{"twoSleepsInTwoIntervals", {{10, 120}, {70, 5}}, 300, {30, 90}},
                      DriftCase{"twoSleepsInOneIntervalTellOnce", {{31, 60}, {40, 60}}, 300, {60}},
                      DriftCase{"halfASecondIsNoSleep", {{10, 0.5}}, 300, {}},
                      DriftCase{"justOverASecond", {{10, 1.5}}, 300, {30}}),
    [](const ::testing::TestParamInfo<DriftCase>& info) { return std::string(info.param.name); });

TEST(WakeFromClocksLifetime, NoCheckRunsOnceTheSignalIsGone)
{
    Platform::VirtualScheduler scheduler;
    WakeTestClocks machine{scheduler};
    {
        WakeSignal wake(QDBusConnection(QStringLiteral("no-such-bus")), scheduler, machine.clocks());
        EXPECT_EQ(scheduler.scheduledCount(), 1u);
    }
    // The destructor must withdraw the pending check, which would otherwise run on a destroyed
    // object.
    EXPECT_EQ(scheduler.scheduledCount(), 0u);
}

} // namespace
