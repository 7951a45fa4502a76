// A live list of 2,000 tasks shown as rows: building it from nothing against refreshing it after one
// task changed (the store's change signal, the refetch, the keyed update that keeps every row). The
// refresh must cost at most a fifth of the build; both are measured in the same run.

#include "BenchWidgets.h"

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformView/KeyedList.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformView/TextView.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <benchmark/benchmark.h>
#include <memory>

using namespace Halvorn;

namespace {

// Fills one store context with tasks, then in each round builds a LiveList over it and retitles
// one task. Turning the event loop carries that change through the query's signal into refresh().
// Context and tasks outlive the rounds; window, rows and query are new each time.
constexpr int taskCount = 2'000;

class Row final : public QWidget {
public:
    // The text views start without a parent; adding them to the layout makes this row their owner.
    explicit Row(const TaskItem& task)
        : m_title(new Platform::View::TextView(task.title()))
        , m_source(new Platform::View::TextView(task.sourceLabel(), Platform::View::TextStyle::caption))
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->addWidget(m_title, 1);
        layout->addWidget(m_source);
        m_title->setLineLimit(1);
    }
    void show(const TaskItem& task)
    {
        m_title->setText(task.title());
        m_source->setText(task.sourceLabel());
    }

private:
    Platform::View::TextView* m_title;
    Platform::View::TextView* m_source;
};

struct LiveList {
    // Members are destroyed in reverse order, so the query and its connection go before the
    // window, which deletes the list as its child.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Platform::View::KeyedList* list = new Platform::View::KeyedList(window.get());
    Platform::View::LiveQuery<TaskItem> query;
    int updates = 0;

    explicit LiveList(Platform::Store::Context& context)
        : query(&context, {{}, {{TaskItem::Key::createdAt, Platform::Store::SortOrder::ascending}}, std::nullopt})
    {
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->resize(420, 800);
        // The lambda captures this, so the object must stay where it was built. The direct call
        // below counts as update 1.
        QObject::connect(&query, &Platform::View::LiveQueryBase::resultsChanged, [this] { refresh(); });
        refresh();
        window->show();
        // Turned here so that work queued by show() is charged to the build, not to the refresh
        // timed afterwards.
        QCoreApplication::processEvents();
    }

    void refresh()
    {
        const auto tasks = query.results();
        std::vector<QString> keys;
        keys.reserve(tasks.size());
        for (const auto& task : tasks)
            keys.push_back(task->id().toString(QUuid::WithoutBraces));
        // Index i must mean the same task in keys and tasks. The cast relies on the list's widgets
        // coming from the first lambda.
        list->update(
            keys, [&](int i) { return new Row(*tasks[std::size_t(i)]); },
            [&](QWidget* w, int i) { static_cast<Row*>(w)->show(*tasks[std::size_t(i)]); });
        ++updates;
    }
};

void LiveListRefreshAgainstBuild(benchmark::State& state)
{
    auto container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    for (int i = 0; i < taskCount; ++i) {
        auto task = TaskItem::make(QStringLiteral("Task number %1 with a title of ordinary length").arg(i), TaskStatus::active,
                                   Bucket::today, TaskSource::mail, std::nullopt, Platform::Date(1'700'000'000.0 + i));
        task->setSourceLabel(QStringLiteral("Sender %1").arg(i % 50));
        context.insert(task);
    }
    context.save();
    QCoreApplication::processEvents(); // the inserts' change signal, before anything listens
    const auto tasks = context.fetch<TaskItem>();

    double buildSeconds = 0;
    double refreshSeconds = 0;
    int rounds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        LiveList live(context);
        buildSeconds += timer.nsecsElapsed() / 1e9;

        // Picks indices 0, 37, 74, 111 and 148 over the five rounds. The title is set before the
        // timer restarts, so only delivering the change is timed.
        tasks[std::size_t(rounds * 37 % taskCount)]->setTitle(QStringLiteral("Changed in round %1").arg(rounds));
        timer.restart();
        QCoreApplication::processEvents(); // the change signal, the refetch and the keyed update
        QCoreApplication::processEvents();
        refreshSeconds += timer.nsecsElapsed() / 1e9;
        // One update from the constructor plus one from the signal: 1 would mean a lost change, 3
        // a repeated one.
        if (live.updates != 2)
            state.SkipWithError("the change did not reach the list exactly once");
        ++rounds;
    }
    // The round count cancels out: 0.5 s of builds and 0.05 s of refreshes over 5 rounds give 100
    // ms, 10 ms and a ratio of 0.1, which passes.
    const double ratio = refreshSeconds / buildSeconds;
    state.counters["build_ms"] = buildSeconds / rounds * 1000;
    state.counters["refresh_ms"] = refreshSeconds / rounds * 1000;
    state.counters["refresh_per_build"] = ratio;
    if (ratio > 0.2)
        state.SkipWithError("a refresh costs more than a fifth of a build");
}

} // namespace

BENCHMARK(LiveListRefreshAgainstBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

HALVORN_BENCHMARK_MAIN_WITH_WIDGETS()
