/*
 * Checks text by painting a widget tree onto a device that has no pixels and examining each piece
 * of text that arrives. drawnTexts connects a RecordingDevice to a TextRecorder, which measures
 * the glyphs with inkOf and finds the space open to them with roomOf. textFaults then compares
 * each piece with its widget, its parents and the full texts they hold, and finally compares the
 * pieces with each other. Rectangles and baselines are all in the root's coordinates, which is
 * what makes pieces from different widgets comparable.
 */
#include "PlatformViewTesting/TextChecks.h"

#include <PlatformView/TextView.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QComboBox>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <set>

namespace Platform::View::Testing {

namespace {

constexpr QChar ellipsis(0x2026);
// Anti-aliasing and rounding: ink may touch a point beyond where it should end.
constexpr double tolerance = 1;

// Where a text's glyphs put ink, from its baseline start, and a font that lacks one of them.
struct Ink {
    // Relative to the start of the baseline, so ink above the baseline has negative y values.
    QRectF rect;
    // Family of the first font found lacking a glyph; empty when there is none.
    QString missingIn;
};

Ink inkOf(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    QTextOption option;
    // Without wrapping, one line holds the whole text, so a single createLine is enough.
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    Ink ink;
    if (!line.isValid())
        return ink;
    // Qt splits the text into a run for each font it falls back to, so a missing glyph can be
    // traced to its font. Index 0 is the glyph fonts reserve for characters they do not have.
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const auto glyphs = run.glyphIndexes();
        if (ink.missingIn.isEmpty() && std::find(glyphs.begin(), glyphs.end(), 0u) != glyphs.end())
            ink.missingIn = run.rawFont().familyName();
        ink.rect |= run.boundingRect();
    }
    // The layout measures from the top of the line, with the baseline one ascent below. Moving up
    // by the ascent puts the baseline at 0: with an ascent of 12, ink that starts at 3 ends up
    // starting at -9.
    ink.rect.translate(0, -line.ascent());
    return ink;
}

// The part of the root a widget's drawing can show in: its rectangle, cut by every parent up to the
// root. A scroll area's viewport cuts its content only across the direction it does not scroll.
// `view`, when given, takes what of it shows: cut at the scrolling viewports' edges too.
QRectF roomOf(const QWidget* widget, const QWidget* root, const QWidget** cutter = nullptr, const QRectF& ink = {},
              QRectF* view = nullptr)
{
    QRectF room(QPointF(widget->mapTo(root, QPoint(0, 0))), QSizeF(widget->size()));
    if (view)
        *view = room;
    // Content scrolled part way out of its viewport is cut at the viewport's edge and again at every
    // parent's beyond it, none of which is a fault of the text.
    bool scrollsAcross = false;
    bool scrollsDown = false;
    const QWidget* child = widget;
    // The climb ends with the root, whose own edges still cut. For the root itself the loop does
    // not run, and the room is its full rectangle.
    for (const QWidget* parent = widget->parentWidget(); parent && child != root; child = parent, parent = parent->parentWidget()) {
        QRectF bounds(QPointF(parent->mapTo(root, QPoint(0, 0))), QSizeF(parent->size()));
        // Only the viewport scrolls; other children of a scroll area, such as its scroll bars, are
        // cut like any widget. A maximum above 0 means there is something to scroll to, so an area
        // whose content fits cuts normally.
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()); area && area->viewport() == parent) {
            scrollsDown = scrollsDown || area->verticalScrollBar()->maximum() > 0;
            scrollsAcross = scrollsAcross || area->horizontalScrollBar()->maximum() > 0;
        }
        // Has to use the bounds before they are widened below, or scrolled-out text would count as
        // showing.
        if (view)
            *view &= bounds;
        constexpr double far = 1e6;
        // In a viewport from 0 to 300 that scrolls down, a row at y 900 keeps its room but gets an
        // empty view, while the left and right edges still cut it.
        if (scrollsDown)
            bounds.adjust(0, -far, 0, far);
        if (scrollsAcross)
            bounds.adjust(-far, 0, far, 0);
        room &= bounds;
        // The climb goes outwards and the first hit is kept, so the innermost parent that cuts the
        // ink is the one named.
        if (cutter && !*cutter && !ink.isEmpty() && !bounds.adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(ink))
            *cutter = parent;
        if (parent == root)
            break;
    }
    return room;
}

