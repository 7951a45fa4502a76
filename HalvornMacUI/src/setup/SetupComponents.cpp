/*
 * Supplies the small widgets that setup pages are put together from: a heading, numbered and
 * icon-marked lines of wrapping text, a link and a button that run a callback, and a drawn picture
 * of a switch in a list. Widgets that measure or paint themselves observe the text size and the
 * colour scheme in the Environment, and measure or paint again when these change. Their size hints
 * and their painting go through the same helper, so the drawing fits the space that was asked for.
 * An empty callback is allowed and makes a click do nothing.
 */
#include "HalvornMacUI/setup/SetupComponents.h"

#include <HalvornUI/BrandMark.h>
#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/Styles.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Identity.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <HalvornModel/PlatformWords.h>

namespace Halvorn::Setup {

using namespace Platform::View;

namespace {

// A text that takes the width it is given and as many lines as it needs.
TextView* wrappingText(const QString& text, QWidget* parent)
{
    auto* view = new TextView(text, TextStyle::body, parent);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return view;
}

} // namespace

Title::Title(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_text = wrappingText(text, this);
    m_text->setTextStyle(TextStyle::title, QFont::Bold);
    m_text->setPointSize(pointSize);
    m_text->setHeading(true);
    layout->addWidget(m_text);
}

// The number is painted character by character instead of being shown by a label, so the widget
// has to give its own accessible name and ask for a new size when the text size changes.
Numbered::Number::Number(int n, QWidget* parent)
    : QWidget(parent)
    , m_text(QString::number(n) + QLatin1Char('.'))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(m_text);
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) { updateGeometry(); update(); });
}

// Lays out one cell per character, from left to right. Digits all get the width of the widest
// digit, so numbers with equally many digits are equally wide and the texts beside them line up.
// With a widest digit of 8 and a full stop of 3, "1." gets cells at 0 and 8 and a total width of
// 11.
std::vector<QRectF> Numbered::Number::cells() const
{
    const QFontMetricsF metrics(Platform::View::font(this, TextStyle::body));
    double cell = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        cell = std::max(cell, metrics.horizontalAdvance(QLatin1Char(digit)));
    std::vector<QRectF> cells;
    double x = 0;
    for (const QChar c : m_text) {
        const double w = c.isDigit() ? cell : metrics.horizontalAdvance(c);
        cells.emplace_back(x, 0, w, metrics.height());
        x += w;
    }
    return cells;
}

QSize Numbered::Number::sizeHint() const
{
    const std::vector<QRectF> all = cells();
    const double width = all.empty() ? 0 : all.back().right();
    // Rounded up, because a whole number below the measured width would cut the last character.
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(all.empty() ? 0 : all.front().height()))};
}

void Numbered::Number::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(Platform::View::font(this, TextStyle::body));
    painter.setPen(systemColor(SystemColor::secondaryLabel).resolved(this));
    const std::vector<QRectF> all = cells();
    // There is one cell per character, so one index serves both. A digit narrower than its cell is
    // centred in it.
    for (qsizetype i = 0; i < m_text.size(); ++i)
        painter.drawText(all[static_cast<std::size_t>(i)], Qt::AlignHCenter | Qt::AlignTop, QString(m_text[i]));
}

Numbered::Numbered(int n, const QString& text, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Both in the body font and top-aligned, the number sits on the text's first baseline.
    m_number = new Number(n, this);
    row->addWidget(m_number, 0, Qt::AlignTop);
    m_text = wrappingText(text, this);
    row->addWidget(m_text, 1, Qt::AlignTop);
}

Point::Point(const QString& icon, const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_icon(icon)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* column = new QWidget(this);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    auto* symbol = new UI::ScaledSymbol(icon, 16, TextStyle::body, UI::Palette::accent(), column);
    symbol->setObjectName(icon);
    markDecorative(symbol);
    columnLayout->addWidget(symbol, 0, Qt::AlignHCenter | Qt::AlignTop);
    // The icon column has one width for all icons, so the texts of points placed under each other
    // start at the same edge. It grows with the text size: at a scale of 1.5 it is one and a half
    // times iconColumn, rounded up. It is set once here and again on each change of size.
    const auto fitColumn = [column] { column->setFixedWidth(static_cast<int>(std::ceil(iconColumn * scaleFactor(column)))); };
    fitColumn();
    Environment::observe<TypeSize>(column, typeSize, [fitColumn](const TypeSize&) { fitColumn(); });
    row->addWidget(column, 0, Qt::AlignTop);
    m_text = wrappingText(text, this);
    row->addWidget(m_text, 1, Qt::AlignTop);
}

