// The Now screen over a full store (500 open tasks, 200 questions, 40 plan slots today): saving a
// change to one shown task and letting the screen refresh and repaint, against building and painting
// a new screen on the same store. The refresh must cost at most half of a build.

#include "BenchWidgets.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornUI/now/NowView.h>
#include <HalvornUI/components/TextFunctions.h>
#include <HalvornUI/now/TodayTasksCard.h>
#include <HalvornUI/components/UIEnvironment.h>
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

// Data and screens share this fixed instant, so the tasks and slots lie at the same distance from
// it on every run.
const Date now(1'774'440'000.0);

void fill(Platform::Store::Context& context)
{
    const QTimeZone zone = CalendarDay::userTimeZone();
    for (int i = 0; i < 500; ++i) {
        // A third of the tasks go to the now bucket, the rest to today. Odd ones carry a time
        // ahead of now, 600 seconds for task 1 and 1,800 for task 3.
        auto task = TaskItem::make(QStringLiteral("Task number %1 with a title of ordinary length").arg(i), TaskStatus::active,
                                   i % 3 == 0 ? Bucket::now : Bucket::today, TaskSource::mail,
                                   i % 2 ? std::optional(now.addingSeconds(600.0 * i)) : std::nullopt,
                                   now.addingSeconds(-3600.0 - i));
        task->setLooksDone(i % 10 == 0);
        context.insert(task);
        if (i < 200)
            context.insert(TaskQuestion::make(task->id(), QStringLiteral("Question %1 about the task?").arg(i), now.addingSeconds(-i)));
    }
    const QString today = UI::dayKey(now, zone);
    // Slots start an hour before now, one every 600 seconds and 500 long, so they never overlap.
    // Slot 6 starts exactly at now.
    for (int i = 0; i < 40; ++i)
        context.insert(PlanSlot::make(today, std::nullopt, QStringLiteral("Slot %1").arg(i), now.addingSeconds(-3600.0 + 600.0 * i),
                                      now.addingSeconds(-3600.0 + 600.0 * i + 500), i % 7 == 0));
    context.save();
}

// The caller owns the host, and the host owns the view through its layout, so the pointer left in
// view dangles once the host is gone.
std::unique_ptr<QWidget> window(Platform::Store::Context& context, UI::NowView*& view)
{
    auto host = std::make_unique<QWidget>();
    // Lets the widget go through show, layout and painting without appearing on the screen.
    host->setAttribute(Qt::WA_DontShowOnScreen);
    host->resize(900, 1200);
    Platform::View::Environment::set(host.get(), UI::halvornNow, std::optional(now));
    Platform::View::Environment::set(host.get(), UI::modelContext, QPointer<Platform::Store::Context>(&context));
    view = new UI::NowView;
    (new QVBoxLayout(host.get()))->addWidget(view);
    host->show();
    // The second pass gives work queued during the first one its turn, so that it falls within the
    // measured time.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return host;
}

// Each round times two things by hand, since the library's own time covers the whole round. The
// container is declared before the hosts and so outlives the windows that point at its context.
void NowScreenChangeAgainstBuild(benchmark::State& state)
{
    auto container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    fill(context);
    QCoreApplication::processEvents();

    // One screen stays open for the changes; new ones are built beside it, as a second window would.
    UI::NowView* open = nullptr;
    auto openHost = window(context, open);
    double build = 0;
    double change = 0;
    int rounds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        UI::NowView* fresh = nullptr;
        auto freshHost = window(context, fresh);
        build += timer.nsecsElapsed() / 1e9;
        // The new screen goes away, and its leftover events are handled, before the change is
        // timed; otherwise two screens would refresh for one save.
        freshHost.reset();
        QCoreApplication::processEvents();

        // Fetched before the timer restarts, so the lookup is not counted. front() relies on at
        // least one task being shown.
        const auto shown = UI::TodayTasksCard::openToday(context.fetch<TaskItem>(), now);
        timer.restart();
        // The round number makes the title differ from the one saved before, so every round saves
        // a real change.
        shown.front()->setTitle(QStringLiteral("Edited title %1").arg(rounds));
        context.save();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        change += timer.nsecsElapsed() / 1e9;
        ++rounds;
    }
    state.counters["build_ms"] = build / rounds * 1000;
    state.counters["change_ms"] = change / rounds * 1000;
    // The ratio of the sums equals the ratio of the averages: 40 ms per change against 100 ms per
    // build gives 0.4 and passes, 60 ms would fail.
    state.counters["change_per_build"] = change / build;
    std::fprintf(stderr, "now screen: build and paint %.1f ms, one saved change %.1f ms, ratio %.3f\n", build / rounds * 1000,
                 change / rounds * 1000, change / build);
    if (change > 0.5 * build)
        state.SkipWithError("a saved change costs more than half of building the screen");
}

} // namespace

// The fixed count gives five rounds, so the averages never divide by zero.
BENCHMARK(NowScreenChangeAgainstBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

HALVORN_BENCHMARK_MAIN_WITH_WIDGETS(Platform::View::Symbols::installIconTheme())
