/*
 * Draws a page of tick buttons, progress rings, week bars and reward effects and renders it to an
 * image, once per colour scheme. EffectFrames paints one stored effect at five elapsed times in a
 * single paint pass, so a moving effect can be seen without a running clock. The test checks only
 * that each render loads as an image; it compares no pixels.
 */
#include "HalvornUI/components/Charts.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/effects/RewardCenter.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/TickButton.h"

#include <PlatformView/TextView.h>
#include <PlatformViewTesting/Harness.h>

#include <QGridLayout>
#include <QPainter>
#include <gtest/gtest.h>

using namespace Halvorn::UI;

namespace {

// Frames of one effect at fixed times, side by side.
class EffectFrames final : public QWidget {
public:
    // The dots take the fixed 0.5 in place of random numbers, so each run and both schemes paint
    // the same dots.
    explicit EffectFrames(RewardEffect effect)
        : m_item{QUuid::createUuid(), effect, QStringLiteral("dayRing"), Platform::Date(0), RewardFrames::dots(effect, [] { return 0.5; })}
    {
        setFixedSize(5 * 150, 170);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = Platform::View::Environment::value(this, Platform::View::colorScheme);
        // Seconds since the effect began. 0.45 is the glow's peak and 1.8 is halfway through its
        // fade; a tick's ring has already faded out by 1.0.
        const double times[] = {0, 0.15, 0.45, 1.0, 1.8};
        for (int i = 0; i < 5; ++i) {
            const bool tick = m_item.effect == RewardEffect::tick;
            // Both sources share the centre of a 150-wide cell: 63 + 12 and 45 + 30 give x = 75,
            // while 73 + 12 and 55 + 30 give y = 85, half the widget's height.
            const QRectF source = tick ? QRectF(i * 150 + 63, 73, 24, 24) : QRectF(i * 150 + 45, 55, 60, 60);
            painter.setPen(QPen(Platform::View::systemColor(Platform::View::SystemColor::separator, scheme), 1));
            painter.drawRoundedRect(source, source.height() / 2, source.height() / 2);
            paintRewardEffect(painter, m_item, source, tick ? 1 : 0.8, times[i], scheme);
            painter.setPen(Platform::View::systemColor(Platform::View::SystemColor::secondaryLabel, scheme));
            painter.setFont(Platform::View::interfaceFont(10));
            painter.drawText(QRectF(i * 150, 150, 150, 16), Qt::AlignCenter, QStringLiteral("%1 s").arg(times[i]));
        }
    }

private:
    RewardCenter::Active m_item;
};

} // namespace

TEST(RewardGallery, TicksRingsBarsAndEffectFramesInLightAndDark)
{
    for (const auto scheme : {Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark}) {
        // The width of 790 is the 750 of the effect frames plus two 20-pixel margins.
        Platform::View::Testing::Harness harness(Platform::Date(1'700'000'000), QSize(790, 720));
        auto* screen = new ScreenBackground;
        auto* grid = new QGridLayout(screen);
        grid->setContentsMargins(20, 20, 20, 20);
        grid->setSpacing(16);
        int column = 0;
        for (const auto appearance : {TickButton::Appearance::open, TickButton::Appearance::urgent, TickButton::Appearance::done})
            grid->addWidget(new TickButton(appearance, "Done", "gallery.tick", 24), 0, column++, Qt::AlignCenter);
        grid->addWidget(new TickButton(TickButton::Appearance::done, "Done", "gallery.tick", 40), 0, column++, Qt::AlignCenter);
        column = 0;
        for (const auto& [fraction, cleared] : {std::pair{0.0, false}, std::pair{0.25, false}, std::pair{0.7, false}, std::pair{1.0, true}})
            grid->addWidget(new ProgressRing(fraction, cleared, 74, 7), 1, column++, Qt::AlignCenter);
        grid->addWidget(new ProgressRing(0.5, false, 52, 5.5), 1, column++, Qt::AlignCenter);
        // The two charts span 2 + 3 columns, the same five that the rings fill in row 1.
        grid->addWidget(new WeekBars({0, 2, 4, 1, 0, 0, 0}, 3, 24, false), 2, 0, 1, 2, Qt::AlignCenter);
        grid->addWidget(new WeekBars({3, 1, 0, 5, 2, 0, 0}, 4, 40, true), 2, 2, 1, 3, Qt::AlignCenter);
        grid->addWidget(new EffectFrames(RewardEffect::tick), 3, 0, 1, 5, Qt::AlignCenter);
        grid->addWidget(new EffectFrames(RewardEffect::cleared), 4, 0, 1, 5, Qt::AlignCenter);
        harness.setContent(screen);
        // The name differs per scheme, which keeps the two renders apart.
        const QString path = harness.render(scheme == Platform::View::ColorScheme::dark ? "rewards-dark" : "rewards-light", scheme);
        // A QImage is null when its file is missing or unreadable.
        EXPECT_FALSE(QImage(path).isNull());
    }
}
