/*
 * Draws the setup sidebar: the application's mark, a heading and one row per onboarding step, each
 * with a tick, a ring for the current step and a title. A new current step enters through
 * setCurrent, which works out done, current or later for each row by the order of
 * allOnboardingSteps. The row then updates its label and tick and animates two values, one for the
 * ring's opacity and one for the title's colour. Row height and painted title both go through
 * fontFor, so the height given to the layout matches the text drawn at that width.
 */
#include "HalvornMacUI/setup/SetupRail.h"

#include <HalvornUI/BrandMark.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/Styles.h>
#include <HalvornUI/components/TickButton.h>
#include <HalvornUI/effects/RewardFeedback.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Drawing.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Shadow.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace Halvorn {

using namespace Platform::View;

namespace {

constexpr double railTitlePoints = 12.5;
constexpr double railTickSize = 18;
constexpr double railMarkerGap = 9;
constexpr double railRowPadding = 6;
// Used twice in fontFor: as the smallest factor for fitting a title on one line, and to set the
// lowest point size for wrapped titles, 12.5 * 0.9 = 11.25.
constexpr double railSmallestTitle = 0.9;

// The application's mark on its accent tile. The tile's coloured shadow reaches well past the tile,
// so it is drawn on the rail beneath the tile rather than inside the tile's own box.
class SetupRailMark final : public QWidget {
public:
    explicit SetupRailMark(QWidget* parent) : QWidget(parent)
    {
        markDecorative(this);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        m_tile = new Tile(this);
        m_tile->setGeometry(0, topPadding, tile, tile);
    }
    // The tile sits 8 below the top.
    QSize sizeHint() const override { return {tile, topPadding + tile}; }

private:
    static constexpr int tile = 40;
    static constexpr int topPadding = 8;
    static constexpr double corner = 11;

    class Tile final : public QWidget {
    public:
        explicit Tile(QWidget* parent) : QWidget(parent)
        {
            markDecorative(this);
            const DynamicColor accent = UI::Palette::accent();
            QColor light = accent.light;
            QColor dark = accent.dark;
            light.setAlphaF(0.35f);
            dark.setAlphaF(0.35f);
            // The outline uses the same corner radius as paintEvent, so the shadow keeps the shape
            // of the filled tile.
            ShadowLayer::attach(
                this, [](const QRectF& bounds) { return UI::roundedRect(bounds, corner); },
                {{{light, dark}, 6, QPointF(0, 3)}});
            Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF box(rect());
            painter.fillPath(UI::roundedRect(box, corner), UI::Palette::accent().resolved(this));
            // Centres a 24 by 24 box in the tile: with a 40 by 40 tile the centre is (20, 20), so
            // the box starts at (8, 8).
            const QRectF markBox(box.center() - QPointF(12, 12), QSizeF(24, 24));
            painter.fillPath(UI::BrandMark(UI::BrandMark::Weight::regular).path(markBox), Qt::white);
        }
    };

