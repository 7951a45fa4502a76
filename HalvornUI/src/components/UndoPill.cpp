/*
 * Shows a capsule with an Undo button after a task is done, and hosts it next to or over some
 * content. The host's m_done state drives it all: a task brings a pill in and starts its wait,
 * while null, set by the wait, by Undo or from outside, takes the pill away. Both paths go through
 * taskChanged, which alone makes and releases pills. If the keyboard focus was on a tick, it moves
 * to Undo when the pill comes and returns to the content when the pill goes.
 */
#include "HalvornUI/components/UndoPill.h"

#include "HalvornUI/components/Palette.h"
#include "HalvornUI/effects/RewardFeedback.h"

#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Shadow.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>
#include <PlatformView/UiScheduler.h>

#include "HalvornUI/components/Screen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

namespace Halvorn::UI {

using namespace Platform::View;

namespace {

// A borderless button that is only its title: semibold, in the accent colour.
class TitleButton final : public QAbstractButton {
public:
    explicit TitleButton(const QString& title)
    {
        setText(title);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        Platform::View::setFocusRingRadius(this, 6);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QFont titleFont() const { return Platform::View::font(this, TextStyle::subheadline, QFont::DemiBold); }
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(titleFont());
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 2, static_cast<int>(std::ceil(metrics.height()))};
    }

protected:
    // Nothing but the text is drawn, so a lower opacity is the only sign that the button is held
    // down.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(titleFont());
        painter.setOpacity(isDown() ? 0.6 : 1.0);
        painter.setPen(Palette::accent().resolved(this));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The radius is half the height, so a pill 40 high gets ends of radius 20. Shadow, fill and border
// all take their shape from here and so keep one outline.
QPainterPath capsule(const QRectF& bounds)
{
    QPainterPath path;
    const double radius = bounds.height() / 2;
    path.addRoundedRect(bounds, radius, radius);
    return path;
}

} // namespace

UndoPill::UndoPill(const QString& text, const QString& buttonID, std::function<void()> onUndo, QWidget* parent)
    : QWidget(parent)
    , m_text(new TextView(text, TextStyle::subheadline))
    , m_button(new TitleButton(QStringLiteral("Undo")))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(10);
    auto* symbol = new SymbolView(QStringLiteral("checkmark.circle.fill"), 14, Palette::done().resolved(this));
    markDecorative(symbol);
    // The symbol holds a colour already resolved for one scheme, so it has to be handed a new one.
    // The pill itself resolves its colours at each paint and needs only an update.
    Environment::observe<ColorScheme>(this, colorScheme, [symbol](const ColorScheme& scheme) {
        symbol->setColor(Palette::done().resolved(scheme));
    });
    m_text->setLineLimit(1);
    m_text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    identify(m_button, buttonID, QStringLiteral("Undo"));
    // An empty std::function would throw when called, so a pill without a callback ignores the
    // click.
    connect(m_button, &QAbstractButton::clicked, this, [onUndo = std::move(onUndo)] {
        if (onUndo)
            onUndo();
    });
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    row->addSpacing(8 - row->spacing() > 0 ? 8 - row->spacing() : 0);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    setMinimumHeight(40);
    setMaximumWidth(maximumWidth);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
    attachShadow();
}

void UndoPill::setText(const QString& text)
{
    m_text->setText(text);
    updateGeometry();
}

QString UndoPill::text() const
{
    return m_text->text();
}

// placeFloatingPill works out the position from this hint, so the minimum height has to be in it.
// With a hint of 30 the widget would still be 40 high, and its bottom edge would end up 10 pixels
// too low.
QSize UndoPill::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    hint.setWidth(std::min(hint.width(), maximumWidth));
    hint.setHeight(std::max(hint.height(), 40));
    return hint;
}

void UndoPill::attachShadow()
{
    m_shadow = ShadowLayer::attach(this, capsule, {{{QColor(0, 0, 0, 36), QColor(0, 0, 0, 36)}, 9, QPointF(0, 6)}});
}

void UndoPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = Environment::value(this, colorScheme);
    // The desktop has no blurred material under a widget; the window background, slightly
    // translucent, stands in for it.
    QColor material = Palette::windowBackground().resolved(scheme);
    material.setAlphaF(0.92f);
    const QRectF bounds = QRectF(rect());
    painter.fillPath(capsule(bounds), material);
    painter.setPen(QPen(systemColor(SystemColor::separator, scheme), 0.5));
    painter.setBrush(Qt::NoBrush);
    // Half of the 0.5 pen comes off each side, so the border lies inside the widget and is not
    // clipped.
    painter.drawPath(capsule(bounds.adjusted(0.25, 0.25, -0.25, -0.25)));
}

