/*
 * Checks that RecordingSink returns tracked events in order, keeps identified ids in a separate
 * list, and loses nothing when several threads write at once. The threaded test numbers its events
 * so that the recorded list alone shows which thread sent each one and in what order.
 */
#include "HalvornTelemetry/RecordingSink.h"
#include "TelemetryPrinting.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

using namespace Halvorn;

TEST(RecordingSink, KeepsEventsInOrderAndIdsApart)
{
    RecordingSink sink;
    EXPECT_TRUE(sink.events().empty());
    EXPECT_TRUE(sink.identified().isEmpty());

    sink.track(AnalyticsEvent::PlanRun{2});
    sink.identify(QStringLiteral("A1B2"));
    sink.track(AnalyticsEvent::DayCleared{5});

    EXPECT_EQ(sink.events(),
              (std::vector<AnalyticsEvent>{AnalyticsEvent::PlanRun{2}, AnalyticsEvent::DayCleared{5}}));
    EXPECT_EQ(sink.identified(), QStringList{QStringLiteral("A1B2")});
}

TEST(RecordingSink, KeepsEveryEventOfManyThreadsInEachThreadsOrder)
{
    constexpr int threads = 8;
    constexpr int eventsPerThread = 500;
    RecordingSink sink;
    std::latch start(threads);
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < eventsPerThread; ++i) {
                // Gives each event a unique code: thread 3's event 7 is 3 * 500 + 7 = 1507, and
                // 1507 / 500 gives back 3.
                sink.track(AnalyticsEvent::SyncProblem{SyncProblemKind::failed, t * eventsPerThread + i});
                if (i % 100 == 0)
                    sink.identify(QString::number(t));
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();

    const std::vector<AnalyticsEvent> events = sink.events();
    ASSERT_EQ(events.size(), std::size_t(threads * eventsPerThread));
    // Starts at -1 because thread 0's first code is 0.
    std::vector<qint64> lastCodeOfThread(threads, -1);
    for (const AnalyticsEvent& event : events) {
        const auto* problem = std::get_if<AnalyticsEvent::SyncProblem>(&event.eventCase());
        ASSERT_NE(problem, nullptr);
        const auto thread = static_cast<std::size_t>(problem->code / eventsPerThread);
        EXPECT_GT(problem->code, lastCodeOfThread[thread]);
        lastCodeOfThread[thread] = problem->code;
    }
    // A thread identifies itself at i = 0, 100, 200, 300 and 400, so 8 threads give 40 ids.
    EXPECT_EQ(sink.identified().size(), threads * eventsPerThread / 100);
}
