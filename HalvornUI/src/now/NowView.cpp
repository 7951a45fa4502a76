/*
 * Builds the screen for the current day: a status area, a date and title, the day card, today's
 * tasks, a link to the review queue and the day's plan, with an add button floating over the
 * corner. The constructor creates the widgets once; makeQueries binds them to a store context, and
 * redraw reads the query results and pushes fresh values into the widgets already there. Whether
 * the plan stands beside or below the main column depends on the width measured in eventFilter and
 * on redraw having found slots, and both end in applyLayout. The last completed task is one shared
 * state, bound to the task card and to the undo host.
 */
#include "HalvornUI/now/NowView.h"

#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/AddButton.h"
#include "HalvornUI/tasks/AddTaskSheet.h"
#include "HalvornUI/now/DayCard.h"
#include "HalvornUI/components/HalvornRoute.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/Screen.h"
#include "HalvornUI/review/ReviewQueue.h"
#include "HalvornUI/components/ScreenQueries.h"
#include "HalvornUI/components/SectionHeader.h"
#include "HalvornUI/components/StatusBanner.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/TextFunctions.h"
#include "HalvornUI/now/TodayTasksCard.h"
#include "HalvornUI/components/UIEnvironment.h"
#include "HalvornUI/components/UndoPill.h"
#include "HalvornUI/components/WaitingLine.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/DayNumbers.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <PlatformText/LocaleDates.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/FittedScrollArea.h>
#include <PlatformView/Identity.h>
#include <PlatformView/KeyedList.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformView/Navigation.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>
#include <PlatformView/UiScheduler.h>

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QResizeEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace Halvorn::UI {

using namespace Platform::View;

namespace {

// Applied by PlanRow::set to the whole body of a slot that has ended.
constexpr double pastOpacity = 0.45;

// The start time of a plan row. Every digit sits in a cell as wide as the font's widest digit, so
// start times of a list line up whatever digits they hold: Qt 6.4 cannot switch a font to its
// tabular figures.
class StartTime final : public QWidget {
public:
    // A colour scheme change needs just a repaint, because color() resolves anew on each paint. A
    // type size change alters the measured width as well, so the layout has to ask for the size
    // again.
    explicit StartTime(QWidget* parent)
        : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
        Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) { updateGeometry(); update(); });
    }

    // Returns early when nothing changed, so a redraw of the whole plan doesn't lay out rows that
    // stay the same.
    void set(const QString& text, bool next)
    {
        if (text == m_text && next == m_next)
            return;
        m_text = text;
        m_next = next;
        updateGeometry();
        update();
    }

    QString text() const { return m_text; }
    bool isNext() const { return m_next; }
    QColor color() const
    {
        return (m_next ? Palette::accent() : systemColor(SystemColor::secondaryLabel)).resolved(this);
    }

    // At least 56 wide, so short times share one column; a longer or larger text widens it.
    // "10:45" measures four digit cells plus the colon's own advance, rounded up so the last glyph
    // is not clipped.
    QSize sizeHint() const override
    {
        // Measured in the bold face of the next slot, so every row's labels start at one edge.
        const QFontMetricsF metrics(Platform::View::font(this, TextStyle::subheadline, QFont::Bold));
        double width = 0;
        const double cell = digitCell(metrics);
        for (const QChar c : m_text)
            width += c.isDigit() ? cell : metrics.horizontalAdvance(c);
        return {std::max(56, static_cast<int>(std::ceil(width))), static_cast<int>(std::ceil(metrics.height()))};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QFont font = currentFont();
        painter.setFont(font);
        painter.setPen(color());
        const QFontMetricsF metrics(font);
        const double cell = digitCell(metrics);
        // The line of text is centred in the height; drawText wants the baseline, which lies one
        // ascent below the top of that line.
        const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
        double x = 0;
        // Must advance x just as sizeHint adds up the width: a cell for a digit, the natural
        // advance for anything else. If the two differed, the text could run out of its widget.
        for (const QChar c : m_text) {
            const double advance = metrics.horizontalAdvance(c);
            if (c.isDigit()) {
                // Centres a narrow digit in its cell: with a cell of 10 and an advance of 6 the
                // digit starts 2 to the right, and the next character still starts at 10.
                painter.drawText(QPointF(x + (cell - advance) / 2, baseline), QString(c));
                x += cell;
            } else {
                painter.drawText(QPointF(x, baseline), QString(c));
                x += advance;
            }
        }
    }

