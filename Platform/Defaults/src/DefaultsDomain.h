#pragma once

#include "PlatformDefaults/DefaultsNotifier.h"
#include "PlatformDefaults/PlistValue.h"

#include <PlatformFoundation/SerialThread.h>

#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

namespace Platform {

// The values of one suite and their file. One instance per file in a process, shared by every
// UserDefaults handle on that suite.
//
// A change is in the values at once; the file follows on a serial writer thread of the suite's own,
// which takes the newest values at most saveDelay after the first change it has not written, so a
// burst of changes costs one write and the thread that changes a value never waits for the disk. A
// write that fails is logged and tried again later. The file is written whole under another name and renamed
// into place, so another process reading it sees one whole version or the next.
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
    void store(const QString& key, const std::optional<PlistValue>& value);
    bool removeAll();
    // Waits until the file holds every change made before the call. False when a write failed.
    bool synchronize();

    static constexpr std::chrono::milliseconds saveDelay{500};

private:
    using Clock = std::chrono::steady_clock;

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
    // Takes in what another process wrote since we last looked, keeping the keys changed here that
    // are not written yet; the keys whose values changed are added.
    void refreshLocked(QStringList& changed);
    // A change was made: the writer is to write it by its due time.
    void scheduleLocked();
    // Hands writeWhenDue to the writer unless it has it already.
    void queueWriteLocked();
    // The writer's work: writes until the file holds every change, each write at its due time.
    void writeWhenDue();
    // At quit: what is unsaved is written now, and the writer waits for no due time any more.
    void finishAtQuit();
    // One write of the newest values; the lock is let go while they are encoded and written.
    bool saveLocked(std::unique_lock<std::mutex>& lock, QStringList& changed);
    void emitChanges(const QStringList& keys) const;

    const QString m_suiteName;
    const std::optional<QString> m_path;
    std::unique_ptr<DefaultsNotifier> m_notifier;

    std::mutex m_mutex;
    PlistValue::Dictionary m_values;
    std::optional<FileStamp> m_stamp; // nothing until the file was first looked at

    // Changes counted as they are made and as the file comes to hold them.
    quint64 m_changes = 0;
    quint64 m_savedChanges = 0;
    QSet<QString> m_unsavedKeys; // changed here since the file last held every change
    quint64 m_failedWrites = 0;
    int m_failuresInARow = 0;
    std::optional<Clock::time_point> m_due; // when the unsaved changes are to be written
    quint64 m_generation = 0;               // a new one when the suite is removed: older writes are void
    bool m_flushWanted = false;
    bool m_stopping = false;
    bool m_writeQueued = false; // the writer has writeWhenDue to do, or is doing it
    std::condition_variable m_wake;  // the writer: a change, a flush wanted, the end
    std::condition_variable m_saved; // synchronize: a write finished
    // Made with the first change; last, so that it ends before what its work uses.
    std::unique_ptr<SerialThread> m_writer;
};

} // namespace Platform
