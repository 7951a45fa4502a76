/*
 * Shows the review queue one card at a time, with a progress strip above, the edges of waiting
 * cards behind and tags for what comes next. redraw() is the centre: it reads the live queries,
 * rebuilds the queue, and then updates the strip, the stack, the front card and the tags, or shows
 * the caught-up message. A decision on the card comes back through handleDecision(), which plays
 * the feedback and raises the decided count; the strip shows that count at the next redraw(). A
 * replaced card lives on only as a fading picture in a layer over the column, so the real widget
 * can go at once.
 */
#include "HalvornUI/review/ReviewView.h"

#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/BackButton.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/Screen.h"
#include "HalvornUI/effects/RewardCenter.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/TagFlow.h"
#include "HalvornUI/components/UIEnvironment.h"
#include "HalvornUI/components/UndoPill.h"
#include "HalvornUI/components/WaitingLine.h"

#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <PlatformView/Drawing.h>
#include <PlatformView/Identity.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformView/Navigation.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformView/UiScheduler.h>

#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QStyle>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace Halvorn::UI {

using Platform::View::ColorScheme;
using Platform::View::SystemColor;
using Platform::View::TextStyle;
using Platform::View::TextView;

namespace {

QPainterPath rounded(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Looked up at each call and not stored, so a widget that repaints when the scheme changes picks
// up the new colours.
ColorScheme schemeOf(const QWidget* widget)
{
    return Platform::View::Environment::value(widget, Platform::View::colorScheme);
}

// An item's kind on a small capsule, without the item's text.
class KindTag final : public QWidget {
public:
    explicit KindTag(ReviewItem::Kind kind, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_kind(kind)
    {
        Platform::View::identify(this, AXID::reviewUpcomingRow, ReviewCard::kindName(kind));
        // A new colour scheme needs only a repaint, but a new type size changes sizeHint(), so the
        // layout has to be asked again.
        Platform::View::Environment::observe<ColorScheme>(this, Platform::View::colorScheme, [this](const ColorScheme&) { update(); });
        Platform::View::Environment::observe<Platform::View::TypeSize>(this, Platform::View::typeSize,
                                                                       [this](const Platform::View::TypeSize&) { updateGeometry(); });
    }

    ReviewItem::Kind kind() const { return m_kind; }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(labelFont());
        // Text size plus 8 on the left and right and 3 above and below, rounded up so that the
        // label is not clipped by a fraction.
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(ReviewCard::kindName(m_kind)) + 2 * 8)),
                static_cast<int>(std::ceil(metrics.height() + 2 * 3))};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = schemeOf(this);
        const QRectF bounds(rect());
        painter.fillPath(rounded(bounds, 9), Palette::controlBackground().resolved(scheme));
        painter.setPen(QPen(Platform::View::systemColor(SystemColor::separator, scheme), 0.5));
        // The 0.5 wide pen is centred on its path, so the path is drawn in by 0.25 to keep the
        // whole line within the bounds; the radius shrinks by the same 0.25, from 9 to 8.75.
        painter.drawPath(rounded(bounds.adjusted(0.25, 0.25, -0.25, -0.25), 8.75));
        painter.setFont(labelFont());
        painter.setPen(ReviewCard::kindColor(m_kind).resolved(scheme));
        painter.drawText(bounds, Qt::AlignCenter, ReviewCard::kindName(m_kind));
    }

private:
    QFont labelFont() const { return Platform::View::font(this, TextStyle::caption2, QFont::DemiBold); }

    ReviewItem::Kind m_kind;
};

// Pictures of cards on their way out, drawn over the column as they rise and fade. They take no
// input and are nothing to screen readers.
class GhostLayer final : public QWidget {
public:
    // The picture's origin is in the column's coordinates, which match the layer's because the
    // layer is laid over the column's whole rect. Presence runs from 1, in place and opaque, down
    // to 0, gone and raised by the full offset.
    struct Ghost {
        QPixmap picture;
        QPointF origin;
        double offset;
        double presence = 1;
    };

    explicit GhostLayer(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        Platform::View::markDecorative(this);
    }

