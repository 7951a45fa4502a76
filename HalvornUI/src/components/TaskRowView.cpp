/*
 * Builds and updates one task row: a tick button beside a clickable area that holds the title, a
 * source line and a day text. The constructor creates the widgets once; after that, changes to the
 * task, the time or the type size go through refresh() and applyTypeSize(), which adjust the same
 * widgets in place. The title draws itself, wrapping its text and animating a strike and a fade to
 * grey when the task becomes done. Its measuring and painting share one cached wrapped text, which
 * is rebuilt when the title or font changes.
 */
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/effects/RewardCenter.h"
#include "HalvornUI/components/TaskRow.h"
#include "HalvornUI/components/TextFunctions.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/Identity.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>

#include <QBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <QThread>

namespace Halvorn::UI {

using namespace Platform::View;

namespace {

bool isAccessibilitySize(TypeSize size)
{
    return size >= TypeSize::accessibility1;
}

Animation strikeAnimation(MotionMode mode)
{
    return animationFor(mode, Animation::curve(easeOut, 0.3, 0.1));
}

// The plain, borderless control over the row's text; its children draw, it only takes the clicks.
class OpenControl final : public QAbstractButton {
public:
    explicit OpenControl(QWidget* parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        Platform::View::setFocusRingRadius(this, 8);
    }
    // The size questions go to the text layout, so the row's height follows the wrapped title.
    // Before a layout is set, the invalid size and -1 mean no preference.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return layout() ? layout()->totalHeightForWidth(width) : -1; }

protected:
    // QAbstractButton leaves paintEvent() pure virtual, so the empty override is needed to create
    // the control at all.
    void paintEvent(QPaintEvent*) override {}
};

} // namespace

// Both animated values start at their end state, so a task that is already done appears struck and
// grey at once instead of animating in.
StruckTitle::StruckTitle(const QString& title, bool struck, QWidget* parent)
    : QWidget(parent), m_title(title), m_struck(struck), m_strike(this, struck ? 1 : 0), m_grey(this, struck ? 1 : 0)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(title);
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) {
        // The caches are dropped before updateGeometry(), so the layout pass it triggers measures
        // with the new font.
        m_font.reset();
        forgetLayout();
        updateGeometry();
        update();
    });
}

// Call this whenever the text or font changes: the cached height is keyed by width alone and would
// otherwise be returned for the old text.
void StruckTitle::forgetLayout()
{
    m_wrapped.reset();
    m_heightCache.reset();
}

// Comparing fonts here means a caller that resets only m_font still gets fresh wrapping. The
// returned reference lasts until the next rebuild or forgetLayout().
const WrappedText& StruckTitle::wrapped() const
{
    const QFont f = titleFont();
    if (!m_wrapped || m_wrapped->font() != f)
        m_wrapped.emplace(m_title, f);
    return *m_wrapped;
}

QFont StruckTitle::titleFont() const
{
    // Reading the type size walks the environment; a long list asks for the font thousands of times
    // per relayout, so it is kept until the size changes or the title moves under another screen.
    if (!m_font)
        m_font = Platform::View::font(this, TextStyle::body);
    return *m_font;
}

void StruckTitle::showEvent(QShowEvent* event)
{
    m_font.reset();
    // The height cache does not record its font, so it has to go along with it; wrapped() notices
    // a changed font by itself.
    m_heightCache.reset();
    QWidget::showEvent(event);
}

void StruckTitle::setTitle(const QString& title)
{
    // refresh() passes the title on every task change, so an equal one must not cost a new layout.
    if (title == m_title)
        return;
    m_title = title;
    forgetLayout();
    setAccessibleName(title);
    updateGeometry();
    update();
}

void StruckTitle::setStruck(bool struck, bool animated)
{
    // Repeated calls with the same state leave a running animation alone.
    if (struck == m_struck)
        return;
    m_struck = struck;
    const Animation animation = animated ? strikeAnimation(motionMode(this)) : Animation::none();
    m_strike.animateTo(struck ? 1 : 0, animation);
    m_grey.animateTo(struck ? 1 : 0, animation);
}

int StruckTitle::heightForWidth(int width) const
{
    // Layouts ask for the same width several times in one pass.
    if (m_heightCache && m_heightCache->first == width)
        return m_heightCache->second;
    // An empty title still takes one line. Two lines at a spacing of 20.4 give 40.8, rounded up to
    // 41 so the last line is not cut. The limit of 2 has to match the one in lineSpans() and
    // paintEvent(), or the reserved height would not fit the drawn lines.
    const auto lines = std::max<qsizetype>(1, wrapped().layout(width, 2).lines.size());
    const int height = int(std::ceil(QFontMetricsF(titleFont()).lineSpacing() * double(lines)));
    m_heightCache.emplace(width, height);
    return height;
}

