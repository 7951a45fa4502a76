/*
 * Shows wrapped and, where needed, elided text in a widget whose height follows from its width.
 * Measuring and painting both go through laidOut(), which builds font, shaped text and line
 * layouts on demand, so the size hints and the drawn lines agree. These caches are filled from
 * const methods and know nothing of later changes: whatever alters the text, the font or the line
 * breaking must call invalidate() and then updateGeometry(), while colour and alignment need only
 * a repaint. A factory registered at start-up connects the view to screen readers.
 */
#include "PlatformView/TextView.h"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace Platform::View {

ElidedLayout layoutElided(const QString& text, const QFont& font, double width, std::optional<int> lineLimit)
{
    return WrappedText(text, font).layout(width, lineLimit);
}

TextView::TextView(const QString& text, TextStyle style, QWidget* parent)
    : QWidget(parent)
    , m_style(style)
    , m_color(systemColor(SystemColor::label))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag layouts would not ask heightForWidth(), and wrapped text would get the
    // height of its size hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setText(text);
    // The font is scaled by the type size, so the caches and the geometry are both out of date
    // when it changes.
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) {
        invalidate();
        updateGeometry();
        update();
    });
    // The colour is resolved at each paint, so nothing cached depends on the scheme.
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
}

void TextView::setText(const QString& text)
{
    // The second test lets the constructor's call through when it sets an empty text, which
    // already equals m_text.
    if (text == m_text && !accessibleName().isEmpty())
        return;
    invalidate();
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

// Setters that change nothing leave the view alone: screens set every value again at each refresh,
// and a repaint for an equal value would redraw the whole screen.
void TextView::setTextStyle(TextStyle style, std::optional<QFont::Weight> weight)
{
    if (style == m_style && weight == m_weight)
        return;
    invalidate();
    m_style = style;
    m_weight = weight;
    updateGeometry();
    update();
}

void TextView::setPointSize(std::optional<double> points)
{
    if (points == m_points)
        return;
    invalidate();
    m_points = points;
    updateGeometry();
    update();
}

void TextView::setColor(DynamicColor color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void TextView::setLineLimit(std::optional<int> lines)
{
    if (lines == m_lineLimit)
        return;
    invalidate();
    m_lineLimit = lines;
    updateGeometry();
    update();
}

void TextView::setLongWords(LongWords longWords)
{
    if (longWords == m_longWords)
        return;
    invalidate();
    m_longWords = longWords;
    updateGeometry();
    update();
}

void TextView::setAlignment(Qt::Alignment alignment)
{
    if (alignment == m_alignment)
        return;
    m_alignment = alignment;
    update();
}

void TextView::setTracking(double points)
{
    invalidate();
    m_tracking = points;
    updateGeometry();
    update();
}

void TextView::setUppercase(bool uppercase)
{
    if (uppercase == m_uppercase)
        return;
    invalidate();
    m_uppercase = uppercase;
    updateGeometry();
    update();
}

void TextView::setHeading(bool heading)
{
    m_heading = heading;
}

namespace {

// Screen readers hear the whole text (not the elided one) and, for headings, the heading role.
class TextViewAccessible final : public QAccessibleWidget {
public:
    // The role is read once, when the interface is created, so setHeading() belongs before a
    // screen reader first asks for the view.
    explicit TextViewAccessible(TextView* view)
        : QAccessibleWidget(view, view->isHeading() ? QAccessible::Heading : QAccessible::StaticText)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<TextView*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// The class name is what makes the cast valid. Null tells Qt to go on to its other factories.
QAccessibleInterface* textViewAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("Platform::View::TextView") && object && object->isWidgetType())
        return new TextViewAccessible(static_cast<TextView*>(object));
    return nullptr;
}

// The variable exists for its initialiser, which registers the factory during static
// initialisation.
const bool factoryInstalled = [] {
    QAccessible::installFactory(textViewAccessible);
    return true;
}();

} // namespace

QFont TextView::currentFont() const
{
    // A point size of its own replaces the one of the style, but the style still supplies the
    // weight when none is set. Size and tracking grow by the same factor: at 1.24, 20 points
    // become 24.8.
    if (!m_fontCache) {
        m_fontCache = m_points ? interfaceFont(*m_points * scaleFactor(Environment::value(this, typeSize)),
                                               m_weight.value_or(defaultWeight(m_style)))
                               : Platform::View::font(this, m_style, m_weight);
        if (m_tracking != 0)
            m_fontCache->setLetterSpacing(QFont::AbsoluteSpacing,
                                          m_tracking * scaleFactor(Environment::value(this, typeSize)));
    }
    return *m_fontCache;
}

// All three go together: the layouts come from the wrapped text, and that was shaped with the
// cached font.
void TextView::invalidate()
{
    m_layoutCache.clear();
    m_fontCache.reset();
    m_wrapped.reset();
}

const WrappedText& TextView::wrapped() const
{
    if (!m_wrapped)
        m_wrapped.emplace(shownText(), currentFont());
    return *m_wrapped;
}

// Keeps the layouts of the last few widths, the latest used in front, as one layout pass may ask
// for several. A hit is rotated to the front; a miss drops the last entry once cachedWidths are
// held. The reference is valid only until the next call with another width or invalidate().
const ElidedLayout& TextView::laidOut(double width) const
{
    const auto found = std::find_if(m_layoutCache.begin(), m_layoutCache.end(),
                                    [width](const auto& entry) { return entry.first == width; });
    if (found != m_layoutCache.end()) {
        std::rotate(m_layoutCache.begin(), found, found + 1);
    } else {
        if (m_layoutCache.size() == cachedWidths)
            m_layoutCache.pop_back();
        m_layoutCache.emplace(m_layoutCache.begin(), width, wrapped().layout(width, m_lineLimit, m_longWords));
    }
    return m_layoutCache.front().second;
}

QString TextView::shownText() const
{
    return m_uppercase ? m_text.toUpper() : m_text;
}

int TextView::widestWord() const
{
    return static_cast<int>(std::ceil(wrapped().widestWord()));
}

bool TextView::isElided() const
{
    return laidOut(width()).elided;
}

int TextView::heightForWidth(int width) const
{
    // For a positive width the layout has already rounded the height up, so the cast cuts nothing
    // off.
    return static_cast<int>(laidOut(width).height);
}

QSize TextView::sizeHint() const
{
    // Rounded up with one unit to spare, so the text does not wrap at its own natural width: 100.2
    // gives 102.
    const int natural = static_cast<int>(std::ceil(wrapped().naturalWidth())) + 1;
    return {natural, heightForWidth(natural)};
}

QSize TextView::minimumSizeHint() const
{
    const QFontMetricsF metrics(currentFont());
    // The view may shrink until only the ellipsis fits. Before it has a width, the height is that
    // for the natural one.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("…")))) + 1, heightForWidth(width() > 0 ? width() : sizeHint().width())};
}

std::vector<TextView::DrawnLine> TextView::drawnLines() const
{
    const QFontMetricsF metrics(currentFont());
    std::vector<DrawnLine> lines;
    double y = 0;
    for (const QString& line : laidOut(width()).lines) {
        // Boxes are one font height tall but a line spacing apart, which matches the layout's
        // height: with height 15 and spacing 16, the third line ends at 32 + 15 = 47, or 3 * 16
        // less the leading of 1.
        lines.push_back({line, QRectF(0, y, width(), metrics.height())});
        y += metrics.lineSpacing();
    }
    return lines;
}

void TextView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(currentFont());
    painter.setPen(m_color.resolved(this));
    // Leading and trailing are the interface's, not each text's own: an English title stands on the
    // right of a right-to-left screen too.
    const Qt::Alignment alignment = QStyle::visualAlignment(layoutDirection(), m_alignment);
    // Each text reads in its own direction, though: a number before English words stays before them.
    painter.setLayoutDirection(m_text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    for (const DrawnLine& line : drawnLines())
        painter.drawText(line.box, static_cast<int>(alignment | Qt::AlignVCenter), line.text);
}

} // namespace Platform::View
