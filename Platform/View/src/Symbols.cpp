/*
 * Turns symbol names into tinted pictures. A name is looked up first in a map to icon theme names
 * and then in a table of shapes built here from painter paths; pixmap() renders what it finds into
 * a square transparent image, and a name found in neither becomes an outlined box. paint() chooses
 * the pixel ratio, asks pixmap() for the image and centres it in the given rectangle, and
 * SymbolView is a widget that hands its own name and colour to paint(). Themed names are resolved
 * through whatever icon theme is set at that moment, so installIconTheme() belongs before the
 * first painting.
 */
#include "PlatformView/Symbols.h"

#include "PlatformView/Drawing.h"

#include <QDir>
#include <algorithm>
#include <cmath>
#include <QIcon>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPathStroker>
#include <QSet>
#include <QStandardPaths>
#include <functional>
#include <map>

namespace Platform::View::Symbols {

namespace {

Q_LOGGING_CATEGORY(symbolsLog, "halvorn.symbols")

// Symbols drawn by us on a 16-unit grid, filled in the tint; `hole` is cut out of the fill afterwards.
struct Drawn {
    // Called anew for each rendering, and without a test, so every entry needs a fill. The path is
    // in grid units; pixmap() scales the painter, not the path.
    std::function<QPainterPath()> fill;
    // Left empty with `{}` when nothing is to be cut out.
    std::function<QPainterPath()> hole;
};

// Turns a centre line into the outline of a round pen of that width, so line symbols can be filled
// in the same way as solid ones. The round caps reach half the width past each end: the arms of
// cross() run from 4.5 to 11.5 and, at width 1.6, cover 3.7 to 12.3.
QPainterPath stroked(const QPainterPath& path, double width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

// The radius of 7.5 round the centre (8, 8) covers 0.5 to 15.5, which leaves half a unit of the
// grid free on each side.
QPainterPath disc()
{
    QPainterPath p;
    p.addEllipse(QPointF(8, 8), 7.5, 7.5);
    return p;
}

// A pen 1.5 wide along radius 6.75 covers the radii 6 to 7.5, so the outer edge is that of disc()
// and outlined and filled circles come out equally large.
QPainterPath ring()
{
    QPainterPath circle;
    circle.addEllipse(QPointF(8, 8), 6.75, 6.75);
    return stroked(circle, 1.5);
}

// `scale` draws the three corners towards the centre (8, 8) but leaves the pen at 1.6, so a
// smaller tick is not a thinner one. At 0.95 the first corner moves from x 4.6 to 8 - 3.4 * 0.95 =
// 4.77.
QPainterPath tick(double scale = 1)
{
    QPainterPath p;
    p.moveTo(8 + (4.6 - 8) * scale, 8 + (8.3 - 8) * scale);
    p.lineTo(8 + (7 - 8) * scale, 8 + (10.7 - 8) * scale);
    p.lineTo(8 + (11.4 - 8) * scale, 8 + (5.6 - 8) * scale);
    return stroked(p, 1.6);
}

QPainterPath cross()
{
    QPainterPath p;
    p.moveTo(8, 4.5);
    p.lineTo(8, 11.5);
    p.moveTo(4.5, 8);
    p.lineTo(11.5, 8);
    return stroked(p, 1.6);
}

QPainterPath clockwiseArrow()
{
    QPainterPath arc;
    arc.arcMoveTo(QRectF(4, 4, 8, 8), 60);
    // Angles count anticlockwise from three o'clock: the arc starts at 60 degrees and sweeps 290,
    // to 350, leaving a gap of 70 degrees on the right. The head sits at the 60 degree end, near
    // (10, 4.5), which makes the arrow read as clockwise.
    arc.arcTo(QRectF(4, 4, 8, 8), 60, 290);
    QPainterPath head;
    head.moveTo(9.2, 2.6);
    head.lineTo(12.4, 4.4);
    head.lineTo(9.6, 6.6);
    head.closeSubpath();
    QPainterPath p = stroked(arc, 1.5);
    p.addPath(head);
    // Merges the head with the arc it overlaps into one outline, so the result looks the same
    // under either fill rule.
    return p.simplified();
}

QPainterPath downArrow()
{
    QPainterPath p;
    p.moveTo(8, 4.5);
    p.lineTo(8, 11);
    p.moveTo(5.2, 8.4);
    p.lineTo(8, 11.2);
    p.lineTo(10.8, 8.4);
    return stroked(p, 1.5);
}

// An open angle pointing along `degrees` (0 to the right, 90 down), as the theme's pan icons are
// filled triangles instead.
QPainterPath chevron(double degrees)
{
    QPainterPath p;
    p.moveTo(-2, -4.5);
    p.lineTo(2.5, 0);
    p.lineTo(-2, 4.5);
    // The angle is laid out round the origin because the last call on the transform acts on the
    // points first: they are turned about (0, 0) and only then moved to the centre. At 90 degrees
    // the tip (2.5, 0) becomes (0, 2.5) and lands on (8, 10.5), below the centre as y grows
    // downwards.
    QTransform t;
    t.translate(8, 8);
    t.rotate(degrees);
    return stroked(t.map(p), 1.8);
}

// The tail is united with the body, not just added to it, because "message" strokes this outline:
// two separate paths would show a line where the tail meets the body.
QPainterPath bubble()
{
    QPainterPath p;
    p.addRoundedRect(QRectF(1.5, 2, 13, 9.5), 3.5, 3.5);
    QPainterPath tail;
    tail.moveTo(4, 10);
    tail.lineTo(3.5, 14.5);
    tail.lineTo(8, 11);
    tail.closeSubpath();
    return p.united(tail);
}

// Each entry is a name with its fill and its hole. A name must not stand in themeMap() as well:
// pixmap() asks that map first, so the shape here would not be used, and knownNames() would list
// the name twice.
const std::map<QString, Drawn>& drawnSymbols()
{
    static const std::map<QString, Drawn> symbols{
        {QStringLiteral("arrow.clockwise.circle.fill"), {disc, [] {
             QPainterPath p = clockwiseArrow();
             return p;
         }}},
        {QStringLiteral("arrow.down.circle"), {[] {
             QPainterPath p = ring();
             p.addPath(downArrow());
             return p;
         }, {}}},
        {QStringLiteral("arrow.left.arrow.right"), {[] {
             QPainterPath p;
             p.moveTo(2, 5.5); p.lineTo(13.5, 5.5); p.moveTo(11, 3); p.lineTo(13.5, 5.5); p.lineTo(11, 8);
             p.moveTo(14, 10.5); p.lineTo(2.5, 10.5); p.moveTo(5, 8); p.lineTo(2.5, 10.5); p.lineTo(5, 13);
             return stroked(p, 1.5);
         }, {}}},
        {QStringLiteral("chart.bar"), {[] {
             QPainterPath p;
             p.addRoundedRect(QRectF(2, 9, 3, 5.5), 0.8, 0.8);
             p.addRoundedRect(QRectF(6.5, 5, 3, 9.5), 0.8, 0.8);
             p.addRoundedRect(QRectF(11, 1.5, 3, 13), 0.8, 0.8);
             return p;
         }, {}}},
        {QStringLiteral("checklist"), {[] {
             QPainterPath p;
             // `y` is the middle of a row. The bar reaches 0.7 to either side of it, so the first
             // one covers 3.3 to 4.7.
             for (const double y : {4.0, 8.5, 13.0}) {
                 QPainterPath check;
                 check.moveTo(1.5, y - 0.3); check.lineTo(2.8, y + 1); check.lineTo(5, y - 1.6);
                 p.addPath(stroked(check, 1.3));
                 p.addRoundedRect(QRectF(7, y - 0.7, 7.5, 1.4), 0.7, 0.7);
             }
             return p;
         }, {}}},
        {QStringLiteral("checkmark.circle.fill"), {disc, [] { return tick(0.95); }}},
        {QStringLiteral("chevron.down"), {[] { return chevron(90); }, {}}},
        {QStringLiteral("chevron.left"), {[] { return chevron(180); }, {}}},
        {QStringLiteral("chevron.right"), {[] { return chevron(0); }, {}}},
        {QStringLiteral("info.circle.fill"), {disc, [] {
             QPainterPath p;
             p.addEllipse(QPointF(8, 4.9), 1.05, 1.05);
             p.addRoundedRect(QRectF(7.2, 6.8, 1.6, 5.2), 0.8, 0.8);
             return p;
         }}},
        {QStringLiteral("checkmark.circle"), {[] {
             QPainterPath p = ring();
             p.addPath(tick(0.85));
             return p;
         }, {}}},
        {QStringLiteral("clock"), {[] {
             QPainterPath p = ring();
             QPainterPath hands;
             hands.moveTo(8, 4.4);
             hands.lineTo(8, 8);
             hands.lineTo(10.6, 9.6);
             p.addPath(stroked(hands, 1.5));
             return p.simplified();
         }, {}}},
        {QStringLiteral("eye"), {[] {
             // An almond outline round a filled pupil.
             QPainterPath lid;
             // Two curves between the corners (1.2, 8) and (14.8, 8). Their control points lie 4.4
             // above and below, but a cubic curve gets only three quarters of the way there, so
             // the lid spans 4.7 to 11.3. With half the pen taken off, the inner edge is at 5.4,
             // just clear of the pupil, whose top is at 5.7.
             lid.moveTo(1.2, 8);
             lid.cubicTo(3.6, 3.6, 12.4, 3.6, 14.8, 8);
             lid.cubicTo(12.4, 12.4, 3.6, 12.4, 1.2, 8);
             lid.closeSubpath();
             QPainterPath p = stroked(lid, 1.4);
             p.addEllipse(QPointF(8, 8), 2.3, 2.3);
             return p.simplified();
         }, {}}},
        {QStringLiteral("figure.walk"), {[] {
             QPainterPath p;
             p.addEllipse(QPointF(8.6, 2.4), 1.6, 1.6);
             QPainterPath body;
             body.moveTo(8.2, 5.2); body.lineTo(7.2, 9.8);                         // torso
             body.moveTo(7.2, 9.8); body.lineTo(9.4, 11.8); body.lineTo(9.6, 14.6); // front leg
             body.moveTo(7.2, 9.8); body.lineTo(6, 12.2); body.lineTo(4.2, 14.4);   // back leg
             body.moveTo(8.2, 5.6); body.lineTo(10.6, 7.4); body.lineTo(12.2, 7.6); // front arm
             body.moveTo(8, 5.6); body.lineTo(5.6, 7.2); body.lineTo(4.8, 9.4);     // back arm
             p.addPath(stroked(body, 1.6));
             return p.simplified();
         }, {}}},
        {QStringLiteral("icloud"), {[] {
             // A cloud outline: two lobes on a flat base.
             QPainterPath cloud;
             // The shapes overlap, and under the default odd-even rule simplified() would leave
             // holes where two of them meet. Winding makes it their union, so the stroke follows
             // the outer edge alone.
             cloud.setFillRule(Qt::WindingFill);
             cloud.addEllipse(QRectF(2.2, 6.6, 6, 6));
             cloud.addEllipse(QRectF(5, 3.4, 7.6, 7.6));
             cloud.addEllipse(QRectF(9.2, 7, 5.4, 5.4));
             cloud.addRect(QRectF(5.2, 9.2, 6.8, 3.2));
             return stroked(cloud.simplified(), 1.4);
         }, {}}},
        {QStringLiteral("info.circle"), {[] {
             QPainterPath p = ring();
             p.addEllipse(QPointF(8, 4.9), 0.95, 0.95);
             p.addRoundedRect(QRectF(7.25, 6.8, 1.5, 5), 0.75, 0.75);
             return p;
         }, {}}},
        {QStringLiteral("lightbulb.fill"), {[] {
             QPainterPath p;
             p.addEllipse(QPointF(8, 6.2), 5, 5);
             // The neck overlaps the bulb and ends at 11.8; the two bars below start at 12.4 and
             // 14.1, so gaps of about half a unit keep them apart from the neck and from each
             // other.
             p.addRoundedRect(QRectF(5.6, 8, 4.8, 3.8), 1, 1);
             p.addRoundedRect(QRectF(5.8, 12.4, 4.4, 1.2), 0.6, 0.6);
             p.addRoundedRect(QRectF(6.4, 14.1, 3.2, 1.2), 0.6, 0.6);
             return p.simplified();
         }, {}}},
        {QStringLiteral("message"), {[] {
             QPainterPath outline = bubble();
             return stroked(outline, 1.4);
         }, {}}},
        {QStringLiteral("plus.circle.fill"), {disc, [] { return cross(); }}},
        {QStringLiteral("text.bubble.fill"), {bubble, [] {
             QPainterPath p;
             p.addRoundedRect(QRectF(4.2, 4.6, 7.6, 1.4), 0.7, 0.7);
             p.addRoundedRect(QRectF(4.2, 7.4, 5.2, 1.4), 0.7, 0.7);
             return p;
         }}},
        {QStringLiteral("tray"), {[] {
             QPainterPath p;
             p.moveTo(1.8, 9); p.lineTo(4.2, 3); p.lineTo(11.8, 3); p.lineTo(14.2, 9);
             p.lineTo(14.2, 13.2); p.lineTo(1.8, 13.2); p.closeSubpath();
             // The lip is an open line inside the closed outline, and one stroke draws both.
             p.moveTo(1.8, 9); p.lineTo(5.4, 9); p.lineTo(6.4, 10.8); p.lineTo(9.6, 10.8); p.lineTo(10.6, 9); p.lineTo(14.2, 9);
             return stroked(p, 1.4);
         }, {}}},
    };
    return symbols;
}

// Names whose picture the theme has, and the theme's name for it.
const std::map<QString, QString>& themeMap()
{
    // A name listed here is settled by the theme alone: when the theme lacks the icon, pixmap()
    // paints the empty box and does not turn to the drawn shapes.
    static const std::map<QString, QString> map{
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("edit-undo-symbolic")},
        {QStringLiteral("calendar"), QStringLiteral("x-office-calendar-symbolic")},
        {QStringLiteral("calendar.badge.clock"), QStringLiteral("appointment-soon-symbolic")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent-symbolic")},
        {QStringLiteral("ellipsis"), QStringLiteral("view-more-symbolic")},
        {QStringLiteral("envelope"), QStringLiteral("mail-unread-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("gearshape"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("plus"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("sun.max"), QStringLiteral("weather-clear-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        {QStringLiteral("xmark"), QStringLiteral("window-close-symbolic")},
    };
    return map;
}

// Marks a symbol that has no picture, so that the gap shows on screen. The measures follow the
// width: at 32 pixels the line is 2 wide and the inset 4, giving a square from 4 to 28. The line
// does not get thinner than 1, however small the box.
void paintEmptyBox(QPainter& painter, const QRectF& rect, const QColor& color)
{
    painter.save();
    painter.setPen(QPen(color, std::max(1.0, rect.width() / 16)));
    painter.setBrush(Qt::NoBrush);
    const double inset = rect.width() / 8;
    painter.drawRect(rect.adjusted(inset, inset, -inset, -inset));
    painter.restore();
}

} // namespace

// Changes settings of the whole application. Paths that Qt already searches keep their place at
// the front, and the data directories are added behind them, each only once.
void installIconTheme()
{
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                        QStandardPaths::LocateDirectory)) {
        if (!paths.contains(dir))
            paths.push_back(dir);
    }
    // Covers a system whose data directories, as set in the environment, leave out the usual
    // place.
    if (!paths.contains(QStringLiteral("/usr/share/icons")) && QDir(QStringLiteral("/usr/share/icons")).exists())
        paths.push_back(QStringLiteral("/usr/share/icons"));
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
}

QStringList knownNames()
{
    // Each map is sorted by itself, but their names interleave, hence the sort over the joined
    // list.
    QStringList names;
    for (const auto& [name, _] : themeMap())
        names.push_back(name);
    for (const auto& [name, _] : drawnSymbols())
        names.push_back(name);
    names.sort();
    return names;
}

bool isKnown(const QString& name)
{
    return themeMap().contains(name) || drawnSymbols().contains(name);
}

// An empty result means that the theme is not asked for this name; pixmap() chooses its branch by
// it.
QString themeName(const QString& name)
{
    const auto found = themeMap().find(name);
    return found == themeMap().end() ? QString() : found->second;
}

void paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color)
{
    // A widget rendered into a picture of a higher pixel ratio paints on its own device (ratio 1)
    // under a scaling transform; drawn at the device's ratio alone, the symbol would come out blocky.
    const double deviceRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The larger of the two, not their product. Under a scaling of 2 on a device of ratio 1, a
    // 16-unit symbol is rendered with 32 pixels and still drawn 16 units wide. abs() keeps a
    // mirrored painter, where m11 is negative, from losing its scale.
    const double ratio = std::max(deviceRatio, std::abs(painter.deviceTransform().m11()));
    // The picture is square, so the shorter side decides: a 20 by 12 rectangle gets a symbol of 12
    // that starts 4 units from its left edge.
    const QPixmap image = pixmap(name, std::min(rect.width(), rect.height()), color, ratio);
    // Taken from the image and not from the size asked for, as whole pixels may make it slightly
    // different: 13 units at ratio 1.5 are 19.5 pixels, rounded to 20, which is 13.33 units.
    const QSizeF size = image.deviceIndependentSize();
    painter.drawPixmap(QPointF(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2), image);
}

QPixmap pixmap(const QString& name, double size, const QColor& color, double devicePixelRatio)
{
    // At least one pixel, so a size of zero or less still gives a valid image to paint on.
    const int pixels = std::max(1, static_cast<int>(std::lround(size * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in a block of its own so that it has finished with the image before
        // the image is converted below.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QString theme = themeName(name);
        const auto drawn = drawnSymbols().find(name);
        if (!theme.isEmpty()) {
            const QIcon icon = QIcon::fromTheme(theme);
            if (icon.isNull()) {
                qCWarning(symbolsLog, "the icon theme has no \"%s\" for the symbol \"%s\"", qPrintable(theme), qPrintable(name));
                paintEmptyBox(painter, QRectF(0, 0, pixels, pixels), color);
            } else {
                painter.drawPixmap(0, 0, icon.pixmap(QSize(pixels, pixels)));
                // Keeps the coverage of the icon just drawn and replaces its colours: a pixel the
                // icon covers by half ends up with half the tint. The icon therefore has to be
                // drawn first.
                painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
                painter.fillRect(QRectF(0, 0, pixels, pixels), color);
            }
        } else if (drawn != drawnSymbols().end()) {
            // One grid unit becomes pixels / 16 pixels, 2 at a side of 32. The scale stays in
            // force for the hole, which is in grid units too.
            painter.scale(pixels / 16.0, pixels / 16.0);
            QPainterPath fill = drawn->second.fill();
            // Many fills are put together from overlapping parts; under the odd-even rule the
            // places where two of them cross would stay empty.
            fill.setFillRule(Qt::WindingFill);
            painter.fillPath(fill, color);
            // Calling an empty std::function throws, so entries without a hole have to be passed
            // over.
            if (drawn->second.hole)
                punchOut(painter, drawn->second.hole());
        } else {
            // Shared by all calls, so an unknown name is logged once and not again at each
            // repaint.
            static QSet<QString> reported;
            if (!reported.contains(name)) {
                reported.insert(name);
                qCWarning(symbolsLog, "unknown symbol \"%s\"", qPrintable(name));
            }
            paintEmptyBox(painter, QRectF(0, 0, pixels, pixels), color);
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    // Makes the pixels count as `size` units again: 32 pixels at ratio 2 are drawn 16 wide.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

} // namespace Platform::View::Symbols

namespace Platform::View {

SymbolView::SymbolView(const QString& name, double size, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_size(size)
    , m_color(color)
{
    // Keeps layouts from stretching or squeezing the symbol away from its size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A repaint is enough, since the size hint does not depend on the name.
void SymbolView::setSymbol(const QString& name)
{
    m_name = name;
    update();
}

void SymbolView::setColor(QColor color)
{
    m_color = color;
    update();
}

QSize SymbolView::sizeHint() const
{
    // Rounded up so that a fractional size is not clipped: 13.5 asks for 14.
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The symbol fills the widget's actual rectangle, so a widget given another size than its hint
    // draws the symbol at that size, not at m_size.
    Symbols::paint(painter, m_name, QRectF(rect()), m_color);
}

} // namespace Platform::View