private:
    QFont currentFont() const { return Platform::View::font(this, TextStyle::subheadline, m_next ? QFont::Bold : QFont::Normal); }
    static double digitCell(const QFontMetricsF& metrics)
    {
        double widest = 0;
        for (char digit = '0'; digit <= '9'; ++digit)
            widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
        return widest;
    }

    QString m_text;
    bool m_next = false;
};

// One slot of today's plan: start time, the walking figure for travel, the label and its end.
class PlanRow final : public DividedRow {
public:
    // Builds the row empty; set() fills it and may be called again for another slot or state. The
    // start time, label and end are marked decorative because the row carries one accessible name
    // made of them all.
    PlanRow()
        : DividedRow(QBoxLayout::LeftToRight)
    {
        m_body = body();
        auto* row = bodyLayout();
        row->setSpacing(12);
        m_start = new StartTime(m_body);
        row->addWidget(m_start, 0, Qt::AlignVCenter);
        m_travel = new ScaledSymbol(QStringLiteral("figure.walk"), 18, TextStyle::body, systemColor(SystemColor::secondaryLabel), m_body);
        m_travel->setObjectName(QStringLiteral("travelMark"));
        // A hidden mark keeps its room, so labels of rows without travel start at the same edge as
        // those with it. besideIsTooNarrow counts on this and subtracts the mark's width in either
        // case.
        QSizePolicy keepsSpace = m_travel->sizePolicy();
        keepsSpace.setRetainSizeWhenHidden(true);
        m_travel->setSizePolicy(keepsSpace);
        markDecorative(m_travel);
        row->addWidget(m_travel, 0, Qt::AlignVCenter);
        m_label = new TextView({}, TextStyle::body, m_body);
        m_label->setLineLimit(2);
        // A compound wider than the label's line (German at the largest sizes) is shown cut, not split
        // into pieces that read as other words.
        m_label->setLongWords(LongWords::cut);
        // Height for width has to be set on the policy by hand, otherwise the layout would not ask
        // how tall the label becomes when it wraps onto its second line.
        QSizePolicy labelPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        labelPolicy.setHeightForWidth(true);
        m_label->setSizePolicy(labelPolicy);
        m_until = new TextView({}, TextStyle::caption, m_body);
        m_until->setColor(systemColor(SystemColor::secondaryLabel));
        m_until->setLineLimit(1);
        m_until->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        m_text = new QBoxLayout(QBoxLayout::LeftToRight);
        m_text->setSpacing(12);
        m_text->addWidget(m_label, 1);
        m_text->addWidget(m_until, 0);
        row->addLayout(m_text, 1);
        for (QWidget* part : {static_cast<QWidget*>(m_start), static_cast<QWidget*>(m_label), static_cast<QWidget*>(m_until)})
            markDecorative(part);
        // The effect stays disabled except on past rows, since an enabled effect makes Qt render
        // the body through an intermediate image even at full opacity.
        m_opacity = new QGraphicsOpacityEffect(m_body);
        m_opacity->setOpacity(1);
        m_opacity->setEnabled(false);
        m_body->setGraphicsEffect(m_opacity);
        Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) { applyTypeSize(); });
        // The row watches its body's resizes, as the width there, not the row's own, decides
        // whether label and end time fit side by side.
        m_body->installEventFilter(this);
        applyTypeSize();
    }

    // Takes the new width from the event and decides the stacking again. The event is passed on,
    // so the body still handles its own resize.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_body && event->type() == QEvent::Resize) {
            m_bodyWidth = static_cast<QResizeEvent*>(event)->size().width();
            applyTypeSize();
        }
        return DividedRow::eventFilter(watched, event);
    }

    void showEvent(QShowEvent* event) override
    {
        // The type size is known only once the row sits under its screen.
        applyTypeSize();
        QWidget::showEvent(event);
    }

    // At the accessibility sizes the end time goes under the label, which otherwise would have no
    // room left beside the two times; so it does wherever the label beside it would be narrower than
    // its widest word, which it would break in two.
    void applyTypeSize()
    {
        // The decision rests on the type size, the body's width and the parts' size hints, not on
        // the present stacking, so restacking the row does not by itself reverse it.
        const bool stacked = Environment::value(this, typeSize) >= TypeSize::accessibility1 || besideIsTooNarrow();
        // m_stacked starts empty and an empty optional equals neither true nor false, so the first
        // call sets the arrangement whichever it is.
        if (m_stacked == stacked)
            return;
        m_stacked = stacked;
        m_text->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        m_text->setSpacing(stacked ? 2 : 12);
        m_text->setAlignment(m_until, stacked ? Qt::AlignLeading : Qt::AlignVCenter);
        // Without an alignment the stacked label fills the whole width and wraps there; side by
        // side it is centred vertically against the end time.
        m_text->setAlignment(m_label, stacked ? Qt::Alignment() : Qt::AlignVCenter);
    }

    // Called both for a new row and for one already in the list, so each property is set for
    // either outcome and nothing is left over from an earlier slot or state.
    void set(const PlanSlot& slot, int index, NowView::PlanState state, const QLocale& locale, const QTimeZone& zone)
    {
        const bool next = state == NowView::PlanState::next;
        setFirst(index == 0);
        const QString start = Platform::LocaleDates::shortTime(slot.start(), locale, zone);
        const QString until = QStringLiteral("until ") + Platform::LocaleDates::shortTime(slot.end(), locale, zone);
        m_start->set(start, next);
        // Toggles when hidden and travel are both true or both false, that is, when the mark is in
        // the wrong state. isHidden() is asked rather than isVisible(), which is also false while
        // a parent is not shown.
        if (m_travel->isHidden() == slot.isTravel())
            m_travel->setVisible(slot.isTravel());
        // m_next starts false, so comparing it alone would skip the styling of a new row that is
        // not next; m_styled forces the first pass.
        if (!m_styled || next != m_next) {
            m_label->setTextStyle(TextStyle::body, next ? QFont::DemiBold : QFont::Normal);
            m_next = next;
            m_styled = true;
        }

        m_label->setText(slot.label());
        m_until->setText(until);
        // The new label and end time may need more or less room than the old ones, so the stacking
        // is decided again after both texts are set.
        applyTypeSize();
        const bool past = state == NowView::PlanState::past;
        // The opacity is set before the effect is switched on, so the row does not show once at
        // the previous value.
        if (m_opacity->isEnabled() != past) {
            m_opacity->setOpacity(past ? pastOpacity : 1.0);
            m_opacity->setEnabled(past);
        }
        const QString identifier = QString::fromLatin1(next ? AXID::nowNextEvent : AXID::nowSlotRow);
        // One name for the whole row, in the order it reads on screen. A travel slot labelled
        // "Bus" from 9:00 to 9:30 becomes "Travel, 9:00, Bus, until 9:30", with the times in the
        // user's locale.
        const QString name = (slot.isTravel() ? tr("Travel") + QStringLiteral(", ") : QString()) + start
                             + QStringLiteral(", ") + slot.label() + QStringLiteral(", ") + until;
        if (objectName() != identifier || accessibleName() != name)
            identify(this, identifier, name);
    }

    StartTime* startTime() const { return m_start; }
    double drawnOpacity() const { return m_opacity->isEnabled() ? m_opacity->opacity() : 1.0; }

