/*
 * Checks reward effects from their arithmetic up to painted pixels. The first tests call the frame
 * functions directly with elapsed seconds. The RewardCenter tests then drive a harness clock: play
 * records an effect, advancing the clock runs the checks that remove old ones, and rects tells
 * where the remaining ones are drawn. The last tests render and read single pixels to tell whether
 * a glow was painted.
 */
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/effects/RewardCenter.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/effects/RewardFrames.h"

#include <PlatformView/Rendering.h>
#include <PlatformView/UiScheduler.h>
#include <PlatformViewTesting/Harness.h>

#include <QPainter>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <numbers>

using namespace Halvorn::UI;
using Platform::View::ColorScheme;

// One table row for both parameterised suites: a time in seconds and the scale and opacity
// expected then. Rows before 0 and past the end pin the clamping to the first and last frame.
struct FrameCase {
    double elapsed;
    double scale;
    double opacity;
};

class TickRingFrames : public testing::TestWithParam<FrameCase> {};
TEST_P(TickRingFrames, GrowAndFade)
{
    const auto f = RewardFrames::tickRing(GetParam().elapsed);
    EXPECT_NEAR(f.scale, GetParam().scale, 1e-9);
    EXPECT_NEAR(f.opacity, GetParam().opacity, 1e-9);
}
// The middle row fits an ease-out: 0.3 of 0.6 s is half way, 1 - 0.5² = 0.75, so the scale is 1 +
// 1.6 * 0.75 = 2.2 and the opacity 0.7 * 0.25 = 0.175.
INSTANTIATE_TEST_SUITE_P(Table, TickRingFrames,
                         testing::Values(FrameCase{-1, 1, 0.7}, FrameCase{0, 1, 0.7}, FrameCase{0.3, 1 + 1.6 * 0.75, 0.7 * 0.25},
                                         FrameCase{0.6, 2.6, 0}, FrameCase{0.7, 2.6, 0}));

class GlowFrames : public testing::TestWithParam<FrameCase> {};
TEST_P(GlowFrames, SwellSettleAndFade)
{
    const auto f = RewardFrames::glowFrame(GetParam().elapsed);
    EXPECT_NEAR(f.scale, GetParam().scale, 1e-9);
    EXPECT_NEAR(f.opacity, GetParam().opacity, 1e-9);
}
// The glow swells until 0.45 s, settles to scale 1 by 1.5 s and then only fades. At 1.8 s, halfway
// to 2.1, the opacity is half of 0.28.
INSTANTIATE_TEST_SUITE_P(Table, GlowFrames,
                         testing::Values(FrameCase{-0.5, 0.6, 0}, FrameCase{0, 0.6, 0}, FrameCase{0.45, 1.3, 0.8},
                                         FrameCase{1.5, 1, 0.28}, FrameCase{1.8, 1, 0.14}, FrameCase{2.1, 1, 0},
                                         FrameCase{3, 1, 0}));

TEST(RewardFrames, DotsFlyOutWithinTheirRangesAndCycleColours)
{
    // This uses the default source of numbers, so only ranges can be checked. For 16 dots the even
    // step is about 0.39 radians, less than the 0.5 spread, so neighbouring dots may swap their
    // order around the circle.
    for (const auto& [effect, n, low, high] : {std::tuple{RewardEffect::tick, 7, 14.0, 24.0}, std::tuple{RewardEffect::cleared, 16, 42.0, 72.0}}) {
        const auto dots = RewardFrames::dots(effect);
        // A wrong count must stop the test here, because the loop indexes dots up to n - 1.
        ASSERT_EQ(static_cast<int>(dots.size()), n);
        for (int i = 0; i < n; ++i) {
            const auto& d = dots[std::size_t(i)];
            EXPECT_GE(d.angle, i * 2 * std::numbers::pi / n);
            EXPECT_LT(d.angle, i * 2 * std::numbers::pi / n + 0.5);
            EXPECT_GE(d.distance, low);
            EXPECT_LE(d.distance, high);
            EXPECT_EQ(d.colorIndex, i % 3);
        }
    }
    // The ends of the ranges with a fixed source.
    const auto lowest = RewardFrames::dots(RewardEffect::tick, [] { return 0.0; });
    // With 0 from the source nothing is added to the low end: the distance is exactly 14 and dot 1
    // sits exactly one seventh of a turn round.
    EXPECT_EQ(lowest.front().distance, 14);
    EXPECT_EQ(lowest[1].angle, 2 * std::numbers::pi / 7);

    const auto start = RewardFrames::dotFrame(0, 1, 12, 0.3, 20);
    EXPECT_EQ(start.scale, 1);
    EXPECT_EQ(start.opacity, 1);
    EXPECT_EQ(start.offset, QPointF(0, 0));
    // Angle 0 points along x, so offset.x() is the whole distance travelled. With fit 1 the dot
    // ends at its full distance of 20.
    const auto end = RewardFrames::dotFrame(0.7, 1, 12, 0, 20);
    EXPECT_NEAR(end.scale, 0.2, 1e-9);
    EXPECT_EQ(end.opacity, 0);
    EXPECT_NEAR(end.offset.x(), 20, 1e-9);
    EXPECT_NEAR(RewardFrames::dotFrame(0.7, 0, 12, 0, 60).offset.x(), 12, 1e-9) << "fit 0 stops at the source's edge";
}

