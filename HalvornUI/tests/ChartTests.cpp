/*
 * Draws the progress ring, week bars, check box and tick button off screen and judges them by the
 * colours of the pictures, mostly at single pixels worked out from each widget's size. A change to
 * a stroke, a bar's pitch or a picture's size therefore moves the places the probes must read. The
 * tick button's motion is checked through its scale and progress values instead: the environment
 * is set first, the widget is shown, and the test then advances the time and reads the values.
 */
#include "HalvornUI/components/Charts.h"
#include "HalvornUI/components/Controls.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/components/TickButton.h"

#include <PlatformView/Identity.h>
#include <PlatformView/Rendering.h>
#include <PlatformViewTesting/Harness.h>

#include <QTest>
#include <gtest/gtest.h>

using namespace Halvorn::UI;
using Platform::View::ColorScheme;

namespace {

// Compares channel by channel and leaves alpha out. The default of 3 absorbs rounding; thin or
// antialiased shapes need a wider tolerance from the caller.
void expectNear(const QColor& a, const QColor& b, const std::string& what, int tolerance = 3)
{
    EXPECT_NEAR(a.red(), b.red(), tolerance) << what;
    EXPECT_NEAR(a.green(), b.green(), tolerance) << what;
    EXPECT_NEAR(a.blue(), b.blue(), tolerance) << what;
}

} // namespace

TEST(ProgressRing, FillsClockwiseFromTwelveAndTurnsGreenWhenCleared)
{
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QColor background = Platform::View::systemColor(Platform::View::SystemColor::windowBackground, scheme);
        const QColor track = Palette::track().resolved(scheme);
        // The picture holds the track already blended with the window, so a translucent track is
        // blended here as well. The formula adds the bare alpha to each channel, which fits a
        // white track: a background of 0.2 under alpha 0.1 gives 0.2 * 0.9 + 0.1 = 0.28.
        const QColor trackOnBackground = track.alpha() == 255 ? track
                                                              : QColor::fromRgbF(background.redF() * (1 - track.alphaF()) + track.alphaF(),
                                                                                 background.greenF() * (1 - track.alphaF()) + track.alphaF(),
                                                                                 background.blueF() * (1 - track.alphaF()) + track.alphaF());
        // The outer values test clamping: -0.5 must draw as 0 and 1.7 as 1. The cleared case stays
        // below 1 to show that the colour follows the flag and not the fraction.
        for (const auto& [fraction, cleared] : {std::pair{-0.5, false}, std::pair{0.25, false}, std::pair{1.7, false}, std::pair{0.6, true}}) {
            ProgressRing ring(fraction, cleared, 74, 7);
            EXPECT_EQ(ring.fraction(), std::clamp(fraction, 0.0, 1.0));
            const QImage image = Platform::View::renderWidget(&ring, QSize(74, 74), scheme);
            // On the ring's centre line (radius 33.5): between twelve and three, and between three and six.
            const QColor upperRight = image.pixelColor(37 + 23, 37 - 23);
            // 23 pixels along both axes is about 32.5 from the centre, inside the 7 pixel stroke
            // that runs from 30 to 37. Clockwise from twelve, the first probe lies at 0.125 of the
            // circle and this one at 0.375, so a fraction of 0.25 ends between them.
            const QColor lowerRight = image.pixelColor(37 + 23, 37 + 23);
            const QColor fill = cleared ? Palette::done().resolved(scheme) : Palette::accent().resolved(scheme);
            const std::string what = std::to_string(fraction) + (scheme == ColorScheme::dark ? " dark" : " light");
            if (fraction <= 0) {
                expectNear(upperRight, trackOnBackground, what + " only the track");
            } else if (fraction == 0.25) {
                expectNear(upperRight, fill, what + " accent from twelve to three");
                expectNear(lowerRight, trackOnBackground, what + " track from three to six");
            } else {
                expectNear(upperRight, fill, what);
                // The upper left lies at 0.875 of the circle, which the 0.6 case does not reach,
                // so it is read only for the clamped 1.7.
                if (fraction >= 1)
                    expectNear(image.pixelColor(37 - 23, 37 - 23), fill, what + " the full circle");
            }
        }
    }
}