// The hint is the whole title on one line; the height after wrapping comes from heightForWidth().
QSize StruckTitle::sizeHint() const
{
    const QFontMetricsF metrics(titleFont());
    return QSize(int(std::ceil(wrapped().naturalWidth())), int(std::ceil(metrics.lineSpacing())));
}

QSize StruckTitle::minimumSizeHint() const
{
    // A small fixed width lets the layout squeeze the title, which then wraps instead of forcing
    // the row wider.
    return QSize(40, int(std::ceil(QFontMetricsF(titleFont()).lineSpacing())));
}

// Gives one strike span per drawn line, running from the leading edge, so x1 is the right end in a
// right-to-left interface. paintEvent() relies on that order to grow the strike from x1.
std::vector<QLineF> StruckTitle::lineSpans() const
{
    const QFont f = titleFont();
    const QFontMetricsF metrics(f);
    const ElidedLayout laid = wrapped().layout(width(), 2);
    std::vector<QLineF> spans;
    double y = 0;
    // Each line starts at the interface's leading edge, whatever the direction of its own text.
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    for (const QString& line : laid.lines) {
        // Half the x-height above the baseline runs through the middle of the small letters: with
        // ascent 15 and x-height 8, the first line is struck at 11.
        const double middle = y + metrics.ascent() - metrics.xHeight() / 2;
        const double advance = metrics.horizontalAdvance(line);
        if (rightToLeft)
            spans.emplace_back(width(), middle, width() - advance, middle);
        else
            spans.emplace_back(0, middle, advance, middle);
        y += metrics.lineSpacing();
    }
    return spans;
}

void StruckTitle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont f = titleFont();
    const QFontMetricsF metrics(f);
    const QColor primary = systemColor(SystemColor::label).resolved(this);
    const QColor secondary = systemColor(SystemColor::secondaryLabel).resolved(this);
    // Clamping keeps the blended channels within the range QColor accepts, even if the animated
    // value overshoots. At 0.5 each channel lies halfway between the two colours.
    const double g = std::clamp(m_grey.value(), 0.0, 1.0);
    const QColor text = QColor::fromRgbF(primary.redF() + (secondary.redF() - primary.redF()) * g,
                                         primary.greenF() + (secondary.greenF() - primary.greenF()) * g,
                                         primary.blueF() + (secondary.blueF() - primary.blueF()) * g,
                                         primary.alphaF() + (secondary.alphaF() - primary.alphaF()) * g);
    painter.setFont(f);
    painter.setPen(text);
    const ElidedLayout laid = wrapped().layout(width(), 2);
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    double y = 0;
    for (const QString& line : laid.lines) {
        // A line keeps its own reading direction (an English title's "…" stays at its end) and stands
        // at the interface's leading edge.
        painter.setLayoutDirection(line.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        const double x = rightToLeft ? width() - metrics.horizontalAdvance(line) : 0;
        // drawText() takes the baseline, not the top of the line, hence the ascent.
        painter.drawText(QPointF(x, y + metrics.ascent()), line);
        y += metrics.lineSpacing();
    }
    // The strike is masked by a rectangle growing from the leading edge across the whole width.
    const double reach = std::clamp(m_strike.value(), 0.0, 1.0) * width();
    if (reach <= 0)
        return;
    painter.setPen(QPen(secondary, std::max(1.0, metrics.lineWidth())));
    for (const QLineF& span : lineSpans()) {
        // All lines are struck at the same time. In a widget 200 wide at progress 0.5 the reach is
        // 100: a line of 80 is already fully struck, while one of 150 is struck up to 100.
        const double length = std::min(std::abs(span.x2() - span.x1()), reach);
        if (length <= 0)
            continue;
        const double direction = rightToLeft ? -1 : 1;
        painter.drawLine(QPointF(span.x1(), span.y1()), QPointF(span.x1() + direction * length, span.y1()));
    }
}

