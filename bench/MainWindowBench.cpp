// The main window and the status-item panel over a demo model whose store also holds 2,000 tasks and
// 1,000 questions, each against what it cannot avoid, built in the same rounds and shown offscreen
// until the event queue is quiet (each figure is the fastest of its rounds):
// - the window opened on Tasks against TasksView alone in a bare QMainWindow (at most 1.3x);
// - the window as it opens (on Now) against a bare QMainWindow with a QSplitter, a four-row
//   QListWidget and one ReviewQueue::items over freshly fetched records, with the same NowView beside
//   the list (at most 1.5x). The bar is on what the frame adds: the screen is the same on both sides
//   (the Now screen's own cost is NowScreenBench's). Against the bare frame with an empty detail the
//   ratio is reported as well;
// - Now → Review → Tasks → Activity → Settings → Now inside the window against the same screens each
//   built alone in a host with the same environment and destroyed (at most 1.5x);
// - the panel against a TodayTasksCard, one ReviewQueue::items and one DayNumbers::compute over freshly
//   fetched records (at most 1.5x); the panel built and shown at once, and (reported beside it) the
//   panel built at launch, hidden, and shown again after a store change, as a click shows it;
// - a minute tick with the window and the panel open against building both again (at most a fifth).

#include "BenchWidgets.h"

#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/model/AppTypes.h>
#include <HalvornMacUI/main/MainWindow.h>
#include <HalvornMacUI/panel/MenuBarContent.h>
#include <HalvornMacUI/settings/SettingsView.h>
#include <HalvornModel/DayNumbers.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <HalvornUI/history/ActivityView.h>
#include <HalvornUI/now/NowView.h>
#include <HalvornUI/now/TodayTasksCard.h>
#include <HalvornUI/review/ReviewQueue.h>
#include <HalvornUI/review/ReviewView.h>
#include <HalvornUI/tasks/TasksView.h>
#include <PlatformFoundation/Scheduler.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>
#include <PlatformView/Binding.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/UiScheduler.h>

#include <QElapsedTimer>
#include <QListWidget>
#include <QMainWindow>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

using namespace Halvorn;
using Platform::Date;

