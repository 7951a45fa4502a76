/*
 * Renders a ProgressBar of fixed width and judges it by the share of accent-coloured pixels along
 * its middle line. BarProbe owns the harness and hosts the bar; a test changes the range or value,
 * lets the harness settle or advances its clock, and only then measures. A range of 0 to 0 makes
 * the bar busy, and there busyPhase is read as well, to tell a moving piece from a resting one.
 */
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/ProgressBar.h"

#include <PlatformView/Colors.h>
#include <PlatformView/Motion.h>
#include <PlatformViewTesting/Harness.h>

#include <QImage>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace Halvorn::UI;
using Platform::View::ColorScheme;
using Platform::View::Testing::Harness;

namespace {

// A bar 200 points wide in a harness of the scheme.
struct BarProbe {
    // The margins leave the bar 200 by 6 points of the 240 by 40 window. The colour scheme is set
    // before the content goes in.
    explicit BarProbe(ColorScheme scheme) : harness(Platform::Date(1'700'000'000.0), QSize(240, 40)), scheme(scheme)
    {
        harness.setEnvironment(Platform::View::colorScheme, scheme);
        auto* host = new QWidget;
        auto* column = new QVBoxLayout(host);
        column->setContentsMargins(20, 17, 20, 17);
        bar = new ProgressBar(host);
        bar->setFixedWidth(200);
        column->addWidget(bar);
        harness.setContent(host);
        harness.settle();
    }
    // The share of the bar's middle line drawn in the accent.
    double accentShare(const QString& name) const
    {
        const QImage image(harness.render(name, scheme));
        const QColor accent = Palette::accent().resolved(scheme);
        // The picture has two pixels per point, so positions and widths in points are doubled.
        const QPoint origin = bar->mapTo(harness.root(), QPoint(0, 0)) * 2;
        // The height in points equals half the height in pixels, which is the middle line: a bar 6
        // points high is 12 pixels high, and its middle lies 6 down.
        const int y = origin.y() + bar->height();
        int filled = 0;
        for (int x = origin.x(); x < origin.x() + bar->width() * 2; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The differences of the three channels are summed: 9 off in each makes 27 and counts
            // as accent, 10 off in each makes 30 and does not.
            if (std::abs(pixel.red() - accent.red()) + std::abs(pixel.green() - accent.green()) + std::abs(pixel.blue() - accent.blue()) < 30)
                ++filled;
        }
        return filled / (bar->width() * 2.0);
    }

    Harness harness;
    ColorScheme scheme;
    ProgressBar* bar = nullptr;
};

class ProgressBarLook : public ::testing::TestWithParam<ColorScheme> {};

TEST_P(ProgressBarLook, FillsThePartDoneInTheAccent)
{
    BarProbe probe(GetParam());
    probe.bar->setRange(0, 100);
    probe.bar->setValue(79);
    probe.harness.settle();
    const QString scheme = GetParam() == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    // The bar spans 400 pixels, so 0.79 means 316 of them, give or take 12. At value 0 not a
    // single accent pixel is tolerated.
    EXPECT_NEAR(probe.accentShare(QStringLiteral("progress-79-") + scheme), 0.79, 0.03);
    probe.bar->setValue(0);
    probe.harness.settle();
    EXPECT_EQ(probe.accentShare(QStringLiteral("progress-0-") + scheme), 0.0);
}

// Busy, the bar shows a short piece that travels, never a full bar that reads as finished.
TEST_P(ProgressBarLook, BusyShowsATravellingPiece)
{
    BarProbe probe(GetParam());
    probe.bar->setRange(0, 0);
    // Hiding and showing follow the range change, so that the bar is shown when it is already
    // busy.
    probe.bar->hide();
    probe.bar->show();
    probe.harness.advance(0.3);
    const QString scheme = GetParam() == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    const double share = probe.accentShare(QStringLiteral("progress-busy-") + scheme);
    EXPECT_GT(share, 0.2);
    EXPECT_LT(share, ProgressBar::busyShare + 0.03);
    const double before = probe.bar->busyPhase();
    probe.harness.advance(0.4);
    EXPECT_NE(probe.bar->busyPhase(), before) << "the piece moves";
}

INSTANTIATE_TEST_SUITE_P(Schemes, ProgressBarLook, ::testing::Values(ColorScheme::light, ColorScheme::dark));

TEST(ProgressBarMotion, WithReducedMotionTheBusyPieceRestsInTheMiddle)
{
    BarProbe probe(ColorScheme::light);
    // Set before the bar turns busy, so that the motion is already reduced when the busy state
    // begins.
    probe.harness.setEnvironment(Platform::View::reduceMotion, true);
    probe.bar->setRange(0, 0);
    probe.bar->hide();
    probe.bar->show();
    probe.harness.advance(0.5);
    EXPECT_EQ(probe.bar->busyPhase(), 0.5);
    // The second reading separates a piece at rest from one that happened to be passing the
    // middle.
    probe.harness.advance(0.5);
    EXPECT_EQ(probe.bar->busyPhase(), 0.5);
}

} // namespace
