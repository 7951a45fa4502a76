#include "HalvornUI/components/Styles.h"

#include "HalvornUI/components/Palette.h"

#include <PlatformView/Drawing.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/Shadow.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/Typography.h>
#include <PlatformView/WrappedText.h>

#include <QEvent>
#include <QLayoutItem>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QTransform>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QHash>
#include <QImage>
#include <algorithm>
#include <array>
#include <optional>
#include <vector>
#include <cmath>
#include <limits>

namespace Halvorn::UI {

using namespace Platform::View;

QPainterPath roundedRect(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

namespace {

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

} // namespace

Card::Card(double padding, QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    const int p = static_cast<int>(std::lround(padding));
    m_layout->setContentsMargins(p, p, p, p);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
    // What sits on the card casts its shadow on the card.
    markShadowSurface(this);
    attachShadow();
}

void Card::attachShadow()
{
    // Light only: in the dark appearance both shadows are fully transparent.
    m_shadow = ShadowLayer::attach(
        this, [](const QRectF& bounds) { return roundedRect(bounds, cornerRadius); },
        {{{QColor(0, 0, 0, 10), QColor(0, 0, 0, 0)}, 1, QPointF(0, 1)},
         {{QColor(0, 0, 0, 13), QColor(0, 0, 0, 0)}, 8, QPointF(0, 6)}});
    // Cards grow with their rows; a long list must not blur its whole height again on every change.
    m_shadow->setStretchable(cornerRadius);
}

namespace {

// The device pixels along each straight side of a card's outline (left, top, right, bottom; from the
// outside in, as many as the pixel ratio), as the shape paints them over anything: the fill covers them
// whole with an opaque colour and the hairline lies over it. Worked out once per look and pixel ratio
// by painting a small card over two different grounds; none when the two disagree.
struct CardSides {
    std::array<std::vector<QColor>, 4> sides;
};

std::optional<CardSides> cardSides(ColorScheme scheme, int ratio)
{
    static QHash<QPair<int, int>, std::optional<CardSides>> known;
    const QPair<int, int> key(static_cast<int>(scheme), ratio);
    if (const auto found = known.constFind(key); found != known.constEnd())
        return *found;
    const int side = 2 * static_cast<int>(std::ceil(Card::cornerRadius)) + 8;
    const auto paintOver = [&](QColor ground) {
        QImage image(side * ratio, side * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(ground);
        QPainter painter(&image);
        paintCardShape(painter, QRectF(0, 0, side, side), scheme);
        return image;
    };
    const QImage dark = paintOver(Qt::black);
    const QImage light = paintOver(Qt::white);
    std::optional<CardSides> result = CardSides{};
    const int middle = side * ratio / 2;
    const int last = side * ratio - 1;
    for (int k = 0; k < ratio && result; ++k) {
        const std::array<QPoint, 4> at{QPoint(k, middle), QPoint(middle, k), QPoint(last - k, middle), QPoint(middle, last - k)};
        for (std::size_t i = 0; i < at.size(); ++i) {
            const QColor shown = dark.pixelColor(at[i]);
            if (shown != light.pixelColor(at[i]) || shown.alpha() != 255) {
                result.reset();
                break;
            }
            result->sides[i].push_back(shown);
        }
    }
    known.insert(key, result);
    return result;
}

} // namespace

void Card::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const ColorScheme scheme = Environment::value(this, colorScheme);
    const QColor fill = Palette::controlBackground().resolved(scheme);
    const QRegion interior = roundedInterior(rect(), static_cast<double>(cornerRadius), 1);
    // Text typed into a field on the card repaints the card under it at every keystroke; a part clear
    // of the corners and the hairline is the plain fill, which needs no outline rasterised for it.
    if ((event->region() - interior).isEmpty()) {
        for (const QRect& part : event->region())
            painter.fillRect(part, fill);
        return;
    }
    // The outline of a tall card, rasterised whole, is hundreds of lines that Qt hands to worker
    // threads in pieces and waits for. Only its corners need the shape: along the straight sides every
    // row (column) of pixels is the same, and is filled as such. That takes an opaque card drawn at a
    // whole pixel ratio, moved by whole pixels, and tall enough for its corners to stand apart.
    const QTransform toDevice = painter.deviceTransform();
    const int ratio = static_cast<int>(std::lround(toDevice.m11()));
    const bool whole = toDevice.type() <= QTransform::TxScale && ratio >= 1 && toDevice.m11() == ratio
                       && toDevice.m22() == ratio && toDevice.dx() == std::round(toDevice.dx())
                       && toDevice.dy() == std::round(toDevice.dy());
    const int corner = static_cast<int>(std::ceil(cornerRadius)) + 1;
    const int shortHeight = 2 * corner + 2;
    const int w = width();
    const int h = height();
    const std::optional<CardSides> sides = whole && fill.alpha() == 255 && w > 2 * corner && h >= 2 * shortHeight
                                               ? cardSides(scheme, ratio)
                                               : std::nullopt;
    if (!sides) {
        painter.setRenderHint(QPainter::Antialiasing);
        paintCardShape(painter, QRectF(rect()), scheme);
        return;
    }
    // The corners: a short card, as wide as this one, laid over its top and its bottom. Its rows at
    // the corners are this card's rows (Qt rasterises a shape row by row, and only a clip that cuts
    // the shape changes how); what it paints below and above them is filled over next, being inside
    // this card.
    for (const int top : {0, h - shortHeight}) {
        if (!event->region().intersects(QRect(0, top == 0 ? 0 : h - corner, w, corner)))
            continue;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        paintCardShape(painter, QRectF(0, top, w, shortHeight), scheme);
        painter.restore();
    }
    for (const QRect& part : event->region() & (interior + QRect(1, corner, w - 2, h - 2 * corner)))
        painter.fillRect(part, fill);
    // Left, top, right, bottom: the outermost point of each straight side, in device pixels.
    const std::array<QRect, 4> strips{QRect(0, corner, 1, h - 2 * corner), QRect(corner, 0, w - 2 * corner, 1),
                                      QRect(w - 1, corner, 1, h - 2 * corner), QRect(corner, h - 1, w - 2 * corner, 1)};
    painter.save();
    painter.scale(1.0 / ratio, 1.0 / ratio);
    for (std::size_t i = 0; i < strips.size(); ++i) {
        for (const QRect& part : event->region() & strips[i]) {
            const QRect device(part.topLeft() * ratio, part.size() * ratio);
            const bool vertical = i % 2 == 0;
            for (int k = 0; k < ratio; ++k) {
                // From the outside in: the left and top sides start at the outer edge, the right and
                // bottom ones end there.
                const int at = i < 2 ? k : ratio - 1 - k;
                const QRect line = vertical ? QRect(device.left() + at, device.top(), 1, device.height())
                                            : QRect(device.left(), device.top() + at, device.width(), 1);
                painter.fillRect(line, sides->sides[i][static_cast<std::size_t>(k)]);
            }
        }
    }
    painter.restore();
}

void paintCardShape(QPainter& painter, const QRectF& bounds, ColorScheme scheme)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRect(bounds, Card::cornerRadius), Palette::controlBackground().resolved(scheme));
    // Stroked inside the border: half the line width in from the edge.
    painter.setPen(QPen(systemColor(SystemColor::separator, scheme), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedRect(bounds.adjusted(0.25, 0.25, -0.25, -0.25), Card::cornerRadius - 0.25));
    painter.restore();
}

ScreenBackground::ScreenBackground(QWidget* parent)
    : QWidget(parent)
{
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
}

void ScreenBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const ColorScheme scheme = Environment::value(this, colorScheme);
    painter.fillRect(rect(), Palette::windowBackground().resolved(scheme));
    if (scheme == ColorScheme::light) {
        QLinearGradient gradient(0, 0, 0, gradientHeight);
        gradient.setColorAt(0, QColor::fromRgb(0xEEF0F7));
        gradient.setColorAt(1, QColor(0xEE, 0xF0, 0xF7, 0));
        painter.fillRect(QRectF(0, 0, width(), gradientHeight), gradient);
    }
}

