/*
 * Draws a capsule-shaped progress bar that fills by value or, when busy, sends a piece travelling
 * along the track. travel runs one pass of m_phase and calls itself when the pass ends, and
 * paintEvent turns the phase into a position. Showing the bar starts the travel again from the
 * beginning.
 */
#include "HalvornUI/components/ProgressBar.h"

#include "HalvornUI/components/Palette.h"

#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>

namespace Halvorn::UI {

using namespace Platform::View;

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent), m_phase(this, 0)
{
    setTextVisible(false);
    setFixedHeight(thickness);
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
    connect(this, &QProgressBar::valueChanged, this, [this] { update(); });
}

void ProgressBar::showEvent(QShowEvent* event)
{
    QProgressBar::showEvent(event);
    travel();
}

void ProgressBar::hideEvent(QHideEvent* event)
{
    QProgressBar::hideEvent(event);
    m_phase.setImmediately(m_phase.value());
}

void ProgressBar::travel()
{
    // Checked before every pass, so the loop ends once the bar is hidden or no longer busy. With
    // reduced motion, a busy bar shows a still piece in the middle.
    if (!isVisible() || !isBusy() || Environment::value(this, reduceMotion)) {
        m_phase.setImmediately(isBusy() ? 0.5 : 0);
        update();
        return;
    }
    m_phase.setImmediately(0);
    // The callback can come after the bar is gone, so it checks a guarded pointer first.
    QPointer<ProgressBar> guard(this);
    m_phase.animateTo(1, Animation::curve(easeInOut, 1.4), [guard] {
        if (guard)
            guard->travel();
    });
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = Environment::value(this, colorScheme);
    const QRectF track = QRectF(rect()).adjusted(0, (height() - thickness) / 2.0, 0, -(height() - thickness) / 2.0);
    const double radius = track.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(track, radius, radius);
    painter.fillPath(capsule, Palette::track().resolved(scheme));
    QRectF fill = track;
    if (isBusy()) {
        const double piece = track.width() * busyShare;
        // With a track of 200 and a piece of 50, phase 0.5 puts the left edge at 75 and phase 1 at
        // 150, flush with the end. setLeft also changes the width, so setWidth has to follow it.
        fill.setLeft(track.left() + (track.width() - piece) * m_phase.value());
        fill.setWidth(piece);
    } else {
        // Widening to double first avoids integer overflow across a very large range. From 0 to 8,
        // a value of 2 gives 0.25; an empty range gives 0, and a value below the minimum is
        // clamped to 0.
        const double span = static_cast<double>(maximum()) - minimum();
        const double done = span > 0 ? std::clamp((static_cast<double>(value()) - minimum()) / span, 0.0, 1.0) : 0.0;
        fill.setWidth(track.width() * done);
        if (layoutDirection() == Qt::RightToLeft)
            fill.moveRight(track.right());
    }
    if (fill.width() <= 0)
        return;
    // The fill keeps the track's round ends, clipped to the track.
    QPainterPath filled;
    filled.addRoundedRect(fill, radius, radius);
    painter.fillPath(filled.intersected(capsule), Palette::accent().resolved(scheme));
}

} // namespace Halvorn::UI
