#pragma once

#include "PlatformDefaults/DefaultsNotifier.h"
#include "PlatformDefaults/PlistValue.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

namespace Platform {

// The values of one suite and their file. One instance per file in a process, shared by every
// UserDefaults handle on that suite.
class DefaultsDomain {
public:
    // The one domain of `path` in this process, loaded from the file on first use.
    static std::shared_ptr<DefaultsDomain> persistent(const QString& suiteName, const QString& path);
    static std::shared_ptr<DefaultsDomain> transient();

    ~DefaultsDomain();

    const QString& suiteName() const { return m_suiteName; }
    const std::optional<QString>& path() const { return m_path; }
    DefaultsNotifier* notifier() const { return m_notifier.get(); }

    std::optional<PlistValue> value(const QString& key);
    PlistValue::Dictionary values();
    // Nothing as `value` removes the key.
    bool store(const QString& key, const std::optional<PlistValue>& value);
    bool removeAll();

private:
    // What identifies one version of the file: an atomic replace makes a new inode.
    struct FileStamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modifiedNanoseconds = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };

    DefaultsDomain(QString suiteName, std::optional<QString> path);

    FileStamp currentStamp() const;
    // Takes in what another process wrote since we last looked; the keys that changed are added.
    void refreshLocked(QStringList& changed);
    bool writeLocked();
    void emitChanges(const QStringList& keys) const;

    const QString m_suiteName;
    const std::optional<QString> m_path;
    std::unique_ptr<DefaultsNotifier> m_notifier;

    std::mutex m_mutex;
    PlistValue::Dictionary m_values;
    std::optional<FileStamp> m_stamp; // nothing until the file was first looked at
    bool m_unsaved = false;           // an earlier write failed; the file lags m_values
};

} // namespace Platform