StyledButton::StyledButton(Kind kind, const QString& title, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Clicks leave the focus where it was; Tab reaches the button and rings it.
    setFocusPolicy(Qt::TabFocus);
    setFocusRingRadius(this, 10);
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { updateShadow(); update(); });
    Environment::observe<ControlSize>(this, controlSize, [this](const ControlSize&) { updateGeometry(); update(); });
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) { updateGeometry(); update(); });
    connect(this, &QAbstractButton::pressed, this, &StyledButton::updateShadow);
    connect(this, &QAbstractButton::released, this, &StyledButton::updateShadow);
    updateShadow();
}

void StyledButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

StyledButton::Metrics StyledButton::metrics(ControlSize size)
{
    switch (size) {
    case ControlSize::mini:
    case ControlSize::small:
        return {12.5, 12, 30};
    case ControlSize::regular:
    case ControlSize::large:
    case ControlSize::extraLarge:
        break;
    }
    return {13, 16, 34};
}

double StyledButton::drawnOpacity() const
{
    if (!isEnabled())
        return 0.4;
    if (m_kind == Kind::primary && isDown())
        return 0.85;
    return 1;
}

QFont StyledButton::labelFont() const
{
    // The table's size is the one at the default text size; titles follow the user's text size as
    // every other text does.
    const double points = metrics(Environment::value(this, controlSize)).fontSize * scaleFactor(Environment::value(this, typeSize));
    return interfaceFont(points, QFont::DemiBold);
}