private:
    // Whether the widest word of the label would lack room with the end time beside it. Before the
    // body's first resize the width is unknown, and the answer is no.
    bool besideIsTooNarrow() const
    {
        if (m_bodyWidth <= 0)
            return false;
        const QMargins margins = bodyLayout()->contentsMargins();
        const int spacing = bodyLayout()->spacing();
        // With a body of 300 without margins, a start time of 56, a mark of 18 and spacing of 12,
        // 202 are left for the label and end time. An end time of 80 and the gap of 12 leave 110,
        // so a word of 120 stacks the row.
        const int text = m_bodyWidth - margins.left() - margins.right() - m_start->sizeHint().width() - spacing
                         - m_travel->sizeHint().width() - spacing;
        return text - m_until->sizeHint().width() - 12 < m_label->widestWord();
    }

    QWidget* m_body;
    int m_bodyWidth = 0;
    std::optional<bool> m_stacked;
    StartTime* m_start;
    ScaledSymbol* m_travel;
    TextView* m_label;
    TextView* m_until;
    QBoxLayout* m_text;
    QGraphicsOpacityEffect* m_opacity;
    bool m_next = false;
    bool m_styled = false;
};

// The link to the review screen: the number waiting, "to review" and a chevron on a card, tappable
// over its whole rectangle.
class ReviewLink final : public QAbstractButton {
public:
    // The button draws nothing itself: the card and texts laid out inside it are its whole
    // appearance, and the base class supplies click, keyboard and focus handling.
    explicit ReviewLink(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFocusRingRadius(this, Card::cornerRadius);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* card = new Card(12, this);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        m_count = new TextView({}, TextStyle::body, card);
        m_count->setTextStyle(TextStyle::body, QFont::Bold);
        m_count->setColor(Palette::suggestion());
        m_count->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        auto* words = new TextView(tr("to review"), TextStyle::body, card);
        words->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        auto* chevron = new ScaledSymbol(QStringLiteral("chevron.right"), 13, TextStyle::body, systemColor(SystemColor::tertiaryLabel), card);
        row->addWidget(m_count, 0, Qt::AlignVCenter);
        row->addWidget(words, 0, Qt::AlignVCenter);
        row->addStretch(1);
        row->addWidget(chevron, 0, Qt::AlignVCenter);
        card->contentLayout()->addLayout(row);
        outer->addWidget(card);
        for (QWidget* part : {static_cast<QWidget*>(card), static_cast<QWidget*>(m_count), static_cast<QWidget*>(words),
                              static_cast<QWidget*>(chevron)}) {
            // Mouse events pass through the parts to the button beneath, otherwise a press on the
            // card or its words would not reach it as a click.
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
            if (part != card)
                markDecorative(part);
        }
    }