TEST(RewardFrames, FitShrinksNearAnEdge)
{
    const QSizeF window(800, 600);
    EXPECT_EQ(RewardFrames::fit(QRectF(400 - 37, 300 - 37, 74, 74), window), 1);
    // The source is centred vertically in each case, so only the room at the left edge changes:
    // none at x = 0, a little at x = 10, ample in the middle.
    const double nearEdge = RewardFrames::fit(QRectF(10, 300 - 37, 74, 74), window);
    EXPECT_GT(nearEdge, 0);
    EXPECT_LT(nearEdge, 1);
    EXPECT_EQ(RewardFrames::fit(QRectF(0, 300 - 37, 74, 74), window), 0);
    EXPECT_LT(RewardFrames::fit(QRectF(20, 300 - 37, 74, 74), window), RewardFrames::fit(QRectF(40, 300 - 37, 74, 74), window));
}

namespace {

// A window with one 24 by 24 source placed at (100, 100) by the layout margins, and the reward
// center of its root. Members are initialised in the order declared, so the harness exists before
// the widgets are created.
struct Window {
    Platform::View::Testing::Harness harness;
    QWidget* root = new QWidget;
    QWidget* source = new QWidget;
    // Not owned here. The center is freed along with the widget its layer was made for, so it must
    // not be used after root is gone.
    RewardCenter* center = nullptr;

    explicit Window(bool effects = true)
    {
        auto* layout = new QVBoxLayout(root);
        layout->setContentsMargins(100, 100, 100, 100);
        layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        source->setFixedSize(24, 24);
        layout->addWidget(source);
        harness.setEnvironment(rewardEffects, effects);
        harness.setContent(root);
        center = rewardLayer(root);
    }
};

} // namespace

TEST(RewardCenter, EachCheckRemovesWhatIsPastItsAge)
{
    Window w;
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    w.center->play(RewardEffect::tick, a);
    w.harness.advance(0.3);
    w.center->play(RewardEffect::tick, b);
    w.harness.advance(0.4); // 0.7: the first check
    // At 0.7 s the first tick is 0.7 s old and goes, while the second is only 0.4 s old and stays.
    // The assertion also guards front(), which is undefined on an empty container.
    ASSERT_EQ(w.center->active().size(), 1u);
    EXPECT_EQ(std::get<QUuid>(w.center->active().front().source), b);
    w.harness.advance(0.3);
    EXPECT_TRUE(w.center->active().empty());

    // A tick's check at 2.095 s also removes a cleared effect played at 0 (age 2.095 ≥ 2.09).
    Window v;
    v.center->play(RewardEffect::cleared, QStringLiteral("dayRing"));
    v.harness.advance(1.395);
    // The tick's check falls at 1.395 + 0.7 = 2.095 s. It has to judge each active effect by its
    // own age, not just the tick that scheduled it.
    v.center->play(RewardEffect::tick, a);
    v.harness.advance(0.7);
    EXPECT_TRUE(v.center->active().empty());
    EXPECT_EQ(QUuid(), QUuid()) ;
    EXPECT_NE(RewardSourceID(QStringLiteral("dayRing")), RewardSourceID(QUuid())) << "kinds stay apart";
}

TEST(RewardCenter, APendingCheckLetsItsSchedulerGoWithTheWindow)
{
    // A weak pointer, so that the test itself does not keep the scheduler alive.
    std::weak_ptr<Platform::Scheduler> scheduler;
    {
        Window w;
        scheduler = Platform::View::sharedUiScheduler();
        w.center->play(RewardEffect::tick, QUuid::createUuid());
        w.center->play(RewardEffect::cleared, QStringLiteral("dayRing"));
        // The clock has not moved, so both effects are still active when the window closes at the
        // end of this scope.
        ASSERT_FALSE(w.center->active().empty());
    }
    EXPECT_TRUE(scheduler.expired()) << "the check still waiting on the scheduler holds that scheduler itself";
}

