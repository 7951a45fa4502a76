/*
 * Lets Return and Enter click the focused button, through one event filter on the application that
 * swallows the key press it acts on.
 */
#include "PlatformView/Keyboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>

namespace Platform::View {

namespace {

class ReturnPress final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An unaccepted key press travels on to the parents and passes here again for each; only
        // the focused widget counts.
        if (event->type() != QEvent::KeyPress || watched != QApplication::focusWidget())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the keypad carries KeypadModifier, so that one is let through.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat()
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !button->isEnabled() || !button->isVisible())
            return false;
        // These buttons already answer Return in Qt itself.
        if (const auto* push = qobject_cast<QPushButton*>(button); push && (push->autoDefault() || push->isDefault()))
            return false;
        button->click();
        return true;
    }
};

} // namespace

void pressButtonsWithReturn()
{
    static QPointer<QObject> filter;
    if (filter || !QCoreApplication::instance())
        return;
    filter = new ReturnPress(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

} // namespace Platform::View
