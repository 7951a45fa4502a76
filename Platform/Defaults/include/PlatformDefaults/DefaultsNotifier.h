#pragma once

#include <QObject>
#include <QString>

namespace Platform {

// The change signal of one suite, shared by every UserDefaults handle on it.
class DefaultsNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The stored value under `key` was set to a different value or removed: through any handle in
    // this process, or by another process (noticed at this process's next access of the suite).
    // Emitted on the thread that made or noticed the change; the argument domain never signals.
    void changed(const QString& key);
};

} // namespace Platform