    Tile* m_tile = nullptr;
};

// The ring round the current step's tick, drawn over the tick.
class SetupRailRing final : public QWidget {
public:
    SetupRailRing(const SetupRail::Row* row, QWidget* parent) : QWidget(parent), m_row(row)
    {
        // The ring lies over the tick, so it must let mouse events through to whatever is beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        markDecorative(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Read from the row at each paint, so the ring keeps no copy of the animated value that
        // could fall out of step.
        const double opacity = m_row->ringOpacity();
        if (opacity <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity);
        const double side = m_row->tick()->diameter();
        QPen pen(UI::Palette::accent().resolved(this), 2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Inside its bounds: the stroke's outer edge meets the circle's side.
        const QRectF circle(QRectF(rect()).center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        // A pen 2 wide straddles its path by 1 on each side. For a side of 18 the path is 16
        // across and the stroke runs from 14 to 18.
        painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }

private:
    // Not owned. The row passes itself as both this pointer and the parent widget, so it deletes
    // the ring rather than the other way round.
    const SetupRail::Row* m_row;
};

} // namespace

// Places a step relative to the current one by walking allOnboardingSteps and seeing which of the
// two comes first. With the second step current, the first is met before it and is done, while for
// the third the current step is met first, giving later. No current step means that setup is over
// and every step is done.
SetupRail::Progress SetupRail::progress(OnboardingStep step, std::optional<OnboardingStep> current)
{
    if (!current)
        return Progress::done;
    if (step == *current)
        return Progress::current;
    for (const OnboardingStep s : allOnboardingSteps) {
        if (s == *current)
            return Progress::later;
        if (s == step)
            return Progress::done;
    }
    // Reached only when neither step is in allOnboardingSteps.
    return Progress::later;
}

QString SetupRail::rowLabel(OnboardingStep step, Progress progress)
{
    QString state;
    switch (progress) {
    case Progress::done: state = QStringLiteral("done"); break;
    case Progress::current: state = QStringLiteral("current step"); break;
    case Progress::later: state = QStringLiteral("not yet"); break;
    }
    return title(step) + QStringLiteral(", ") + state;
}

// Built from the step alone, so the identifier stays the same while the row's progress, and with
// it the label, changes.
QString SetupRail::rowIdentifier(OnboardingStep step)
{
    return QString::fromLatin1(UI::AXID::onboardingStepRow) + QLatin1Char('.') + QString::number(stepNumber(step));
}

// Movement needs both reward effects switched on and reduced motion switched off; otherwise
// changes take effect without a curve.
Animation SetupRail::rowAnimation(bool rewardEffectsOn, bool reduceMotion)
{
    if (rewardEffectsOn && !reduceMotion)
        return Animation::curve(easeOut, 0.25);
    return Animation::none();
}

// The ring and ink start at the values that setProgress would animate to, so a new row appears in
// its final state without moving.
SetupRail::Row::Row(OnboardingStep step, Progress progress, QWidget* parent)
    : QWidget(parent)
    , m_step(step)
    , m_progress(progress)
    , m_ring(this, progress == Progress::current ? 1 : 0)
    , m_ink(this, progress == Progress::later ? 0 : 1)
{
    // The tick has only two looks here: current and later steps both show it open, and the ring
    // and title colour tell them apart.
    m_tick = new UI::TickButton(progress == Progress::done ? UI::TickButton::Appearance::done : UI::TickButton::Appearance::open,
                                title(step), QString(), railTickSize, this);
    // The tick is a button used as a picture: mouse events pass through it, and the cursor stays
    // an arrow.
    m_tick->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_tick->setCursor(Qt::ArrowCursor);
    markDecorative(m_tick);
    m_ringView = new SetupRailRing(this, this);
    // Combined before it is named: naming asks for its accessible at once, which is kept from then on.
    combineAccessibility(this);
    identify(this, rowIdentifier(step), rowLabel(step, progress));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag the layout would not call heightForWidth, and a title that wraps would not
    // get the height it needs.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
    // A new text size changes the title's height and possibly its line count. The marker is placed
    // here too, because no resizeEvent comes if the row's size stays the same.
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) {
        updateGeometry();
        placeMarker();
        update();
    });
}

SetupRail::Row::~Row() = default;

void SetupRail::Row::resizeEvent(QResizeEvent*)
{
    placeMarker();
}

void SetupRail::Row::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A change of direction moves the marker to the other side without resizing the row, so
    // resizeEvent cannot be relied on for it. The title needs no such step, as titleRect reads the
    // direction at each paint.
    if (event->type() == QEvent::LayoutDirectionChange)
        placeMarker();
}

void SetupRail::Row::placeMarker()
{
    // The tick's own box leaves room for its pop; centred on the marker's column it reaches a little
    // into the gap and the rail's padding instead of taking width from the title.
    const QSize box = m_tick->sizeHint();
    // For a row 200 wide and a marker 18 across, the centre is at 9 from left to right and at 191
    // from right to left.
    const double centreX = layoutDirection() == Qt::RightToLeft ? width() - markerSide() / 2 : markerSide() / 2;
    const QRect marker(static_cast<int>(std::round(centreX - box.width() / 2.0)),
                       static_cast<int>(std::round((height() - box.height()) / 2.0)), box.width(), box.height());
    m_tick->setGeometry(marker);
    // The ring gets exactly the tick's box, since it draws its circle round its own centre and the
    // two must coincide.
    m_ringView->setGeometry(marker);
    m_ringView->raise();
}

void SetupRail::Row::setProgress(Progress progress)
{
    // An unchanged row stops here, so a call that alters nothing does not restart its animations.
    if (progress == m_progress)
        return;
    m_progress = progress;
    setAccessibleName(rowLabel(m_step, progress));
    // The settings are read at the moment of change, so a later switch applies from the next
    // change of progress.
    const Animation animation =
        rowAnimation(Environment::value(this, UI::rewardEffects), Environment::value(this, reduceMotion));
    m_tick->setAppearance(progress == Progress::done ? UI::TickButton::Appearance::done : UI::TickButton::Appearance::open);
    m_ring.animateTo(progress == Progress::current ? 1 : 0, animation);
    m_ink.animateTo(progress == Progress::later ? 0 : 1, animation);
    // The title's weight comes from isBold, and a change of weight can change where the title
    // wraps, so the layout has to ask for the height again.
    updateGeometry();
    update();
}