// Takes shared ownership of the task. The children are created before the observers are registered
// and before applyTypeSize() and refresh() run, because both of those use the children without
// null checks.
TaskRowView::TaskRowView(std::shared_ptr<TaskItem> task, Platform::Date now, const QString& tickID, const QString& rowID,
                         Open open, std::function<void()> onTick, QWidget* parent)
    : QWidget(parent), m_task(std::move(task)), m_now(now), m_openKind(std::move(open)), m_onTick(std::move(onTick))
{
    Q_ASSERT(thread() == QThread::currentThread());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);

    const bool done = m_task->status() == TaskStatus::done;
    m_tick = new TickButton(TaskRow::tickAppearance(*m_task, now), TaskRow::tickLabel(*m_task), tickID, 24, this);
    m_tick->setEnabled(!done);
    rewardSource(m_tick, RewardSourceID(m_task->id()));
    // A click only runs the callback. The tick's look follows when the task reports a change and
    // refresh() reads its status.
    connect(m_tick, &QAbstractButton::clicked, this, [this] {
        if (m_onTick)
            m_onTick();
    });
    row->addWidget(m_tick, 0, Qt::AlignTop);

    m_open = new OpenControl(this);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    m_open->setSizePolicy(policy);
    identify(m_open, rowID, m_task->title());
    auto* text = new QVBoxLayout(m_open);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(3);
    m_title = new StruckTitle(m_task->title(), done, m_open);
    text->addWidget(m_title);
    m_detail = new QBoxLayout(QBoxLayout::LeftToRight);
    text->addLayout(m_detail);
    m_source = new TextView(sourceLine(*m_task), TextStyle::subheadline, m_open);
    m_source->setColor(systemColor(SystemColor::secondaryLabel));
    m_spacer = new QWidget(m_open);
    m_spacer->setMinimumWidth(8);
    m_spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Left empty here; refresh() fills it or hides it at the end of the constructor.
    m_day = new TextView({}, TextStyle::subheadline, m_open);
    m_detail->addWidget(m_source, 1);
    m_detail->addWidget(m_spacer);
    m_detail->addWidget(m_day, 0);
    m_trailingRoom = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_detail->addSpacerItem(m_trailingRoom);
    // Without this the labels would be the target of clicks on the text, instead of the control
    // beneath them.
    for (QWidget* child : {static_cast<QWidget*>(m_title), static_cast<QWidget*>(m_source), static_cast<QWidget*>(m_day)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_open, &QAbstractButton::clicked, this, [this] {
        // An OpenAction takes precedence, and an empty one does nothing rather than falling back
        // to navigation. Otherwise the route is looked up at click time, so it comes from wherever
        // the row sits then; with no route handler the click has no effect.
        if (const auto* action = std::get_if<OpenAction>(&m_openKind)) {
            if (action->action)
                action->action();
        } else if (const auto push = Environment::value(this, pushRoute)) {
            push(HalvornRoute::task(m_task->id()));
        }
    });
    row->addWidget(m_open, 1);

    // The callback holds a QPointer rather than this, so a notification that arrives after the row
    // is destroyed finds null and does nothing.
    QPointer<TaskRowView> guard(this);
    m_observation = m_task->observe([guard](Platform::Store::Record&, int) {
        if (guard)
            guard->refresh();
    });
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) { applyTypeSize(); });
    applyTypeSize();
    refresh();
}

void TaskRowView::showEvent(QShowEvent* event)
{
    // The type size is only known once the row sits under its screen.
    applyTypeSize();
    QWidget::showEvent(event);
}

// Time affects the tick's urgency and the day text, so a new value needs a full refresh().
void TaskRowView::setNow(Platform::Date now)
{
    if (now == m_now)
        return;
    m_now = now;
    refresh();
}

void TaskRowView::setTrailingRoom(int room)
{
    if (m_trailingRoom->sizeHint().width() == room)
        return;
    m_trailingRoom->changeSize(room, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A spacer already in a layout does not announce its new size, so the layout must be told to
    // measure again.
    m_detail->invalidate();
}

// At accessibility sizes the source and day stack vertically, and the source may take two lines.
// The spacer is hidden then, since it would sit as an extra item between them; side by side, it
// pushes the day towards the trailing edge.
void TaskRowView::applyTypeSize()
{
    const bool large = isAccessibilitySize(Environment::value(this, typeSize));
    m_detail->setDirection(large ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_detail->setSpacing(large ? 2 : 8);
    m_detail->setAlignment(m_day, large ? Qt::AlignLeading : Qt::Alignment());
    m_spacer->setVisible(!large);
    m_source->setLineLimit(large ? 2 : 1);
}

// Re-reads everything shown from the task and m_now, so it can run at any time and in any number.
// The setters for title and strike ignore unchanged values.
void TaskRowView::refresh()
{
    const bool done = m_task->status() == TaskStatus::done;
    m_tick->setAppearance(TaskRow::tickAppearance(*m_task, m_now));
    // Passing the existing object name back keeps the tick's identifier while its label switches
    // between "Mark done" and "Done".
    identify(m_tick, m_tick->objectName(), TaskRow::tickLabel(*m_task));
    m_tick->setEnabled(!done);
    m_title->setTitle(m_task->title());
    if (m_open->accessibleName() != m_task->title())
        m_open->setAccessibleName(m_task->title());
    m_title->setStruck(done);
    m_source->setText(sourceLine(*m_task));
    const auto day = TaskRow::dayText(*m_task, m_now, CalendarDay::userTimeZone(), QLocale());
    // A task with no day text hides the label, so the text left from an earlier refresh is not
    // seen.
    m_day->setVisible(day.has_value());
    if (day) {
        m_day->setText(day->text);
        // Weight and colour are set in both cases, so a day that stops being urgent returns to the
        // normal look.
        m_day->setTextStyle(TextStyle::subheadline, day->urgent ? QFont::DemiBold : QFont::Normal);
        m_day->setColor(day->urgent ? Palette::urgent() : systemColor(SystemColor::secondaryLabel));
    }
}

} // namespace Halvorn::UI
