/*
 * Drives a RunScheduler through start, stop, wake, runNow, pendingChanged and runAt, and checks
 * when runs begin and when waiters resume. Most tests hand it a sleep built on a VirtualScheduler,
 * so time stands still until the test advances it, and the waiting coroutines then resume inside
 * that advance. The table of schedule cases replays its steps in a World and compares the recorded
 * start times; the tests after it cover waiting for idle, sleeps that return at once or throw, and
 * a scheduler destroyed during a run. The last two tests look at the waits themselves, one by
 * counting them on a shared VirtualScheduler, the other by reading this process's timerfds from
 * /proc, which needs Linux.
 */
#include <HalvornEngine/Clock.h>
#include <HalvornEngine/RunScheduler.h>
#include <HalvornEngine/SystemClock.h>

#include <PlatformFoundation/Scheduler.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <coroutine>

namespace {

using Halvorn::RunScheduler;
using Platform::Date;
using Platform::VirtualScheduler;

// Awaitable that parks a coroutine on the virtual clock. It is never ready, so even a sleep of
// zero seconds suspends and comes back only through a callback of the scheduler.
struct VirtualSleep {
    VirtualScheduler& timers;
    double seconds;
    bool await_ready() const noexcept { return false; }
    // The handle is copied into the callback, so the coroutine's frame has to stay alive until the
    // callback has fired. This is why the tests below run time out instead of dropping pending
    // sleeps.
    void await_suspend(std::coroutine_handle<> waiter) { timers.schedule(seconds, [waiter] { waiter.resume(); }); }
    void await_resume() const noexcept {}
};

// A free function, not a capturing lambda: the coroutine must not outlive what it refers to.
QCoro::Task<> sleepOn(VirtualScheduler* timers, double seconds)
{
    // The pointer is a parameter, so it is copied into the coroutine's frame. A lambda's captures
    // would stay in the closure, which may be gone by the time the sleep returns.
    co_await VirtualSleep{*timers, seconds};
}

// Reads the same time the sleeps run on, so an instant computed from now() and a wait counted in
// seconds agree. It keeps only a reference, so the timers must outlive it.
class VirtualClock final : public Halvorn::Clock {
public:
    explicit VirtualClock(const VirtualScheduler& timers) : m_timers(timers) {}
    Date now() const override { return m_timers.now(); }

private:
    const VirtualScheduler& m_timers;
};

// A QCoro task starts at the call, so with an idle scheduler the flag is set before trackIdle
// returns. The callers drop the task and the coroutine goes on without it, writing through the
// pointer later; the flag must live until then.
QCoro::Task<> trackIdle(RunScheduler* scheduler, bool* idle)
{
    co_await scheduler->waitUntilIdle();
    *idle = true;
}

// A scheduler with an interval of one hour, a debounce of 10 s and runs that take `duration` seconds
// of virtual time; the start of every run is recorded in seconds since the world began.
struct World {
    // lastRunAt counts from the world's beginning: 0 means the last run started just as the world
    // began, while nullopt means there was none.
    explicit World(double duration = 0, std::optional<double> lastRunAt = std::nullopt)
        : duration(duration)
        , scheduler(clock, 3600,
                    lastRunAt ? std::optional(timers.now().addingSeconds(*lastRunAt)) : std::nullopt,
                    RunScheduler::defaultPendingDelay, [this](double s) { return sleepOn(&timers, s); },
                    [this] { return run(); })
    {
    }
    // The ticker and the timers are coroutines sleeping on the virtual clock; stopping only marks them
    // cancelled, so time is run out until every sleep has returned and each has ended.
    ~World()
    {
        // Must come before the loop: a ticker that is still active would arm a new hourly sleep
        // whenever one returned, and the queue would not drain.
        scheduler.stop();
        // Each turn jumps to the next callback due, and a negative answer means none is left. The
        // cap of 1000 turns ends the loop even if something keeps arming itself.
        for (int turn = 0; turn < 1000 && timers.secondsUntilNext() >= 0; ++turn)
            timers.advance(timers.secondsUntilNext());
    }