double SetupRail::Row::markerSide() const
{
    return m_tick->diameter();
}

QFont SetupRail::Row::naturalFont() const
{
    return interfaceFont(railTitlePoints * scaleFactor(this), isBold() ? QFont::Bold : QFont::Normal);
}

// What is left after the marker and gap: 200 - 18 - 9 = 173. Rows narrower than those two give 0,
// never a negative width.
double SetupRail::Row::titleWidth(int rowWidth) const
{
    return std::max(0.0, rowWidth - markerSide() - railMarkerGap);
}

QRectF SetupRail::Row::titleRect() const
{
    const QRectF leftToRight(markerSide() + railMarkerGap, 0, titleWidth(width()), height());
    if (layoutDirection() != Qt::RightToLeft)
        return leftToRight;
    // Mirrors the rectangle within the row. At a width of 200 the left-to-right one spans 27 to
    // 200, so the mirrored one spans 0 to 173.
    return QRectF(width() - leftToRight.right(), 0, leftToRight.width(), height());
}

// Picks the title's font in three stages: full size if it fits on one line, then a one-line shrink
// to no less than nine tenths, then wrapping at full size or as near to it as the widest word
// allows.
QFont SetupRail::Row::fontFor(double available) const
{
    QFont font = naturalFont();
    const QString text = title(m_step);
    const double natural = QFontMetricsF(font).horizontalAdvance(text);
    // The second test also keeps a title of no width from reaching the division below.
    if (natural <= available || natural <= 0)
        return font;
    // Text does not shrink in proportion to its size (glyphs snap to whole pixels): step down from
    // the proportional guess until the title fits on its line.
    const double base = font.pointSizeF();
    // With 173 available and a natural width of 180 the first factor tried is about 0.961, then
    // 0.951 and so on. With 160 available the ratio falls below 0.9, so only 0.9 is tried. The
    // small tolerance keeps rounding in the repeated subtraction from skipping that last factor.
    for (double factor = std::max(railSmallestTitle, available / natural); factor >= railSmallestTitle - 1e-9;
         factor -= 0.01) {
        font.setPointSizeF(base * factor);
        if (QFontMetricsF(font).horizontalAdvance(text) <= available)
            return font;
    }
    // A title that does not fit on one line even at nine tenths of its size wraps at its size. At the
    // largest text sizes a single word can be wider than the rail holds: the title then shrinks until
    // its widest word fits, though never below the smallest size of the default text size.
    font = naturalFont();
    const auto widestWord = [&text](const QFont& f) {
        const QFontMetricsF metrics(f);
        double widest = 0;
        for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            widest = std::max(widest, metrics.horizontalAdvance(word));
        return widest;
    };
    // The floor is not multiplied by scaleFactor while base is, so larger text sizes have further
    // to shrink. A base of 12.5 can go down in quarter points to 11.25; there the loop ends even
    // if a word is still too wide.
    const double floor = railTitlePoints * railSmallestTitle;
    for (double size = base; widestWord(font) > available && size > floor;) {
        size = std::max(floor, size - 0.25);
        font.setPointSizeF(size);
    }
    return font;
}

QFont SetupRail::Row::titleFont() const
{
    return fontFor(titleWidth(width()));
}

QString SetupRail::Row::shownTitle() const
{
    return title(m_step);
}

// The rectangle is tall enough not to limit the wrapped text, and its width is kept to at least 1
// because titleWidth can return 0.
double SetupRail::Row::titleHeight(double available) const
{
    return QFontMetricsF(fontFor(available))
        .boundingRect(QRectF(0, 0, std::max(1.0, available), 100000), Qt::TextWordWrap, title(m_step))
        .height();
}

// The taller of marker and title decides, plus padding above and below: a marker of 18 beside a
// title 15 high gives 18 + 12 = 30, and a title 30 high gives 42.
int SetupRail::Row::heightForWidth(int width) const
{
    return static_cast<int>(std::ceil(std::max(markerSide(), titleHeight(titleWidth(width))) + 2 * railRowPadding));
}

