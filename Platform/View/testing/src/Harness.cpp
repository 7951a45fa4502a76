/*
 * Hosts the content under test in a root widget kept off the display, with a virtual scheduler
 * installed as the interface scheduler. A lookup asks searchedWindows which widget trees to walk;
 * findAll, collectActions and findRow then drop what a user could not see, and the first two put
 * the rest in reading order. Clicks, keys and triggers act on one of those hits and finish with
 * settle, so that posted and due work is done before the test looks again. When only the root is
 * searched, setContent has to come first, because it is what makes the root visible. GivenSize
 * follows the root's resizes and supplies the size that render draws at.
 */
#include "PlatformViewTesting/Harness.h"

#include <PlatformDesktop/Windows.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Rendering.h>
#include <PlatformView/UiScheduler.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <tuple>

namespace Platform::View::Testing {

namespace {

// Windows in the order the finders report them: the root's window, then windows of their own by
// identifier, then sheets and popups.
auto harnessWindowOrder(const QWidget* rootWindow)
{
    // The tuple compares left to right and false sorts before true: the root's window starts with
    // false, a parentless window with (true, false), a sheet with (true, true). Identifiers decide
    // only between windows of the same kind.
    return [rootWindow](const QWidget* window) {
        return std::make_tuple(window != rootWindow, window->parentWidget() != nullptr,
                               Platform::Desktop::windowId(window));
    };
}

// A point of a widget within its window, where reading order is decided.
QPoint harnessPlaceInWindow(const QWidget* widget)
{
    // Positions relative to different parents cannot be compared, so the top left corner is mapped
    // to the window both widgets share.
    return widget->mapTo(widget->window(), QPoint(0, 0));
}

// A menu text as it reads: "&" marks the mnemonic, "&&" is an ampersand.
QString harnessShownText(const QString& text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the mark and lets the next character through unexamined: "&Save && Quit" becomes
        // "Save & Quit". A lone "&" at the very end has nothing to mark and is kept.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

} // namespace

// The size the root was given. A content whose minimum outgrows the root pushes it to that minimum,
// and the root keeps it after the content needs less again (a text measured at the narrow width of a
// widget not yet laid out asks for a lot, for a moment): a size the root took that way is not one
// given.
class GivenSize final : public QObject {
public:
    // The root is the QObject parent and deletes this object, so the harness holds only a plain
    // pointer to it.
    GivenSize(QWidget* root, QSize size)
        : QObject(root)
        , m_root(root)
        , m_size(size)
    {
        root->installEventFilter(this);
    }