    // The number is written in the user's locale, and the accessible name is built from the same
    // string so both say the same.
    void setCount(int count)
    {
        const QString number = QLocale().toString(count);
        m_count->setText(number);
        const QString name = number + QLatin1Char(' ') + tr("to review");
        if (accessibleName() != name)
            identify(this, QString::fromLatin1(AXID::nowReviewLink), name);
    }

    QString countText() const { return m_count->text(); }

protected:
    // QAbstractButton leaves this pure virtual, so it must be overridden even though the children
    // do the drawing.
    void paintEvent(QPaintEvent*) override {}

private:
    TextView* m_count;
};

// Keeps the slots whose day key equals `key`, in the order given. redraw passes them sorted by
// start, and planStates relies on that order being kept.
std::vector<std::shared_ptr<PlanSlot>> slotsOfDay(const std::vector<std::shared_ptr<PlanSlot>>& planSlots, const QString& key)
{
    std::vector<std::shared_ptr<PlanSlot>> today;
    for (const auto& slot : planSlots) {
        if (slot->day() == key)
            today.push_back(slot);
    }
    return today;
}

} // namespace

// One state for each slot, in the same order. The first slot not yet ended is next, whether it is
// running or still to come; the others not ended are later. At 10:00, slots of 9:00–10:00,
// 9:30–11:00 and 12:00–13:00 give past, next, later: an end equal to now counts as past. The slots
// must come sorted by start, or next may not be the earliest.
std::vector<NowView::PlanState> NowView::planStates(const std::vector<std::shared_ptr<PlanSlot>>& planSlots, Platform::Date now)
{
    std::vector<PlanState> states;
    states.reserve(planSlots.size());
    bool comingMet = false;
    for (const auto& slot : planSlots) {
        if (slot->end() <= now) {
            states.push_back(PlanState::past);
            continue;
        }
        states.push_back(comingMet ? PlanState::later : PlanState::next);
        comingMet = true;
    }
    return states;
}

NowView::NowView(QWidget* parent)
    : NowView(nullptr, nullptr, parent)
{
}

// BelowStatus and Footer wrap a plain widget pointer so that an overload can tell the extra widget
// from the parent.
NowView::NowView(BelowStatus belowStatus, QWidget* parent)
    : NowView(belowStatus.view, nullptr, parent)
{
}

NowView::NowView(Footer footer, QWidget* parent)
    : NowView(nullptr, footer.view, parent)
{
}