QSize SetupRail::Row::sizeHint() const
{
    const QFontMetricsF metrics(naturalFont());
    // Rounded up so that a row given this width has room for the whole title on one line at full
    // size.
    const int natural = static_cast<int>(std::ceil(markerSide() + railMarkerGap + metrics.horizontalAdvance(title(m_step))));
    // Before the row has a width, the height is worked out for the natural one-line width instead.
    return {natural, heightForWidth(width() > 0 ? width() : natural)};
}

QSize SetupRail::Row::minimumSizeHint() const
{
    // The width leaves no room for the title, so the title never forces the row wider; fontFor
    // shrinks or wraps it instead.
    return {static_cast<int>(std::ceil(markerSide() + railMarkerGap)), sizeHint().height()};
}

void SetupRail::Row::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor primary = systemColor(SystemColor::label).resolved(this);
    const QColor secondary = systemColor(SystemColor::secondaryLabel).resolved(this);
    // The ink value runs from 0 for a later step to 1 for a done or current one, fading the title
    // between the two label colours.
    painter.setPen(mixColors(secondary, primary, m_ink.value()));
    painter.setFont(titleFont());
    // At the row's leading edge, each line reading in the title's own direction: an English title on a
    // right-to-left screen keeps its wrapped lines' spaces at their ends, inside the room.
    const Qt::Alignment leading = QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading);
    // The alignment was already resolved against the row's direction and is marked absolute by
    // visualAlignment, so this changes the reading order without moving the text to the other
    // side.
    painter.setLayoutDirection(shownTitle().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    painter.drawText(titleRect(), static_cast<int>(leading | Qt::AlignVCenter | Qt::TextWordWrap), shownTitle());
}

SetupRail::SetupRail(std::optional<OnboardingStep> current, QWidget* parent)
    : QWidget(parent)
    , m_current(current)
{
    setFixedWidth(railWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // The mark's shadow lies on the rail's own tint.
    markShadowSurface(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 14, 12, 14);
    column->setSpacing(0);
    // The layout mirrors AlignLeft in a right-to-left interface, so the mark stays at the leading
    // edge.
    column->addWidget(new SetupRailMark(this), 0, Qt::AlignLeft);
    auto* heading = new TextView(QStringLiteral("Set up Halvorn"), TextStyle::title3, this);
    heading->setTextStyle(TextStyle::title3, QFont::DemiBold);
    heading->setHeading(true);
    heading->setLineLimit(2);
    column->addSpacing(10);
    column->addWidget(heading);
    column->addSpacing(12);
    for (std::size_t i = 0; i < allOnboardingSteps.size(); ++i) {
        const OnboardingStep step = allOnboardingSteps[i];
        // Rows are stored in the order of allOnboardingSteps and belong to the rail as child
        // widgets; m_rows only points to them.
        m_rows[i] = new Row(step, progress(step, current), this);
        column->addWidget(m_rows[i]);
    }
    // Takes up the spare height, so the rows stay together at the top.
    column->addStretch(1);
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
}

SetupRail::~SetupRail() = default;

// Returns null when no row stands for the step, so callers must allow for that.
SetupRail::Row* SetupRail::row(OnboardingStep step) const
{
    for (Row* row : m_rows)
        if (row->step() == step)
            return row;
    return nullptr;
}

void SetupRail::setCurrent(std::optional<OnboardingStep> current)
{
    if (current == m_current)
        return;
    m_current = current;
    // Every row is asked, since a jump can change several: going from the second step to the
    // fourth makes the second and third done and the fourth current. Rows whose progress stays the
    // same return at once.
    for (Row* row : m_rows)
        row->setProgress(progress(row->step(), current));
}

// The accent at 6 per cent opacity, resolved for the widget passed in, so what lies beneath still
// shows through.
QColor SetupRail::wash(const QWidget* reader)
{
    QColor tint = UI::Palette::accent().resolved(reader);
    tint.setAlphaF(0.06f);
    return tint;
}

void SetupRail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), wash(this));
    // The line between rail and page lies along the rail's trailing edge.
    const int edge = layoutDirection() == Qt::RightToLeft ? 0 : width() - 1;
    // Painted after the wash so that it lies on top, one unit wide: at x = 199 in a rail 200 wide,
    // or at 0 from right to left.
    painter.fillRect(QRect(edge, 0, 1, height()), systemColor(SystemColor::quaternaryLabel).resolved(this));
}

} // namespace Halvorn