    QSize size() const { return m_size; }
    // While the picture is drawn, at a size of its own.
    void setPaused(bool paused) { m_paused = paused; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_root && event->type() == QEvent::Resize && !m_paused) {
            const QSize now = static_cast<QResizeEvent*>(event)->size();
            const QSize least = m_root->minimumSize();
            // Width and height are judged separately. With 420 given, a minimum that rises to 500
            // pushes the root to 500, which equals the minimum and exceeds 420, so 420 stays. A
            // later resize to 450, with the minimum back at 300, differs from the minimum and is
            // recorded. A size at the minimum but not above the recorded one is also recorded,
            // since growth cannot have caused it.
            if (now.width() != least.width() || now.width() <= m_size.width())
                m_size.setWidth(now.width());
            if (now.height() != least.height() || now.height() <= m_size.height())
                m_size.setHeight(now.height());
        }
        // The filter only observes; returning true would keep the resize from the root and its
        // layout.
        return false;
    }

private:
    QWidget* m_root;
    QSize m_size;
    bool m_paused = false;
};

Harness::Harness(Platform::Date start, QSize size)
    : m_scheduler(std::make_shared<Platform::VirtualScheduler>(start))
    , m_root(std::make_unique<QWidget>())
{
    // Installed before there is any content, so that work widgets schedule while being set up
    // already lands in virtual time.
    setUiScheduler(m_scheduler);
    auto* layout = new QVBoxLayout(m_root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // With this attribute show() makes the root and its children count as visible without putting
    // a window on the display. The finders depend on that, as they skip whatever is not visible.
    m_root->setAttribute(Qt::WA_DontShowOnScreen);
    m_root->resize(size);
    // Created after the first resize, which it therefore does not see; the starting size is handed
    // over directly instead.
    m_given = new GivenSize(m_root.get(), size);
}

Harness::~Harness()
{
    // The order matters: widgets are destroyed while the virtual scheduler is still installed,
    // then objects waiting in deleteLater go, and only then is the scheduler taken out.
    m_root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    setUiScheduler(nullptr);
}

void Harness::setContent(QWidget* content)
{
    // The old content is deleted here and at once, which also removes it from the layout. A test
    // must therefore not delete content it has handed over.
    if (m_content)
        delete m_content;
    m_content = content;
    m_root->layout()->addWidget(content);
    m_root->show();
    // Runs the posted show and layout events, so that positions and visibility can be relied on
    // when the call returns.
    settle();
}

void Harness::searchAllWindows(const QString& windowId)
{
    // Both settings stay in force for later lookups, until searchRoot or another call of this
    // method.
    m_searchWindows = true;
    m_windowId = windowId;
}

std::vector<QWidget*> Harness::searchedWindows() const
{
    // Sheets and popups that are children of something below the root are still reached, because
    // findChildren follows object parents across window borders.
    if (!m_searchWindows)
        return {m_root.get()};
    std::vector<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Sheets and popups with a parent are searched through the window they belong to.
        if (!window->isVisible() || window->parentWidget())
            continue;
        if (!m_windowId.isEmpty() && !Platform::Desktop::windowIdMatches(Platform::Desktop::windowId(window), m_windowId))
            continue;
        windows.push_back(window);
    }
    // Qt promises no order for topLevelWidgets, so sorting is what makes results repeatable from
    // run to run.
    const auto order = harnessWindowOrder(m_root->window());
    std::stable_sort(windows.begin(), windows.end(), [&order](const QWidget* a, const QWidget* b) { return order(a) < order(b); });
    return windows;
}

std::vector<QWidget*> Harness::findAll(const QString& identifier) const
{
    std::vector<QWidget*> found;
    std::set<QWidget*> seen;
    for (QWidget* searched : searchedWindows()) {
        // The identifier is the widget's object name. findChildren leaves out the widget it starts
        // from, so a searched window that bears the name itself is added by hand below.
        QList<QWidget*> candidates = searched->findChildren<QWidget*>(identifier);
        if (m_searchWindows && searched->objectName() == identifier)
            candidates.prepend(searched);
        for (QWidget* w : candidates) {
            if (!w->isVisible() || isLeaving(w) || isDecorative(w) || !seen.insert(w).second)
                continue;
            found.push_back(w);
        }
    }
    const auto order = harnessWindowOrder(m_root->window());
    std::stable_sort(found.begin(), found.end(), [&order](QWidget* a, QWidget* b) {
        // Sheets and popups come after the window they cover.
        const auto wa = order(a->window());
        const auto wb = order(b->window());
        if (wa != wb)
            return wa < wb;
        const QPoint pa = harnessPlaceInWindow(a);
        const QPoint pb = harnessPlaceInWindow(b);
        // Only equal top edges count as one row: a widget at y 10 comes before one at y 11 even
        // when it stands further right.
        if (pa.y() != pb.y())
            return pa.y() < pb.y();
        return a->layoutDirection() == Qt::RightToLeft ? pa.x() > pb.x() : pa.x() < pb.x();
    });
    return found;
}

QWidget* Harness::find(const QString& identifier) const
{
    const auto all = findAll(identifier);
    // An EXPECT, because ASSERT macros return without a value and cannot be used in a function
    // that returns one. The test goes on with a null pointer, which callers have to check.
    EXPECT_FALSE(all.empty()) << "nothing visible has the identifier " << identifier.toStdString();
    return all.empty() ? nullptr : all.front();
}

void Harness::click(const QString& identifier, int index)
{
    const auto all = findAll(identifier);
    // The index counts from 0 in the order of findAll. A failed ASSERT leaves only this method;
    // the calling test carries on.
    ASSERT_LT(index, static_cast<int>(all.size())) << identifier.toStdString();
    click(all[static_cast<std::size_t>(index)]);
}

void Harness::click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    // click() on a disabled button does nothing and says nothing, so the state is checked here to
    // make the test fail visibly.
    ASSERT_TRUE(widget->isEnabled()) << "a disabled control takes no clicks: " << widget->objectName().toStdString();
    // Buttons are activated directly, wherever they are covered or clipped; other widgets get a
    // real press and release at their centre.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->click();
    else
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
}