    // The start is recorded before the first suspension. With a duration of 0 the run never
    // suspends and is over when the call returns.
    QCoro::Task<> run()
    {
        starts.push_back(timers.now().secondsSince(origin));
        if (duration > 0)
            co_await sleepOn(&timers, duration);
    }

    // Takes a time since origin, not a step: going to 6 and then to 12 advances by 6 twice. Times
    // must therefore not decrease from call to call.
    void advanceTo(double seconds) { timers.advance(seconds - timers.now().secondsSince(origin)); }

    // The order of these members matters. origin and clock are built from timers, and the
    // scheduler, which uses all the others through its clock and closures, comes last so that it
    // is built last and destroyed first.
    VirtualScheduler timers;
    Date origin = timers.now();
    VirtualClock clock{timers};
    double duration;
    std::vector<double> starts;
    RunScheduler scheduler;
};

enum class Do { start, stop, wake, runNow, pending, runAt };

struct Step {
    double at;
    Do action;
    double when = 0; // for runAt: seconds since the world began
};

// `runs` is the full list of starts up to `until`, in order, so a run too many fails a case just
// as a missing one does. Times are seconds since the world began.
struct ScheduleCase {
    const char* name;
    std::vector<Step> steps;
    double until;
    std::vector<double> runs;
    double duration = 0;
    std::optional<double> lastRunAt;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw bytes.
void PrintTo(const ScheduleCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunSchedule : public ::testing::TestWithParam<ScheduleCase> {};

constexpr double hour = 3600;

// With a run lasting from 0 to 60, the requests at 10 to 14, the debounce due at 23 and the
// planned time 20 all fall inside it and fold into one more run at 60. In the burst, the request
// at 0 sets the run for 10, the one at 6 joins it, and the one at 12 opens a new wait that ends at
// 22. With a last run at 0, wake is too early at 1800, runs at 3660, and at 3700 is only 40 s
// after that start.
const ScheduleCase scheduleCases[] = {
    {"StartTwiceGivesOneRunAndOneTicker", {{0, Do::start}, {0, Do::start}}, 2 * hour, {0, hour, 2 * hour}},
    {"RequestsDuringARunMakeExactlyOneMore",
     {{0, Do::runNow}, {10, Do::runNow}, {11, Do::runNow}, {12, Do::runNow}, {13, Do::pending}, {14, Do::runNow},
      {15, Do::runAt, 20}},
     500, {0, 60}, 60},
    {"DebounceCountsFromTheFirstRequestOfABurst", {{0, Do::pending}, {6, Do::pending}, {12, Do::pending}}, 100,
     {10, 22}},
    {"PlannedTimeInThePastRunsAtOnce", {{100, Do::runAt, 50}}, 200, {100}},
    {"EarlierPlannedTimeReplacesLaterOne", {{0, Do::runAt, 14 * hour}, {0, Do::runAt, 13 * hour}}, 15 * hour,
     {13 * hour}},
    {"LaterPlannedTimeReplacesEarlierOne", {{0, Do::runAt, 13 * hour}, {0, Do::runAt, 14 * hour}}, 15 * hour,
     {14 * hour}},
    {"WakeRunsOnlyAnIntervalAfterTheLastStart", {{1800, Do::wake}, {3660, Do::wake}, {3700, Do::wake}}, 4000, {3660},
     0, 0},
    {"WakeWithoutAnyLastRunRuns", {{5, Do::wake}}, 10, {5}},
    {"WakeDuringARunDoesNothing", {{0, Do::runNow}, {3700, Do::wake}}, 5000, {0}, 4000},
    {"TickerCountsFromStartNotFromTheLastRun", {{0, Do::start}, {3000, Do::runNow}}, 2 * hour + 1,
     {0, 3000, hour, 2 * hour}},
    {"StopLetsTheRunFinishAndNoTickFollows", {{0, Do::start}, {50, Do::stop}}, 3 * hour, {0}, 100},
    {"StopDropsAnArmedDebounce", {{0, Do::pending}, {5, Do::stop}}, 100, {}},
    {"StopDropsAPlannedTime", {{0, Do::runAt, 60}, {5, Do::stop}}, 100, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunSchedule, ::testing::ValuesIn(scheduleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Time moves first and the action follows, so a timer due exactly at a step's time fires before
// that step. Steps with the same time act in the order of the table.
TEST_P(RunSchedule, StartsRunsWhenItsTriggersSay)
{
    const ScheduleCase& c = GetParam();
    World world(c.duration, c.lastRunAt);
    for (const Step& step : c.steps) {
        world.advanceTo(step.at);
        switch (step.action) {
        case Do::start: world.scheduler.start(); break;
        case Do::stop: world.scheduler.stop(); break;
        case Do::wake: world.scheduler.wake(); break;
        case Do::runNow: world.scheduler.runNow(); break;
        case Do::pending: world.scheduler.pendingChanged(); break;
        case Do::runAt: world.scheduler.runAt(world.origin.addingSeconds(step.when)); break;
        }
    }
    // The end is inclusive: a case that ends at two hours expects the tick of that very second.
    world.advanceTo(c.until);
    EXPECT_EQ(world.starts, c.runs);
}

// A planned time alone counts as idle, so the first waiter finishes within the call. An armed
// debounce does not: the second waiter is still held at 9 and resumes at 10, after the run, which
// takes no time here.
TEST(RunScheduler, WaitUntilIdleIgnoresAPlannedTimeButNotADebounce)
{
    World world;
    world.scheduler.runAt(world.origin.addingSeconds(600));
    bool idle = false;
    trackIdle(&world.scheduler, &idle);
    EXPECT_TRUE(idle);

    world.scheduler.pendingChanged();
    bool afterDebounce = false;
    trackIdle(&world.scheduler, &afterDebounce);
    EXPECT_FALSE(afterDebounce);
    world.advanceTo(9);
    EXPECT_FALSE(afterDebounce);
    world.advanceTo(10);
    EXPECT_TRUE(afterDebounce);
    EXPECT_EQ(world.starts, std::vector<double>{10});
}

// The run lasts from 0 to 100. Stopping at 50 neither ends it nor releases the waiter, which has
// to wait until the run is really over.
TEST(RunScheduler, StopResumesWaitersWhenTheRunEnds)
{
    World world(100);
    world.scheduler.start();
    bool idle = false;
    trackIdle(&world.scheduler, &idle);
    world.advanceTo(50);
    world.scheduler.stop();
    EXPECT_FALSE(idle) << "the run is still going";
    EXPECT_TRUE(world.scheduler.isRunning());
    world.advanceTo(100);
    EXPECT_TRUE(idle);
    EXPECT_FALSE(world.scheduler.isRunning());
}

// Stop drops the debounce and no run is going, so no later event would resume the waiter. Stop has
// to do it itself, without the clock moving.
TEST(RunScheduler, StopWithOnlyADebounceResumesWaitersAtOnce)
{
    World world;
    world.scheduler.pendingChanged();
    bool idle = false;
    trackIdle(&world.scheduler, &idle);
    world.scheduler.stop();
    EXPECT_TRUE(idle);
}

// The sleep never suspends, so the debounce is over before pendingChanged returns and the whole
// chain runs inside the one call below: first request, first run, second request, second run.
TEST(RunScheduler, ASleepThatReturnsAtOnceGivesOneRunPerDebounce)
{
    VirtualScheduler timers;
    VirtualClock clock(timers);
    int runs = 0;
    // An optional, so that the run closure can name the scheduler before it is built. The closure
    // first reads it when a run starts, which is after emplace.
    std::optional<RunScheduler> scheduler;
    scheduler.emplace(
        clock, 3600, std::nullopt, RunScheduler::defaultPendingDelay, [](double) -> QCoro::Task<> { co_return; },
        [&]() -> QCoro::Task<> {
            ++runs;
            // A request arriving once this run has started arms a new timer, which runs after it.
            if (runs == 1)
                scheduler->pendingChanged();
            co_return;
        });
    scheduler->pendingChanged();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(scheduler->isIdle());
}

TEST(RunScheduler, ASleepThatThrowsEndsTheTimerQuietly)
{
    VirtualScheduler timers;
    VirtualClock clock(timers);
    int runs = 0;
    // The co_return makes the lambda a coroutine although it is not reached. The exception is then
    // kept in the task and comes out where the scheduler awaits it, not at the call.
    RunScheduler scheduler(
        clock, 3600, std::nullopt, 10, [](double) -> QCoro::Task<> { throw std::runtime_error("cancelled"); co_return; },
        [&]() -> QCoro::Task<> {
            ++runs;
            co_return;
        });
    // Start makes its own run without sleeping first. The ticker and the debounce both meet the
    // throwing sleep, and neither may turn that into a run.
    scheduler.start();
    scheduler.pendingChanged();
    EXPECT_EQ(runs, 1) << "only start's own run";
}

// A free function: the run outlives the scheduler and the closure it keeps.
QCoro::Task<> slowRun(VirtualScheduler* timers, int* runs, int* finished)
{
    // Counted before the sleep and again after it, so runs 1 with finished 0 means a run still
    // under way.
    ++*runs;
    co_await sleepOn(timers, 100);
    ++*finished;
}

// Start's run lasts from 0 to 100, the debounce falls due at 10 and the planned time at 30, both
// during it, and the scheduler goes at 50. Two more hours let the run and the ticker's sleep
// return. One finished run shows that it was not cut off; one started run shows that neither a
// follow-up nor a tick came after.
TEST(RunScheduler, RunsAndTimersThatEndAfterTheSchedulerIsGoneTouchNothing)
{
    VirtualScheduler timers;
    VirtualClock clock(timers);
    int runs = 0;
    int finished = 0;
    auto scheduler = std::make_unique<RunScheduler>(
        clock, 3600, std::nullopt, 10, [&timers](double s) { return sleepOn(&timers, s); },
        [&] { return slowRun(&timers, &runs, &finished); });
    scheduler->start();
    scheduler->pendingChanged();
    scheduler->runAt(timers.now().addingSeconds(30));
    timers.advance(50);
    scheduler.reset();
    timers.advance(2 * 3600);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(finished, 1);
}

// The kernel's timers this process has armed: descriptor, clock id and seconds left, read from /proc.
struct ArmedTimer {
    QString fd;
    int clockID = -1;
    qint64 secondsLeft = -1;
};

// Lists every timerfd whose fdinfo can be read. A disarmed one that is still open shows zero
// seconds and is listed too, so callers tell timers apart by descriptor.
std::vector<ArmedTimer> armedTimers()
{
    std::vector<ArmedTimer> timers;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The fdinfo text has one field per line, and the multiline option lets ^ and $ match at each
    // of them.
    static const QRegularExpression clockLine(QStringLiteral("^clockid:\\s*(\\d+)$"), QRegularExpression::MultilineOption);
    // Takes the whole seconds before the comma and drops the nanoseconds, so 9.9 s left reads as
    // 9.
    static const QRegularExpression valueLine(QStringLiteral("^it_value:\\s*\\((\\d+),"), QRegularExpression::MultilineOption);
    // A timerfd is an anonymous inode and no regular file; System takes in entries that Files
    // alone would leave out.
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (!QFileInfo(fds.filePath(fd)).symLinkTarget().contains(QStringLiteral("timerfd")))
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLatin1(info.readAll());
        const auto clock = clockLine.match(text);
        const auto value = valueLine.match(text);
        if (clock.hasMatch() && value.hasMatch())
            timers.push_back({fd, clock.captured(1).toInt(), value.captured(1).toLongLong()});
    }
    return timers;
}

QCoro::Task<> countRun(int* runs)
{
    ++*runs;
    co_return;
}

struct LiveWaitRow {
    const char* name;
    std::function<void(RunScheduler&)> arm;
    qint64 seconds;
};

void PrintTo(const LiveWaitRow& row, std::ostream* os)
{
    *os << row.name;
}

// On a scheduler of its own, stopping takes the ticker's and both timers' waits off at once; a start
// after it ticks again.
TEST(RunScheduler, StoppingEndsItsWaitsOnAGivenSchedulerAtOnce)
{
    // Given the timers themselves instead of a sleep function, the scheduler can take a wait off
    // them, which scheduledCount then shows.
    const auto timers = std::make_shared<VirtualScheduler>();
    VirtualClock clock(*timers);
    int runs = 0;
    RunScheduler scheduler(clock, 3600, std::nullopt, 10, timers, [&runs] { return countRun(&runs); });
    scheduler.start();
    scheduler.pendingChanged();
    scheduler.runAt(timers->now().addingSeconds(600));
    // One wait each for the ticker, the debounce and the planned time.
    ASSERT_EQ(timers->scheduledCount(), 3u);

    scheduler.stop();
    EXPECT_EQ(timers->scheduledCount(), 0u);
    EXPECT_EQ(runs, 1);

    scheduler.start();
    timers->advance(3600);
    // No event loop runs here, so whatever was posted through Qt during the advance is delivered
    // by hand before the count is read.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(runs, 3) << "the second start's own run and its first tick";
    scheduler.stop();
}

class LiveWaits : public testing::TestWithParam<LiveWaitRow> {};

INSTANTIATE_TEST_SUITE_P(
    Rows, LiveWaits,
    testing::Values(LiveWaitRow{"Ticker", [](RunScheduler& s) { s.start(); }, 3600},
                    LiveWaitRow{"Debounce", [](RunScheduler& s) { s.pendingChanged(); }, 10},
                    LiveWaitRow{"PlannedTime",
                                [](RunScheduler& s) { s.runAt(Halvorn::SystemClock().now().addingSeconds(600)); }, 600}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a sleep of its own the scheduler waits on the boot-time clock (CLOCK_BOOTTIME, id 7), which
// goes on while the computer is suspended: an hourly run due during a suspend comes at the wake-up.
TEST_P(LiveWaits, CountOnTheClockThatGoesOnDuringSuspend)
{
    const LiveWaitRow& row = GetParam();
    Halvorn::SystemClock clock;
    int runs = 0;
    RunScheduler scheduler(clock, 3600, std::nullopt, 10, RunScheduler::Sleep(), [&runs] { return countRun(&runs); });
    // Timers that were open before arming belong to others; what is new afterwards is the
    // scheduler's.
    QSet<QString> before;
    for (const ArmedTimer& timer : armedTimers())
        before.insert(timer.fd);

    row.arm(scheduler);
    std::vector<ArmedTimer> armed;
    for (const ArmedTimer& timer : armedTimers()) {
        if (!before.contains(timer.fd))
            armed.push_back(timer);
    }
    // ASSERT, not EXPECT: front() on an empty vector would be undefined behaviour.
    ASSERT_EQ(armed.size(), 1u);
    constexpr int bootTime = 7;
    EXPECT_EQ(armed.front().clockID, bootTime);
    // The seconds are cut to whole ones and some time passes between arming and reading, so a wait
    // of 10 may read 9. Five seconds of slack allow for a slow machine.
    EXPECT_LE(armed.front().secondsLeft, row.seconds);
    EXPECT_GE(armed.front().secondsLeft, row.seconds - 5);

    // Stopping takes the wait off the clock there and then.
    scheduler.stop();
    // A timer that was only disarmed would still be listed, so the descriptor has to be closed as
    // well.
    for (const ArmedTimer& timer : armedTimers())
        EXPECT_NE(timer.fd, armed.front().fd) << "still armed after stop";
}

} // namespace