// The constructor the others delegate to; either extra widget may be null and is then left out.
// The order below matters in places: the column and canvas come first because the later parts are
// placed in or measured against them.
NowView::NowView(QWidget* belowStatus, QWidget* footer, QWidget* parent)
    : Screen(parent)
    , m_belowStatus(belowStatus)
    , m_footer(footer)
{
    const ScrollingPage page = makeScrollingPage(narrowColumnMaximum, QMargins(sidePadding, 4, sidePadding, 92));
    QWidget* screen = page.background;
    m_scroll = page.scroll;
    m_canvas = page.canvas;
    // The width of the scroll area decides between one and two columns, so its resizes are watched
    // in eventFilter.
    m_scroll->installEventFilter(this);
    m_column = page.column;
    auto* column = page.layout;
    column->setSpacing(16);

    auto* status = new QWidget(m_column);
    m_statusGroup = new QVBoxLayout(status);
    m_statusGroup->setContentsMargins(0, 0, 0, 0);
    m_statusGroup->setSpacing(8);
    m_waitingLine = new WaitingLineView(status);
    addCollapsing(m_statusGroup, m_waitingLine);
    if (m_belowStatus)
        addCollapsing(m_statusGroup, m_belowStatus);
    addCollapsing(column, status);

    auto* heading = new QWidget(m_column);
    auto* headingLayout = new QVBoxLayout(heading);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->setSpacing(2);
    m_dateLine = new TextView({}, TextStyle::subheadline, heading);
    m_dateLine->setColor(systemColor(SystemColor::secondaryLabel));
    headingLayout->addWidget(m_dateLine);
    auto* title = new TextView(tr("Now"), TextStyle::largeTitle, heading);
    applyTitleStyle(title);
    headingLayout->addWidget(title);
    column->addWidget(heading);

    // Holds the main column and the plan in one box layout, whose direction applyLayout turns; the
    // widgets themselves are never moved to another parent.
    m_content = new QWidget(m_column);
    m_contentLayout = new QBoxLayout(QBoxLayout::TopToBottom, m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);

    m_mainColumn = new QWidget(m_content);
    auto* main = new QVBoxLayout(m_mainColumn);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(16);
    auto* dayCardCard = new Card(13, m_mainColumn);
    m_dayCardHolder = dayCardCard;
    // Shows empty numbers until the store answers; redraw then puts a new card in its place, which
    // is why the card around it is kept in m_dayCardHolder.
    m_dayCard = new DayCardView(DayNumbers{}, DayCard::Style::regular, std::nullopt, dayCardCard);
    identify(m_dayCard, QString::fromLatin1(AXID::nowDayCard));
    dayCardCard->contentLayout()->addWidget(m_dayCard);
    main->addWidget(dayCardCard);
    // The binding gives the task card write access to m_lastDone, the same state the undo host
    // below is built on, so a task ticked here can be offered for undo there.
    m_todayCard = new TodayTasksCard(Platform::Date(), m_lastDone.binding(), tr("Up next"), QString::fromLatin1(AXID::nowTaskTick),
                                     QString::fromLatin1(AXID::nowTaskRow), true, {}, m_mainColumn);
    main->addWidget(m_todayCard);
    auto* link = new ReviewLink(m_mainColumn);
    m_reviewLink = link;
    // The route function is looked up at the click, so one installed after construction is used;
    // without one the click does nothing.
    connect(link, &QAbstractButton::clicked, this, [this] {
        if (const auto open = Environment::value(this, openRoute))
            open(HalvornRoute::review());
    });
    main->addWidget(link);
    m_contentLayout->addWidget(m_mainColumn, 1, Qt::AlignTop);

    m_planSection = new QWidget(m_content);
    auto* plan = new QVBoxLayout(m_planSection);
    plan->setContentsMargins(0, 0, 0, 0);
    plan->setSpacing(8);
    plan->addWidget(sectionHeader(tr("Today's plan"), m_planSection));
    auto* planCard = new Card(12, m_planSection);
    m_planRows = new KeyedList(planCard);
    m_planRows->setSpacing(0);
    // Slots come and go with the store, which animates nothing.
    m_planRows->setTransitions(Transition::fade(), Transition::fade(), Animation::none());
    planCard->contentLayout()->addWidget(m_planRows);
    plan->addWidget(planCard);
    m_contentLayout->addWidget(m_planSection, 1, Qt::AlignTop);
    column->addWidget(m_content);

    if (m_footer) {
        // Reparenting hands the footer to the column, which deletes it with the rest of the
        // screen.
        m_footer->setParent(m_column);
        column->addWidget(m_footer);
    }
    // A column shorter than the window keeps its natural spacing; the rest stays below it.
    column->addStretch(1);

    m_undoHost = new UndoPillHost(screen, m_lastDone, false, QString::fromLatin1(AXID::nowUndoButton),
                                  UndoPillHost::Placement::screen, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_undoHost);

    // The button belongs to the view itself and to no layout, so it stays in its corner while the
    // page scrolls. placeAddButton has to be called whenever the view's size or the column's
    // maximum width changes.
    m_addButton = new AddButton(QString::fromLatin1(AXID::nowAddButton), [this] { openAddSheet(); }, this);
    m_addRoom = new AddButtonRoom(addButtonMargin, screen);
    screen->layout()->addWidget(m_addRoom);
    placeAddButton();

    // Starts in one column, since no slots are known yet; redraw and eventFilter widen it later.
    applyLayout(false);
    Environment::observe<ProblemFix>(this, problemFix, [this](const ProblemFix&) { buildStatusBanner(); });
    buildStatusBanner();
    start();
}