    // The entries are shared pointers because each running animation holds its own ghost while
    // others are added to or erased from this list.
    std::vector<std::shared_ptr<Ghost>>& ghosts() { return m_ghosts; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        for (const auto& ghost : m_ghosts) {
            painter.setOpacity(std::clamp(ghost->presence, 0.0, 1.0));
            // With an offset of 48 and a presence of 0.25, the picture is drawn 36 above its
            // origin. The clamp above covers the opacity only, not this movement.
            painter.drawPixmap(ghost->origin - QPointF(0, (1 - ghost->presence) * ghost->offset), ghost->picture);
        }
    }

private:
    std::vector<std::shared_ptr<Ghost>> m_ghosts;
};

// The caught-up check, sized like large-title text at the environment's type size.
class CaughtUpSymbol final : public QWidget {
public:
    explicit CaughtUpSymbol(QWidget* parent)
        : QWidget(parent)
    {
        Platform::View::markDecorative(this);
        Platform::View::Environment::observe<ColorScheme>(this, Platform::View::colorScheme, [this](const ColorScheme&) { update(); });
        Platform::View::Environment::observe<Platform::View::TypeSize>(this, Platform::View::typeSize,
                                                                       [this](const Platform::View::TypeSize&) { updateGeometry(); });
    }

    QSize sizeHint() const override
    {
        const int side = static_cast<int>(std::ceil(Platform::View::font(this, TextStyle::largeTitle).pointSizeF() * 1.2));
        return {side, side};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The largest square that fits, centred, so the symbol is not stretched when the layout
        // gives a wider box.
        const int side = std::min(width(), height());
        Platform::View::Symbols::paint(painter, QStringLiteral("checkmark.circle"),
                                       QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side),
                                       Palette::done().resolved(schemeOf(this)));
    }
};

// The front card over the edges of the cards behind it; as tall as the card plus what the edges
// show below it.
class CardStack final : public QWidget {
public:
    explicit CardStack(QWidget* parent)
        : QWidget(parent)
        , m_layers(new StackLayers(this))
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    StackLayers* layers() const { return m_layers; }
    ReviewCard* card() const { return m_card; }

    // Null is allowed and leaves the stack without a card. The stack does not delete the card it
    // held before; dropFront() does that.
    void setCard(ReviewCard* card)
    {
        m_card = card;
        if (card) {
            // setParent() hides a widget, so show() has to come after it. The event filter lets
            // the stack hear when the card's content asks for another size.
            card->setParent(this);
            card->installEventFilter(this);
            card->show();
            card->raise();
        }
        relayout();
        updateGeometry();
    }

    void setBehind(int behind)
    {
        if (behind == m_layers->behind())
            return;
        m_layers->setBehind(behind);
        relayout();
        updateGeometry();
    }

    bool hasHeightForWidth() const override { return true; }
    // While the height animates, the result lies between the old height and the target: from 300
    // to 200 at progress 0.25 it is 275. The target is worked out anew on each call, so a width
    // change during the animation is taken in.
    int heightForWidth(int width) const override
    {
        const int target = targetHeight(width);
        if (!Platform::View::Animator::isRunning(m_heightAnimation))
            return target;
        return static_cast<int>(std::lround(m_heightFrom + (target - m_heightFrom) * m_heightProgress));
    }

    // Moves the stack's height from `from` to what its content now needs, so that what lies below
    // it in the column moves along instead of jumping.
    void animateHeight(double from, const Platform::View::Animation& animation)
    {
        // The earlier animation is cancelled first, so that its steps do not write into the
        // progress that starts again at 0 here.
        Platform::View::Animator::cancel(m_heightAnimation);
        m_heightFrom = from;
        m_heightProgress = 0;
        m_heightAnimation = Platform::View::Animator::animate(
            this, 0, 1, animation,
            [this](double p) {
                m_heightProgress = p;
                // Each step makes the column ask heightForWidth() again, which is what moves the
                // widgets below.
                updateGeometry();
            },
            [this] { updateGeometry(); });
        updateGeometry();
    }
    QSize sizeHint() const override
    {
        const int width = m_card ? m_card->sizeHint().width() : 0;
        return {width, heightForWidth(std::max(width, this->width()))};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }
    // The card is placed by hand: when its content asks for another size (new text, another type
    // size), the stack asks its column again and places the card anew.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_card && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            relayout();
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // The overhang and the shadow room are added only for cards behind; a lone card gets just its
    // own height.
    int targetHeight(int width) const
    {
        const int card = m_card ? m_card->heightForWidth(width) : 0;
        const int behind = m_layers->behind();
        return card + static_cast<int>(std::ceil(StackLayers::overhang(behind) + (behind > 0 ? StackLayers::shadowRoom : 0)));
    }