TEST(WeekBars, HeightsColoursAndWidth)
{
    // The largest count takes the full height: 24 / 4 gives 6 per task, so 2 becomes 12 and 1
    // becomes 6. A day with nothing done keeps a stub of 4.
    EXPECT_EQ(WeekBars::barHeights({0, 2, 4, 1, 0, 0, 0}, 3, 24), (std::vector<double>{4, 12, 24, 6, 4, 4, 4}));
    // With no counts at all there is no largest value to divide by, and each bar falls back to the
    // stub.
    EXPECT_EQ(WeekBars::barHeights({0, 0, 0, 0, 0, 0, 0}, 6, 24), (std::vector<double>(7, 4)));
    EXPECT_EQ(WeekBars::barHeights({1, 0, 1, 0, 0, 0, 0}, 2, 24), (std::vector<double>{24, 4, 24, 4, 4, 4, 4}));
    // Today's single task would be 24 / 9, about 2.7 high, which is raised to the stub's 4 as
    // well.
    EXPECT_EQ(WeekBars::barHeights({1, 0, 0, 0, 0, 0, 9}, 0, 24), (std::vector<double>{4, 4, 4, 4, 4, 4, 4}))
        << "a later day's count sets the scale but shows as a stub";
    // An empty week gives an empty result, not seven stubs.
    EXPECT_TRUE(WeekBars::barHeights({}, 0, 24).empty());

    WeekBars bars({0, 2, 4, 1, 0, 0, 0}, 3, 24, false);
    // Seven bars at a pitch of 14 make 6 * 14 + 9 = 93, so a bar is 9 wide with a gap of 5.
    EXPECT_EQ(bars.sizeHint(), QSize(93, 24));
    EXPECT_TRUE(Platform::View::isDecorative(&bars));
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QImage image = Platform::View::renderWidget(&bars, QSize(93, 24), scheme);
        // Offset 4 is the middle of a 9 wide bar. Row 22 is the last but one, low enough to hit
        // even a stub of 4, which covers rows 20 to 23.
        const auto barColour = [&](int i) { return image.pixelColor(i * 14 + 4, 22); };
        for (int i = 0; i < 3; ++i)
            expectNear(barColour(i), Palette::accent().resolved(scheme), "before today");
        expectNear(barColour(3), Palette::done().resolved(scheme), "today");
        expectNear(image.pixelColor(2 * 14 + 4, 1), Palette::accent().resolved(scheme), "the busiest day is full height");
    }
}

// Right to left, the week runs from the right: Monday's bar is the rightmost.
TEST(WeekBars, RunFromTheRightInARightToLeftLayout)
{
    WeekBars bars({0, 2, 4, 1, 0, 0, 0}, 3, 24, true);
    bars.setLayoutDirection(Qt::RightToLeft);
    const QSize size = bars.sizeHint();
    const QImage image = Platform::View::renderWidget(&bars, size, ColorScheme::light);
    // Mirrors the probe across the width: at 93 wide, Monday is read at 92 - 4 = 88 and today at
    // 92 - 46 = 46. Today is the middle bar in both directions, so it is the three bars before it
    // that prove the order.
    const auto barColour = [&](int i) { return image.pixelColor(size.width() - 1 - (i * 14 + 4), 22); };
    for (int i = 0; i < 3; ++i)
        expectNear(barColour(i), Palette::accent().light, "before today, from the right");
    expectNear(barColour(3), Palette::done().light, "today, fourth from the right");
}

// Right to left, the box stands at the right and its title right beside it, to its left.
TEST(CheckBoxDirection, TheBoxLeadsItsTitleRightToLeft)
{
    Platform::View::Testing::Harness harness(Platform::Date(0), QSize(300, 40));
    harness.root()->setLayoutDirection(Qt::RightToLeft);
    auto* holder = new QWidget;
    auto* box = new CheckBox(QStringLiteral("Due"), holder);
    box->setGeometry(0, 0, 300, 40);
    harness.setContent(holder);
    harness.settle();
    const QImage image = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double ratio = image.devicePixelRatio();
    const QColor background = image.pixelColor(0, 0);
    // These starting values mean that nothing was found. If no pixel differs from the corner's
    // background, last stays at -1 and the assertion stops the test before the edges are judged.
    int first = image.width();
    int last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = image.pixelColor(x, y);
                std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                    + std::abs(c.blue() - background.blue()) > 30) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    ASSERT_GE(last, 0);
    // The grab may hold several pixels per point, so columns are divided by the ratio before they
    // are compared with the width of 300. Ink must reach the last 8 points, and none may start
    // further left than 200.
    EXPECT_GE(last / ratio, 300 - 8) << "the box is not at the right";
    EXPECT_GE(first / ratio, 300 - 100) << "the title stands away from its box";
}

