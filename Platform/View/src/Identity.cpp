#include "PlatformView/Identity.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QMenu>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace Platform::View {

namespace {
constexpr const char* decorativeProperty = "halvornDecorative";
constexpr const char* leavingProperty = "halvornLeaving";
constexpr const char* combinedProperty = "halvornCombinedRole";

class CombinedAccessible final : public QAccessibleWidget {
public:
    CombinedAccessible(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return combinedText(widget());
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* combinedAccessible(const QString&, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    const QVariant role = object->property(combinedProperty);
    if (!role.isValid())
        return nullptr;
    return new CombinedAccessible(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
}

// The application as screen readers see it, with the menus open now among its children: the toolkit
// leaves popups out, so an open menu was nowhere on the tree.
class ApplicationWithMenus final : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + static_cast<int>(openMenus().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const std::vector<QMenu*> menus = openMenus();
        const auto at = static_cast<std::size_t>(index - windows);
        return index >= 0 && at < menus.size() ? QAccessible::queryAccessibleInterface(menus[at]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const int found = QAccessibleApplication::indexOfChild(child);
        if (found >= 0 || !child)
            return found;
        const std::vector<QMenu*> menus = openMenus();
        const auto at = std::find(menus.begin(), menus.end(), child->object());
        return at == menus.end() ? -1 : QAccessibleApplication::childCount() + static_cast<int>(at - menus.begin());
    }

private:
    static std::vector<QMenu*> openMenus()
    {
        std::vector<QMenu*> menus;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(window); menu && menu->isVisible())
                menus.push_back(menu);
        return menus;
    }
};

// What a plain widget that is a window is to screen readers: a window, or a dialog where it is one. The
// toolkit reads every plain widget as a pane ("filler"), window or not.
QAccessible::Role plainWindowRole(const QWidget* widget)
{
    if (!widget->isWindow())
        return QAccessible::Client;
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Tool:
        return QAccessible::Window;
    case Qt::Dialog:
    case Qt::Sheet:
        return QAccessible::Dialog;
    default:
        return QAccessible::Client;
    }
}

// The role is asked for each time, not fixed when the interface is made: a widget made without a parent
// is a window until a layout takes it, and an interface made in that moment (for its name, say) stays
// with it for good.
class PlainWindowAccessible final : public QAccessibleWidget {
public:
    explicit PlainWindowAccessible(QWidget* widget)
        : QAccessibleWidget(widget)
    {
    }
    QAccessible::Role role() const override { return plainWindowRole(widget()); }
};

QAccessibleInterface* windowsAndMenus(const QString& classname, QObject* object)
{
    if (!object)
        return nullptr;
    if (object == qApp)
        return new ApplicationWithMenus;
    // Asked under the plain widget's class name only once the factories of the object's own classes (text
    // views, the toolkit's buttons, menus and dialogs) had nothing to say for it, and before the toolkit's
    // own answer for a plain widget, whose factory was installed earlier and so is asked later.
    if (classname != QLatin1StringView("QWidget") || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (isCombined(widget) || plainWindowRole(widget) == QAccessible::Client)
        return nullptr;
    return new PlainWindowAccessible(widget);
}

void collectTexts(const QWidget* widget, QStringList& texts)
{
    for (QObject* object : widget->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isHidden() || isDecorative(child) || isLeaving(child))
            continue;
        if (isCombined(child) || child->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(child);
            const QString name = accessible ? accessible->text(QAccessible::Name) : child->accessibleName();
            if (!name.isEmpty())
                texts << name;
            continue;
        }
        collectTexts(child, texts);
    }
}

} // namespace

void combineAccessibility(QWidget* widget, QAccessible::Role role)
{
    static const bool installed = [] {
        QAccessible::installFactory(combinedAccessible);
        return true;
    }();
    (void)installed;
    widget->setProperty(combinedProperty, static_cast<int>(role));
}

void exposeWindowsAndMenus()
{
    if (!qApp)
        return;
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Installed after the toolkit's own factory, so asked before it.
    QAccessible::installFactory(windowsAndMenus);
    // The application's interface is made early (the bridge asks for it at start): made again, ours.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(qApp); made && !dynamic_cast<ApplicationWithMenus*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

bool isCombined(const QWidget* widget)
{
    return widget->property(combinedProperty).isValid();
}

QString combinedText(const QWidget* widget)
{
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    QStringList texts;
    collectTexts(widget, texts);
    return texts.join(QStringLiteral(", "));
}

void identify(QWidget* control, const QString& identifier, const QString& label)
{
    control->setObjectName(identifier);
    if (!label.isEmpty())
        control->setAccessibleName(label);
}

void markDecorative(QWidget* widget)
{
    widget->setProperty(decorativeProperty, true);
    widget->setAccessibleName(QString());
    widget->setFocusPolicy(Qt::NoFocus);
}

bool isDecorative(const QWidget* widget)
{
    return widget->property(decorativeProperty).toBool();
}

void markLeaving(QWidget* widget)
{
    widget->setProperty(leavingProperty, true);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    widget->setFocusPolicy(Qt::NoFocus);
    // A control inside it gives up the focus now, not as it is deleted: a widget that goes with the
    // focus still on it is announced to screen readers from its destructor, half gone.
    if (QWidget* focused = QApplication::focusWidget(); focused && widget->isAncestorOf(focused))
        focused->clearFocus();
    widget->clearFocus();
}

bool isLeaving(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->property(leavingProperty).toBool())
            return true;
    }
    return false;
}

} // namespace Platform::View
