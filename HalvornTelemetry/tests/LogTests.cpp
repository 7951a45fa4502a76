/*
 * Exercises the process-wide Log from both ends: the text line it writes and the SyncProblem event
 * it forwards to the installed sink. The fixture captures the lines, records the events and
 * supplies a clock the test moves by hand, so a write can be followed through formatting, the
 * choice of kind and number, and the one-hour suppression of repeats. Parameterized tests cover
 * line format and problem mapping; the rest cover installing, time, a disabled logger, threads and
 * a sink that logs. Installing comes before writing, since a problem written without a sink is not
 * forwarded later.
 */
#include "HalvornTelemetry/Log.h"
#include "HalvornTelemetry/RecordingSink.h"
#include "TelemetryPrinting.h"

#include <PlatformLog/CapturedLog.h>
#include <PlatformLog/Logger.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <limits>
#include <thread>

using namespace Halvorn;
using Platform::Date;

namespace {

using SyncProblem = AnalyticsEvent::SyncProblem;

// Captures the log's lines and installs a recording sink with a clock that only moves when told.
// Every test leaves the process-wide log as it found it, so the order of tests does not matter.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { installSink(); }
    void TearDown() override { Log::install(nullptr, Date::wallNow); }

    void installSink() { Log::install(sink, clock()); }
    std::function<Date()> clock()
    {
        // Captures the shared pointer by value rather than the fixture, so a clock the log still
        // holds stays usable after the fixture is gone.
        return [seconds = m_seconds] { return Date(seconds->load()); };
    }
    void advance(double seconds) { m_seconds->store(m_seconds->load() + seconds); }

    std::vector<AnalyticsEvent> events() const { return sink->events(); }

    Platform::CapturedLog captured;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

private:
    // Atomic because the log may read the clock on reporter threads.
    std::shared_ptr<std::atomic<double>> m_seconds = std::make_shared<std::atomic<double>>(1'700'000'000);
};

std::vector<AnalyticsEvent> problems(std::initializer_list<SyncProblem> list)
{
    return {list.begin(), list.end()};
}

struct LineCase {
    const char* name;
    LogCode code;
    LogFields fields;
    QString line;
};

// Uses WithParamInterface because LogTest already derives from ::testing::Test, and TestWithParam
// would bring in a second copy of that base.
class LogLine : public LogTest, public ::testing::WithParamInterface<LineCase> {};

} // namespace

TEST_P(LogLine, IsTheCodeThenTheSortedFields)
{
    Log::write(GetParam().code, GetParam().fields);
    EXPECT_EQ(captured.messages(), QStringList{GetParam().line});
    EXPECT_TRUE(events().empty());
}