TEST(TickButton, TapsCountOnlyInsideTheCircle)
{
    Platform::View::Testing::Harness harness;
    auto* tick = new TickButton(TickButton::Appearance::open, "Done", "tasks.tick", 24);
    int taps = 0;
    QObject::connect(tick, &QAbstractButton::clicked, [&] { ++taps; });
    auto* holder = new QWidget;
    tick->setParent(holder);
    tick->setGeometry(10, 10, 24, 24);
    harness.setContent(holder);
    // The circle's centre is (12, 12) with radius 12; (1, 1) is about 15.6 away, inside the
    // widget's square but outside the circle.
    QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(taps, 0) << "the corner of the square";
    harness.click("tasks.tick");
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(tick->accessibleName(), "Done");
    tick->setAppearance(TickButton::Appearance::done);
    EXPECT_TRUE(tick->isEnabled()) << "it never disables itself";
}

TEST(TickButton, PopsOnlyIntoDoneInFullMotion)
{
    struct Case {
        bool effects;
        bool reduce;
        bool createdDone;
        bool pops;
    };
    // The first case meets every condition for a pop. Each of the others breaks just one: created
    // already done, reduced motion, or reward effects off.
    for (const Case c : {Case{true, false, false, true}, Case{true, false, true, false}, Case{true, true, false, false},
                         Case{false, false, false, false}}) {
        Platform::View::Testing::Harness harness;
        harness.setEnvironment(rewardEffects, c.effects);
        harness.setEnvironment(Platform::View::reduceMotion, c.reduce);
        auto* tick = new TickButton(c.createdDone ? TickButton::Appearance::done : TickButton::Appearance::urgent, "Done", "t.tick", 24);
        harness.setContent(tick);
        // The change comes after the button is shown, so it counts as a transition; a button
        // created done has none and must stay still.
        if (!c.createdDone)
            tick->setAppearance(TickButton::Appearance::done);
        // 0.15 seconds is where the pop is expected near its peak of 1.2, so a change to its
        // timing needs a new moment here.
        harness.advance(0.15);
        if (c.pops)
            EXPECT_NEAR(tick->popScale(), 1.2, 0.01);
        else
            EXPECT_EQ(tick->popScale(), 1);
        harness.advance(2);
        EXPECT_NEAR(tick->popScale(), 1, 1e-3) << "every pop ends at 1";
        EXPECT_EQ(tick->checkProgress(), 1);
        tick->setAppearance(TickButton::Appearance::open);
        harness.advance(1);
        EXPECT_EQ(tick->checkProgress(), 0) << "taken back along its path";
    }
}

TEST(TickButton, PressShrinksOnlyInFullMotion)
{
    for (const auto& [reduce, shrunk] : {std::pair{false, 0.86}, std::pair{true, 1.0}}) {
        Platform::View::Testing::Harness harness;
        // Effects stay on in both cases, so reduced motion alone accounts for the difference.
        harness.setEnvironment(rewardEffects, true);
        harness.setEnvironment(Platform::View::reduceMotion, reduce);
        auto* tick = new TickButton(TickButton::Appearance::open, "Done", "t.tick", 24);
        harness.setContent(tick);
        // The button is held down while time advances, because the shrunk scale is read before the
        // release; afterwards it must return to 1.
        QTest::mousePress(tick, Qt::LeftButton, {}, tick->rect().center());
        harness.advance(0.2);
        EXPECT_NEAR(tick->pressScale(), shrunk, 1e-6);
        QTest::mouseRelease(tick, Qt::LeftButton, {}, tick->rect().center());
        harness.advance(0.2);
        EXPECT_NEAR(tick->pressScale(), 1, 1e-6);
    }
}

TEST(TickButton, DrawsItsThreeAppearances)
{
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        TickButton urgent(TickButton::Appearance::urgent, "Done", "t", 24);
        QImage image = Platform::View::renderWidget(&urgent, QSize(29, 29), scheme);
        // The 24 wide circle sits in the middle of a 29 pixel picture, so its top edge is near row
        // 3. The stroke is thin and antialiased there, hence the tolerance of 40.
        expectNear(image.pixelColor(14, 14 - 12 + 1), Palette::urgent().resolved(scheme), "urgent ring red", 40);
        TickButton done(TickButton::Appearance::done, "Done", "t", 24);
        image = Platform::View::renderWidget(&done, QSize(29, 29), scheme);
        // This point is about 9.2 from the centre, inside the radius of 12 but clear of the check,
        // so it shows the plain disc.
        expectNear(image.pixelColor(14 - 7, 14 + 6), Palette::done().resolved(scheme), "done disc");
        expectNear(image.pixelColor(14 - 1, 14 + 3), Qt::white, "the check", 40);
    }
}
