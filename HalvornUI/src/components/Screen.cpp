#include "HalvornUI/components/Screen.h"

#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/UIEnvironment.h"

#include <PlatformStore/Context.h>
#include <PlatformView/Environment.h>
#include <PlatformView/FittedScrollArea.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/Keyboard.h>
#include <PlatformView/KeyedList.h>
#include <PlatformView/UiScheduler.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollArea>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <QHideEvent>
#include <QVBoxLayout>

namespace Halvorn::UI {

namespace {

Screen* screenOf(QWidget* widget)
{
    for (QWidget* up = widget ? widget->parentWidget() : nullptr; up; up = up->parentWidget())
        if (auto* screen = qobject_cast<Screen*>(up))
            return screen;
    return nullptr;
}

// The widget the window's focus chain hands the focus to on Tab (or Shift+Tab) from `from`, found the
// way the toolkit finds it; null where the toolkit would keep it where it is.
QWidget* focusChainStop(QWidget* from, bool next)
{
    QWidget* window = from->window();
    const Qt::FocusPolicy wanted = QGuiApplication::styleHints()->tabFocusBehavior() == Qt::TabFocusAllControls ? Qt::TabFocus : Qt::StrongFocus;
    QWidget* stop = nullptr;
    for (QWidget* test = from->nextInFocusChain(); test && test != from; test = test->nextInFocusChain()) {
        QWidget* proxy = test->focusProxy();
        while (proxy && proxy->focusProxy())
            proxy = proxy->focusProxy();
        const QWidget* taker = proxy ? proxy : test;
        const bool takes = taker->isEnabled() && (taker->focusPolicy() & wanted) == wanted;
        const bool composite = proxy && (next ? proxy->isAncestorOf(test) : test->isAncestorOf(proxy));
        if (takes && !composite && test->isVisibleTo(window) && test->isEnabled() && window->isAncestorOf(test) && proxy != from) {
            stop = test;
            if (next)
                break;
        }
    }
    return stop;
}

// Tab from outside a screen lands where the window's focus chain (the order the widgets were made in)
// enters it, which is seldom its first control in reading order; Shift+Tab from outside then walked
// back from the middle and never reached the controls below. Entered from outside, a screen starts at
// its first control (Tab) or its last (Shift+Tab). The key is taken before the toolkit moves the
// focus: a control handed the focus on the way, even for a moment, is announced to a screen reader
// as the focused one.
class ScreenEntry final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            return enterOnKey(watched, static_cast<QKeyEvent*>(event));
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        const QPointer<QWidget> before = m_last;
        m_last = widget;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason)
            return false;
        Screen* screen = screenOf(widget);
        if (!screen || (before && (before == screen || screen->isAncestorOf(before))))
            return false;
        const std::vector<QWidget*> controls = tabOrder(screen);
        if (controls.empty())
            return false;
        QWidget* target = reason == Qt::TabFocusReason ? controls.front() : controls.back();
        if (target == widget || target->isAncestorOf(widget))
            return false;
        // Moved at once, before anyone hears of the first stop: the widget Qt chose never takes the
        // focus it is told it has (its FocusIn is swallowed), and the keys pressed next already start
        // from the screen's edge.
        target->setFocus(reason);
        return QApplication::focusWidget() == target;
    }

private:
    // The FocusIn above is the fallback for any way into a screen this does not foresee.
    static bool enterOnKey(QObject* watched, const QKeyEvent* key)
    {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || watched != focus || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return false;
        const bool backtab = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        if (!backtab && key->key() != Qt::Key_Tab)
            return false;
        // Widgets that take Tab as input, or move within themselves on it.
        if (focus->inherits("QTextEdit") || focus->inherits("QPlainTextEdit") || focus->property("tabKeyNavigation").toBool())
            return false;
        QWidget* stop = focusChainStop(focus, !backtab);
        Screen* screen = screenOf(stop);
        if (!screen || screen->isAncestorOf(focus))
            return false;
        const std::vector<QWidget*> controls = tabOrder(screen);
        if (controls.empty())
            return false;
        QWidget* target = backtab ? controls.back() : controls.front();
        if (target == stop || target->isAncestorOf(stop))
            return false;
        target->setFocus(backtab ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        if (QApplication::focusWidget() != target)
            return false;
        for (QWidget* up = target->parentWidget(); up && up != screen; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                area->ensureWidgetVisible(target);
                break;
            }
        }
        return true;
    }

    QPointer<QWidget> m_last;
};