NowView::~NowView() = default;

int NowView::columnMaximumWidth() const
{
    return m_canvas->maximumColumnWidth();
}

// Runs once from the constructor and again when the environment's problemFix changes. deleteLater
// keeps the old banner alive until control is back in the event loop, so a handler still running
// inside it can finish.
void NowView::buildStatusBanner()
{
    // The banner takes its remedies when it is made, so a new remedy function means a new banner.
    if (m_banner)
        m_banner->deleteLater();
    m_banner = new StatusBannerView(false, Environment::value(this, problemFix));
    addCollapsing(m_statusGroup, m_banner, 0);
}

void NowView::showEvent(QShowEvent* event)
{
    Screen::showEvent(event);
    placeAddButton();
}

// A null context leaves all three queries null, which redraw reads as empty lists. The slots are
// asked for by start time, the order that planStates and the plan's rows depend on.
void NowView::makeQueries(Platform::Store::Context* context)
{
    m_context = context;
    m_tasks = context ? liveQuery<TaskItem>(context) : nullptr;
    m_questions = context ? liveQuery<TaskQuestion>(context) : nullptr;
    m_slots = context ? liveQuery<PlanSlot>(context, ScreenQueries::slotsByStart()) : nullptr;
    m_todayCard->refresh();
}

// Brings every part up to date from the current query results. The time, zone and locale are read
// once at the top, so the counts, states and texts of one pass agree even when it runs across a
// minute or midnight.
void NowView::redraw()
{
    const Platform::Date now = this->now();
    const QTimeZone zone = CalendarDay::userTimeZone();
    const QLocale locale;
    const auto tasks = m_tasks ? m_tasks->results() : std::vector<std::shared_ptr<TaskItem>>{};
    const auto questions = m_questions ? m_questions->results() : std::vector<std::shared_ptr<TaskQuestion>>{};
    const auto todaySlots = slotsOfDay(m_slots ? m_slots->results() : std::vector<std::shared_ptr<PlanSlot>>{}, dayKey(now, zone));
    const DayNumbers numbers = DayNumbers::compute(tasks, now, zone);
    // The review count comes from the shared count when there is a context, and is otherwise
    // worked out directly from the lists.
    const auto reviewCount =
        m_context ? ReviewQueue::sharedCount(*m_context, questions, tasks, now) : ReviewQueue::items(questions, tasks, now).size();
    const auto states = planStates(todaySlots, now);

    m_dateLine->setText(Platform::LocaleDates::withSkeleton(now, u"EEEEdMMMM", locale, zone));
    // Happens once, on the first pass that has a task query; before that the card would be filled
    // with zeros and the real numbers would then animate in.
    if (!m_dayCardFilled && m_tasks) {
        // The first numbers from the store are where the screen opens, not a change to animate.
        auto* card = new DayCardView(numbers, DayCard::Style::regular, std::nullopt);
        identify(card, QString::fromLatin1(AXID::nowDayCard));
        // replaceWidget puts the new card, made without a parent, into the layout and returns the
        // old layout item, which the caller has to delete. That does not delete the old widget, so
        // it is deleted separately.
        delete m_dayCardHolder->contentLayout()->replaceWidget(m_dayCard, card);
        delete m_dayCard;
        m_dayCard = card;
        m_dayCardFilled = true;
    }
    // On the pass that made the card this finds equal numbers and returns at once; on later passes
    // a changed count animates.
    m_dayCard->setNumbers(numbers);
    m_todayCard->setNow(now);

    auto* link = static_cast<ReviewLink*>(m_reviewLink);
    // At zero the link is hidden instead of showing "0 to review", so its text is left as it was.
    if (reviewCount > 0)
        link->setCount(static_cast<int>(reviewCount));
    if (link->isHidden() == (reviewCount > 0))
        link->setVisible(reviewCount > 0);

    // The slot's id is the row's key, so a row stands for a slot and not for a position, and
    // inserting an earlier slot does not turn each later row into another one.
    std::vector<QString> keys;
    keys.reserve(todaySlots.size());
    for (const auto& slot : todaySlots)
        keys.push_back(slot->id().toString(QUuid::WithoutBraces));
    // The index counts into todaySlots and states alike, which match because planStates returns
    // one state for each slot. Locals are captured by reference, so this must not be called after
    // redraw returns.
    const auto place = [&](QWidget* widget, int index) {
        const auto position = static_cast<std::size_t>(index);
        static_cast<PlanRow*>(widget)->set(*todaySlots[position], index, states[position], locale, zone);
    };
    m_planRows->update(
        keys,
        [&](int index) -> QWidget* {
            // A new row is filled before it is handed over, so it enters the list with its texts
            // and state in place.
            auto* row = new PlanRow;
            place(row, index);
            return row;
        },
        place);
    // The section, heading included, disappears on a day without slots.
    if (m_planSection->isHidden() == !todaySlots.empty())
        m_planSection->setVisible(!todaySlots.empty());

    // Two columns need both enough width and a plan; without one, a wide window would keep half
    // its width empty. The width was stored by eventFilter, so a plan that appears later can widen
    // the layout without a resize.
    m_hasPlan = !todaySlots.empty();
    m_wide = m_contentWidth >= wideWidth && m_hasPlan;
    applyLayout(m_wide);
}