UndoPillHost::UndoPillHost(QWidget* content, State<std::shared_ptr<TaskItem>> done, bool cleared, QString buttonID,
                           Placement placement, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
    , m_done(std::move(done))
    , m_cleared(cleared)
    , m_buttonID(std::move(buttonID))
    , m_placement(placement)
    , m_scheduler(sharedUiScheduler())
{
    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(placement == Placement::popover ? 10 : 0);
    m_stack->addWidget(content);
    m_done.onChange(this, [this](const std::shared_ptr<TaskItem>& task) { taskChanged(task); });
    // The present value is applied by hand, so a host made while a task is already set shows its
    // pill from the start.
    taskChanged(m_done.value());
}

UndoPillHost::~UndoPillHost()
{
    // The callback of the wait uses this and m_done, so it must not outlive the host. A value of 0
    // means that no wait is running.
    m_scheduler->cancel(m_wait);
}

QString UndoPillHost::pillText(const TaskItem& task) const
{
    return m_cleared ? QStringLiteral("Day cleared") : QStringLiteral("Done: ") + task.title();
}

// Setting the same task again while its pill is up only renews the text and leaves the wait
// running. Another task keeps the pill but starts a new wait, and null removes the pill and starts
// none.
void UndoPillHost::taskChanged(const std::shared_ptr<TaskItem>& task)
{
    const QUuid id = task ? task->id() : QUuid();
    // Null counts as new so that the removal below is reached. A task counts as new if its id
    // differs or there is no pill to renew.
    const bool newIdentity = !task || id != m_shownID || !m_pill;
    if (task && m_pill) {
        // This also serves a change to another task: the words change in place, without a second
        // transition.
        m_pill->setText(pillText(*task));
    }
    if (!newIdentity)
        return;
    // A new task gets its own full wait; the earlier one must never clear it.
    m_scheduler->cancel(m_wait);
    m_wait = 0;
    m_shownID = id;

    // Worked out only when a pill comes or goes: a spring's length is costly to find, and a host is
    // mostly made with nothing to show.
    const auto motion = [this] {
        const MotionMode mode = motionMode(this);
        const Animation animation = animationFor(mode, Animation::spring({0.35, 0.7}));
        const Transition transition =
            mode == MotionMode::full ? Transition{true, Transition::Edge::bottom, std::nullopt} : Transition::fade();
        return std::pair{animation, transition};
    };

    if (!task) {
        if (m_pill) {
            // This has to come before m_pill is cleared, because it returns at once without a pill
            // and would leave the focus inside the one going away.
            giveFocusBack();
            const auto [animation, transition] = motion();
            UndoPill* leaving = m_pill;
            // Cleared before the transition ends, so a task set in the meantime gets a fresh pill
            // instead of the leaving one.
            m_pill = nullptr;
            markLeaving(leaving);
            // The pill may be destroyed before the transition ends, for instance along with the
            // host. The guard is then null and the callback leaves this untouched.
            QPointer<UndoPill> guard(leaving);
            playTransition(leaving, transition, animation, false, [this, guard] {
                if (!guard)
                    return;
                m_stack->removeWidget(guard);
                guard->deleteLater();
            });
        }
        return;
    }
    if (!m_pill) {
        const auto [animation, transition] = motion();
        m_pill = new UndoPill(pillText(*task), m_buttonID, [this] { undo(); }, this);
        // In a popover the pill joins the layout above the content. Otherwise it floats over the
        // content outside the layout, so it must be shown, raised and placed by hand.
        if (m_placement == Placement::popover) {
            m_stack->insertWidget(0, m_pill, 0, Qt::AlignLeading);
        } else {
            m_pill->show();
            m_pill->raise();
            placeFloatingPill();
        }
        playTransition(m_pill, transition, animation, true);
        takeFocusFromTick();
    }
    // Setting null comes back through taskChanged, which removes the pill. m_wait is zeroed first,
    // so that call finds no spent token to cancel.
    m_wait = m_scheduler->after(visibleSeconds, this, [this] {
        m_wait = 0;
        m_done.set(nullptr);
    });
}

void UndoPillHost::undo()
{
    const std::shared_ptr<TaskItem> task = m_done.value();
    // With no task set, the wait or an earlier Undo has already finished the matter.
    if (!task)
        return;
    // A task deleted elsewhere (by sync) has nothing left to reopen; writing it would bring it back.
    if (task->isDeleted()) {
        m_done.set(nullptr);
        return;
    }
    TaskActions::reopen(*task);
    // The pill goes only if the reopening took effect. A task that is still done keeps its pill
    // until the wait ends, so Undo can be pressed again.
    if (task->status() != TaskStatus::done)
        m_done.set(nullptr);
}

// The area whose ticks hand over the focus is the content itself, unless m_tickArea names another.
QWidget* UndoPillHost::tickArea() const
{
    return m_tickArea ? m_tickArea.data() : m_content;
}

void UndoPillHost::takeFocusFromTick()
{
    QWidget* focused = QApplication::focusWidget();
    const FocusRingLayer* ring = currentFocusRing();
    // Only a focus the keyboard put there: a click on a tick leaves the focus alone.
    if (!m_pill || !focused || !tickArea()->isAncestorOf(focused) || !ring || ring->control() != focused)
        return;
    // The widget and its height are both kept, because the ticked row may be gone by the time the
    // focus returns. The height then helps to find a neighbour.
    m_focusBack = focused;
    // Measured in the window: the ticks need not lie inside the host.
    m_focusBackTop = focused->mapTo(window(), QPoint(0, 0)).y();
    m_pill->undoButton()->setFocus(Qt::OtherFocusReason);
}

void UndoPillHost::giveFocusBack()
{
    QWidget* focused = QApplication::focusWidget();
    // If the focus has already left the pill, it stays where the user put it.
    if (!m_pill || !focused || !(focused == m_pill || m_pill->isAncestorOf(focused)))
        return;
    // Leaving the pill now keeps the focus off the sidebar while the pill fades; the place is found
    // once the content has taken in what Undo or the wait changed. The passing stop draws no ring.
    QWidget* ticks = tickArea();
    ticks->setFocus(Qt::MouseFocusReason);
    // The host is the context of this queued call, so Qt drops the call if the host is destroyed
    // first. That does not cover the tick area, which therefore has its own guard.
    QMetaObject::invokeMethod(this, [this, ticks = QPointer<QWidget>(ticks)] {
        if (!ticks)
            return;
        QWidget* target = nullptr;
        if (m_focusBack && m_focusBack->isVisible() && m_focusBack->isEnabled() && !isLeaving(m_focusBack)) {
            target = m_focusBack;
        } else {
            // The row that now stands where the ticked one stood, or the last one above it.
            for (QWidget* control : tabOrder(ticks)) {
                const QRect box(control->mapTo(window(), QPoint(0, 0)), control->size());
                if (isLeaving(control))
                    continue;
                // Kept before the test, so the last control remains chosen if none lies low
                // enough. With centres at 100, 140 and 180, a remembered top of 130 stops at 140,
                // and a top of 200 ends on 180.
                target = control;
                if (box.center().y() >= m_focusBackTop)
                    break;
            }
        }
        m_focusBack = nullptr;
        // If the focus is no longer on the passing stop, something else has taken it since, and it
        // is left there.
        if (target && QApplication::focusWidget() == ticks)
            target->setFocus(Qt::OtherFocusReason);
    }, Qt::QueuedConnection);
}

void UndoPillHost::placeFloatingPill()
{
    if (!m_pill || m_placement != Placement::screen)
        return;
    // 20 is the left margin and 84 stays free on the right, so a host 300 wide leaves 196 for the
    // pill. The lower bound of 0 keeps a very narrow host from giving a negative width.
    const int available = std::max(0, width() - 20 - 84);
    const QSize hint = m_pill->sizeHint();
    const int w = std::min({hint.width(), available, UndoPill::maximumWidth});
    const int h = hint.height();
    // Placed from the bottom: in a host 600 high, a pill 40 high starts at 536 and ends 24 above
    // the edge.
    m_pill->setGeometry(20, height() - 24 - h, w, h);
}

void UndoPillHost::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout moves a floating pill, so each resize has to place it again.
    placeFloatingPill();
}

QSize UndoPillHost::sizeHint() const
{
    return QWidget::sizeHint();
}

QSize UndoPillHost::minimumSizeHint() const
{
    return QWidget::minimumSizeHint();
}

} // namespace Halvorn::UI