void enterScreensInReadingOrder()
{
    static QPointer<QObject> filter;
    if (filter || !QCoreApplication::instance())
        return;
    filter = new ScreenEntry(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

} // namespace

Screen::Screen(QWidget* parent)
    : QWidget(parent)
    , m_ticker(new Platform::View::MinuteTicker(this))
{
    Platform::View::showFocusRings(Palette::accent());
    Platform::View::pressButtonsWithReturn();
    enterScreensInReadingOrder();
}

void Screen::start()
{
    connect(m_ticker, &Platform::View::MinuteTicker::minuteStarted, this, &Screen::redraw);
    Platform::View::Environment::observe<QPointer<Platform::Store::Context>>(
        this, modelContext, [this](const QPointer<Platform::Store::Context>&) { connectStore(); });
    Platform::View::Environment::observe<std::optional<Platform::Date>>(this, halvornNow,
                                                                        [this](const std::optional<Platform::Date>&) { redraw(); });
    connectStore();
}

Platform::Date Screen::now() const
{
    return timelineNow(this);
}

void Screen::connectStore()
{
    Platform::Store::Context* context = Platform::View::Environment::value(this, modelContext).data();
    if (m_connected && context == m_connectedContext.data())
        return;
    // The screen lets go of its queries before they go, so it never reads a deleted one.
    QObject* old = m_queries;
    m_queries = new QObject(this);
    m_queriesRefreshing = false;
    m_redrawWaiting = false;
    // The context calls its listeners in the order they connected: this one before the queries' own,
    // the one below after them.
    if (context)
        connect(context, &Platform::Store::Context::changed, m_queries, [this] { m_queriesRefreshing = true; });
    makeQueries(context);
    if (context)
        connect(context, &Platform::Store::Context::changed, m_queries, [this] {
            m_queriesRefreshing = false;
            if (m_redrawWaiting) {
                m_redrawWaiting = false;
                redraw();
            }
        });
    delete old;
    m_connectedContext = context;
    m_connected = true;
    // What the lists held before came from no store or another one: the new store's rows are the
    // screen's first content, shown as it opens rather than faded in.
    // (The list declares no meta-object of its own, so it is told apart by its type, not by Qt's cast.)
    for (QWidget* child : findChildren<QWidget*>())
        if (auto* list = dynamic_cast<Platform::View::KeyedList*>(child))
            list->startAfresh();
    redraw();
}

void Screen::watch(Platform::View::LiveQueryBase* query)
{
    connect(query, &Platform::View::LiveQueryBase::resultsChanged, this, [this] {
        if (m_queriesRefreshing)
            m_redrawWaiting = true;
        else
            redraw();
    });
}

void Screen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_ticker->isRunning())
        m_ticker->start();
    connectStore();
}

void Screen::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimising hides the window spontaneously; a screen taken off its window stops ticking.
    if (!event->spontaneous())
        m_ticker->stop();
}

namespace {

// The control of the window that Tab (or Shift-Tab) reaches after leaving `screen`: the next one along
// the window's focus chain that lies outside the screen; none when the screen holds the window's only
// controls.
QWidget* screenControlOutside(QWidget* screen, bool next)
{
    for (QWidget* w = next ? screen->nextInFocusChain() : screen->previousInFocusChain(); w && w != screen;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        bool inside = false;
        for (const QWidget* up = w; up && !inside; up = up->parentWidget())
            inside = up == screen;
        bool around = false;
        for (const QWidget* up = screen; up && !around; up = up->parentWidget())
            around = up == w;
        if (inside || around || w->focusProxy() || w->window() != screen->window())
            continue;
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isVisible() && w->isEnabled())
            return w;
    }
    return nullptr;
}

} // namespace

bool Screen::focusNextPrevChild(bool next)
{
    // Past the last control (or before the first) the focus goes on to the rest of the window, the
    // sidebar among it, and comes back at the other end; only a screen alone in its window goes round.
    const std::vector<QWidget*> controls = tabOrder(this);
    QWidget* focused = QApplication::focusWidget();
    if (!controls.empty() && focused) {
        QWidget* edge = next ? controls.back() : controls.front();
        if (focused == edge || edge->isAncestorOf(focused)) {
            if (QWidget* outside = screenControlOutside(this, next)) {
                outside->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return true;
            }
        }
    }
    return focusNextInReadingOrder(this, next) || QWidget::focusNextPrevChild(next);
}