// Records the text a widget tree paints, and nothing else.
class TextRecorder final : public QPaintEngine {
public:
    // Claiming every feature makes QPainter pass text on directly instead of emulating effects by
    // way of paths or pictures.
    explicit TextRecorder(const QWidget* root)
        : QPaintEngine(AllFeatures)
        , m_root(root)
    {
    }

    std::vector<DrawnText> texts;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }
    void updateState(const QPaintEngineState& state) override
    {
        // The painter reports only what changed, so the last transform is kept for the text items
        // that follow.
        if (state.state() & DirtyTransform)
            m_transform = state.transform();
    }
    // Pictures and shapes are swallowed here and in the overrides below, which also keeps the base
    // class from turning one kind of shape into calls for another. Text already drawn into a
    // picture arrives as a pixmap or image and so leaves no record.
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}

    void drawTextItem(const QPointF& origin, const QTextItem& item) override
    {
        QPainter* drawing = painter();
        // QPaintDevice is not a QObject, so this takes dynamic_cast rather than qobject_cast.
        const auto* widget = drawing ? dynamic_cast<const QWidget*>(drawing->device()) : nullptr;
        if (!widget || item.text().trimmed().isEmpty())
            return;
        // Both limits lie near one twentieth: an alpha of 13 out of 255 is about 0.051.
        if (drawing->opacity() < 0.05 || drawing->pen().style() == Qt::NoPen || drawing->pen().color().alpha() < 13)
            return;
        // roomOf maps the widget to the root, which only works for the root and widgets below it.
        if (widget != m_root && !m_root->isAncestorOf(widget))
            return;
        const Ink ink = inkOf(item.text(), item.font());
        DrawnText drawn;
        drawn.widget = widget;
        drawn.text = item.text();
        // The origin is applied before the transform. Ink starting at (0, -9) drawn at origin (5,
        // 20) starts at (5, 11); a transform that shifts by (100, 50) takes it to (105, 61), with
        // the baseline at 70.
        drawn.ink = m_transform.mapRect(ink.rect.translated(origin));
        drawn.baseline = m_transform.map(origin).y();
        drawn.room = roomOf(widget, m_root, nullptr, {}, &drawn.view);
        drawn.missingGlyphFont = ink.missingIn;
        texts.push_back(std::move(drawn));
    }

private:
    const QWidget* m_root;
    QTransform m_transform;
};

// A paint device without a surface: it tells QPainter its size and resolution and leaves the
// drawing to the recorder. It does not own the recorder, which has to outlive it.
class RecordingDevice final : public QPaintDevice {
public:
    RecordingDevice(QSize size, TextRecorder* recorder)
        : m_size(size)
        , m_recorder(recorder)
    {
    }
    QPaintEngine* paintEngine() const override { return m_recorder; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        // Fonts sized in points are scaled by the device's resolution, so the screen's own values
        // are used to get text as large as the widgets measured it.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const int dpiX = screen ? qRound(screen->logicalDotsPerInchX()) : 96;
        const int dpiY = screen ? qRound(screen->logicalDotsPerInchY()) : 96;
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            // An inch is 25.4 mm: 420 units at 96 dpi come to 111 mm.
            return qRound(m_size.width() * 25.4 / dpiX);
        case PdmHeightMM:
            return qRound(m_size.height() * 25.4 / dpiY);
        case PdmNumColors:
            return std::numeric_limits<int>::max();
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            // At ratio 1 a device unit is a widget unit, so recorded positions need no conversion.
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt reads this metric as a fixed-point number, so a ratio of 1 is the scale factor
            // itself.
            return qRound(devicePixelRatioFScale());
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return dpiX;
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return dpiY;
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    QSize m_size;
    TextRecorder* m_recorder;
};

void addAccessibleTexts(QAccessibleInterface* element, std::set<QString>& texts, int depth)
{
    // Depth starts at 0, so five levels are visited. Together with the limit of 200 children for
    // each element this bounds the work on large trees; a null element, from a widget without an
    // accessible interface, ends the branch.
    if (!element || depth > 4)
        return;
    for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description})
        texts.insert(element->text(kind));
    const int count = std::min(element->childCount(), 200);
    for (int i = 0; i < count; ++i)
        addAccessibleTexts(element->child(i), texts, depth + 1);
}

