#include "PlatformView/Identity.h"

#include <QVariant>

namespace Platform::View {

namespace {
constexpr const char* decorativeProperty = "halvornDecorative";
constexpr const char* leavingProperty = "halvornLeaving";
} // namespace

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
