#include "PlatformDesktop/StatusItem.h"

#include "PlatformDesktop/Windows.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <QWidget>

namespace Platform::Desktop {

QPoint panelTopLeft(const QRect& anchor, const QSize& size, const QMargins& around, const QRect& area)
{
    const QSize body = size.shrunkBy(around);
    QPoint topLeft(anchor.center().x() - body.width() / 2, anchor.bottom() + 1);
    // Keep the panel on the icon's screen: a tray at the bottom opens it upwards.
    if (area.isValid()) {
        if (topLeft.y() + body.height() > area.bottom())
            topLeft.setY(anchor.top() - body.height() - 1);
        // A panel as tall as the screen's room starts at its top, never above it.
        topLeft.setY(std::max(topLeft.y(), area.top()));
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - body.width())));
    }
    return topLeft - QPoint(around.left(), around.top());
}

StatusItem::StatusItem(const QIcon& icon, const QString& title, QWidget* panel, QObject* parent)
    : QObject(parent), m_panel(panel), m_title(title)
{
    m_tray = new QSystemTrayIcon(icon, this);
    m_tray->setToolTip(title);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            click();
    });
    if (m_panel)
        m_panel->setAccessibleName(title);
}

StatusItem::~StatusItem() = default;

void StatusItem::show()
{
    show(QSystemTrayIcon::isSystemTrayAvailable());
}

void StatusItem::show(bool trayAvailable)
{
    m_usesTray = trayAvailable;
    if (!m_panel)
        return;
    if (m_usesTray) {
        // A frameless tool window under the icon that goes away when the user turns elsewhere, as a
        // menu would; not a popup, which screen readers never see.
        m_panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        m_panel->installEventFilter(this);
        m_tray->show();
        return;
    }
    m_panel->setWindowFlags(Qt::Window);
    m_panel->setWindowTitle(m_title);
    bringToFront(m_panel);
}

void StatusItem::setIcon(const QIcon& icon)
{
    m_tray->setIcon(icon);
}

QIcon StatusItem::icon() const
{
    return m_tray->icon();
}

void StatusItem::showPanel()
{
    if (!m_panel)
        return;
    if (m_usesTray) {
        m_panel->adjustSize();
        place();
    }
    m_opened.start();
    bringToFront(m_panel);
}

void StatusItem::place()
{
    const QRect anchor = m_tray->geometry();
    if (!anchor.isValid())
        return;
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    const QPoint topLeft = panelTopLeft(anchor, m_panel->size(), m_panel->contentsMargins(), screen ? screen->availableGeometry() : QRect());
    if (m_panel->pos() != topLeft)
        m_panel->move(topLeft);
}

void StatusItem::showPanelForKeyboard()
{
    showPanel();
    if (!m_panel)
        return;
    for (QWidget* next = m_panel->nextInFocusChain(); next && next != m_panel; next = next->nextInFocusChain()) {
        if (m_panel->isAncestorOf(next) && next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus)) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void StatusItem::click()
{
    if (m_panel && m_panel->isVisible() && m_usesTray)
        m_panel->hide();
    else
        showPanel();
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event)
{
    // A panel that takes another size as it shows (it brings itself up to date then) or while it
    // shows is placed again for that size: it never runs past the screen's edge.
    if (watched == m_panel && m_usesTray && event->type() == QEvent::Resize && m_panel->isVisible())
        place();
    if (watched == m_panel && m_usesTray && m_panel->isVisible()) {
        // Its own menus (More) leave it the active window; another window or application does not.
        if (event->type() == QEvent::WindowDeactivate) {
            if (m_opened.isValid() && m_opened.elapsed() < m_openingGrace) {
                const QPointer<QWidget> panel(m_panel);
                QTimer::singleShot(0, this, [panel] {
                    if (panel && panel->isVisible())
                        bringToFront(panel);
                });
            } else {
                m_panel->hide();
            }
        }
        else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape
                 && static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier)
            m_panel->hide();
    }
    return QObject::eventFilter(watched, event);
}

void StatusItem::reopen()
{
    // Under a tray the icon is always there to click; without one, the panel hidden by its last action
    // is the only way back to Quit.
    if (!m_usesTray)
        showPanel();
}

} // namespace Platform::Desktop