namespace {

const Date windowBenchStart(1'774'440'000.0);

void settleWindows()
{
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The demo model in folders of its own, its store grown by 2,000 tasks and 1,000 questions; the
// interface's timers on virtual time so that a minute tick can be made to happen.
struct WindowBenchWorld {
    QTemporaryDir configHome;
    QTemporaryDir temp;
    std::shared_ptr<Platform::VirtualScheduler> uiTimers = std::make_shared<Platform::VirtualScheduler>(windowBenchStart);
    std::unique_ptr<AppModel> model;

    WindowBenchWorld()
    {
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        Platform::View::setUiScheduler(uiTimers);
        AppModel::Options options;
        options.startDate = windowBenchStart;
        options.scheduler = std::make_shared<Platform::VirtualScheduler>(windowBenchStart);
        options.demoTemporaryFolder = temp.path();
        model = std::make_unique<AppModel>(AppModel::DemoSetup{}, nullptr, options);
        while (model->mailDownloadReadingInFlight())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        Platform::Store::Context& context = model->container()->mainContext();
        const Bucket buckets[] = {Bucket::now, Bucket::today, Bucket::week, Bucket::later};
        std::vector<std::shared_ptr<TaskItem>> tasks;
        for (int i = 0; i < 2'000; ++i) {
            const std::optional<Date> due =
                i % 3 == 0 ? std::optional(windowBenchStart.addingSeconds(3600.0 * (i % 97))) : std::nullopt;
            auto task = TaskItem::make(QStringLiteral("Task number %1 with a title of ordinary length").arg(i),
                                       i % 5 == 0 ? TaskStatus::suggested : TaskStatus::active, buckets[i % 4],
                                       TaskSource::mail, due, windowBenchStart.addingSeconds(-3600.0 * (i + 1)));
            task->setLooksDone(i % 7 == 0);
            context.insert(task);
            tasks.push_back(task);
        }
        for (int i = 0; i < 1'000; ++i)
            context.insert(TaskQuestion::make(tasks[std::size_t(i) * 2]->id(),
                                              QStringLiteral("Which of the options for item %1?").arg(i),
                                              windowBenchStart.addingSeconds(-60.0 * (i + 1))));
        context.save();
        settleWindows();
    }
    ~WindowBenchWorld() { Platform::View::setUiScheduler(nullptr); }

    Platform::Store::Context& context() { return model->container()->mainContext(); }

    // A saved edit before a timed build: the windows share the review count of an unchanged store, so
    // without it a build could take the count a build before it computed, and the sides would not
    // pay alike.
    void changeTheStore()
    {
        auto task = context().fetch<TaskItem>().front();
        task->setUpdatedAt(task->updatedAt().addingSeconds(1));
        context().save();
        settleWindows();
    }
};

// A host shown offscreen with what the window's root gives every screen.
std::unique_ptr<QWidget> screenHost(WindowBenchWorld& world, QWidget* content, QSize size)
{
    auto host = std::make_unique<QWidget>();
    host->setAttribute(Qt::WA_DontShowOnScreen);
    host->resize(size);
    Platform::View::Environment::set(host.get(), UI::modelContext, QPointer<Platform::Store::Context>(&world.context()));
    (new QVBoxLayout(host.get()))->addWidget(content);
    host->show();
    settleWindows();
    return host;
}

std::unique_ptr<MainWindow> openWindow(WindowBenchWorld& world, SidebarItem initial)
{
    auto window = std::make_unique<MainWindow>(*world.model, initial);
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->resize(1000, 720);
    window->show();
    settleWindows();
    return window;
}

std::unique_ptr<QMainWindow> bareWindow(WindowBenchWorld& world, QWidget* central)
{
    auto window = std::make_unique<QMainWindow>();
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->resize(1000, 720);
    Platform::View::Environment::set(window.get(), UI::modelContext,
                                     QPointer<Platform::Store::Context>(&world.context()));
    window->setCentralWidget(central);
    window->show();
    settleWindows();
    return window;
}

// The sidebar's parts at the least: a splitter, four rows and the review count over fresh records.
std::unique_ptr<QMainWindow> bareFrame(WindowBenchWorld& world, QWidget* detail)
{
    const auto questions = world.context().fetch<TaskQuestion>();
    const auto tasks = world.context().fetch<TaskItem>();
    const auto queue = UI::ReviewQueue::items(questions, tasks, world.uiTimers->now());
    benchmark::DoNotOptimize(queue.size());
    auto* split = new QSplitter;
    auto* list = new QListWidget;
    for (const char* title : {"Now", "Review", "Tasks", "Activity"})
        list->addItem(QString::fromLatin1(title));
    split->addWidget(list);
    split->addWidget(detail ? detail : new QWidget);
    return bareWindow(world, split);
}

std::unique_ptr<MenuBarContent> openPanel(WindowBenchWorld& world)
{
    auto panel = std::make_unique<MenuBarContent>(*world.model);
    panel->setAttribute(Qt::WA_DontShowOnScreen);
    panel->resize(320, panel->sizeHint().height());
    panel->show();
    settleWindows();
    return panel;
}

// What a click on the status item does: the panel, built at launch and hidden since, shows again.
void showBuiltPanel(MenuBarContent& panel)
{
    panel.show();
    settleWindows();
}

double secondsOf(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

void keepFastest(double& fastest, double seconds) { fastest = std::min(fastest, seconds); }

constexpr double none = std::numeric_limits<double>::infinity();

void MainWindowAgainstBareParts(benchmark::State& state)
{
    WindowBenchWorld world;
    double windowOnTasks = none, tasksAlone = none, windowOnNow = none, frame = none, frameWithNow = none;
    for (auto _ : state) {
        world.changeTheStore();
        keepFastest(windowOnTasks, secondsOf([&] { openWindow(world, SidebarItem::tasks).reset(); }));
        world.changeTheStore();
        keepFastest(tasksAlone, secondsOf([&] { bareWindow(world, new UI::TasksView).reset(); }));
        world.changeTheStore();
        keepFastest(windowOnNow, secondsOf([&] { openWindow(world, SidebarItem::now).reset(); }));
        world.changeTheStore();
        keepFastest(frame, secondsOf([&] { bareFrame(world, nullptr).reset(); }));
        world.changeTheStore();
        keepFastest(frameWithNow, secondsOf([&] { bareFrame(world, new UI::NowView).reset(); }));
        settleWindows();
    }
    state.counters["window_on_tasks_ms"] = windowOnTasks * 1e3;
    state.counters["tasks_alone_ms"] = tasksAlone * 1e3;
    state.counters["tasks_ratio"] = windowOnTasks / tasksAlone;
    state.counters["window_ms"] = windowOnNow * 1e3;
    state.counters["bare_frame_ms"] = frame * 1e3;
    state.counters["frame_with_now_ms"] = frameWithNow * 1e3;
    state.counters["frame_ratio"] = windowOnNow / frameWithNow;
    state.counters["empty_frame_ratio"] = windowOnNow / frame;
    std::fprintf(stderr,
                 "main window: on Tasks %.1f ms vs TasksView in a bare window %.1f ms (%.2fx, bar 1.3x); on Now %.1f ms vs "
                 "bare frame with NowView %.1f ms (%.2fx, bar 1.5x), vs bare frame with an empty detail %.1f ms (%.2fx)\n",
                 windowOnTasks * 1e3, tasksAlone * 1e3, windowOnTasks / tasksAlone, windowOnNow * 1e3, frameWithNow * 1e3,
                 windowOnNow / frameWithNow, frame * 1e3, windowOnNow / frame);
}
BENCHMARK(MainWindowAgainstBareParts)->Unit(benchmark::kMillisecond)->Iterations(5);

void ScreenRoundAgainstScreensAlone(benchmark::State& state)
{
    WindowBenchWorld world;
    double round = none, alone = none;
    const SidebarItem places[] = {SidebarItem::review, SidebarItem::tasks, SidebarItem::activity, SidebarItem::settings,
                                  SidebarItem::now};
    for (auto _ : state) {
        auto window = openWindow(world, SidebarItem::now);
        keepFastest(round, secondsOf([&] {
                        for (const SidebarItem place : places) {
                            window->content()->setSelection(place);
                            settleWindows();
                        }
                    }));
        window.reset();
        settleWindows();
        keepFastest(alone, secondsOf([&] {
                        const QSize size(790, 670);
                        screenHost(world, new UI::ReviewView(false), size).reset();
                        screenHost(world, new UI::TasksView, size).reset();
                        screenHost(world, new UI::ActivityView, size).reset();
                        screenHost(world, new SettingsView(*world.model), size).reset();
                        screenHost(world, new UI::NowView, size).reset();
                    }));
    }
    state.counters["round_ms"] = round * 1e3;
    state.counters["alone_ms"] = alone * 1e3;
    state.counters["ratio"] = round / alone;
    std::fprintf(stderr, "screens: the round in the window %.1f ms vs the screens alone %.1f ms (%.2fx, bar 1.5x)\n",
                 round * 1e3, alone * 1e3, round / alone);
}
BENCHMARK(ScreenRoundAgainstScreensAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

void PanelAgainstItsParts(benchmark::State& state)
{
    WindowBenchWorld world;
    double panel = none, shown = none, parts = none, tick = none, rebuild = none;
    for (auto _ : state) {
        world.changeTheStore();
        keepFastest(panel, secondsOf([&] { openPanel(world).reset(); }));
        {
            auto built = openPanel(world);
            built->hide();
            world.changeTheStore();
            keepFastest(shown, secondsOf([&] { showBuiltPanel(*built); }));
        }
        world.changeTheStore();
        keepFastest(parts, secondsOf([&] {
                        const Date now = world.uiTimers->now();
                        const auto questions = world.context().fetch<TaskQuestion>();
                        const auto tasks = world.context().fetch<TaskItem>();
                        benchmark::DoNotOptimize(UI::ReviewQueue::items(questions, tasks, now).size());
                        benchmark::DoNotOptimize(DayNumbers::compute(tasks, now, QTimeZone::systemTimeZone()));
                        auto* card = new UI::TodayTasksCard(now, Platform::View::Binding<std::shared_ptr<TaskItem>>::constant(nullptr),
                                                            std::nullopt, QStringLiteral("bench.tick"),
                                                            QStringLiteral("bench.row"), true, {});
                        screenHost(world, card, QSize(320, 400)).reset();
                    }));
        world.changeTheStore();
        keepFastest(rebuild, secondsOf([&] {
                        openWindow(world, SidebarItem::now).reset();
                        openPanel(world).reset();
                    }));
        auto window = openWindow(world, SidebarItem::now);
        auto shownPanel = openPanel(world);
        // To just before the next whole minute, then across it.
        const double toMinute = 60.0 - std::fmod(world.uiTimers->now().secondsSince1970(), 60.0);
        world.uiTimers->advance(toMinute - 0.5);
        settleWindows();
        keepFastest(tick, secondsOf([&] {
                        world.uiTimers->advance(1.0);
                        settleWindows();
                    }));
    }
    state.counters["panel_ms"] = panel * 1e3;
    state.counters["parts_ms"] = parts * 1e3;
    state.counters["panel_ratio"] = panel / parts;
    state.counters["panel_shown_ms"] = shown * 1e3;
    state.counters["panel_shown_ratio"] = shown / parts;
    state.counters["tick_ms"] = tick * 1e3;
    state.counters["rebuild_ms"] = rebuild * 1e3;
    state.counters["tick_per_rebuild"] = tick / rebuild;
    std::fprintf(stderr,
                 "panel: %.1f ms vs card, queue and day numbers %.1f ms (%.2fx, bar 1.5x); built at launch and shown again %.1f ms "
                 "(%.2fx); minute tick with both open %.2f ms vs building both %.1f ms (%.3f, bar 0.2)\n",
                 panel * 1e3, parts * 1e3, panel / parts, shown * 1e3, shown / parts, tick * 1e3, rebuild * 1e3, tick / rebuild);
}
BENCHMARK(PanelAgainstItsParts)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

HALVORN_BENCHMARK_MAIN_WITH_WIDGETS(Platform::View::Symbols::installIconTheme())