std::vector<QWidget*> tabOrder(const QWidget* root)
{
    struct Placed {
        QWidget* widget;
        QRect box;
    };
    std::vector<Placed> placed;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // A scroll area holds controls rather than being one.
        if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || w->focusProxy() || !w->isVisibleTo(root) || !w->isEnabled()
            || qobject_cast<QAbstractScrollArea*>(w))
            continue;
        placed.push_back({w, QRect(w->mapTo(root, QPoint(0, 0)), w->size())});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.box.center().y() < b.box.center().y(); });
    const bool rightToLeft = root->layoutDirection() == Qt::RightToLeft;
    std::vector<QWidget*> ordered;
    ordered.reserve(placed.size());
    for (std::size_t start = 0; start < placed.size();) {
        // A line: every control whose centre lies within half a height of the line's first.
        std::size_t end = start + 1;
        const Placed& first = placed[start];
        while (end < placed.size()
               && placed[end].box.center().y() - first.box.center().y() <= std::max(first.box.height(), placed[end].box.height()) / 2)
            ++end;
        std::stable_sort(placed.begin() + static_cast<std::ptrdiff_t>(start), placed.begin() + static_cast<std::ptrdiff_t>(end),
                         [rightToLeft](const Placed& a, const Placed& b) {
                             return rightToLeft ? a.box.right() > b.box.right() : a.box.left() < b.box.left();
                         });
        for (std::size_t i = start; i < end; ++i)
            ordered.push_back(placed[i].widget);
        start = end;
    }
    return ordered;
}

bool focusNextInReadingOrder(QWidget* root, bool next)
{
    const std::vector<QWidget*> controls = tabOrder(root);
    if (controls.empty())
        return false;
    QWidget* focused = QApplication::focusWidget();
    while (focused && focused != root && std::find(controls.begin(), controls.end(), focused) == controls.end())
        focused = focused->parentWidget();
    const auto found = std::find(controls.begin(), controls.end(), focused);
    std::size_t index = 0;
    if (found == controls.end())
        index = next ? 0 : controls.size() - 1;
    else if (next)
        index = (static_cast<std::size_t>(found - controls.begin()) + 1) % controls.size();
    else
        index = (static_cast<std::size_t>(found - controls.begin()) + controls.size() - 1) % controls.size();
    QWidget* control = controls[index];
    control->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Scrolled into view, as Qt's own focus chain does.
    for (QWidget* w = control->parentWidget(); w && w != root->parentWidget(); w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            area->ensureWidgetVisible(control);
            break;
        }
    }
    return true;
}

CentredColumn::CentredColumn(int maximumWidth, QMargins padding, QWidget* parent)
    : QWidget(parent)
    , m_column(new QWidget(this))
    , m_layout(new QVBoxLayout(m_column))
    , m_maximum(maximumWidth)
{
    m_layout->setContentsMargins(padding);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CentredColumn::setMaximumColumnWidth(int width)
{
    if (width == m_maximum)
        return;
    m_maximum = width;
    placeColumn();
    updateGeometry();
}

int CentredColumn::heightForWidth(int width) const
{
    return m_column->heightForWidth(columnWidth(width));
}

QSize CentredColumn::sizeHint() const
{
    const QSize column = m_column->sizeHint();
    return {std::min(m_maximum, column.width()), column.height()};
}

bool CentredColumn::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest) {
        placeColumn();
        updateGeometry();
    }
    return QWidget::event(event);
}

void CentredColumn::resizeEvent(QResizeEvent*)
{
    placeColumn();
}

void CentredColumn::placeColumn()
{
    const int w = columnWidth(width());
    const int h = std::max(height(), m_column->heightForWidth(w));
    const QRect geometry((width() - w) / 2, 0, w, h);
    if (m_column->geometry() != geometry)
        m_column->setGeometry(geometry);
}

ScrollingPage makeScrollingPage(int maximumWidth, QMargins padding)
{
    auto* background = new ScreenBackground;
    auto* fill = new QVBoxLayout(background);
    fill->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new Platform::View::FittedScrollArea(background);
    // The page's controls are the Tab stops; the area itself, taking the focus, would be a nameless
    // stop with a ring round the whole column. Its keys still reach it from the control in focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The background stays put behind the scrolling content.
    scroll->viewport()->setAutoFillBackground(false);
    fill->addWidget(scroll);
    auto* canvas = new CentredColumn(maximumWidth, padding);
    scroll->setContent(canvas);
    canvas->setAutoFillBackground(false);
    return {background, scroll, canvas, canvas->column(), canvas->layout()};
}

} // namespace Halvorn::UI