// Does nothing when the arrangement already applies, so redraw and each resize may call it freely.
void NowView::applyLayout(bool wide)
{
    if (m_appliedWide == wide)
        return;
    m_appliedWide = wide;
    m_contentLayout->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_contentLayout->setSpacing(wide ? 20 : 16);
    // Side by side the two columns share the width; one above the other each takes its own height.
    m_contentLayout->setStretchFactor(m_mainColumn, wide ? 1 : 0);
    m_contentLayout->setStretchFactor(m_planSection, wide ? 1 : 0);
    // The column's maximum width feeds into the room kept for the add button, hence the call to
    // placeAddButton after it.
    m_canvas->setMaximumColumnWidth(wide ? wideColumnMaximum : narrowColumnMaximum);
    placeAddButton();
}

bool NowView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scroll && event->type() == QEvent::Resize) {
        // The room left between the side paddings: with a padding of 16, a scroll area 800 wide
        // gives 768 to compare with wideWidth.
        const int width = m_scroll->width() - 2 * sidePadding;
        // A change of height alone cannot alter the number of columns and is skipped.
        if (width != m_contentWidth) {
            // A width changes only where the columns go, never what they show.
            m_contentWidth = width;
            m_wide = m_contentWidth >= wideWidth && m_hasPlan;
            applyLayout(m_wide);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The button is in no layout, so each resize has to move it to the new corner by hand.
void NowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeAddButton();
}

void NowView::placeAddButton()
{
    if (!m_addButton)
        return;
    const QSize size = m_addButton->sizeHint();
    // The bottom trailing corner: beside the column where it leaves room, else over a strip of its own.
    m_addRoom->follow(width(), m_canvas->maximumColumnWidth(), sidePadding);
    // In a view 400 wide with a margin of 20 and a button 56 wide, x is 324, or 20 in a
    // right-to-left layout, where the trailing side is the left.
    const int x = layoutDirection() == Qt::RightToLeft ? addButtonMargin : width() - addButtonMargin - size.width();
    m_addButton->setGeometry(x, height() - addButtonMargin - size.height(), size.width(), size.height());
    // The undo host is a sibling that fills the whole view, so the button has to stand above it to
    // be seen and pressed.
    m_addButton->raise();
}

void NowView::openAddSheet()
{
    // While m_sheet is set a further press does nothing, so pressing twice does not stack two
    // sheets.
    if (m_sheet)
        return;
    m_sheet = AddTaskSheet::present(this);
}

} // namespace Halvorn::UI
