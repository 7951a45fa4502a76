/*
 * Shows a whole number whose characters roll or fade from the old text to the new one. setValue()
 * keeps both texts and drives m_progress from 0 to 1; glyphs() turns the texts and that progress
 * into placed characters, and paintEvent() draws them. Equal texts mean the number is at rest, so
 * m_from is set to m_to when a roll ends. Until then the size hint covers both texts.
 */
#include "HalvornUI/effects/RollingNumber.h"

#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace Halvorn::UI {

RollingNumber::RollingNumber(Platform::View::TextStyle style, QFont::Weight weight, QWidget* parent)
    : QWidget(parent)
    , m_style(style)
    , m_weight(weight)
    , m_from(QLocale().toString(0))
    , m_to(m_from)
    , m_progress(this, 1)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(m_to);
    // The text size changes the metrics and so the widget's size; the colour scheme needs only a
    // repaint.
    Platform::View::Environment::observe<Platform::View::TypeSize>(this, Platform::View::typeSize,
                                                                   [this](const Platform::View::TypeSize&) {
                                                                       updateGeometry();
                                                                       update();
                                                                   });
    Platform::View::Environment::observe<Platform::View::ColorScheme>(
        this, Platform::View::colorScheme, [this](const Platform::View::ColorScheme&) { update(); });
}

QFont RollingNumber::currentFont() const
{
    return Platform::View::font(this, m_style, m_weight);
}

// The widest of the ten digits, rounded up, so a number keeps its width when only its digits
// change.
double RollingNumber::digitCellWidth() const
{
    const QFontMetricsF metrics(currentFont());
    const QLocale locale;
    double widest = 0;
    for (int digit = 0; digit <= 9; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(locale.toString(digit)));
    return std::ceil(widest);
}

std::vector<RollingNumber::Slot> RollingNumber::cellsOf(const QString& text) const
{
    const QFontMetricsF metrics(currentFont());
    const double cell = digitCellWidth();
    std::vector<Slot> result;
    double x = 0;
    // Whole code points: the locale's digits may lie outside the basic plane.
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        const bool digit = QChar::isDigit(character.toUcs4().value(0));
        // Digits share one cell width; separators and signs keep their own.
        const double width = digit ? cell : metrics.horizontalAdvance(character);
        result.push_back({character, x, width});
        x += width;
        i += length;
    }
    return result;
}

double RollingNumber::textWidth(const QString& text) const
{
    const auto all = cellsOf(text);
    return all.empty() ? 0 : all.back().x + all.back().width;
}

void RollingNumber::setValue(int value, MotionMode mode, const Platform::View::Animation& animation)
{
    const QString text = QLocale().toString(value);
    // The text is compared too, since a change of default locale can alter it while the value
    // stays.
    if (text == m_to && value == m_value)
        return;
    // A new value while rolling starts from what the reader sees settling: the latest value.
    m_from = m_to;
    m_to = text;
    m_value = value;
    m_mode = mode;
    setAccessibleName(m_to);
    updateGeometry();
    if (mode == MotionMode::instant || animation.totalDuration() <= 0) {
        m_progress.setImmediately(1);
        m_from = m_to;
        update();
        return;
    }
    m_progress.setImmediately(0);
    // On arrival the old text is dropped, so the size hint can shrink to the new one: from 100 to
    // 99 the third cell is held until then.
    m_progress.animateTo(1, animation, [this] {
        m_from = m_to;
        updateGeometry();
        update();
    });
    update();
}

// At rest this gives the new text alone. While rolling, a character that stays gives one glyph,
// and a changed pair gives one for the old and one for the new.
std::vector<RollingNumber::Glyph> RollingNumber::glyphs() const
{
    const double height = QFontMetricsF(currentFont()).height();
    const double p = std::clamp(m_progress.value(), 0.0, 1.0);
    const auto from = cellsOf(m_from);
    const auto to = cellsOf(m_to);
    const auto cell = [height](const Slot& slot, double x) { return QRectF(x, 0, slot.width, height); };
    std::vector<Glyph> result;
    if (m_from == m_to || p >= 1) {
        for (const Slot& slot : to)
            result.push_back({slot.character, cell(slot, slot.x), 0, 1});
        return result;
    }
    // Characters pair up from the right, ones with ones, so a count that gains a digit keeps its
    // ones in place relative to each other.
    const std::size_t count = std::max(from.size(), to.size());
    // k counts from the right: 99 to 100 pairs a 9 with a 0 twice, and the 1 has no partner.
    for (std::size_t k = 0; k < count; ++k) {
        const Slot* old = k < from.size() ? &from[from.size() - 1 - k] : nullptr;
        const Slot* now = k < to.size() ? &to[to.size() - 1 - k] : nullptr;
        if (m_mode == MotionMode::full) {
            // A character without a partner borrows its own x for both ends; count is the longer
            // length, so at least one of the two exists.
            const double oldX = old ? old->x : now->x;
            const double newX = now ? now->x : old->x;
            const double x = oldX + (newX - oldX) * p;
            if (old && now && old->character == now->character) {
                result.push_back({now->character, cell(*now, x), 0, 1});
                continue;
            }
            // The old character moves up and out as the new one comes from below: at height 20 and
            // p 0.25, the old is at -5 with opacity 0.75 and the new at 15 with 0.25.
            if (old)
                result.push_back({old->character, cell(*old, x), -height * p, 1 - p});
            if (now)
                result.push_back({now->character, cell(*now, x), height * (1 - p), p});
        } else {
            // Nothing moves under reduced motion: changed characters fade where they stand.
            if (old && now && old->character == now->character && old->x == now->x) {
                // Kept solid only if its x is unchanged too; the same character at a new place
                // fades across instead of jumping.
                result.push_back({now->character, cell(*now, now->x), 0, 1});
                continue;
            }
            if (old)
                result.push_back({old->character, cell(*old, old->x), 0, 1 - p});
            if (now)
                result.push_back({now->character, cell(*now, now->x), 0, p});
        }
    }
    return result;
}

QSize RollingNumber::sizeHint() const
{
    // The wider text decides, so neither is cut off at the side during a roll.
    const double width = std::max(textWidth(m_from), textWidth(m_to));
    return {static_cast<int>(std::ceil(width)) + 1, static_cast<int>(std::ceil(QFontMetricsF(currentFont()).height()))};
}

void RollingNumber::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::Antialiasing);
    // Rolling characters start or end a full height away; the clip keeps them inside the widget.
    painter.setClipRect(rect());
    painter.setFont(currentFont());
    const QColor color = Platform::View::systemColor(Platform::View::SystemColor::label).resolved(this);
    for (const Glyph& glyph : glyphs()) {
        if (glyph.opacity <= 0)
            continue;
        painter.setOpacity(glyph.opacity);
        painter.setPen(color);
        painter.drawText(glyph.cell.translated(0, glyph.shift), Qt::AlignHCenter | Qt::AlignVCenter, glyph.character);
    }
}

} // namespace Halvorn::UI
