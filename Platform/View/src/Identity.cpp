#include "PlatformView/Identity.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QVariant>
#include <QWidget>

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