// Without a valid address there is nothing to open, so no link is made: the widget gets an empty
// layout and hides, and sizeHint() then reports no size.
HowTo::HowTo(std::optional<QUrl> url, const QString& id, QWidget* parent)
    : QWidget(parent)
{
    if (!url || !url->isValid()) {
        (new QHBoxLayout(this))->setContentsMargins(0, 0, 0, 0);
        hide();
        return;
    }
    // The handler keeps its own copy of the address and looks up the opener at the click, so it
    // uses the one in force at that moment.
    addLink(QString::fromUtf8(url->toEncoded()), id, [this, target = *url] {
        if (const auto open = Environment::value(this, UI::openURL))
            open(target);
    });
}

HowTo::HowTo(std::function<void()> open, const QString& id, QWidget* parent)
    : QWidget(parent)
{
    // The text needs some target to count as a link. This one is not opened; activating it runs
    // the callback.
    addLink(QStringLiteral("#"), id, [open = std::move(open)] {
        if (open)
            open();
    });
}

// Builds the link for both constructors. It installs the widget's layout, so it may run only once
// per widget. The label is not told to open links itself, so it emits linkActivated, and the
// handler ignores the target it is given and runs the action.
void HowTo::addLink(const QString& target, const QString& id, std::function<void()> action)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_link = new QLabel(this);
    m_link->setTextFormat(Qt::RichText);
    // In the application's link colour, written into the text anew for each scheme: rich text takes the
    // toolkit's blue otherwise, which barely reads on the dark window.
    const auto show = [this, href = target.toHtmlEscaped()](const ColorScheme& scheme) {
        // The target was escaped beforehand because it stands inside a quoted attribute, which a
        // double quote in the address would otherwise end.
        m_link->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2\">How to</a>")
                            .arg(href, UI::Palette::accent().resolved(scheme).name()));
    };
    // Writes the text for the present scheme; the observer below writes it again when the scheme
    // changes.
    show(Environment::value(m_link, colorScheme));
    Environment::observe<ColorScheme>(m_link, colorScheme, show);
    m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_link->setFont(Platform::View::font(this, TextStyle::body));
    Environment::observe<TypeSize>(m_link, typeSize, [this](const TypeSize&) {
        m_link->setFont(Platform::View::font(this, TextStyle::body));
    });
    identify(m_link, id, QStringLiteral("How to"));
    connect(m_link, &QLabel::linkActivated, this, [action = std::move(action)](const QString&) { action(); });
    layout->addWidget(m_link);
}

QSize HowTo::sizeHint() const
{
    return m_link ? m_link->sizeHint() : QSize(0, 0);
}

CheckAgain::CheckAgain(std::function<void()> recheck, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new UI::SecondaryButton(QStringLiteral("Check again"), this);
    identify(m_button, QString::fromLatin1(identifier), QStringLiteral("Check again"));
    connect(m_button, &QAbstractButton::clicked, this, [recheck = std::move(recheck)] {
        if (recheck)
            recheck();
    });
    layout->addWidget(m_button);
}

QString ToggleMock::caption()
{
    return PlatformWords::ours(PlatformWords::fullDiskAccessPane);
}

QString ToggleMock::accessibleLabel()
{
    return QStringLiteral("Halvorn switched on in the Full Disk Access list");
}

// This is a picture, not a control: it lets mouse events through, takes no focus, and is presented
// to assistive technology as a single graphic with one label.
ToggleMock::ToggleMock(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    identify(this, QString::fromLatin1(identifier), accessibleLabel());
    combineAccessibility(this, QAccessible::Graphic);
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
    // The heights come from the fonts, so a new text size needs a new layout as well as a repaint;
    // a new colour scheme needs just the repaint.
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) { updateGeometry(); update(); });
}

double ToggleMock::scale() const
{
    return scaleFactor(this);
}

QFont ToggleMock::captionFont() const
{
    return Platform::View::font(this, TextStyle::caption2);
}

QFont ToggleMock::nameFont() const
{
    return Platform::View::font(this, TextStyle::body);
}

