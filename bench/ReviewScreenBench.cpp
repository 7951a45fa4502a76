// The review screen over a queue of 2,000 items (1,000 questions, 1,000 tasks): Skip on the front card
// until the next card is painted, against what that card needs at the least: computing the queue from
// the same records, building the card and painting it. Skip may cost at most twice that.

#include "BenchWidgets.h"

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/review/ReviewCard.h>
#include <HalvornUI/review/ReviewQueue.h>
#include <HalvornUI/review/ReviewView.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <PlatformView/Symbols.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

using namespace Halvorn;
using Platform::Date;

namespace {

// Every date in the records counts back from this instant, and the view, the queue and the lone
// card are handed the same value, so both sides see records of equal age whenever this runs.
const Date now(1'774'440'000.0);

void fill(Platform::Store::Context& context)
{
    std::vector<std::shared_ptr<TaskItem>> tasks;
    // Even tasks are active and look done, odd ones are suggested and do not. Task 0 is one hour
    // old and from Sender 0, task 1 is two hours old and from Sender 1, and task 37 comes back to
    // Sender 0.
    for (int i = 0; i < 1'000; ++i) {
        auto task = TaskItem::make(QStringLiteral("Task number %1 with a title of ordinary length").arg(i),
                                   i % 2 ? TaskStatus::suggested : TaskStatus::active, Bucket::week, TaskSource::mail,
                                   std::nullopt, now.addingSeconds(-3600.0 * (i + 1)));
        task->setLooksDone(i % 2 == 0);
        task->setSourceLabel(QStringLiteral("Sender %1").arg(i % 37));
        task->setQuoteFrom(QStringLiteral("Sender %1").arg(i % 37));
        task->setQuoteText(QStringLiteral("Could you look at item %1 before the end of the week?").arg(i));
        task->setQuoteAt(now.addingSeconds(-3600.0 * (i + 1)));
        task->setReason(QStringLiteral("Asked directly."));
        context.insert(task);
        tasks.push_back(task);
    }
    for (int i = 0; i < 1'000; ++i)
        context.insert(TaskQuestion::make(tasks[std::size_t(i)]->id(), QStringLiteral("Which of the options for item %1?").arg(i),
                                          now.addingSeconds(-60.0 * (i + 1))));
    context.save();
}

QImage paint(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    // DrawChildren leaves out the window background, so the white fill shows wherever nothing is
    // drawn. render() draws at once, without waiting for a paint event.
    widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void SkipAgainstOneCard(benchmark::State& state)
{
    auto container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    fill(context);
    // Declared after the container, so it is destroyed first and takes the view with it while the
    // context still exists.
    QWidget host;
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.resize(720, 1000);
    Platform::View::Environment::set(&host, UI::halvornNow, std::optional(now));
    Platform::View::Environment::set(&host, UI::modelContext, QPointer<Platform::Store::Context>(&context));
    auto* view = new UI::ReviewView(false);
    (new QVBoxLayout(&host))->addWidget(view);
    host.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    double skip = 0;
    double alone = 0;
    int rounds = 0;
    for (auto _ : state) {
        // Skip until the next card is on screen and painted.
        UI::ReviewCard* card = view->frontCard();
        const int cardWidth = card->width();
        auto* skipButton = card->findChild<QAbstractButton*>(QString::fromLatin1(UI::AXID::reviewSkipButton));
        QElapsedTimer timer;
        timer.start();
        skipButton->click();
        // The front card may be null for a while between two cards, which counts as waiting. The
        // wait ends when a different card is there, and the pass after it handles what its arrival
        // queued.
        while (view->frontCard() == card || !view->frontCard())
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(paint(view->frontCard()));
        skip += timer.nsecsElapsed() / 1e9;

        // The same next card alone: the queue from the same records, one card built and painted.
        const auto tasks = context.fetch<TaskItem>();
        const auto questions = context.fetch<TaskQuestion>();
        // Restarted after both fetches, so reading the records is not part of the lone card's
        // time.
        timer.restart();
        const auto items = UI::ReviewQueue::items(questions, tasks, now);
        QHash<QUuid, std::shared_ptr<TaskItem>> index;
        // QHash::insert would replace an earlier entry, so this check keeps the first task when an
        // id occurs twice.
        for (const auto& task : tasks)
            if (!index.contains(task->id()))
                index.insert(task->id(), task);
        QWidget cardHost;
        cardHost.setAttribute(Qt::WA_DontShowOnScreen);
        Platform::View::Environment::set(&cardHost, UI::modelContext, QPointer<Platform::Store::Context>(&context));
        auto* fresh = new UI::ReviewCard(items.front(), UI::ReviewView::taskForItem(items.front(), index), now, UI::Clock{now, {}}, {}, &cardHost);
        cardHost.resize(cardWidth, 1000);
        // The host has no layout, so the card is sized by hand: the width of the skipped card and
        // the height it asks for at that width.
        fresh->resize(cardWidth, fresh->heightForWidth(cardWidth));
        cardHost.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(paint(fresh));
        alone += timer.nsecsElapsed() / 1e9;
        ++rounds;
    }
    // Both sums cover the same rounds, so the ratio needs no division. With 20 rounds, 0.2 s of
    // skipping and 0.16 s alone give 10 ms, 8 ms and 1.25.
    state.counters["skip_ms"] = skip / rounds * 1000;
    state.counters["one_card_ms"] = alone / rounds * 1000;
    state.counters["skip_per_card"] = skip / alone;
    std::fprintf(stderr, "review: skip to the next card %.2f ms, queue and one card alone %.2f ms, ratio %.2f\n",
                 skip / rounds * 1000, alone / rounds * 1000, skip / alone);
    if (skip > 2 * alone)
        state.SkipWithError("Skip costs more than twice the queue and one card");
}

} // namespace

// The count is fixed because each iteration skips one card of the same queue. The benchmark's own
// time spans both halves of a round and the fetches, so the counters are the figures to compare.
BENCHMARK(SkipAgainstOneCard)->Unit(benchmark::kMillisecond)->Iterations(20);

HALVORN_BENCHMARK_MAIN_WITH_WIDGETS(Platform::View::Symbols::installIconTheme())
