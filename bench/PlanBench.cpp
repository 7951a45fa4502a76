// Morning plans for the week of 2025-10-20..26 in Berlin against the store work a plan cannot avoid:
// fetching the active tasks, deleting the day's slots, inserting the kept ones and one activity entry,
// and saving. 60 active tasks, 500 busy intervals in the week, a backend in the process that answers
// at once with 120 slots and 5 travels a day. BM_MorningPlans/1 keeps usage and back-off in a local
// store as the engine does; /0 runs without one, to show what the local store's own writes cost.

#include "BenchEventLoop.h"

#include <HalvornEngine/PlanRunner.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornJobs/JobClient.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformStore/Container.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QCoroTask>
#include <benchmark/benchmark.h>

using namespace Halvorn;
using Platform::Date;

namespace {

const QTimeZone berlin("Europe/Berlin");
const QDate firstDay(2025, 10, 20);
constexpr int days = 7;

// Answers from the request at once: 120 half-hour slots stepping 6 minutes through the window over the
// tasks in turn, and five one-hour travels through the day.
class LoopbackPlanner final : public JobClient {
public:
    QCoro::Task<TriageResponse> triage(TriageRequest) override { throw JobError(JobError::Code::unavailable); }
    QCoro::Task<MeResponse> me() override { throw JobError(JobError::Code::unavailable); }
    QCoro::Task<PlanResponse> plan(PlanRequest request) override
    {
        PlanResponse response;
        const qint64 tasks = qint64(request.tasks.size());
        for (int i = 0; i < 120; ++i) {
            const Date start = request.window.start.addingSeconds(i * 360);
            response.planSlots.push_back(Jobs::PlanSlot{1 + i % tasks, start, start.addingSeconds(1800)});
        }
        const Date dayStart = *CalendarDay::startOfDay(request.now, berlin);
        for (int i = 0; i < 5; ++i) {
            const Date start = dayStart.addingSeconds(6 * 3600 + i * 3 * 3600);
            response.travel.push_back(PlanTravel{QStringLiteral("Travel %1").arg(i), start, start.addingSeconds(3600)});
        }
        response.usage.inputTokens = 1000;
        co_return response;
    }
};

Date morningOf(int day)
{
    return *CalendarDay::wallTime(firstDay.addDays(day), 7, 0, berlin);
}

QList<FakeEvent> weekOfBusyTime()
{
    QList<FakeEvent> events;
    const Date start = *CalendarDay::startOfDay(firstDay, berlin);
    for (int i = 0; i < 500; ++i) {
        const Date at = start.addingSeconds(double(i) * (7 * 86400.0 / 500));
        events.append(FakeEvent{QStringLiteral("work"), {at, at.addingSeconds(15 * 60)}});
    }
    return events;
}

struct World {
    QTemporaryDir dir;
    std::shared_ptr<Platform::Store::Container> container = Platform::Store::Container::open(
        HalvornStore::schema(), {QStringLiteral("Halvorn"), false, dir.filePath(QStringLiteral("Halvorn.store"))});
    LocalStore local{dir.filePath(QStringLiteral("local.sqlite"))};
    FixedClock clock{morningOf(0)};

    World()
    {
        auto& context = container->mainContext();
        for (int i = 0; i < 60; ++i) {
            context.insert(TaskItem::make(QStringLiteral("Task %1").arg(i), TaskStatus::active, Bucket(i % 4),
                                          TaskSource::manual, std::nullopt, clock.now().addingSeconds(-i)));
        }
        context.save();
    }
};

EngineSettings everyDayHours()
{
    EngineSettings settings;
    for (int weekday = 1; weekday <= 7; ++weekday)
        settings.workingHours[weekday] = DayHours{weekday == 1 || weekday == 7 ? 600 : 480, 1200};
    return settings;
}

std::vector<int> keptPerDay;

void BM_MorningPlans(benchmark::State& state)
{
    World world;
    LoopbackPlanner planner;
    const FakeCalendar calendar({}, weekOfBusyTime());
    PlanRunner runner(planner, calendar, world.container->mainContext(), world.clock, everyDayHours(), state.range(0) ? &world.local : nullptr,
                      berlin, std::nullopt);
    keptPerDay.assign(days, 0);
    for (auto _ : state) {
        for (int day = 0; day < days; ++day) {
            world.clock.setNow(morningOf(day));
            const PlanReport report = QCoro::waitFor(runner.run(PlanMode::morning, {}));
            if (!report.succeeded())
                state.SkipWithError("plan failed");
            keptPerDay[size_t(day)] = report.slotCount;
        }
    }
}
BENCHMARK(BM_MorningPlans)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StoreWorkAlone(benchmark::State& state)
{
    if (keptPerDay.empty()) {
        state.SkipWithError("needs BM_MorningPlans to run first, for the slots a plan keeps");
        return;
    }
    World world;
    auto& context = world.container->mainContext();
    for (auto _ : state) {
        for (int day = 0; day < days; ++day) {
            const Date now = morningOf(day);
            const auto tasks = context.fetch<TaskItem>({.predicate = TaskItem::Key::statusRaw == QStringLiteral("active")});
            const QString key = CalendarDay::dayKey(firstDay.addDays(day));
            for (const auto& slot : context.fetch<PlanSlot>({.predicate = PlanSlot::Key::day == key}))
                context.remove(slot);
            for (int i = 0; i < keptPerDay[size_t(day)]; ++i) {
                const Date start = now.addingSeconds(i * 1800);
                context.insert(PlanSlot::make(key, tasks[size_t(i) % tasks.size()]->id(), tasks[0]->title(), start,
                                              start.addingSeconds(1800), false));
            }
            context.insert(ActivityEntry::make(now, ActivityKind::planMade, std::nullopt, QString()));
            context.save();
        }
    }
}
BENCHMARK(BM_StoreWorkAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

HALVORN_BENCHMARK_MAIN_WITH_EVENT_LOOP()