namespace {

// The vertical measures of the picture, worked out in one place so that the size hints and
// paintEvent() agree.
struct ToggleMockGeometry {
    double top;       // where the box starts: room for the caption above it
    double boxHeight; // the row with its padding
};

// The width is held at 1 or more so that a widget without a width yet still gives a usable
// rectangle. The height of 10000 is just ample room for the wrapped lines.
QRectF toggleMockCaptionBounds(const QFont& caption, double width)
{
    return QFontMetricsF(caption).boundingRect(QRectF(0, 0, std::max(1.0, width), 10000), Qt::TextWordWrap,
                                               ToggleMock::caption());
}

ToggleMockGeometry toggleMockGeometry(const QFont& caption, const QFont& name, double width)
{
    // The caption sits 16 above the box; a caption taller than that (large text wraps it) pushes the
    // box down.
    const double top = std::max(16.0, std::ceil(toggleMockCaptionBounds(caption, width).height()) + 2);
    // The row must hold the 26 high tile even when the name is lower. With a name 17 high and a
    // caption 14 high, the box is 26 + 20 = 46 high and starts at 16, so the picture is 62 high.
    const double row = std::max(26.0, QFontMetricsF(name).height());
    return {top, row + 20};
}

} // namespace

QSize ToggleMock::sizeHint() const
{
    const ToggleMockGeometry g = toggleMockGeometry(captionFont(), nameFont(), maximumBoxWidth);
    return {maximumBoxWidth, static_cast<int>(std::ceil(g.top + g.boxHeight))};
}

// A narrow width wraps the caption onto more lines, which moves the box down and makes the picture
// taller.
int ToggleMock::heightForWidth(int width) const
{
    const ToggleMockGeometry g = toggleMockGeometry(captionFont(), nameFont(), width);
    return static_cast<int>(std::ceil(g.top + g.boxHeight));
}

QSize ToggleMock::minimumSizeHint() const
{
    // From left to right: padding, tile, gap, name, gap, switch, padding. A name 50 wide gives
    // 154. The result is capped at the box's greatest width; if the name needs more than that,
    // painting shortens it.
    const double row = 10 + 26 + 10 + QFontMetricsF(nameFont()).horizontalAdvance(QStringLiteral("Halvorn")) + 10 + 38 + 10;
    return {static_cast<int>(std::ceil(std::min<double>(maximumBoxWidth, row))), sizeHint().height()};
}

void ToggleMock::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ToggleMockGeometry g = toggleMockGeometry(captionFont(), nameFont(), width());
    const QColor accent = UI::Palette::accent().resolved(this);
    // In a wider widget the box stops at its greatest width and stays at the left, while the
    // caption may use the full width.
    const QRectF box(0, g.top, std::min<double>(width(), maximumBoxWidth), g.boxHeight);

    QColor fill = systemColor(SystemColor::quaternaryFill).resolved(this);
    // Halves the opacity the colour already has, so 0.1 becomes 0.05, instead of setting a fixed
    // one that would ignore the scheme.
    fill.setAlphaF(fill.alphaF() * 0.5f);
    painter.fillPath(UI::roundedRect(box, 8), fill);

    painter.setFont(captionFont());
    painter.setPen(systemColor(SystemColor::secondaryLabel).resolved(this));
    // The area ends 2 above the box and the text is aligned to its bottom, so a one-line caption
    // sits just over the box and a wrapped one grows upwards into the room that top left for it.
    painter.drawText(QRectF(0, 0, width(), g.top - 2), Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap, caption());

    const QRectF inner = box.adjusted(10, 10, -10, -10);
    const QRectF tile(inner.left(), inner.center().y() - 13, 26, 26);
    painter.fillPath(UI::roundedRect(tile, 6), accent);
    // Centred on the tile, the 16 wide mark leaves 5 free on each side of the 26.
    const QRectF markBox(tile.center() - QPointF(8, 8), QSizeF(16, 16));
    painter.fillPath(UI::BrandMark(UI::BrandMark::Weight::regular).path(markBox), Qt::white);

    const QRectF knobTrack(inner.right() - 38, inner.center().y() - 11, 38, 22);
    const double nameLeft = tile.right() + 10;
    painter.setFont(nameFont());
    painter.setPen(systemColor(SystemColor::label).resolved(this));
    // The name gets the room between tile and switch, less a gap of 10 at each side, and ends in
    // an ellipsis if it is longer. In a very narrow widget that room would be negative, so it is
    // held at 0.
    painter.drawText(QRectF(nameLeft, inner.top(), std::max(0.0, knobTrack.left() - 10 - nameLeft), inner.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(nameFont()).elidedText(QStringLiteral("Halvorn"), Qt::ElideRight,
                                                          std::max(0.0, knobTrack.left() - 10 - nameLeft)));

    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    // A radius of half the 22 height makes the ends of the track round.
    painter.drawRoundedRect(knobTrack, 11, 11);
    painter.setBrush(Qt::white);
    // The knob is 18 across and lies 2 from the top, bottom and right edges of the track, which is
    // the switched-on position.
    painter.drawEllipse(QRectF(knobTrack.right() - 2 - 18, knobTrack.top() + 2, 18, 18));
}

} // namespace Halvorn::Setup
