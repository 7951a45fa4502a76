// Relayout of a long task list after the window's width changes: 2,000 task rows in one column
// against the same texts in plain word-wrapped labels with a check box. The rows may cost at most
// twice the plain column; both are measured in the same run and the ratio is reported.

#include "BenchWidgets.h"

#include <HalvornModel/TaskItem.h>
#include <HalvornUI/components/TaskRow.h>
#include <HalvornUI/components/TextFunctions.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <chrono>

using namespace Halvorn;
using namespace Halvorn::UI;

namespace {

constexpr int rowCount = 2000;

std::vector<std::shared_ptr<TaskItem>> tasks()
{
    const Platform::Date now(1'773'000'000.0);
    std::vector<std::shared_ptr<TaskItem>> list;
    for (int i = 0; i < rowCount; ++i) {
        auto task = TaskItem::make(QStringLiteral("Send the signed contract to Elena before the workshop, item %1").arg(i),
                                   TaskStatus::active, Bucket::today, TaskSource::messages,
                                   now.addingSeconds(3600.0 * (i % 50)), now);
        task->setSourceLabel(QStringLiteral("Elena Marsh"));
        list.push_back(task);
    }
    return list;
}

std::unique_ptr<QWidget> rowColumn(const std::vector<std::shared_ptr<TaskItem>>& list)
{
    auto column = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(column.get());
    const Platform::Date now(1'773'000'000.0);
    for (const auto& task : list)
        layout->addWidget(new TaskRowView(task, now, "t.tick", "t.row", TaskRowView::OpenLink{}, {}));
    return column;
}

std::unique_ptr<QWidget> plainColumn(const std::vector<std::shared_ptr<TaskItem>>& list)
{
    auto column = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(column.get());
    for (const auto& task : list) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->addWidget(new QCheckBox, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        auto* title = new QLabel(task->title());
        title->setWordWrap(true);
        auto* detail = new QLabel(sourceLine(*task));
        detail->setWordWrap(true);
        texts->addWidget(title);
        texts->addWidget(detail);
        h->addLayout(texts, 1);
        layout->addWidget(row);
    }
    return column;
}

// Seconds for one width change and the relayout it causes.
double relayout(QWidget* column, int width)
{
    const auto start = std::chrono::steady_clock::now();
    const int height = column->layout()->totalHeightForWidth(width);
    column->resize(width, height);
    column->layout()->activate();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void TaskRowRelayout(benchmark::State& state)
{
    const auto list = tasks();
    auto rows = rowColumn(list);
    auto plain = plainColumn(list);
    rows->resize(420, 100);
    plain->resize(420, 100);
    relayout(rows.get(), 420);
    relayout(plain.get(), 420);
    double rowSeconds = 0, plainSeconds = 0;
    int step = 0;
    for (auto _ : state) {
        // Every width is new, as in a window being dragged wider and narrower: nothing laid out for
        // an earlier width can be reused.
        ++step;
        const int width = (step % 2 == 0 ? 420 : 560) + step;
        rowSeconds += relayout(rows.get(), width);
        state.PauseTiming();
        plainSeconds += relayout(plain.get(), width);
        state.ResumeTiming();
    }
    state.counters["plain_ms"] = plainSeconds * 1000 / double(state.iterations());
    state.counters["ratio_to_plain"] = rowSeconds / plainSeconds;
}

} // namespace

BENCHMARK(TaskRowRelayout)->Unit(benchmark::kMillisecond)->Iterations(10);

HALVORN_BENCHMARK_MAIN_WITH_WIDGETS()