TEST(RewardCenter, SourcesResolveLateAndKeepTheirLastPlace)
{
    Window w;
    const QUuid task = QUuid::createUuid();
    w.center->play(RewardEffect::tick, task);
    EXPECT_TRUE(w.center->rects({}).empty()) << "an unmarked source is not drawn";
    w.harness.advance(0.8);
    EXPECT_TRUE(w.center->active().empty()) << "but it still expires";

    rewardSource(w.source, task);
    w.center->play(RewardEffect::tick, task);
    const QRectF where(100, 100, 24, 24);
    // Passing a place in also makes the center remember it for this effect, which the call with an
    // empty map below relies on.
    auto rects = w.center->rects({{RewardSourceID(task), where}});
    ASSERT_EQ(rects.size(), 1u);
    // Qt takes a deleted child out of its parent, so root will not delete it again. The lookup at
    // the end must then give null, not a dangling pointer.
    delete w.source;
    rects = w.center->rects({});
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects.begin()->second, where) << "drawn where it was last";
    EXPECT_EQ(rewardSourceWidget(task), nullptr);
}

TEST(RewardCenter, LaterMarkingWinsAndAClosedWindowsCenterIsFreed)
{
    Platform::View::Testing::Harness harness;
    QWidget first;
    QWidget second;
    rewardSource(&first, QStringLiteral("caughtUp"));
    rewardSource(&second, QStringLiteral("caughtUp"));
    EXPECT_EQ(rewardSourceWidget(QStringLiteral("caughtUp")), &second);

    auto window = std::make_unique<QWidget>();
    // A QPointer turns null when its object is destroyed, which lets the test see the center go
    // with the window.
    QPointer<RewardCenter> center = rewardLayer(window.get());
    EXPECT_EQ(Platform::View::Environment::value(window.get(), rewardCenter), center);
    center->play(RewardEffect::cleared, QStringLiteral("dayRing"));
    window.reset();
    EXPECT_FALSE(center);
    harness.advance(3); // the pending check finds nothing and does nothing
    QWidget bare;
    EXPECT_EQ(Platform::View::Environment::value(&bare, rewardCenter), nullptr) << "no layer, no center";
}

TEST(RewardLayer, DrawsOnlyInFullMotion)
{
    // Effects enabled, reduced motion, and whether anything should be drawn. Both settings have to
    // allow it.
    for (const auto& [effects, reduce, drawn] : {std::tuple{true, false, true}, std::tuple{false, false, false}, std::tuple{true, true, false}}) {
        Window w(effects);
        // Set after the layer was made, so the layer has to follow a setting that changes later.
        w.harness.setEnvironment(Platform::View::reduceMotion, reduce);
        rewardSource(w.source, QStringLiteral("dayRing"));
        w.center->play(RewardEffect::cleared, QStringLiteral("dayRing"));
        // The glow is at its peak here, scale 1.3 and opacity 0.8, so a drawn glow stands out most
        // from the background.
        w.harness.advance(0.45);
        const QImage image = Platform::View::renderWidget(w.harness.root(), w.harness.root()->size(), ColorScheme::light);
        const QColor background = Platform::View::systemColor(Platform::View::SystemColor::windowBackground, ColorScheme::light);
        // Just beside the source, inside the glow's reach.
        const QColor beside = image.pixelColor(100 - 10, 112);
        EXPECT_EQ(beside.rgb() != background.rgb(), drawn) << effects << reduce;
        EXPECT_EQ(w.center->active().size(), 1u) << "recorded in every mode";
        // The effect is now 2.45 s old, past the end of its glow at 2.1 s.
        w.harness.advance(2);
        EXPECT_TRUE(w.center->active().empty());
        EXPECT_EQ(w.harness.scheduler().scheduledCount(), 0u) << "no frames once nothing runs";
    }
}

TEST(RewardEffectView, TheGlowNeverCoversItsSource)
{
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        // The list of dots is empty, so no dot can add to the pixels read below.
        RewardCenter::Active item{QUuid::createUuid(), RewardEffect::cleared, QStringLiteral("dayRing"), Platform::Date(0), {}};
        for (const double t : {0.1, 0.45, 1.0, 1.8}) {
            QImage image(300, 300, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                // The inner scope destroys the painter, which ends painting before the pixels are
                // read.
                QPainter painter(&image);
                painter.setRenderHint(QPainter::Antialiasing);
                paintRewardEffect(painter, item, QRectF(113, 113, 74, 74), 1, t, scheme);
            }
            // The source spans 113 to 187, so its centre is 150. Row 117 is 4 pixels inside the
            // top edge and row 105 is 8 pixels above it. The image starts transparent, so any
            // alpha above 0 means something was painted there.
            EXPECT_EQ(qAlpha(image.pixel(150, 150)), 0) << t << " centre";
            EXPECT_EQ(qAlpha(image.pixel(150, 117)), 0) << t << " inside the top of the capsule";
            EXPECT_GT(qAlpha(image.pixel(150, 105)), 0) << t << " the glow around it";
        }
    }
}