    void relayout()
    {
        m_layers->setGeometry(rect());
        // The card gets the full height it needs for this width, even while the stack's own height
        // is still animating, so its content is not squeezed on the way.
        const int cardHeight = m_card ? m_card->heightForWidth(width()) : 0;
        if (m_card)
            m_card->setGeometry(0, 0, width(), cardHeight);
        m_layers->setCardRect(QRectF(0, 0, width(), cardHeight));
        // The edges must stay beneath the card, which covers their upper part.
        m_layers->lower();
    }

    StackLayers* m_layers;
    // Clears itself when the card is deleted, so the height calculations then fall back to 0.
    QPointer<ReviewCard> m_card;
    Platform::View::Animator::Handle m_heightAnimation = 0;
    double m_heightFrom = 0;
    double m_heightProgress = 1;
};

} // namespace

CardEntrance::CardEntrance(double offset, QObject* parent)
    : QGraphicsEffect(parent)
    , m_offset(offset)
{
}

// The effect has to be told of its bounds and repainted by hand, since nothing else notices a
// change of presence.
void CardEntrance::setPresence(double presence)
{
    m_presence = presence;
    updateBoundingRect();
    update();
}

QRectF CardEntrance::boundingRectFor(const QRectF& rect) const
{
    // Covers both the resting place and the fully shifted one, so the bounds hold at any presence
    // from 0 to 1. An offset of 24 makes the bounds of a 100 high card 124 high.
    return rect.united(rect.translated(0, m_offset));
}

void CardEntrance::draw(QPainter* painter)
{
    QPoint origin;
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &origin);
    painter->save();
    const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The source picture and its origin are in device coordinates, so the painter's own transform
    // is dropped; otherwise the card's position would be applied twice.
    painter->setWorldTransform(QTransform());
    // Multiplied with the opacity already set on the painter, so an outer fade still shows;
    // restore() brings the old value back.
    painter->setOpacity(painter->opacity() * std::clamp(m_presence, 0.0, 1.0));
    painter->translate(0, currentOffset() * ratio);
    painter->drawPixmap(origin, pixmap);
    painter->restore();
}

// MARK: progress strip

ProgressStrip::ProgressStrip(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Platform::View::Environment::observe<ColorScheme>(this, Platform::View::colorScheme, [this](const ColorScheme&) { update(); });
    Platform::View::Environment::observe<Platform::View::TypeSize>(this, Platform::View::typeSize,
                                                                   [this](const Platform::View::TypeSize&) { updateGeometry(); });
}

void ProgressStrip::setProgress(const ReviewProgress& progress)
{
    // redraw() calls this each time it finds items, so an unchanged progress ends here without a
    // new label for accessibility or a repaint.
    if (progress == m_progress)
        return;
    m_progress = progress;
    Platform::View::identify(this, AXID::reviewProgress, progress.label);
    update();
}

// The gaps come off the width first and the rest is shared evenly: 4 segments lose 3 gaps. When
// the gaps alone need more than the width, each share is 0 but the rectangles are still returned,
// one per segment. From right to left, each one is mirrored so that the first stands at the right
// edge.
std::vector<QRectF> ProgressStrip::segmentRects(int segments, double width, Qt::LayoutDirection direction)
{
    std::vector<QRectF> rects;
    if (segments < 1)
        return rects;
    const double share = std::max(0.0, (width - segmentSpacing * (segments - 1)) / segments);
    rects.reserve(static_cast<std::size_t>(segments));
    for (int i = 0; i < segments; ++i) {
        const double left = i * (share + segmentSpacing);
        rects.emplace_back(direction == Qt::RightToLeft ? width - left - share : left, 0, share, segmentHeight);
    }
    return rects;
}

QSize ProgressStrip::sizeHint() const
{
    const QFontMetricsF metrics(Platform::View::font(this, TextStyle::caption));
    // A width hint of 0 leaves the width to the expanding policy; the height holds the segments,
    // the gap and one line of caption.
    return {0, static_cast<int>(std::ceil(segmentHeight + labelGap + metrics.height()))};
}

