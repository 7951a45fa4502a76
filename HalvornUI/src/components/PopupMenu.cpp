/*
 * Gives a QMenu a rounded body, an accent pill behind the chosen item and keyboard-friendly
 * opening. lookLikeAPopup attaches two helpers that the menu owns: a style that does the painting,
 * and an event filter that masks the window and watches the opener. The body is painted with the
 * same corner radius that the mask cuts, so both must use menuCornerRadius.
 */
#include "HalvornUI/components/PopupMenu.h"

#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/Styles.h"

#include <PlatformView/Colors.h>

#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QRegion>
#include <QStyleOption>

namespace Halvorn::UI {

namespace {

constexpr double menuCornerRadius = 8;
constexpr int menuPadding = 4;

// Takes over the menu's panel, frame and item highlight, and leaves everything else, including
// item text, to the base style.
class PopupMenuStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        switch (metric) {
        case PM_MenuPanelWidth:
            return 1;
        case PM_MenuHMargin:
        case PM_MenuVMargin:
            return menuPadding;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        // The panel below draws its own border, so a separate frame would double it.
        if (element == PE_FrameMenu)
            return;
        if (element == PE_PanelMenu) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            // A pen one unit wide is centred on its path. For a rect 100 wide the path runs from
            // 0.5 to 99.5, so the stroke fills 0 to 1 and 99 to 100 instead of being half cut off.
            const QRectF body = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
            painter->setPen(QPen(Platform::View::systemColor(Platform::View::SystemColor::separator).resolved(widget), 1));
            painter->setBrush(Palette::windowBackground().resolved(widget));
            painter->drawPath(roundedRect(body, menuCornerRadius));
            painter->restore();
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        // The body is painted once, under every item: neither the items nor the room between them
        // paint over it.
        if (element == CE_MenuEmptyArea)
            return;
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuItem || !item) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        // The option is const and belongs to the caller, so the changes go into a copy that is
        // handed to the base style.
        QStyleOptionMenuItem plain = *item;
        const QColor label = Platform::View::systemColor(Platform::View::SystemColor::label).resolved(widget);
        for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            plain.palette.setColor(role, label);
        // Transparent backgrounds keep the base style from covering the rounded body with an
        // item's own fill.
        plain.palette.setColor(QPalette::Window, Qt::transparent);
        plain.palette.setColor(QPalette::Base, Qt::transparent);
        // Disabled items and separators get no pill even when they are selected.
        if ((item->state & State_Selected) && (item->state & State_Enabled)
            && item->menuItemType != QStyleOptionMenuItem::Separator) {
            constexpr double inset = 2;
            constexpr double radius = 5;
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            QPainterPath pill;
            // An item of 200 by 24 gets a pill of 196 by 22, leaving a gap to the menu's edge and
            // to the next item's pill.
            pill.addRoundedRect(QRectF(item->rect).adjusted(inset, 1, -inset, -1), radius, radius);
            painter->fillPath(pill, Palette::accent().resolved(widget));
            painter->restore();
            // With the selected state left in, the base style would draw its own highlight over
            // the pill.
            plain.state &= ~State_Selected;
            for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::HighlightedText})
                plain.palette.setColor(role, Qt::white);
        }
        QProxyStyle::drawControl(element, &plain, painter, widget);
    }
};

// Cuts the menu's window to its rounded body, which works with or without a compositor; and marks
// the first item when the menu was opened from the keyboard.
class PopupMenuShape final : public QObject {
public:
    // The menu is the parent, so the filter lives exactly as long as the menu needs it.
    PopupMenuShape(QMenu* menu, QWidget* opener) : QObject(menu), m_menu(menu), m_opener(opener)
    {
        menu->installEventFilter(this);
        if (opener)
            opener->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The opener sees its key or mouse press before the menu shows, so the kind of press is
        // noted here and used at the Show event. Returning false lets the opener handle the press
        // as usual.
        if (watched == m_opener) {
            if (event->type() == QEvent::KeyPress) {
                const int key = static_cast<QKeyEvent*>(event)->key();
                m_byKeyboard = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter
                               || key == Qt::Key_Down || key == Qt::Key_Up;
            } else if (event->type() == QEvent::MouseButtonPress) {
                m_byKeyboard = false;
            }
            return false;
        }
        if (watched != m_menu)
            return false;
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            QPainterPath body = roundedRect(QRectF(m_menu->rect()), menuCornerRadius);
            // The mask is in the menu's own coordinates, so a new size needs a new mask.
            m_menu->setMask(QRegion(body.toFillPolygon().toPolygon()));
        }
        if (event->type() == QEvent::Show) {
            if (m_byKeyboard) {
                for (QAction* action : m_menu->actions()) {
                    if (action->isEnabled() && action->isVisible() && !action->isSeparator()) {
                        m_menu->setActiveAction(action);
                        break;
                    }
                }
            }
            // Cleared after each opening, so a later one that comes without a key press marks no
            // item.
            m_byKeyboard = false;
        }
        return false;
    }

private:
    QMenu* m_menu;
    // The opener may be destroyed before the menu; the pointer then turns null and matches no
    // watched object.
    QPointer<QWidget> m_opener;
    bool m_byKeyboard = false;
};

} // namespace

// A null menu is ignored. A null opener is allowed, but then no item is marked on opening. Call
// this before the menu is shown, because changing a window flag hides a visible widget.
void lookLikeAPopup(QMenu* menu, QWidget* opener)
{
    if (!menu)
        return;
    auto* style = new PopupMenuStyle;
    // setStyle does not take ownership, so the menu is made the style's parent to have it deleted.
    style->setParent(menu);
    menu->setStyle(style);
    menu->setWindowFlag(Qt::NoDropShadowWindowHint);
    new PopupMenuShape(menu, opener);
}

} // namespace Halvorn::UI
