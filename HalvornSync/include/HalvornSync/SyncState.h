#pragma once

#include "HalvornSync/FieldSet.h"

#include <PlatformCloud/SyncEngineState.h>

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace Halvorn {

// Which side of the sync this process is.
enum class SyncRole { mac, phone };

// A state file that could not be written, or could not be read for a reason other than its absence or
// damage. `code` is the errno of the failed call.
class SyncStateError : public std::exception {
public:
    SyncStateError(int code, QString detail);
    int code() const { return m_code; }
    const QString& detail() const { return m_detail; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    int m_code;
    QString m_detail;
    QByteArray m_what;
};

// One save of a record's local changes as its sender names it: the id the save carries, and the
// fields whose values went up under it (or were to) and have not changed since.
struct UnsentWrite {
    QString id;
    FieldSet fields;
    friend bool operator==(const UnsentWrite&, const UnsentWrite&) = default;
};

// What the sync remembers between launches besides the store itself, kept in one binary property
// list beside the store. The core writes every member but `engine` (and `engine` as the transport
// hands it over), the transport only `engine`; both read and change the state under the one
// process-wide state-file lock, and their writes are queued under it in that order, so that neither
// loses what the other wrote.
struct SyncState {
    // The sync engine's own saved state, opaque here.
    std::optional<Platform::Cloud::StateSerialization> engine;
    // The JSON of the last store history token consumed.
    std::optional<QByteArray> historyToken;
    // Record name to the names of its fields changed since the last confirmed send; {"*"} alone marks
    // a record to be deleted.
    std::map<QString, FieldSet> unsent;
    // Record name to the saves its unsent fields went (or go) up under, oldest first. A save the
    // server is found to hold settles its own fields and those of every older one: it carried their
    // values too. Unsent fields no save names win over the server's as they always did.
    std::map<QString, std::vector<UnsentWrite>> unsentWrites;
    // This device among the writers of a record: the first part of every save id it makes
    // (`<writer>.<save>`), so that a server copy keeps one id per device; made with the first save id.
    QString writer;
    // Record name to the archived server system fields of its last server copy.
    std::map<QString, QByteArray> systemFields;
    bool moved = false;
    bool seeded = false;

    friend bool operator==(const SyncState&, const SyncState&) = default;

    // How a load went. A damaged file (present but not a state) and an unreadable one both load as the
    // empty state, but callers must not mistake either for a first launch.
    enum class LoadStatus { loaded, missing, damaged, unreadable };
    struct LoadResult {
        LoadStatus status = LoadStatus::missing;
        // The errno of the failed read when unreadable, and what it was in words.
        int error = 0;
        QString reason;
    };

    // Code of the syncFailed line written when a damaged file is moved aside.
    static constexpr int damagedFileCode = -1003;

    // The store path with its extension replaced by (or, without one, given) "sync"; with no store
    // path, "Halvorn.sync" in the temporary folder.
    static QString fileURL(const std::optional<QString>& storePath);
    // The file a damaged state file is moved to before it is replaced; when an earlier one is still
    // there, it is kept and the newer goes beside it, with ".2", ".3" and so on added.
    static QString damagedFileURL(const QString& stateFile);
    // The database beside the state file where the core keeps `systemFields`, so that its saves write
    // only what changed; the state file's own member then stays empty.
    static QString systemFieldsURL(const QString& stateFile);
    // Removes what a write of the state file left beside it when the process was killed before its
    // rename: this user's plain files named after the state file, a dot and six letters or digits.
    // For a start, before anything of this process writes the state; returns the paths removed.
    static QStringList removeStaleTemporaries(const QString& stateFile);

    // Reads the file without the lock, once every write this process queued is done. Never fails:
    // what cannot be read gives the empty state, and `result` says why.
    static SyncState load(const QString& path, LoadResult* result = nullptr);

    // Replacements of state files are written on a writer thread of their own, one after the other in
    // the order they were asked for. A queued one ends with 0 once the file is on disk, or with the
    // errno of its failure (then the file is as it was, and the queued saves log one syncFailed line
    // with that code). Until it is done, the bytes it writes are what later saves read.
    using Written = QFuture<int>;

    // As update() and saveKeepingEngine(), but the write is queued and the call returns at once.
    // A file that cannot be read throws SyncStateError at once, as there. queueUpdate gives the state
    // it queued (or found already held, when it queued nothing) in `result`.
    static Written queueUpdate(const QString& path, const std::function<void(SyncState&)>& change,
                               SyncState* result = nullptr);
    static Written queueSaveKeepingEngine(const QString& path, const SyncState& mine, bool withSystemFields = true,
                                          const std::optional<Platform::Cloud::StateSerialization>& engine = std::nullopt);
    // Runs other work on the sync's files on the writer thread, after every write queued before it
    // and before every one queued after; it gives 0, or the code of its failure, which it logs itself.
    static Written queueWork(std::function<int()> work);
    // The newest write queued so far, of any file (a finished one when there was none): when it is
    // done, so is every write queued before it.
    static Written lastQueuedWrite();
    // Blocks until every queued write is done: at quit, and before a reader of the files.
    static void waitForWrites();
    // Runs on the writer thread before each queued write, for tests that count or hold back writes; a
    // SyncStateError it throws fails the write.
    static void setWriteHook(std::function<void(const QString& path)> hook);

    // Under the lock: loads, hands the state to `change`, writes the result atomically (unless the file
    // holds it already) and returns it once written.
    // A damaged file is first moved aside (one syncFailed line, code -1003) and counts as empty. A file
    // that cannot be read at all is left alone: nothing is written and SyncStateError is thrown, as it
    // is for a failed write, which leaves the file as it was. `change` must not call update() again.
    static SyncState update(const QString& path, const std::function<void(SyncState&)>& change);

    // The core's save, as update() with a change that replaces every member but `engine` by those of
    // `mine`, without copying them; `systemFields` written empty unless `withSystemFields`. `engine`,
    // when given, replaces the file's too, so that one write carries both parts.
    static void saveKeepingEngine(const QString& path, const SyncState& mine, bool withSystemFields = true,
                                  const std::optional<Platform::Cloud::StateSerialization>& engine = std::nullopt);

    // Writes this state atomically without the lock. Throws SyncStateError.
    void write(const QString& path) const;

    // The binary property list of the file, and its reading (binary or XML). decode gives none when
    // the bytes are no property list or a key holds a value of the wrong type.
    QByteArray encode() const;
    static std::optional<SyncState> decode(const QByteArray& bytes);
};

} // namespace Halvorn