QSize StyledButton::sizeHint() const
{
    const Metrics m = metrics(Environment::value(this, controlSize));
    const QFontMetricsF fm(labelFont());
    const double width = titleLines(std::numeric_limits<double>::max()).width + 2 * m.horizontalPadding;
    // Room above and below a title that outgrows the minimum height, as at the default size.
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(std::max(m.minimumHeight, fm.height() + 8)))};
}

QSize StyledButton::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    if (!m_titleWraps)
        return hint;
    // Narrower than its longest word only where the room is (a word wider than a narrow panel at the
    // largest text sizes): the title then breaks inside that word, as wrapped text does, rather than
    // the containers laying everything out wider than they are.
    const QFontMetricsF fm(labelFont());
    double widest = 0;
    for (const QChar character : text())
        widest = std::max(widest, fm.horizontalAdvance(character));
    const double symbol = m_symbol.isEmpty() ? 0 : fm.height() + 6;
    return {std::min(hint.width(), static_cast<int>(std::ceil(widest + symbol + 2 * leastHorizontalPadding))), hint.height()};
}

void StyledButton::setTitleWraps(bool wraps)
{
    m_titleWraps = wraps;
    updateGeometry();
}

int StyledButton::heightForWidth(int width) const
{
    const Metrics m = metrics(Environment::value(this, controlSize));
    const QFontMetricsF fm(labelFont());
    const TitleLines lines = titleLines(width);
    return static_cast<int>(std::ceil(std::max(m.minimumHeight, std::max(fm.height(), lines.height) + 8)));
}

int StyledButton::widthForTitleLines(int lines) const
{
    int wide = sizeHint().width();
    if (!m_titleWraps || lines < 1)
        return wide;
    // Words wrap onto no more lines as the room grows, so the narrowest width is found by halving.
    int narrow = minimumSizeHint().width();
    if (titleLines(narrow).lines.size() <= lines)
        return narrow;
    while (wide - narrow > 1) {
        const int middle = narrow + (wide - narrow) / 2;
        (titleLines(middle).lines.size() <= lines ? wide : narrow) = middle;
    }
    return wide;
}

StyledButton::TitleLines StyledButton::titleLines(double width) const
{
    const Metrics m = metrics(Environment::value(this, controlSize));
    const QFont font = labelFont();
    const QFontMetricsF fm(font);
    const double symbol = m_symbol.isEmpty() ? 0 : fm.height() + 6;
    const double oneLine = fm.horizontalAdvance(text()) + symbol;
    // A title a little too wide gives up some of its padding; one far too wide goes onto more lines
    // (at the largest text sizes a title alone can be wider than a panel).
    const double padding = std::clamp((width - oneLine) / 2, leastHorizontalPadding, m.horizontalPadding);
    if (oneLine <= width - 2 * padding)
        return {{text()}, oneLine, fm.height()};
    const ElidedLayout laid = WrappedText(text(), font).layout(std::max(1.0, width - 2 * padding - symbol), std::nullopt);
    double widest = 0;
    for (const QString& line : laid.lines)
        widest = std::max(widest, fm.horizontalAdvance(line));
    return {laid.lines, widest + symbol, std::max(laid.height, fm.height())};
}

bool StyledButton::event(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        updateShadow();
    return QAbstractButton::event(event);
}

void StyledButton::updateShadow()
{
    if (m_kind != Kind::primary)
        return;
    // The button's opacity applies to its shadow too.
    const DynamicColor accent = Palette::accent();
    const double alpha = 0.3 * drawnOpacity();
    std::vector<ShadowSpec> shadows{{{withAlpha(accent.light, alpha), withAlpha(accent.dark, alpha)}, 5, QPointF(0, 3)}};
    if (m_shadow) {
        m_shadow->setShadows(std::move(shadows));
        return;
    }
    m_shadow = ShadowLayer::attach(
        this, [](const QRectF& bounds) { return roundedRect(bounds, 10); }, std::move(shadows));
}

void StyledButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawnOpacity());
    const ColorScheme scheme = Environment::value(this, colorScheme);
    const QPainterPath shape = roundedRect(QRectF(rect()), 10);
    QColor foreground;
    if (m_kind == Kind::primary) {
        painter.fillPath(shape, Palette::accent().resolved(scheme));
        foreground = Qt::white;
    } else {
        const QColor primary = scheme == ColorScheme::dark ? QColor(Qt::white) : QColor(Qt::black);
        painter.fillPath(shape, withAlpha(primary, isDown() ? 0.12 : 0.06));
        foreground = systemColor(SystemColor::label, scheme);
    }
    const QFont f = labelFont();
    painter.setFont(f);
    painter.setPen(foreground);
    const QFontMetricsF fm(f);
    TitleLines lines = titleLines(width());
    // A layout that holds the button at one line's height gets the title on one line, as wide as it is.
    if (lines.lines.size() > 1 && heightForWidth(width()) > height())
        lines = {{text()}, fm.horizontalAdvance(text()) + (m_symbol.isEmpty() ? 0 : fm.height() + 6), fm.height()};
    const double symbolSide = m_symbol.isEmpty() ? 0 : fm.height();
    const double gap = m_symbol.isEmpty() ? 0 : 6;
    const double textWidth = lines.width - symbolSide - gap;
    const double left = (width() - lines.width) / 2;
    const double textLeft = left + symbolSide + gap;
    if (!m_symbol.isEmpty())
        Symbols::paint(painter, m_symbol, QRectF(left, (height() - symbolSide) / 2, symbolSide, symbolSide), foreground);
    double y = (height() - lines.height) / 2;
    for (const QString& line : lines.lines) {
        painter.drawText(QRectF(textLeft, y, textWidth + 1, fm.height()), Qt::AlignHCenter | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}

ScaledSymbol::ScaledSymbol(const QString& name, double points, TextStyle style, DynamicColor color, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_points(points)
    , m_style(style)
    , m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) {
        updateGeometry();
        update();
    });
}

double ScaledSymbol::side() const
{
    return m_points * pointSize(m_style, Environment::value(this, typeSize)) / basePointSize(m_style);
}

QSize ScaledSymbol::sizeHint() const
{
    const int length = static_cast<int>(std::ceil(side()));
    return {length, length};
}

QString directionalSymbol(const QString& name, const QWidget* widget)
{
    if (!widget || !widget->isRightToLeft())
        return name;
    if (name == QLatin1String("chevron.left"))
        return QStringLiteral("chevron.right");
    if (name == QLatin1String("chevron.right"))
        return QStringLiteral("chevron.left");
    return name;
}

void ScaledSymbol::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double length = side();
    Symbols::paint(painter, directionalSymbol(m_name, this), QRectF((width() - length) / 2, (height() - length) / 2, length, length), color());
}

void applyTitleStyle(TextView* text)
{
    text->setTextStyle(TextStyle::largeTitle, QFont::Bold);
    text->setHeading(true);
}

void applyHeaderStyle(TextView* text)
{
    text->setTextStyle(TextStyle::caption, QFont::Bold);
    text->setUppercase(true);
    text->setColor(systemColor(SystemColor::secondaryLabel));
    text->setHeading(true);
}

namespace {

// A layout counts an empty item neither for height nor for spacing.
class CollapsingItem final : public QWidgetItem {
public:
    using QWidgetItem::QWidgetItem;

    bool isEmpty() const override
    {
        if (QWidgetItem::isEmpty())
            return true;
        QWidget* shown = widget();
        if (shown->sizeHint().height() > 0)
            return false;
        // The layout leaves the geometry of an empty item alone: take back what it had.
        if (shown->height() > 0)
            shown->setGeometry(shown->x(), shown->y(), shown->width(), 0);
        return true;
    }
};

} // namespace

void addCollapsing(QBoxLayout* layout, QWidget* widget, int index)
{
    const bool keptHidden = widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
    if (widget->parentWidget() != layout->parentWidget())
        widget->setParent(layout->parentWidget());
    layout->insertItem(index, new CollapsingItem(widget));
    if (!keptHidden)
        widget->show();
}

} // namespace Halvorn::UI
