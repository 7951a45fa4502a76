/*
 * Lays out a card in one row: a ring with a number or a check over it, a title and a week line
 * with bars in the regular style, and an optional trailing text. A single DayNumbers value feeds
 * these parts. The constructor builds the widgets from it, and setNumbers pushes a new value into
 * the same widgets, where the ring, its middle and the bars run their own animations. The trailing
 * text is set once and does not follow the numbers; its top margin is worked out again after each
 * resize or show.
 */
#include "HalvornUI/Charts.h"
#include "HalvornUI/DayCard.h"
#include "HalvornUI/Palette.h"
#include "HalvornUI/RewardCenter.h"
#include "HalvornUI/RewardFeedback.h"
#include "HalvornUI/TickButton.h"

#include <PlatformView/Identity.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace Halvorn::UI {

using namespace Platform::View;

namespace {

// A length given at the default text size, grown and shrunk with the user's size as the style is.
double scaled(const QWidget* widget, double points, TextStyle style)
{
    // The ratio of the user's size to the base size carries over to the length: where a style of
    // base 20 is shown at 30, a length of 10 becomes 15.
    const TypeSize size = Environment::value(widget, typeSize);
    return points * pointSize(style, size) / basePointSize(style);
}

Animation cardAnimation(MotionMode mode)
{
    return animationFor(mode, Animation::spring(Spring{0.45, 0.7}));
}

std::vector<int> weekCounts(const DayNumbers& numbers)
{
    return std::vector<int>(numbers.weekDays.begin(), numbers.weekDays.end());
}

// The middle of the ring: today's count over its caption, or the check once the day is cleared. A
// new count rises from below while the old one moves up and fades; the middle's kinds swap with a
// scaled fade in full motion and a plain fade otherwise.
class RingMiddle final : public QWidget {
public:
    // Both animated values start at 1, their finished state, so the first paint shows the numbers
    // in place without a transition.
    RingMiddle(const DayNumbers& numbers, DayCard::Style style, QWidget* parent)
        : QWidget(parent), m_style(style), m_numbers(numbers), m_before(numbers), m_count(this, 1), m_swap(this, 1)
    {
        markDecorative(this);
        // The middle covers the whole ring, so without this it would take the mouse events meant
        // for what lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setNumbers(const DayNumbers& numbers)
    {
        const MotionMode mode = motionMode(this);
        // The old numbers must be kept before they are overwritten, since both transitions draw
        // their outgoing half from m_before.
        m_before = m_numbers;
        m_numbers = numbers;
        // Only a change of kind, such as number to check, restarts the swap; a new count under the
        // same kind leaves it alone.
        if (DayCard::middle(m_before) != DayCard::middle(numbers)) {
            m_swap.setImmediately(0);
            m_swap.animateTo(1, cardAnimation(mode));
        }
        // The roll is for full motion only. In the other modes, or when the count has not changed,
        // the value goes straight to 1 and the number is drawn in place.
        if (m_before.doneToday != numbers.doneToday && mode == MotionMode::full) {
            m_count.setImmediately(0);
            m_count.animateTo(1, cardAnimation(mode));
        } else {
            m_count.setImmediately(1);
        }
        update();
    }

    // Picks the caption by the same rule as the number case of drawMiddle, so the two must change
    // together: the first candidate no wider than the block wins. With widths 50, 40 and 28 in a
    // block of 30 that is the third. If none fits, the last is used and drawn shrunk. The list
    // must not be empty, as back() needs an element.
    QString caption() const
    {
        if (DayCard::middle(m_numbers) != DayCard::Middle::number)
            return {};
        const QStringList captions = DayCard::captions(m_numbers, m_style);
        const QFontMetricsF metrics(captionFont());
        for (const QString& c : captions)
            if (metrics.horizontalAdvance(c) <= blockWidth())
                return c;
        return captions.back();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The spring can pass 1, which would give the outgoing layer a negative opacity. At 0.25
        // in full motion the old middle has opacity 0.75 and scale 0.875, the new one 0.25 and
        // 0.625.
        const double p = std::clamp(m_swap.value(), 0.0, 1.0);
        const bool full = motionMode(this) == MotionMode::full;
        if (p < 1)
            drawMiddle(painter, m_before, 1 - p, full ? 0.5 + 0.5 * (1 - p) : 1, false);
        drawMiddle(painter, m_numbers, p, full ? 0.5 + 0.5 * p : 1, true);
    }

private:
    // These widths do not grow with the user's text size, because the ring block is fixed too;
    // drawFitted shrinks wider text instead.
    double blockWidth() const { return m_style == DayCard::Style::regular ? 42 : 30; }
    QFont numberFont() const
    {
        return interfaceFont(m_style == DayCard::Style::regular ? scaled(this, 21, TextStyle::title3) : scaled(this, 16, TextStyle::callout),
                             QFont::Bold);
    }
    QFont captionFont() const
    {
        return interfaceFont(scaled(this, m_style == DayCard::Style::regular ? 9.5 : 8.5, TextStyle::caption2), QFont::Medium);
    }
    double checkSize() const
    {
        return m_style == DayCard::Style::regular ? scaled(this, 24, TextStyle::title2) : scaled(this, 18, TextStyle::body);
    }

    // Draws text centred at y, shrunk up to half its size to fit the block.
    void drawFitted(QPainter& painter, const QString& text, QFont font, double centreY, const QColor& color) const
    {
        // Text 60 wide in a block of 42 is drawn at 0.7 of its size. Text 100 wide stops at the
        // floor of one half and still runs over the block a little.
        const double natural = QFontMetricsF(font).horizontalAdvance(text);
        if (natural > blockWidth())
            font.setPointSizeF(font.pointSizeF() * std::max(0.5, blockWidth() / natural));
        // Measured afresh, since the font may just have shrunk.
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(color);
        const double w = metrics.horizontalAdvance(text);
        // drawText places the baseline, not the middle. With an ascent of 16 and a descent of 4
        // the baseline goes 6 below centreY, leaving 10 above and 10 below it.
        painter.drawText(QPointF((width() - w) / 2, centreY + (metrics.ascent() - metrics.descent()) / 2), text);
    }

    void drawMiddle(QPainter& painter, const DayNumbers& numbers, double opacity, double scale, bool current) const
    {
        if (opacity <= 0)
            return;
        painter.save();
        // Moving the centre to the origin and back makes the scaling act about the middle of the
        // widget instead of its top left corner.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.scale(scale, scale);
        painter.translate(-width() / 2.0, -height() / 2.0);
        painter.setOpacity(opacity);
        const QColor primary = systemColor(SystemColor::label).resolved(this);
        const QColor secondary = systemColor(SystemColor::secondaryLabel).resolved(this);
        switch (DayCard::middle(numbers)) {
        case DayCard::Middle::nothing:
            break;
        case DayCard::Middle::check: {
            const double side = checkSize();
            QPen pen(Palette::done().resolved(this), side * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter.setPen(pen);
            painter.drawPath(tickMarkPath(QRectF((width() - side) / 2, (height() - side) / 2, side, side)));
            break;
        }
        case DayCard::Middle::number: {
            const QFontMetricsF numberMetrics(numberFont());
            const QFontMetricsF captionMetrics(captionFont());
            const double blockHeight = numberMetrics.height() + 2 + captionMetrics.height();
            // At the largest text sizes the block would spill over the ring: it shrinks to fit inside.
            const double room = height() * 0.7;
            // At a height of 60 the room is 42, so a block of 56 is scaled by 0.75. The positions
            // below stay in unscaled units, as the painter does the shrinking, on top of the
            // swap's own scale.
            if (blockHeight > room) {
                const double fit = room / blockHeight;
                painter.translate(width() / 2.0, height() / 2.0);
                painter.scale(fit, fit);
                painter.translate(-width() / 2.0, -height() / 2.0);
            }
            const double top = (height() - blockHeight) / 2;
            const double numberCentre = top + numberMetrics.height() / 2;
            const double c = std::clamp(m_count.value(), 0.0, 1.0);
            const double travel = numberMetrics.height() * 0.6;
            // Only the incoming layer rolls. With a travel of 15 and c at 0.25, the old count
            // stands 3.75 above its place at 75% strength and the new one 11.25 below at 25%.
            if (current && c < 1) {
                painter.save();
                // Clipping to the number's own line keeps the moving digits from crossing the
                // caption beneath.
                painter.setClipRect(QRectF(0, top - 2, width(), numberMetrics.height() + 4));
                // setOpacity replaces the painter's value, so the layer's opacity has to be
                // multiplied in again here.
                painter.setOpacity(opacity * (1 - c));
                drawFitted(painter, QString::number(m_before.doneToday), numberFont(), numberCentre - travel * c, primary);
                painter.setOpacity(opacity * c);
                drawFitted(painter, QString::number(numbers.doneToday), numberFont(), numberCentre + travel * (1 - c), primary);
                painter.restore();
            } else {
                drawFitted(painter, QString::number(numbers.doneToday), numberFont(), numberCentre, primary);
            }
            const QStringList captions = DayCard::captions(numbers, m_style);
            QString shown = captions.back();
            for (const QString& candidate : captions)
                if (captionMetrics.horizontalAdvance(candidate) <= blockWidth()) {
                    shown = candidate;
                    break;
                }
            drawFitted(painter, shown, captionFont(), top + numberMetrics.height() + 2 + captionMetrics.height() / 2, secondary);
            break;
        }
        }
        painter.restore();
    }

    DayCard::Style m_style;
    DayNumbers m_numbers;
    // What was shown before the latest setNumbers; equal to m_numbers until the first one.
    DayNumbers m_before;
    // Progress of the count's roll from 0 to 1, resting at 1.
    AnimatedValue m_count;
    // Progress of the change between kinds of middle from 0 to 1, resting at 1.
    AnimatedValue m_swap;
};

} // namespace

DayCardView::DayCardView(const DayNumbers& numbers, DayCard::Style style, std::optional<QString> trailing, QWidget* parent)
    : QWidget(parent), m_numbers(numbers), m_style(style)
{
    const bool regular = style == DayCard::Style::regular;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(regular ? 14 : 12);

    const double side = ringSize(style);
    m_ringBlock = new QWidget(this);
    m_ringBlock->setFixedSize(int(side), int(side));
    m_ring = new ProgressRing(numbers.progress(), numbers.isCleared(), side, regular ? 7 : 5.5, m_ringBlock);
    m_ring->setGeometry(0, 0, int(side), int(side));
    // Created after the ring under the same parent, so it is stacked above and paints over it.
    m_middle = new RingMiddle(numbers, style, m_ringBlock);
    m_middle->setGeometry(0, 0, int(side), int(side));
    rewardSource(m_ringBlock, RewardSourceID(QStringLiteral("dayRing")));
    row->addWidget(m_ringBlock, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new TextView(DayCard::title(numbers), TextStyle::subheadline, this);
    m_title->setTextStyle(TextStyle::subheadline, QFont::DemiBold);
    m_title->setLineLimit(std::nullopt);
    m_week = new TextView(DayCard::weekLine(numbers), TextStyle::caption, this);
    m_week->setColor(systemColor(SystemColor::secondaryLabel));
    m_week->setLineLimit(std::nullopt);
    texts->addWidget(m_title);
    texts->addWidget(m_week);
    if (regular) {
        texts->addSpacing(6);
        m_bars = new WeekBars(weekCounts(numbers), int(numbers.todayIndex), 24, false, this);
        texts->addWidget(m_bars, 0, Qt::AlignLeading);
    }
    row->addLayout(texts, 1);
    row->setAlignment(texts, Qt::AlignVCenter);

    if (trailing) {
        row->addSpacing(8);
        m_trailingBox = new QWidget(this);
        auto* box = new QVBoxLayout(m_trailingBox);
        box->setContentsMargins(0, 0, 0, 0);
        m_trailing = new TextView(*trailing, TextStyle::caption, m_trailingBox);
        m_trailing->setColor(systemColor(SystemColor::secondaryLabel));
        m_trailing->setAlignment(Qt::AlignTrailing);
        m_trailing->setLineLimit(std::nullopt);
        // The cap keeps a long trailing text from taking the width of the title and week line.
        m_trailingBox->setMaximumWidth(120);
        box->addWidget(m_trailing);
        // The stretch takes up spare height, so the text stays at the top of its box.
        box->addStretch(1);
        row->addWidget(m_trailingBox, 0, Qt::AlignTop);
    }
    // The ring and its middle are marked decorative, so this name carries the numbers to assistive
    // tools and is set again with each change.
    setAccessibleName(DayCard::accessibilityLabel(numbers));
}

QString DayCardView::shownCaption() const
{
    // The cast holds because the constructor stores nothing but a RingMiddle in m_middle.
    return static_cast<RingMiddle*>(m_middle)->caption();
}

void DayCardView::setNumbers(const DayNumbers& numbers)
{
    // Passing equal numbers on would send RingMiddle down its unchanged branch, which sets the
    // count to 1 and cuts short a roll still running.
    if (numbers == m_numbers)
        return;
    m_numbers = numbers;
    m_ring->setFraction(numbers.progress());
    m_ring->setCleared(numbers.isCleared());
    static_cast<RingMiddle*>(m_middle)->setNumbers(numbers);
    m_title->setText(DayCard::title(numbers));
    m_week->setText(DayCard::weekLine(numbers));
    // The bars are created in the regular style only.
    if (m_bars)
        m_bars->setDays(weekCounts(numbers), int(numbers.todayIndex));
    setAccessibleName(DayCard::accessibilityLabel(numbers));
}

void DayCardView::alignTrailing()
{
    // Both tops are in the card's coordinates. A ring at 10 and a box at 0 give a margin of 10; a
    // box already lower than the ring gets 0.
    if (!m_trailingBox)
        return;
    // The trailing text's top sits level with the ring's top however the row centres them.
    const int offset = std::max(0, m_ringBlock->geometry().top() - m_trailingBox->geometry().top());
    auto* box = static_cast<QVBoxLayout*>(m_trailingBox->layout());
    // A new margin invalidates the layout and can lead to another pass, so an equal one is left as
    // it is.
    if (box->contentsMargins().top() != offset)
        box->setContentsMargins(0, offset, 0, 0);
}

void DayCardView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    alignTrailing();
}

void DayCardView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    alignTrailing();
}

} // namespace Halvorn::UI
