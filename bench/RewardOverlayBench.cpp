// One frame of the reward overlay: a cleared effect on the day ring and three ticks over a 760 × 900
// window, drawn offscreen into an image, at times spread over the effects' lives. A display frame
// lasts 16.7 ms; the overlay may take at most 4 ms of it (240 frames per second).

#include "BenchWidgets.h"

#include <HalvornUI/effects/RewardCenter.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

using namespace Halvorn::UI;

namespace {

void RewardOverlayFrame(benchmark::State& state)
{
    std::vector<std::pair<RewardCenter::Active, QRectF>> effects;
    effects.push_back({{QUuid::createUuid(), RewardEffect::cleared, QStringLiteral("dayRing"), Platform::Date(0), RewardFrames::dots(RewardEffect::cleared)},
                       QRectF(40, 120, 74, 74)});
    for (int i = 0; i < 3; ++i) {
        const QUuid task = QUuid::createUuid();
        effects.push_back({{QUuid::createUuid(), RewardEffect::tick, task, Platform::Date(0.1 * i), RewardFrames::dots(RewardEffect::tick)},
                           QRectF(30, 320 + 60 * i, 24, 24)});
    }
    QImage frame(760, 900, QImage::Format_ARGB32_Premultiplied);
    const QSizeF window(760, 900);
    double elapsed = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const auto& [item, rect] : effects) {
            const double fit = item.effect == RewardEffect::cleared ? RewardFrames::fit(rect, window) : 1.0;
            paintRewardEffect(painter, item, rect, fit, elapsed - item.started.secondsSince1970(), Platform::View::ColorScheme::light);
        }
        painter.end();
        benchmark::DoNotOptimize(frame.constBits());
        elapsed += 1.0 / 60.0;
        if (elapsed > 0.65)
            elapsed = 0;
        ++frames;
    }
    state.SetItemsProcessed(frames);
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(RewardOverlayFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

HALVORN_BENCHMARK_MAIN_WITH_WIDGETS()