QSize ProgressStrip::minimumSizeHint() const
{
    return sizeHint();
}

void ProgressStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = schemeOf(this);
    const QColor lit = Palette::accent().resolved(scheme);
    const QColor track = Palette::track().resolved(scheme);
    const auto rects = segmentRects(m_progress.segments, width(), layoutDirection());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const QRectF& r = rects[i];
        // On a very narrow strip the segments can have no width or start past the right edge, and
        // these are left out.
        if (r.width() <= 0 || r.left() >= width())
            continue;
        // Half the smaller side as radius gives round ends without the radius outgrowing a short
        // segment. Indexes below lit are coloured, so with 3 lit the segments 0, 1 and 2 are.
        painter.fillPath(rounded(r, std::min(r.width(), r.height()) / 2), static_cast<int>(i) < m_progress.lit ? lit : track);
    }
    painter.setFont(Platform::View::font(this, TextStyle::caption));
    painter.setPen(Platform::View::systemColor(SystemColor::secondaryLabel, scheme));
    // At the leading edge, read in the label's own direction.
    const Qt::Alignment leading = QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading);
    painter.setLayoutDirection(m_progress.label.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    painter.drawText(QRectF(0, segmentHeight + labelGap, width(), height() - segmentHeight - labelGap),
                     static_cast<int>(leading | Qt::AlignTop), m_progress.label);
}

// MARK: card edges

StackLayers::StackLayers(QWidget* parent)
    : QWidget(parent)
{
    // Clicks pass through to what lies beneath, since the edges are only decoration.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    Platform::View::markDecorative(this);
    Platform::View::Environment::observe<ColorScheme>(this, Platform::View::colorScheme, [this](const ColorScheme&) { update(); });
}

void StackLayers::setBehind(int behind)
{
    // At most two edges are drawn, however many cards wait.
    m_behind = std::clamp(behind, 0, 2);
    update();
}

void StackLayers::setCardRect(const QRectF& rect)
{
    m_cardRect = rect;
    update();
}

// The edge is centred under the card and ends its drop below the card's bottom; the rest of its
// height lies behind the card. An inset of 10 makes the edge of a 300 wide card 280 wide, and a
// card narrower than both insets gives width 0.
QRectF StackLayers::edgeRect(const Edge& edge, const QRectF& cardRect)
{
    return {cardRect.left() + edge.inset, cardRect.bottom() - edgeHeight + edge.drop, std::max(0.0, cardRect.width() - 2 * edge.inset),
            edgeHeight};
}

double StackLayers::overhang(int behind)
{
    // The drops are not added up: each is measured from the card's bottom, so with two cards
    // behind the back edge's drop alone is the overhang.
    return behind >= 2 ? back.drop : behind == 1 ? front.drop : 0;
}

