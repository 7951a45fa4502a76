#include "HalvornUI/components/Charts.h"
#include "HalvornUI/components/ItemListLayout.h"
#include "HalvornUI/now/DayCard.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/effects/RewardCenter.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/components/TickButton.h"

#include <PlatformView/Identity.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>

#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Halvorn::UI {

using namespace Platform::View;

namespace {

// A length given at the default text size, grown and shrunk with the user's size as the style is.
double scaled(const QWidget* widget, double points, TextStyle style)
{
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
    RingMiddle(const DayNumbers& numbers, DayCard::Style style, QWidget* parent)
        : QWidget(parent), m_style(style), m_numbers(numbers), m_before(numbers), m_count(this, 1), m_swap(this, 1)
    {
        markDecorative(this);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setNumbers(const DayNumbers& numbers)
    {
        const MotionMode mode = motionMode(this);
        m_before = m_numbers;
        m_numbers = numbers;
        if (DayCard::middle(m_before) != DayCard::middle(numbers)) {
            m_swap.setImmediately(0);
            m_swap.animateTo(1, cardAnimation(mode));
        }
        if (m_before.doneToday != numbers.doneToday && mode == MotionMode::full) {
            m_count.setImmediately(0);
            m_count.animateTo(1, cardAnimation(mode));
        } else {
            m_count.setImmediately(1);
        }
        update();
    }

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
        const double p = std::clamp(m_swap.value(), 0.0, 1.0);
        const bool full = motionMode(this) == MotionMode::full;
        if (p < 1)
            drawMiddle(painter, m_before, 1 - p, full ? 0.5 + 0.5 * (1 - p) : 1, false);
        drawMiddle(painter, m_numbers, p, full ? 0.5 + 0.5 * p : 1, true);
    }

private:
    double blockWidth() const { return m_style == DayCard::Style::regular ? 42 : 30; }
    QFont numberFont() const
    {
        return interfaceFont(m_style == DayCard::Style::regular ? scaled(this, 21, TextStyle::title3) : scaled(this, 16, TextStyle::callout),
                             QFont::Bold);
    }
    double captionDefaultSize() const { return m_style == DayCard::Style::regular ? 9.5 : 8.5; }
    QFont captionFont() const { return interfaceFont(scaled(this, captionDefaultSize(), TextStyle::caption2), QFont::Medium); }
    double checkSize() const
    {
        const double side = m_style == DayCard::Style::regular ? scaled(this, 24, TextStyle::title2) : scaled(this, 18, TextStyle::body);
        // Inside the ring whatever the text size.
        return std::min(side, std::min(width(), height()) * 0.5);
    }

    // Draws text centred at y, shrunk up to half its size to fit the block, never below `smallest`.
    void drawFitted(QPainter& painter, const QString& text, QFont font, double centreY, const QColor& color, double smallest = 0) const
    {
        const double natural = QFontMetricsF(font).horizontalAdvance(text);
        double size = font.pointSizeF();
        if (natural > blockWidth())
            size *= std::max(0.5, blockWidth() / natural);
        font.setPointSizeF(std::max(size, smallest));
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(color);
        const double w = metrics.horizontalAdvance(text);
        painter.drawText(QPointF((width() - w) / 2, centreY + (metrics.ascent() - metrics.descent()) / 2), text);
    }

    void drawMiddle(QPainter& painter, const DayNumbers& numbers, double opacity, double scale, bool current) const
    {
        if (opacity <= 0)
            return;
        painter.save();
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
            // Bold, in the card's own foreground: the ring's colour already says done.
            QPen pen(primary, side * 0.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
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
            double fit = 1;
            if (blockHeight > room) {
                fit = room / blockHeight;
                painter.translate(width() / 2.0, height() / 2.0);
                painter.scale(fit, fit);
                painter.translate(-width() / 2.0, -height() / 2.0);
            }
            const double top = (height() - blockHeight) / 2;
            const double numberCentre = top + numberMetrics.height() / 2;
            const double c = std::clamp(m_count.value(), 0.0, 1.0);
            const double travel = numberMetrics.height() * 0.6;
            if (current && c < 1) {
                painter.save();
                painter.setClipRect(QRectF(0, top - 2, width(), numberMetrics.height() + 4));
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
            // The caption stays readable: never smaller on screen than at the default text size.
            drawFitted(painter, shown, captionFont(), top + numberMetrics.height() + 2 + captionMetrics.height() / 2, secondary,
                       captionDefaultSize() / fit);
            break;
        }
        }
        painter.restore();
    }

    DayCard::Style m_style;
    DayNumbers m_numbers;
    DayNumbers m_before;
    AnimatedValue m_count;
    AnimatedValue m_swap;
};

// The card's row, laid out around one centre line: the ring and the texts are centred on it, and the
// trailing text hangs from half a ring above it, so its top is level with the ring's. The row reaches
// as far above and below the line as its parts do; a tall trailing text makes the row taller below
// the line but never moves the ring down. The trailing text takes its natural width up to its limit
// at the trailing edge, at least the minimum gap away from the texts, which take the rest; where the
// texts would then wrap, the trailing text gives way to them down to its widest word, so that the
// day's summary beside the ring keeps to one line in a narrow panel.
class CentreLineRow final : public ItemListLayout {
public:
    CentreLineRow(QWidget* parent, double ringSide, int spacing, int trailingGap, int trailingMaximum)
        : ItemListLayout(parent), m_ringSide(ringSide), m_trailingGap(trailingGap), m_trailingMaximum(trailingMaximum)
    {
        setSpacing(spacing);
        setContentsMargins(0, 0, 0, 0);
    }

