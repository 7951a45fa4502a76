#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QSystemTrayIcon;

namespace Platform::Desktop {

// Where a panel of `size` opens for a tray icon at `anchor`, on a screen with `area` free: its body
// (the panel inside `around`, the room a panel keeps round its body for a shadow) centred under the
// icon, or above it where there is no room below, never past the area's edges.
QPoint panelTopLeft(const QRect& anchor, const QSize& size, const QMargins& around, const QRect& area);

// The application's item in the system tray: an icon whose click opens the panel widget below it, a
// frameless tool window that closes on Escape and when another window takes the focus. Where no tray
// host answers (offscreen, some desktops) there is nothing to click, so the panel opens as a small
// normal window instead.
class StatusItem final : public QObject {
public:
    // `title` is the tooltip, the accessible name and the fallback window's title. The panel is not
    // owned; it must outlive the item or be deleted with it.
    StatusItem(const QIcon& icon, const QString& title, QWidget* panel, QObject* parent = nullptr);
    ~StatusItem() override;

    // Puts the icon in the tray, or opens the panel as a window where there is no tray.
    void show();
    // The same, told whether a tray host answers.
    void show(bool trayAvailable);
    bool usesTray() const { return m_usesTray; }

    void setIcon(const QIcon& icon);
    QIcon icon() const;
    // Opens the panel (below the icon where the tray tells where it is) and brings it forward.
    void showPanel();
    // The same, with the keyboard focus on the panel's first control, for a user who came by keyboard
    // (a key in a window): the panel's actions, Quit among them, are then a few Tabs away.
    void showPanelForKeyboard();
    // What a click on the icon does: the panel opens, or closes when it is open.
    void click();
    // What a reopen request (a second launch) does to the panel: where there is no tray it opens
    // again; under a tray nothing, the icon is there.
    void reopen();

    QWidget* panel() const { return m_panel; }

    // How long after opening under a tray a focus loss brings the focus back instead of closing the
    // panel: the click on the icon that opened it may move the focus to the tray host a moment later.
    void setOpeningGrace(int milliseconds) { m_openingGrace = milliseconds; }
    static constexpr int defaultOpeningGrace = 400;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Puts the panel at its present size under the icon, where the tray tells where that is.
    void place();

    QSystemTrayIcon* m_tray = nullptr;
    QPointer<QWidget> m_panel;
    QString m_title;
    bool m_usesTray = false;
    int m_openingGrace = defaultOpeningGrace;
    QElapsedTimer m_opened;
};

} // namespace Platform::Desktop
