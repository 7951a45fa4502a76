// The activity feed and the done-this-week list over a large store: building each screen from
// nothing against redrawing it after one change (a new entry; one task taken back). A redraw must
// cost at most a fifth of a build, and the feed's redraw over 10,000 entries at most twice the same
// redraw over 50: the fetch limit, not the store, bounds its work.

#include "BenchWidgets.h"

#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornUI/history/ActivityView.h>
#include <HalvornUI/history/DoneListView.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <PlatformView/FittedScrollArea.h>
#include <PlatformView/Symbols.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

using namespace Halvorn;
using Platform::Date;

namespace {

// The stored dates are offsets from this fixed moment, and the screens get it as their present
// too, so the data stands in the same relation to it whenever the bench runs.
const Date now(1'774'440'000.0);

// The activity feed scrolls by itself; the done list is shown inside the task list's scroll area,
// so it gets one here too (and is not laid out and painted at its full 300-row height).
enum class Host { plain, scrolling };

// The layout makes the screen a child of the host, so destroying the returned host destroys the
// screen as well. WA_DontShowOnScreen lets show() lay the widgets out without opening a window on
// the desktop.
std::unique_ptr<QWidget> window(Platform::Store::Context& context, QWidget* screen, Host kind = Host::plain)
{
    auto host = std::make_unique<QWidget>();
    host->setAttribute(Qt::WA_DontShowOnScreen);
    host->resize(560, 900);
    // Both values are set before the screen joins the host, so they are in place once it has a
    // parent to find them through.
    Platform::View::Environment::set(host.get(), UI::halvornNow, std::optional(now));
    Platform::View::Environment::set(host.get(), UI::modelContext, QPointer<Platform::Store::Context>(&context));
    if (kind == Host::scrolling) {
        auto* scroll = new Platform::View::FittedScrollArea;
        scroll->setContent(screen);
        screen = scroll;
    }
    (new QVBoxLayout(host.get()))->addWidget(screen);
    host->show();
    // Events queued by show() are handled here, inside the callers' build time.
    QCoreApplication::processEvents();
    return host;
}

void fillTasks(Platform::Store::Context& context, int count, int doneThisWeek)
{
    for (int i = 0; i < count; ++i) {
        auto task = TaskItem::make(QStringLiteral("Task number %1 with a title of ordinary length").arg(i),
                                   i < doneThisWeek ? TaskStatus::done : TaskStatus::active, Bucket::today,
                                   TaskSource::mail, std::nullopt, now.addingSeconds(-86400.0 * 30));
        // Finish times lie a minute apart: task 0 one minute before now, task 299 five hours
        // before.
        if (i < doneThisWeek)
            task->setDoneAt(now.addingSeconds(-60.0 * (i + 1)));
        // Saving is left to the caller, who can add more and save once.
        context.insert(task);
    }
}

// Seconds, summed over rounds; the benchmarks divide by their round count.
struct Measured {
    double build = 0;
    double refresh = 0;
};

Measured activityRound(int entryCount, int rounds)
{
    auto container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    fillTasks(context, 2'000, 0);
    // Fetched before any save, so the pending tasks must already show up: with none, the modulo
    // below would divide by zero.
    const auto tasks = context.fetch<TaskItem>();
    // Entry i lies 90 * (i + 1) seconds back, so 50 entries span 75 minutes and 10,000 over ten
    // days. Tasks repeat after 2,000: entry 2,000 points at the same task as entry 0.
    for (int i = 0; i < entryCount; ++i)
        context.insert(ActivityEntry::make(now.addingSeconds(-90.0 * (i + 1)), ActivityKind(i % 6),
                                           tasks[std::size_t(i) % tasks.size()]->id(), QStringLiteral("Detail %1").arg(i)));
    context.save();
    // Runs what the save queued, so that it does not count towards the first build.
    QCoreApplication::processEvents();
    Measured total;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        auto host = window(context, new UI::ActivityView);
        total.build += timer.nsecsElapsed() / 1e9;
        // Later than every stored entry, those of earlier rounds included.
        context.insert(ActivityEntry::make(now.addingSeconds(round + 1), ActivityKind::seenAgain, std::nullopt, {}));
        context.save();
        // Restarted after the save, so the refresh covers what is left to the event loop.
        timer.restart();
        QCoreApplication::processEvents();
        // A second pass picks up work that the first one leaves queued.
        QCoreApplication::processEvents();
        total.refresh += timer.nsecsElapsed() / 1e9;
    }
    return total;
}

void ActivityRefreshAgainstBuild(benchmark::State& state)
{
    Measured large;
    Measured small;
    int rounds = 0;
    for (auto _ : state) {
        const Measured l = activityRound(10'000, 1);
        const Measured s = activityRound(50, 1);
        large.build += l.build;
        large.refresh += l.refresh;
        small.refresh += s.refresh;
        ++rounds;
    }
    state.counters["build_ms"] = large.build / rounds * 1000;
    state.counters["refresh_ms"] = large.refresh / rounds * 1000;
    state.counters["refresh_50_ms"] = small.refresh / rounds * 1000;
    // Both sums cover the same rounds, so their ratio needs no division by the count.
    state.counters["refresh_per_build"] = large.refresh / large.build;
    state.counters["refresh_per_small_store"] = large.refresh / small.refresh;
    std::fprintf(stderr, "activity: build %.1f ms, refresh %.1f ms, refresh over 50 entries %.1f ms\n",
                 large.build / rounds * 1000, large.refresh / rounds * 1000, small.refresh / rounds * 1000);
    // With a build of 50 ms, a refresh of 10 ms passes and 11 ms fails. The growth check is
    // reached only when this one passes.
    if (large.refresh > 0.2 * large.build)
        state.SkipWithError("a refresh costs more than a fifth of a build");
    else if (large.refresh > 2 * small.refresh)
        state.SkipWithError("the refresh grows with the store");
}

// One store serves all iterations, so each must hand it back with its 300 done tasks.
void DoneListReopenAgainstBuild(benchmark::State& state)
{
    auto container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    fillTasks(context, 2'000, 300);
    context.save();
    QCoreApplication::processEvents();
    auto done = context.fetch<TaskItem>();
    // Filtered once; the same 300 tasks are reused in every iteration.
    std::erase_if(done, [](const auto& task) { return task->status() != TaskStatus::done; });
    Measured total;
    int rounds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The host owns the view, so this pointer dangles after host.reset().
        auto* view = new UI::DoneListView(now);
        auto host = window(context, view, Host::scrolling);
        total.build += timer.nsecsElapsed() / 1e9;
        auto& task = *done[std::size_t(rounds) % done.size()];
        // Unlike in the feed's round, the change itself is timed here along with the redraw.
        timer.restart();
        view->reopen(task);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        total.refresh += timer.nsecsElapsed() / 1e9;
        // Makes the task done again, outside the timing, for the next iteration.
        TaskActions::markDone(task, now.addingSeconds(-30));
        // The view goes before events run, so it is not redrawn for the task just put back.
        host.reset();
        QCoreApplication::processEvents();
        ++rounds;
    }
    state.counters["build_ms"] = total.build / rounds * 1000;
    state.counters["reopen_ms"] = total.refresh / rounds * 1000;
    state.counters["reopen_per_build"] = total.refresh / total.build;
    std::fprintf(stderr, "done list: build %.1f ms, reopen %.1f ms\n", total.build / rounds * 1000,
                 total.refresh / rounds * 1000);
    if (total.refresh > 0.2 * total.build)
        state.SkipWithError("a reopen costs more than a fifth of a build");
}

} // namespace

// The library's own time covers the whole loop body, filling the stores included; the counters
// hold the hand-timed parts.
BENCHMARK(ActivityRefreshAgainstBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DoneListReopenAgainstBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

HALVORN_BENCHMARK_MAIN_WITH_WIDGETS(Platform::View::Symbols::installIconTheme())