    void setParts(QWidget* ring, QLayout* texts, QWidget* trailing)
    {
        addChildWidget(ring);
        addItem(new QWidgetItemV2(ring));
        addChildLayout(texts);
        addItem(texts);
        if (trailing) {
            addChildWidget(trailing);
            addItem(new QWidgetItemV2(trailing));
        }
    }

    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return frames(QRect(0, 0, width, 0)).height; }
    QSize sizeHint() const override
    {
        const int width = fixedWidth(unbounded) + (texts() ? texts()->sizeHint().width() : 0);
        return {width, heightForWidth(width)};
    }
    QSize minimumSize() const override
    {
        // Its height at the width it has (or would like): at the narrowest width every text would
        // stand one word to a line, and the window could not be made any shorter than that.
        const int width = fixedWidth(unbounded) + (texts() ? texts()->minimumSize().width() : 0);
        const int laidOut = geometry().width() > 0 ? geometry().width() : sizeHint().width();
        return {width, heightForWidth(std::max(width, laidOut))};
    }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        const Frames f = frames(rect);
        const auto place = [&](QLayoutItem* item, const QRect& frame) {
            if (item)
                item->setGeometry(QStyle::visualRect(parentWidget()->layoutDirection(), rect, frame));
        };
        place(ringItem(), f.ring);
        place(texts(), f.texts);
        place(trailing(), f.trailing);
    }

