// The task list over a large store: 2,000 active tasks spread over the four sections, Later open.
// Redrawing after one title changes must cost at most a fifth of building the screen, and building it
// at most three times building it over 200 tasks: rows are made only near the visible part.

#include "BenchWidgets.h"

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornUI/tasks/TasksView.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <PlatformView/Symbols.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <algorithm>
#include <limits>
#include <memory>

using namespace Halvorn;
using Platform::Date;

namespace {

const Date now(1'774'440'000.0);

void fill(Platform::Store::Context& context, int count)
{
    const Bucket buckets[] = {Bucket::now, Bucket::today, Bucket::week, Bucket::later};
    for (int i = 0; i < count; ++i) {
        // Every third task dated, so both halves of the order are exercised.
        const std::optional<Date> due = i % 3 == 0 ? std::optional(now.addingSeconds(3600.0 * (i % 97))) : std::nullopt;
        context.insert(TaskItem::make(QStringLiteral("Task number %1 with a title of ordinary length").arg(i), TaskStatus::active,
                                      buckets[i % 4], TaskSource::mail, due, now.addingSeconds(-86400.0 * 30 + i)));
    }
    context.save();
    QCoreApplication::processEvents();
}

// Runs everything posted until the queue is quiet: layouts, the first paint, the store's notices.
void settle()
{
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

struct Screen {
    std::unique_ptr<QWidget> host;
    UI::TasksView* view = nullptr;
};

Screen build(Platform::Store::Context& context)
{
    Screen screen;
    screen.host = std::make_unique<QWidget>();
    screen.host->setAttribute(Qt::WA_DontShowOnScreen);
    screen.host->resize(560, 900);
    Platform::View::Environment::set(screen.host.get(), UI::halvornNow, std::optional(now));
    Platform::View::Environment::set(screen.host.get(), UI::modelContext, QPointer<Platform::Store::Context>(&context));
    screen.view = new UI::TasksView;
    (new QVBoxLayout(screen.host.get()))->addWidget(screen.view);
    screen.host->show();
    screen.view->toggleLater();
    settle();
    return screen;
}

double buildSeconds(Platform::Store::Context& context, int rounds)
{
    double total = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        Screen screen = build(context);
        total += timer.nsecsElapsed() / 1e9;
        screen.host.reset();
        QCoreApplication::processEvents();
    }
    return total / rounds;
}

// Each figure is the fastest of the rounds: the machine's other work only ever adds time, so the
// minimum is the steadiest estimate of what the screen itself costs.
void TaskListRefreshAgainstBuild(benchmark::State& state)
{
    auto large = HalvornStore::makeContainer(true);
    fill(large->mainContext(), 2'000);
    auto small = HalvornStore::makeContainer(true);
    fill(small->mainContext(), 200);
    auto tasks = large->mainContext().fetch<TaskItem>();

    const double none = std::numeric_limits<double>::infinity();
    double build2000 = none;
    double build200 = none;
    double refresh = none;
    int rounds = 0;
    for (auto _ : state) {
        build2000 = std::min(build2000, buildSeconds(large->mainContext(), 1));
        build200 = std::min(build200, buildSeconds(small->mainContext(), 1));
        Screen screen = build(large->mainContext());
        auto& task = *tasks[std::size_t(rounds * 37) % tasks.size()];
        task.setTitle(task.title() + QStringLiteral(" (renamed)"));
        large->mainContext().save();
        QElapsedTimer timer;
        timer.start();
        settle();
        refresh = std::min(refresh, timer.nsecsElapsed() / 1e9);
        screen.host.reset();
        QCoreApplication::processEvents();
        ++rounds;
    }
    state.counters["build_2000_ms"] = build2000 * 1000;
    state.counters["build_200_ms"] = build200 * 1000;
    state.counters["refresh_ms"] = refresh * 1000;
    state.counters["refresh_per_build"] = refresh / build2000;
    state.counters["build_2000_per_200"] = build2000 / build200;
    std::fprintf(stderr, "task list: build over 2000 %.1f ms, over 200 %.1f ms, refresh after a rename %.1f ms; refresh/build %.3f, 2000/200 %.2f\n",
                 build2000 * 1000, build200 * 1000, refresh * 1000, refresh / build2000, build2000 / build200);
    if (refresh > 0.2 * build2000)
        state.SkipWithError("a refresh costs more than a fifth of a build");
    else if (build2000 > 3 * build200)
        state.SkipWithError("the build grows with the store beyond three times");
}

} // namespace

BENCHMARK(TaskListRefreshAgainstBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

HALVORN_BENCHMARK_MAIN_WITH_WIDGETS(Platform::View::Symbols::installIconTheme())
