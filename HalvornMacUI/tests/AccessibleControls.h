#pragma once

#include <QAccessible>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace Halvorn::TestSupportMac {

// Whether a role is one a screen reader offers to act on.
inline bool isControlRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::Link:
    case QAccessible::ListItem:
        return true;
    default:
        return false;
    }
}

// Walks the accessibility tree from `root` as a screen reader's bridge does (interfaces and their
// children, not widgets) and lists every control on show that has no name: "role@objectName".
inline QStringList unnamedControls(QWidget* root)
{
    QStringList found;
    const auto walk = [&found](const auto& self, QAccessibleInterface* node, int depth) -> void {
        if (!node || depth > 64 || node->state().invisible)
            return;
        if (isControlRole(node->role()) && node->text(QAccessible::Name).trimmed().isEmpty()) {
            const QObject* object = node->object();
            QString where;
            for (const QObject* up = object ? object->parent() : nullptr; up && !up->isWindowType(); up = up->parent())
                if (!up->objectName().isEmpty()) {
                    where = QStringLiteral(" in ") + up->objectName();
                    break;
                }
            found << QStringLiteral("%1@%2%3%4")
                         .arg(static_cast<int>(node->role()))
                         .arg(object ? object->objectName() : QString())
                         .arg(object ? QStringLiteral(" (") + QString::fromLatin1(object->metaObject()->className()) + QLatin1Char(')')
                                     : QString(), where);
        }
        for (int i = 0; i < node->childCount(); ++i)
            self(self, node->child(i), depth + 1);
    };
    walk(walk, QAccessible::queryAccessibleInterface(root), 0);
    return found;
}

} // namespace Halvorn::TestSupportMac