private:
    struct Frames {
        QRect ring, texts, trailing;
        int height = 0;
    };

    QLayoutItem* ringItem() const { return itemAt(0); }
    QLayoutItem* texts() const { return itemAt(1); }
    QLayoutItem* trailing() const { return itemAt(2); }

    static constexpr int unbounded = std::numeric_limits<int>::max() / 4;

    // In a row `rowWidth` wide: its natural width up to the limit, less where the texts would wrap
    // beside it, but never narrower than its widest word: a word of a larger type size is not broken in
    // two to keep to the limit.
    int trailingWidth(int rowWidth) const
    {
        if (!trailing())
            return 0;
        const int natural = std::min(m_trailingMaximum, trailing()->sizeHint().width());
        const auto* text = qobject_cast<const TextView*>(trailing()->widget());
        if (!text)
            return natural;
        const int widestWord = std::min(text->widestWord() + 1, trailing()->sizeHint().width());
        const int besideTexts = rowWidth - int(m_ringSide) - spacing() - m_trailingGap - (texts() ? texts()->sizeHint().width() : 0);
        return std::max(widestWord, std::min(natural, besideTexts));
    }
    int fixedWidth(int rowWidth) const
    {
        return int(m_ringSide) + spacing() + (trailing() ? m_trailingGap + trailingWidth(rowWidth) : 0);
    }
    static int heightAt(const QLayoutItem* item, int width)
    {
        return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    }

    // Where the parts go in `rect`; a rect of no height gives the height the row needs.
    Frames frames(const QRect& rect) const
    {
        Frames f;
        if (!ringItem() || !texts())
            return f;
        const int ring = int(m_ringSide);
        const int trailingW = trailingWidth(rect.width());
        const int textsW = std::max(0, rect.width() - fixedWidth(rect.width()));
        const int textsH = heightAt(texts(), textsW);
        const int trailingH = trailing() ? heightAt(trailing(), trailingW) : 0;
        const double half = m_ringSide / 2;
        const double above = std::max(half, textsH / 2.0);
        const double below = std::max({half, textsH / 2.0, trailingH - half});
        f.height = int(std::ceil(above + below));
        // Given more height than it needs, the row centres its content.
        const double centre = rect.top() + std::max(0, rect.height() - f.height) / 2.0 + above;
        const int x = rect.left();
        f.ring = QRect(x, int(std::lround(centre - half)), ring, ring);
        f.texts = QRect(x + ring + spacing(), int(std::lround(centre - textsH / 2.0)), textsW, textsH);
        if (trailing())
            f.trailing = QRect(rect.right() + 1 - trailingW, f.ring.top(), trailingW, trailingH);
        return f;
    }

    double m_ringSide;
    int m_trailingGap;
    int m_trailingMaximum;
};

} // namespace

DayCardView::DayCardView(const DayNumbers& numbers, DayCard::Style style, std::optional<QString> trailing, QWidget* parent)
    : QWidget(parent), m_numbers(numbers), m_style(style)
{
    const bool regular = style == DayCard::Style::regular;
    const int spacing = regular ? 14 : 12;
    const double side = ringSize(style);
    // Before the trailing text a flexible space of at least 8 points, with the row's spacing on both
    // of its sides.
    auto* row = new CentreLineRow(this, side, spacing, 2 * spacing + 8, int(trailingMaximumWidth));

    m_ringBlock = new QWidget(this);
    m_ringBlock->setFixedSize(int(side), int(side));
    m_ring = new ProgressRing(numbers.progress(), numbers.isCleared(), side, regular ? 7 : 5.5, m_ringBlock);
    m_ring->setGeometry(0, 0, int(side), int(side));
    m_middle = new RingMiddle(numbers, style, m_ringBlock);
    m_middle->setGeometry(0, 0, int(side), int(side));
    rewardSource(m_ringBlock, RewardSourceID(QStringLiteral("dayRing")));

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

    if (trailing) {
        m_trailing = new TextView(*trailing, TextStyle::caption, this);
        m_trailing->setColor(systemColor(SystemColor::secondaryLabel));
        m_trailing->setAlignment(Qt::AlignTrailing);
        m_trailing->setLineLimit(std::nullopt);
    }
    row->setParts(m_ringBlock, texts, m_trailing);
    setAccessibleName(DayCard::accessibilityLabel(numbers));
}

QString DayCardView::shownCaption() const
{
    return static_cast<RingMiddle*>(m_middle)->caption();
}

void DayCardView::setNumbers(const DayNumbers& numbers)
{
    if (numbers == m_numbers)
        return;
    m_numbers = numbers;
    m_ring->setFraction(numbers.progress());
    m_ring->setCleared(numbers.isCleared());
    static_cast<RingMiddle*>(m_middle)->setNumbers(numbers);
    m_title->setText(DayCard::title(numbers));
    m_week->setText(DayCard::weekLine(numbers));
    if (m_bars)
        m_bars->setDays(weekCounts(numbers), int(numbers.todayIndex));
    setAccessibleName(DayCard::accessibilityLabel(numbers));
}

} // namespace Halvorn::UI