void StackLayers::paintEvent(QPaintEvent*)
{
    // Without a card the rect has height 0, so nothing is drawn then either.
    if (m_behind < 1 || m_cardRect.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = schemeOf(this);
    // The light appearance's faint shadow is fully transparent in the dark one.
    const QColor shadow = scheme == ColorScheme::light ? QColor(0, 0, 0, 13) : QColor(0, 0, 0, 0);
    std::vector<Edge> edges;
    // The back edge is painted first so that the front one lies over it.
    if (m_behind >= 2)
        edges.push_back(back);
    edges.push_back(front);
    for (const Edge& edge : edges) {
        const QRectF r = edgeRect(edge, m_cardRect);
        painter.setOpacity(edge.opacity);
        const QPainterPath shape = rounded(r, cornerRadius);
        if (shadow.alpha() > 0)
            Platform::View::drawShadow(painter, shape, shadow, 4, QPointF(0, 3));
        painter.fillPath(shape, Palette::controlBackground().resolved(scheme));
        painter.setPen(QPen(Platform::View::systemColor(SystemColor::separator, scheme), 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(rounded(r.adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius - 0.25));
    }
}

// MARK: up next

UpNext::UpNext(QWidget* parent)
    : QWidget(parent)
{
    // The title is added first and stays at index 0; setItems() takes out what follows it and
    // relies on this place.
    m_flow = new TagFlow(6, this);
    auto* title = new TextView(tr("Up next"), TextStyle::caption, this);
    title->setLineLimit(1);
    title->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
    m_flow->addWidget(title);
    m_more = new TextView({}, TextStyle::caption, this);
    m_more->setLineLimit(1);
    m_more->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
    m_flow->addWidget(m_more);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Tags are kept by item id across calls, so one that is still shown keeps its widget. Whatever is
// left in m_tags after the loop belongs to no shown item and is deleted.
void UpNext::setItems(const std::vector<ReviewItem>& items)
{
    const std::size_t shown = std::min<std::size_t>(items.size(), shownTags);
    QHash<QUuid, QWidget*> kept;
    for (std::size_t i = 0; i < shown; ++i) {
        const ReviewItem& item = items[i];
        QWidget* tag = m_tags.take(item.id());
        // An item can keep its id and change its kind, as when a suggested task becomes active and
        // looks done. A tag's kind is fixed when it is made, so a new tag replaces it.
        if (tag && static_cast<KindTag*>(tag)->kind() != item.kind()) {
            delete tag;
            tag = nullptr;
        }
        if (!tag)
            tag = new KindTag(item.kind(), this);
        kept.insert(item.id(), tag);
    }
    for (QWidget* gone : std::as_const(m_tags))
        delete gone;
    m_tags = kept;

    // Re-order: the title, the tags in queue order, then the count of the rest.
    while (m_flow->count() > 1)
        delete m_flow->takeAt(1);
    // Only the layout entries were deleted above, not the widgets, so the kept tags can be added
    // again here in their new order.
    for (std::size_t i = 0; i < shown; ++i) {
        QWidget* tag = m_tags.value(items[i].id());
        m_flow->addWidget(tag);
        tag->show();
    }
    // The size is made signed before subtracting, so a queue shorter than shownTags gives a
    // negative rest, which hides the count.
    const qsizetype rest = static_cast<qsizetype>(items.size()) - shownTags;
    m_more->setText(rest > 0 ? QStringLiteral("+") + QLocale().toString(rest) : QString());
    m_more->setVisible(rest > 0);
    m_flow->addWidget(m_more);
    m_flow->invalidate();
    updateGeometry();
}

QString UpNext::moreText() const
{
    // Asked relative to this widget, so the answer is right even while the whole screen is hidden.
    return m_more->isVisibleTo(this) ? m_more->text() : QString();
}

// MARK: screen

ReviewView::ReviewView(bool showsBackButton, QWidget* parent)
    : Screen(parent)
    , m_showsBackButton(showsBackButton)
    , m_now(Platform::View::uiScheduler().now())
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    const ScrollingPage page = makeScrollingPage(680, QMargins(20, 20, 20, 20));
    m_column = page.column;
    auto* column = page.layout;
    column->setSpacing(16);
    if (m_showsBackButton) {
        auto* back = new BackButton(QString::fromLatin1(AXID::reviewBackButton), [this] { backAction(); }, m_column);
        column->addWidget(back, 0, Qt::AlignLeft);
    }
    auto* title = new TextView(tr("Review"), TextStyle::largeTitle, m_column);
    applyTitleStyle(title);
    column->addWidget(title);
    addCollapsing(column, new WaitingLineView(m_column));

    m_strip = new ProgressStrip(m_column);
    column->addWidget(m_strip);
    // The header knows the stack only as a general widget, so later methods cast m_cardStack back
    // to CardStack; nothing else may be stored there. The same goes for m_ghosts and GhostLayer.
    auto* stack = new CardStack(m_column);
    m_cardStack = stack;
    m_layers = stack->layers();
    column->addWidget(stack);
    m_upNextBox = new QWidget(m_column);
    auto* upNextLayout = new QVBoxLayout(m_upNextBox);
    // The card edges and their shadow room already stand between the card and the list.
    upNextLayout->setContentsMargins(0, 0, 0, 0);
    m_upNext = new UpNext(m_upNextBox);
    upNextLayout->addWidget(m_upNext);
    column->addWidget(m_upNextBox);

    m_caughtUp = new QWidget(m_column);
    auto* caught = new QVBoxLayout(m_caughtUp);
    caught->setContentsMargins(0, 40, 0, 0);
    caught->setSpacing(8);
    auto* symbol = new CaughtUpSymbol(m_caughtUp);
    // This name must match the source that handleDecision() plays for the last decision, or the
    // effect would not find the symbol.
    rewardSource(symbol, QStringLiteral("caughtUp"));
    caught->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* caughtTitle = new TextView(tr("All caught up"), TextStyle::headline, m_caughtUp);
    caughtTitle->setAlignment(Qt::AlignHCenter);
    caught->addWidget(caughtTitle);
    auto* caughtText = new TextView(tr("Nothing waits for you to decide."), TextStyle::body, m_caughtUp);
    caughtText->setAlignment(Qt::AlignHCenter);
    caughtText->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
    caught->addWidget(caughtText);
    column->addWidget(m_caughtUp);
    column->addStretch(1);

    // Left out of the column's layout on purpose of lying over it; dropFront() sets its geometry
    // each time a card leaves.
    m_ghosts = new GhostLayer(m_column);

    // The host shares m_clearedBy with this screen: handleDecision() sets the task there whose
    // closing can be undone.
    auto* host = new UndoPillHost(page.background, m_clearedBy, true, QString::fromLatin1(AXID::reviewPillUndoButton),
                                  UndoPillHost::Placement::screen, this);
    outer->addWidget(host);

    // redraw() uses the strip, the stack, the boxes and the ghost layer without null checks, so
    // the whole tree is built before this call.
    start();
}

ReviewView::~ReviewView() = default;

void ReviewView::backAction()
{
    Platform::View::dismissFrom(this);
}

void ReviewView::showEvent(QShowEvent* event)
{
    Screen::showEvent(event);
    // Deferrals may have ended while the screen was hidden, so the queue is worked out again for
    // the present moment.
    redraw();
}

void ReviewView::hideEvent(QHideEvent* event)
{
    Screen::hideEvent(event);
    // Minimising hides the window spontaneously; only a screen taken off its window ends the visit.
    if (!event->spontaneous()) {
        m_decided = 0;
        // make() gives nothing for an empty queue, so the check must stay ahead of the
        // dereference. After 2 decisions with 3 left, the strip goes from "3 of 5" back to "1 of
        // 3".
        if (!m_items.empty())
            m_strip->setProgress(*ReviewProgress::make(m_decided, static_cast<int>(m_items.size())));
    }
}

// Without a context both queries are null, which redraw() reads as empty lists.
void ReviewView::makeQueries(Platform::Store::Context* context)
{
    m_tasks = context ? liveQuery<TaskItem>(context) : nullptr;
    m_questions = context ? liveQuery<TaskQuestion>(context) : nullptr;
}

// A looksDone or suggestion item brings its own task. A question's task is looked up by id, and
// the result is null when the question names none or the index lacks it, so callers must allow for
// null.
std::shared_ptr<TaskItem> ReviewView::taskForItem(const ReviewItem& item, const QHash<QUuid, std::shared_ptr<TaskItem>>& index)
{
    if (item.task())
        return item.task();
    const auto taskID = item.questionRecord()->taskID();
    return taskID ? index.value(*taskID) : nullptr;
}

// Outside full motion both offsets are 0, so a card can still fade but does not travel. Callers
// take a duration of 0 to mean that the change happens at once.
ReviewView::CardMotion ReviewView::cardTransition(const QWidget* widget)
{
    const MotionMode mode = motionMode(widget);
    const auto animation = animationFor(mode, Platform::View::Animation::curve(Platform::View::easeOut, 0.3));
    if (mode == MotionMode::full)
        return {24, 48, animation};
    return {0, 0, animation};
}

int ReviewView::leavingCardCount() const
{
    return static_cast<int>(static_cast<GhostLayer*>(m_ghosts)->ghosts().size());
}

// Uses the same formula as the ghost layer's painting, so the numbers match what is on screen.
std::vector<double> ReviewView::leavingCardOffsets() const
{
    std::vector<double> offsets;
    for (const auto& ghost : static_cast<GhostLayer*>(m_ghosts)->ghosts())
        offsets.push_back((1 - ghost->presence) * ghost->offset);
    return offsets;
}

void ReviewView::redraw()
{
    m_now = Screen::now();
    const auto tasks = m_tasks ? m_tasks->results() : std::vector<std::shared_ptr<TaskItem>>{};
    const auto questions = m_questions ? m_questions->results() : std::vector<std::shared_ptr<TaskQuestion>>{};
    // Read before m_items is replaced, since the reset below needs to know whether the queue has
    // just run empty.
    const bool wasEmpty = m_items.empty();
    m_items = ReviewQueue::items(questions, tasks, m_now);
    QHash<QUuid, std::shared_ptr<TaskItem>> index;
    index.reserve(static_cast<qsizetype>(tasks.size()));
    // The first task of an id wins, as it does in ReviewQueue::items(), so the card shows the same
    // task that let its question into the queue.
    for (const auto& task : tasks) {
        if (!index.contains(task->id()))
            index.insert(task->id(), task);
    }
    // The visit starts over once everything is decided, not when the screen first fills.
    if (m_refreshed && !wasEmpty && m_items.empty())
        m_decided = 0;
    m_refreshed = true;

    const bool empty = m_items.empty();
    m_strip->setVisible(!empty);
    m_cardStack->setVisible(!empty);
    m_upNextBox->setVisible(m_items.size() > 1);
    m_caughtUp->setVisible(empty);
    if (empty) {
        // The empty case must return here: the code below dereferences the progress and takes the
        // first item, and neither exists for an empty queue.
        dropFront(cardTransition(this));
        return;
    }
    m_strip->setProgress(*ReviewProgress::make(m_decided, static_cast<int>(m_items.size())));
    auto* stack = static_cast<CardStack*>(m_cardStack);
    // This and the height are read before showFront() swaps the card; afterwards the old values
    // are gone.
    const bool frontChanges = m_card && m_card->item().id() != m_items.front().id();
    const int heightBefore = stack->height();
    // One item leaves 0 behind, two leave 1, and three or more leave 2, the most the stack draws.
    stack->setBehind(m_items.size() < 3 ? static_cast<int>(m_items.size()) - 1 : 2);
    showFront(m_items.front(), index);
    if (frontChanges) {
        if (const auto animation = cardTransition(this).animation; animation.duration > 0)
            stack->animateHeight(heightBefore, animation);
    }
    // The front item is already on the card, so the list starts at the second one; with a single
    // item it is empty.
    m_upNext->setItems(std::vector<ReviewItem>(m_items.begin() + 1, m_items.end()));
}

void ReviewView::showFront(const ReviewItem& front, const QHash<QUuid, std::shared_ptr<TaskItem>>& index)
{
    const Clock clock{Platform::View::Environment::value(this, halvornNow), &Platform::Date::wallNow};
    // The handler reads the queue as last refreshed when the decision comes, not as it was when the
    // card was made.
    QPointer<ReviewView> guard(this);
    ReviewCard::OnDecision onDecision = [guard](const ReviewDecision& decision) {
        if (guard)
            guard->handleDecision(decision, static_cast<int>(guard->m_items.size()));
    };
    const auto task = taskForItem(front, index);
    // Same id and same kind mean the same card, which is refreshed in place and not rebuilt, so a
    // redraw does not start a new entrance. It gets the new handler as well.
    if (m_card && m_card->item().id() == front.id() && m_card->item().kind() == front.kind()) {
        m_card->refresh(task, m_now, clock, std::move(onDecision));
        return;
    }
    const CardMotion motion = cardTransition(this);
    // Must be read before dropFront(), which sets m_card to null.
    const bool hadCard = m_card != nullptr;
    dropFront(motion);
    auto* card = new ReviewCard(front, task, m_now, clock, std::move(onDecision));
    static_cast<CardStack*>(m_cardStack)->setCard(card);
    m_card = card;
    // The first card of a visit is simply there; later ones come in.
    if (hadCard && motion.animation.duration > 0) {
        auto* entrance = new CardEntrance(motion.insertionOffset, card);
        // The card takes ownership of the effect. Setting it to null at the end deletes it, and
        // the card then paints directly again.
        card->setGraphicsEffect(entrance);
        QPointer<ReviewCard> cardGuard(card);
        Platform::View::Animator::animate(
            card, 0, 1, motion.animation, [entrance](double p) { entrance->setPresence(p); },
            [cardGuard] {
                if (cardGuard)
                    cardGuard->setGraphicsEffect(nullptr);
            });
    }
}

// Takes the front card away and, when motion is on, leaves a picture of it that rises and fades.
// Without a card it does nothing.
void ReviewView::dropFront(const CardMotion& motion)
{
    if (!m_card)
        return;
    ReviewCard* old = m_card;
    m_card = nullptr;
    // A card that is hidden or has no size leaves no picture, so a change made while the screen is
    // away is not animated.
    if (motion.animation.duration > 0 && old->isVisible() && !old->size().isEmpty()) {
        auto* layer = static_cast<GhostLayer*>(m_ghosts);
        // Rendered at twice the size: a 300 by 200 card fills 600 by 400 pixels, and the ratio of
        // 2 makes it draw at 300 by 200 again.
        QPixmap picture(old->size() * 2);
        picture.setDevicePixelRatio(2);
        picture.fill(Qt::transparent);
        // Only the children flag is passed, without the window background, so areas the card does
        // not paint stay transparent.
        old->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        auto ghost = std::make_shared<GhostLayer::Ghost>(GhostLayer::Ghost{picture, QPointF(old->mapTo(m_column, QPoint(0, 0))), motion.removalOffset});
        layer->ghosts().push_back(ghost);
        // Sized anew for each ghost, because the column may have grown since the last one, and
        // raised above widgets added later.
        layer->setGeometry(m_column->rect());
        layer->raise();
        layer->show();
        QPointer<GhostLayer> layerGuard(layer);
        Platform::View::Animator::animate(
            layer, 1, 0, motion.animation,
            [layer, ghost](double p) {
                ghost->presence = p;
                layer->update();
            },
            [layerGuard, ghost] {
                if (!layerGuard)
                    return;
                // Erased by pointer, so when several cards leave at once, each animation removes
                // only its own picture.
                std::erase(layerGuard->ghosts(), ghost);
                layerGuard->update();
            });
    }
    // The stack lets go of the card before it is hidden, so its height no longer counts it.
    static_cast<CardStack*>(m_cardStack)->setCard(nullptr);
    old->hide();
    // Deleted later and not at once, so that a call still running inside the card, such as its
    // decision handler, can return first.
    old->deleteLater();
}

// Plays the feedback for one decision and counts it. remaining is the queue's size as last
// refreshed, so 1 means that this was the last item.
void ReviewView::handleDecision(const ReviewDecision& decision, int remaining)
{
    const QPointer<RewardCenter> center = Platform::View::Environment::value(this, rewardCenter);
    const auto feedback = Platform::View::Environment::value(this, rewardFeedback);
    bool playedCleared = false;
    if (decision.kind() == ReviewDecision::Kind::closed) {
        const DoneOutcome outcome = decision.outcome();
        // A blocked closing changes nothing, so it returns before any effect and before m_decided
        // goes up.
        if (outcome.kind() == DoneOutcome::Kind::blocked)
            return;
        const RewardSourceID source = decision.task()->id();
        if (center) {
            // Every closing that was not blocked plays the tick at the task; one that clears the
            // day plays the cleared effect there as well.
            center->play(RewardEffect::tick, source);
            if (outcome.kind() == DoneOutcome::Kind::clearedDay)
                center->play(RewardEffect::cleared, source);
        }
        // Feedback is either a tick or a cleared one, not both. Each outcome other than blocked
        // and ticked takes the second branch, which also hands the task to the undo pill.
        if (outcome.kind() == DoneOutcome::Kind::ticked) {
            if (feedback)
                feedback->tick();
        } else {
            if (feedback)
                feedback->cleared();
            m_clearedBy.set(decision.task());
            playedCleared = true;
        }
    }
    // Counted before the next redraw(), which then finds one more decided and one fewer left: from
    // 4 items, the label goes from "1 of 4" to "2 of 4" while the total stays the same.
    ++m_decided;
    if (remaining > 1) {
        // A closed decision has already given its own feedback above, so only the other kind
        // advances here.
        if (decision.kind() == ReviewDecision::Kind::decided && feedback)
            feedback->advance();
        return;
    }
    // Reached only for the last item. The source is the caught-up symbol, registered under this
    // name in the constructor.
    if (center)
        center->play(RewardEffect::cleared, RewardSourceID(QStringLiteral("caughtUp")));
    // Skipped when the cleared feedback has just played, so the last decision does not give two in
    // a row.
    if (!playedCleared && feedback)
        feedback->caughtUp();
}

} // namespace Halvorn::UI