// Sorting goes by code point. In CapitalsBeforeLowerCase 'S' (0x53) precedes 'p' (0x70) and 's'
// (0x73). In KeysByCodePointNotUtf16Unit U+FF5A precedes U+1F600, though the latter's first UTF-16
// unit, 0xD83D, is below 0xFF5A, so QString's own order would swap them. Without fields the space
// after the code remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLine,
    ::testing::Values(
        LineCase{"KeysSorted", LogCode::runFinished, {{"read", 5}, {"calls", 1}}, "runFinished calls=1 read=5"},
        LineCase{"NoFieldsEndsInOneSpace", LogCode::runStarted, {}, "runStarted "},
        LineCase{"NegativeValues", LogCode::jobFailed, {{"failedRunsInARow", 3}, {"code", -1009}},
                 "jobFailed code=-1009 failedRunsInARow=3"},
        LineCase{"FullIntegerRange", LogCode::readerFailed,
                 {{"a", std::numeric_limits<qint64>::min()}, {"b", std::numeric_limits<qint64>::max()}},
                 "readerFailed a=-9223372036854775808 b=9223372036854775807"},
        LineCase{"CapitalsBeforeLowerCase", LogCode::onboardingStep, {{"step", 2}, {"Step", 1}, {"passed", 0}},
                 "onboardingStep Step=1 passed=0 step=2"},
        LineCase{"KeysByCodePointNotUtf16Unit", LogCode::planFailed,
                 {{QString::fromUtf16(u"\U0001F600"), 2}, {QString::fromUtf16(u"\uFF5A"), 1}},
                 QString::fromUtf16(u"planFailed \uFF5A=1 \U0001F600=2")},
        LineCase{"OtherCodesWithCodeFieldsForwardNothing", LogCode::updateFailed, {{"code", 3}, {"reason", 1}},
                 "updateFailed code=3 reason=1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogTest, WritesToTheHalvornEngineLogger)
{
    Log::write(LogCode::syncSent, {{"records", 12}});
    EXPECT_EQ(captured.entries(), (std::vector<Platform::LogEntry>{{QStringLiteral("com.halvorn"),
                                                                    QStringLiteral("engine"),
                                                                    QStringLiteral("syncSent records=12")}}));
}

TEST_F(LogTest, CodesOtherThanSyncProblemsForwardNothing)
{
    qsizetype written = 0;
    // Walking allCases means a new LogCode is covered without an edit, and must stay unforwarded
    // unless it joins the exceptions below.
    for (const LogCode code : Platform::allCases<LogCode>()) {
        if (code != LogCode::syncFailed && code != LogCode::syncReset && code != LogCode::syncBlocked) {
            Log::write(code, {{"code", 1}, {"reason", 1}});
            ++written;
        }
    }
    EXPECT_EQ(captured.messages().size(), written);
    EXPECT_TRUE(events().empty());
}

TEST_F(LogTest, SyncFailedIsLoggedAndForwardedWithItsCode)
{
    Log::write(LogCode::syncFailed, {{"code", 3}});
    EXPECT_EQ(captured.messages(), QStringList{QStringLiteral("syncFailed code=3")});
    EXPECT_EQ(events(), problems({{SyncProblemKind::failed, 3}}));
}

// Traced in seconds from the first report: 0 is forwarded, 3599 is suppressed, 3600 is forwarded
// again, so the limit itself counts as expired. Had the report at 3599 restarted the window, only
// one second would have passed at 3600 and the count would stay at 1.
TEST_F(LogTest, SameProblemIsForwardedAgainOnlyAfterAnHour)
{
    Log::write(LogCode::syncFailed, {{"code", 3}});
    advance(3599);
    Log::write(LogCode::syncFailed, {{"code", 3}});
    EXPECT_EQ(events().size(), 1u) << "suppressed within the hour";
    advance(1);
    Log::write(LogCode::syncFailed, {{"code", 3}});
    EXPECT_EQ(events().size(), 2u) << "a suppressed report does not extend the window";
    EXPECT_EQ(captured.messages().size(), 3) << "every report is still logged";
}

TEST_F(LogTest, DifferentKindsAndCodesAreDifferentProblems)
{
    Log::write(LogCode::syncFailed, {{"code", 3}});
    advance(30);
    Log::write(LogCode::syncFailed, {{"code", 4}});
    Log::write(LogCode::syncReset, {{"reason", 3}});
    // Comes only 30 seconds after its first report, so it is suppressed; the other problems in
    // between do not displace it from memory.
    Log::write(LogCode::syncFailed, {{"code", 3}});
    EXPECT_EQ(events(), problems({{SyncProblemKind::failed, 3}, {SyncProblemKind::failed, 4}, {SyncProblemKind::reset, 3}}));
}

// Relative to the first report the writes fall at 0, -10 and -5. The second sees a negative
// elapsed time and is forwarded; the third comes 5 seconds after it and is suppressed. Had the
// window kept starting at 0, the third would look negative too and be forwarded.
TEST_F(LogTest, ClockThatWentBackCountsAsExpiredAndRestartsTheWindow)
{
    Log::write(LogCode::syncBlocked);
    advance(-10);
    Log::write(LogCode::syncBlocked);
    EXPECT_EQ(events().size(), 2u);
    advance(5);
    Log::write(LogCode::syncBlocked);
    EXPECT_EQ(events().size(), 2u) << "the window now runs from the earlier time";
}

namespace {

struct ProblemCase {
    const char* name;
    LogCode code;
    LogFields fields;
    SyncProblem expected;
};

class ProblemMapping : public LogTest, public ::testing::WithParamInterface<ProblemCase> {};

} // namespace

TEST_P(ProblemMapping, TakesTheKindAndIntegerOfTheCode)
{
    Log::write(GetParam().code, GetParam().fields);
    EXPECT_EQ(events(), problems({GetParam().expected}));
}

// Every case also carries a field that must not be used: a failure with only reason 2 yields 0,
// not 2, and a block yields 0 although both fields are given.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProblemMapping,
    ::testing::Values(
        ProblemCase{"FailedUsesCode", LogCode::syncFailed, {{"code", -7}, {"reason", 2}}, {SyncProblemKind::failed, -7}},
        ProblemCase{"FailedWithoutCodeIsZero", LogCode::syncFailed, {{"reason", 2}}, {SyncProblemKind::failed, 0}},
        ProblemCase{"ResetUsesReason", LogCode::syncReset, {{"code", 9}, {"reason", 2}}, {SyncProblemKind::reset, 2}},
        ProblemCase{"ResetWithoutReasonIsZero", LogCode::syncReset, {{"code", 9}}, {SyncProblemKind::reset, 0}},
        ProblemCase{"BlockedIsAlwaysZero", LogCode::syncBlocked, {{"code", 5}, {"reason", 6}},
                    {SyncProblemKind::blocked, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogTest, ProblemsBeforeInstallAreLoggedButNeitherForwardedNorRemembered)
{
    Log::install(nullptr, clock());
    Log::write(LogCode::syncFailed, {{"code", 3}});
    installSink();
    // The clock has not moved, so this would be suppressed if the report without a sink had been
    // remembered.
    Log::write(LogCode::syncFailed, {{"code", 3}});
    EXPECT_EQ(captured.messages().size(), 2);
    EXPECT_EQ(events(), problems({{SyncProblemKind::failed, 3}}));
}

TEST_F(LogTest, InstallingWithoutSinkStopsForwardingAndReinstallingForgetsWhatWasSent)
{
    Log::write(LogCode::syncReset, {{"reason", 1}});
    Log::install(nullptr, clock());
    Log::write(LogCode::syncReset, {{"reason", 2}});
    installSink();
    // Same problem at the same instant as the first; it gets through because installing clears the
    // memory.
    Log::write(LogCode::syncReset, {{"reason", 1}});
    EXPECT_EQ(events(), problems({{SyncProblemKind::reset, 1}, {SyncProblemKind::reset, 1}}));
}

TEST_F(LogTest, DisabledLoggerWritesNothingButStillForwards)
{
    Platform::setLogEnabled(QStringLiteral("com.halvorn"), false);
    Log::write(LogCode::syncFailed, {{"code", 3}});
    // TearDown only reinstalls the log, so the logger is enabled again here.
    Platform::setLogEnabled(QStringLiteral("com.halvorn"), true);
    EXPECT_TRUE(captured.messages().isEmpty());
    EXPECT_EQ(events(), problems({{SyncProblemKind::failed, 3}}));
}

TEST_F(LogTest, ManyThreadsReportingTheSameProblemAtOnceForwardItOnce)
{
    constexpr int threads = 16;
    constexpr int reportsPerThread = 50;
    std::latch start(threads);
    std::vector<std::thread> reporters;
    for (int t = 0; t < threads; ++t) {
        reporters.emplace_back([&] {
            // Holds the threads until all 16 have started, so their first reports compete to be
            // the one forwarded.
            start.arrive_and_wait();
            for (int i = 0; i < reportsPerThread; ++i)
                Log::write(LogCode::syncFailed, {{"code", 7}});
        });
    }
    for (std::thread& reporter : reporters)
        reporter.join();
    EXPECT_EQ(events(), problems({{SyncProblemKind::failed, 7}}));
    EXPECT_EQ(captured.messages().size(), threads * reportsPerThread);
}

namespace {

// A sink that logs from inside track, as a sink reporting its own delivery trouble would.
class LoggingSink final : public AnalyticsSink {
public:
    void track(const AnalyticsEvent& event) override
    {
        recorded.track(event);
        Log::write(LogCode::runFinished, {{"tracked", 1}});
        // Repeats the problem being tracked. It is logged but must be suppressed, which requires
        // the log to remember a problem before calling the sink; otherwise track would call itself
        // without end.
        Log::write(LogCode::syncFailed, {{"code", 3}});
    }
    void identify(const QString&) override {}

    RecordingSink recorded;
};

} // namespace

TEST_F(LogTest, SinkIsCalledOutsideTheLockSoItMayLog)
{
    auto loggingSink = std::make_shared<LoggingSink>();
    Log::install(loggingSink, clock());
    Log::write(LogCode::syncFailed, {{"code", 3}});
    EXPECT_EQ(captured.messages(), (QStringList{QStringLiteral("syncFailed code=3"), QStringLiteral("runFinished tracked=1"),
                                                QStringLiteral("syncFailed code=3")}));
    EXPECT_EQ(loggingSink->recorded.events(), problems({{SyncProblemKind::failed, 3}}));
}