std::vector<QAction*> Harness::findActions(const QString& identifier) const
{
    return collectActions([&identifier](const QAction* action) { return action->objectName() == identifier; });
}

std::vector<QAction*> Harness::findActionsByText(const QString& text) const
{
    return collectActions([&text](const QAction* action) { return harnessShownText(action->text()) == text; });
}

std::vector<QAction*> Harness::collectActions(const std::function<bool(const QAction*)>& wanted) const
{
    // An action counts while the control that offers it (a menu's button, or the widget whose context
    // menu holds it) is on screen and not leaving.
    std::vector<std::pair<QAction*, QWidget*>> found;
    std::set<QAction*> seen;
    for (QWidget* searched : searchedWindows()) {
        QList<QAction*> candidates = searched->findChildren<QAction*>();
        for (QAction* action : candidates) {
            if (!wanted(action) || !seen.insert(action).second)
                continue;
            auto* owner = qobject_cast<QWidget*>(action->parent());
            // A menu is hidden until it is opened, so its own visibility would rule out its
            // actions. The widget it belongs to stands in for it, for visibility and for position
            // alike.
            if (qobject_cast<QMenu*>(owner))
                owner = owner->parentWidget();
            if (!owner || !action->isEnabled() || !action->isVisible() || !owner->isVisible() || isLeaving(owner))
                continue;
            found.emplace_back(action, owner);
        }
    }
    const auto order = harnessWindowOrder(m_root->window());
    // Actions of one control compare equal, and the stable sort leaves them in the order
    // findChildren gave them.
    std::stable_sort(found.begin(), found.end(), [&order](const auto& a, const auto& b) {
        const auto wa = order(a.second->window());
        const auto wb = order(b.second->window());
        if (wa != wb)
            return wa < wb;
        const QPoint pa = harnessPlaceInWindow(a.second);
        const QPoint pb = harnessPlaceInWindow(b.second);
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    std::vector<QAction*> actions;
    for (const auto& [action, owner] : found)
        actions.push_back(action);
    return actions;
}

void Harness::triggerText(const QString& text, int index)
{
    const auto actions = findActionsByText(text);
    ASSERT_LT(index, static_cast<int>(actions.size())) << "no enabled action reads " << text.toStdString();
    actions[static_cast<std::size_t>(index)]->trigger();
    settle();
}

QModelIndex Harness::findRow(const QString& text, QAbstractItemView** view) const
{
    std::vector<std::pair<QAbstractItemView*, QModelIndex>> found;
    for (QWidget* searched : searchedWindows()) {
        QList<QAbstractItemView*> views = searched->findChildren<QAbstractItemView*>();
        // Needed when a view is itself a searched window, since findChildren would pass over it.
        if (auto* itself = qobject_cast<QAbstractItemView*>(searched))
            views.prepend(itself);
        for (QAbstractItemView* candidate : views) {
            QAbstractItemModel* model = candidate->model();
            if (!candidate->isVisible() || isLeaving(candidate) || !model)
                continue;
            // Depth first through the rows, so a tree's rows come in the order it shows them.
            std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
                for (int row = 0; row < model->rowCount(parent); ++row) {
                    // Only column 0 is compared; text in other columns does not make a row match.
                    const QModelIndex index = model->index(row, 0, parent);
                    if (index.data(Qt::DisplayRole).toString() == text)
                        found.emplace_back(candidate, index);
                    // Goes below collapsed rows as well, as the model does not know what the view
                    // has expanded.
                    if (model->hasChildren(index))
                        walk(index);
                }
            };
            walk(candidate->rootIndex());
            if (!found.empty())
                break;
        }
        if (!found.empty())
            break;
    }
    if (found.empty())
        return {};
    // Written only on success; without a match the caller's pointer keeps its value.
    if (view)
        *view = found.front().first;
    return found.front().second;
}

void Harness::clickRow(const QString& text)
{
    QAbstractItemView* view = nullptr;
    const QModelIndex index = findRow(text, &view);
    ASSERT_TRUE(index.isValid()) << "no visible row reads " << text.toStdString();
    // Has to come before visualRect: scrolling changes where the row lies, and a row outside the
    // viewport could not be hit.
    view->scrollTo(index);
    const QRect place = view->visualRect(index);
    ASSERT_FALSE(place.isEmpty()) << "the row is not laid out: " << text.toStdString();
    // visualRect is in the viewport's coordinates, and the viewport is the widget that receives
    // the mouse.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, place.center());
    settle();
}

void Harness::trigger(const QString& identifier, int index)
{
    const auto actions = findActions(identifier);
    ASSERT_LT(index, static_cast<int>(actions.size())) << "no enabled action has the identifier " << identifier.toStdString();
    actions[static_cast<std::size_t>(index)]->trigger();
    settle();
}

void Harness::type(const QString& identifier, const QString& text)
{
    QWidget* widget = find(identifier);
    ASSERT_NE(widget, nullptr);
    widget->setFocus();
    // Nothing clears the control first, so the keys add to the text it already holds.
    QTest::keyClicks(widget, text);
    settle();
}

void Harness::pressReturn(const QString& identifier)
{
    QWidget* widget = find(identifier);
    ASSERT_NE(widget, nullptr);
    QTest::keyClick(widget, Qt::Key_Return);
    settle();
}

void Harness::advance(double seconds)
{
    // A negative duration counts as 0, so virtual time does not run backwards.
    const Platform::Date end = m_scheduler->now().addingSeconds(std::max(0.0, seconds));
    const auto deliver = [] {
        // Handling one event may post another, hence several turns. What is still posted after the
        // fourth waits for the next delivery.
        for (int turn = 0; turn < 4; ++turn) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        // Without a running event loop, the calls above hold back deletions asked for with
        // deleteLater, so these are requested by type.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    deliver();
    while (true) {
        // Asked afresh on every pass, because an action or a delivered event may have scheduled
        // something new. advance(1.0) with actions due at 0.3 and 0.8 steps by 0.3, then 0.5, then
        // the remaining 0.2 after the loop. An action due exactly at the end still runs.
        const double next = m_scheduler->secondsUntilNext();
        if (next < 0 || m_scheduler->now().addingSeconds(next) > end)
            break;
        m_scheduler->advance(next);
        deliver();
    }
    m_scheduler->advance(end.secondsSince(m_scheduler->now()));
    deliver();
}

QString Harness::screenshotDirectory()
{
    return QStringLiteral(HALVORN_SCREENSHOT_DIR);
}

QString Harness::render(const QString& name, ColorScheme scheme) const
{
    QDir().mkpath(screenshotDirectory());
    const QString path = screenshotDirectory() + QLatin1Char('/') + name + QStringLiteral(".png");
    // Applies pending layout changes now, so that the minimum size read below belongs to the
    // current content.
    if (m_root->layout())
        m_root->layout()->activate();
    // Resizes made while drawing must not be recorded as a size the test gave.
    m_given->setPaused(true);
    // Each dimension takes the larger value: 420 by 640 given and a minimum of 500 by 300 yield
    // 500 by 640.
    const QByteArray png = renderPng(m_root.get(), m_given->size().expandedTo(m_root->minimumSize()), scheme, 2.0);
    m_given->setPaused(false);
    QFile file(path);
    // An empty picture stops the chain before the file is opened, so an earlier screenshot is not
    // truncated. The path is returned even when this check fails.
    EXPECT_TRUE(!png.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(png) == png.size()) << path.toStdString();
    return path;
}

} // namespace Platform::View::Testing