void addModelTexts(const QAbstractItemModel* model, const QModelIndex& parent, std::set<QString>& texts, int& budget)
{
    for (int row = 0; row < model->rowCount(parent) && budget > 0; ++row) {
        // The budget is passed by reference and shared with the recursion, so it limits the cells
        // visited in the whole tree, not on each level. Cells beyond it are not collected.
        for (int column = 0; column < model->columnCount(parent) && budget > 0; ++column, --budget) {
            const QModelIndex index = model->index(row, column, parent);
            texts.insert(index.data(Qt::DisplayRole).toString());
            texts.insert(index.data(Qt::ToolTipRole).toString());
            // By Qt's convention child rows hang on column 0, so the other columns are not
            // descended into.
            if (column == 0 && model->hasChildren(index))
                addModelTexts(model, index, texts, budget);
        }
    }
}

// The whole texts a widget and its parents hold, one of which a drawn piece should be part of.
std::set<QString> wholeTexts(const QWidget* widget, const QWidget* root)
{
    std::set<QString> texts;
    // Parents up to and including the root are asked too, because the painting widget may not hold
    // the text: an item view's rows are painted on its viewport, while the model belongs to the
    // view.
    for (const QWidget* holder = widget; holder; holder = holder == root ? nullptr : holder->parentWidget()) {
        if (const auto* view = qobject_cast<const TextView*>(holder))
            texts.insert(view->text());
        // Reaches labels, buttons and line edits through their common property, without a case for
        // each class.
        if (const QVariant text = holder->property("text"); text.canConvert<QString>())
            texts.insert(text.toString());
        texts.insert(holder->accessibleName());
        texts.insert(holder->accessibleDescription());
        texts.insert(holder->toolTip());
        texts.insert(holder->windowTitle());
        if (const auto* tool = qobject_cast<const QToolButton*>(holder); tool && tool->defaultAction())
            texts.insert(tool->defaultAction()->text());
        if (const auto* combo = qobject_cast<const QComboBox*>(holder))
            for (int i = 0; i < combo->count(); ++i)
                texts.insert(combo->itemText(i));
        if (const auto* view = qobject_cast<const QAbstractItemView*>(holder); view && view->model()) {
            int budget = 5000;
            addModelTexts(view->model(), view->rootIndex(), texts, budget);
        }
        addAccessibleTexts(QAccessible::queryAccessibleInterface(const_cast<QWidget*>(holder)), texts, 0);
    }
    texts.erase(QString());
    return texts;
}

bool isWholeTextPart(const QString& piece, const std::set<QString>& texts)
{
    // A "…" that belongs to the text passes: "Loading…" is part of "Loading…". "Quarterly re…" is
    // not part of "Quarterly report" and counts as shortened. Case is ignored because a widget may
    // draw its text in capitals.
    return std::any_of(texts.begin(), texts.end(), [&](const QString& text) { return text.contains(piece, Qt::CaseInsensitive); });
}

QString describe(const QWidget* widget)
{
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        name += QStringLiteral(" \"") + widget->objectName() + QLatin1Char('"');
    return name;
}

std::string quoted(const QString& text)
{
    return "\"" + text.toStdString() + "\"";
}

} // namespace

bool isLineLimited(const QWidget* widget)
{
    // Null and widgets of other classes give false. The signature fits TextCheckOptions::mayElide,
    // so the function can be passed there directly.
    const auto* view = qobject_cast<const TextView*>(widget);
    return view && view->lineLimit().has_value();
}

std::vector<DrawnText> drawnTexts(const QWidget* root)
{
    TextRecorder recorder(root);
    RecordingDevice device(root->size(), &recorder);
    {
        // The inner block ends the painter before the texts are moved out and before the device
        // and recorder it uses are destroyed.
        QPainter painter(&device);
        painter.setLayoutDirection(root->layoutDirection());
        // render is not const, hence the cast. DrawChildren alone includes the child widgets and
        // leaves out the window background.
        const_cast<QWidget*>(root)->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return std::move(recorder.texts);
}

std::vector<std::string> textFaults(const QWidget* root, const TextCheckOptions& options)
{
    std::vector<std::string> faults;
    const std::vector<DrawnText> texts = drawnTexts(root);
    std::vector<QRectF> shown;
    shown.reserve(texts.size());
    for (const DrawnText& drawn : texts) {
        // Null when the widget has been destroyed since it was painted.
        const QWidget* widget = drawn.widget.data();
        // Text scrolled out of its view shows nowhere, so it overlaps nothing there.
        shown.push_back(drawn.ink & drawn.view);
        // Skipping is allowed only after the push above: the pair loop uses the same index for
        // texts and shown, so each text needs its entry.
        if (!widget)
            continue;
        const std::string what = quoted(drawn.text) + " in " + describe(widget).toStdString() + ": ";
        if (!drawn.missingGlyphFont.isEmpty())
            faults.push_back(what + "a missing glyph in " + drawn.missingGlyphFont.toStdString());
        const QRectF own(QPointF(widget->mapTo(root, QPoint(0, 0))), QSizeF(widget->size()));
        const auto outside = [&](const QRectF& bounds) {
            return !drawn.ink.isEmpty() && !bounds.adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(drawn.ink);
        };
        // The room never exceeds the widget's own rectangle, so ink that leaves the widget would
        // fail both tests; the else reports it once.
        if (outside(own)) {
            faults.push_back(what + "ink leaves its widget");
        } else if (outside(drawn.room)) {
            const QWidget* cutter = nullptr;
            // Walks the parents a second time, now with the ink, to learn which of them cuts it.
            // Recording skips that search because it matters only for a fault.
            roomOf(widget, root, &cutter, drawn.ink);
            faults.push_back(what + "cut off by " + (cutter ? describe(cutter).toStdString() : std::string("a parent")));
        }
        // The cheap tests come first, and wholeTexts, which may read thousands of model cells,
        // runs only for a "…" that no option permits. An unset mayElide is checked before the
        // call, since calling an empty std::function throws.
        if (drawn.text.contains(ellipsis) && !(options.mayElide && options.mayElide(widget))
            && !isWholeTextPart(drawn.text.trimmed(), wholeTexts(widget, root)))
            faults.push_back(what + "cut short with \u2026");
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Starting at i + 1 visits each pair once and never compares a text with itself.
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            // Pieces of one line (runs in another font or direction) sit side by side on its baseline.
            if (texts[i].widget == texts[j].widget && std::abs(texts[i].baseline - texts[j].baseline) < 0.5)
                continue;
            const QRectF both = shown[i] & shown[j];
            // Both dimensions must exceed the tolerance: a shared strip 40 wide but 0.8 high is
            // accepted as rounding.
            if (both.width() > tolerance && both.height() > tolerance) {
                faults.push_back(quoted(texts[i].text) + ": overlaps " + quoted(texts[j].text));
            }
        }
    }
    return faults;
}

} // namespace Platform::View::Testing
