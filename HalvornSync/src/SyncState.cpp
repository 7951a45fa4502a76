#include "HalvornSync/SyncState.h"

#include "StatePlist.h"

#include <HalvornTelemetry/Log.h>
#include <PlatformCloud/CloudDatabase.h>
#include <PlatformDefaults/PropertyList.h>
#include <PlatformFoundation/AtomicFile.h>
#include <PlatformFoundation/SerialThread.h>
#include <PlatformFoundation/SetAside.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <exception>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Halvorn {

namespace {

// Added to a damaged state file's name when it is moved aside.
const QString damagedSuffix = QStringLiteral(".bad");

// The one lock of the state file for the whole process: the core and the transport each read,
// change their own members and write back under it.
std::mutex& stateFileLock()
{
    static std::mutex lock;
    return lock;
}

// Written aside, synced, then renamed over the file, so that a reader (or a crash) sees the whole
// old content or the whole new one; the folder is synced after the rename, or a power cut could
// bring the old file back after its writer went on as if the new one were kept (and deleted history
// it covered).
void writeAtomically(const QString& path, const QByteArray& bytes)
{
    Platform::AtomicFile::Failure failure;
    if (!Platform::AtomicFile::replace(path, bytes, failure))
        throw SyncStateError(failure.code, failure.what);
}

// Replaces state files on a serial thread, in the order asked, so that the syncs to the disk of the
// core's and the transport's saves never hold the thread they run on. Until a write is done the bytes
// it will write stand for the file in the reads of later saves. Drained when the process ends.
class StateFileWriter {
public:
    static StateFileWriter& shared()
    {
        static StateFileWriter writer;
        return writer;
    }

    // Under the state-file lock, so that the queue's order is the order of the reads and changes.
    SyncState::Written enqueue(const QString& path, QByteArray bytes, bool logFailure)
    {
        auto job = std::make_shared<Job>(Job{path, bytes, 0, logFailure, {}, {}});
        std::lock_guard guard(m_mutex);
        job->ticket = ++m_tickets;
        m_queued.insert_or_assign(path, Queued{job->ticket, std::move(bytes)});
        return postLocked(std::move(job));
    }

    SyncState::Written enqueueWork(std::function<int()> work)
    {
        auto job = std::make_shared<Job>(Job{{}, {}, 0, false, {}, std::move(work)});
        std::lock_guard guard(m_mutex);
        return postLocked(std::move(job));
    }

    // The bytes of the newest write of the file still to come; under the state-file lock.
    std::optional<QByteArray> queued(const QString& path)
    {
        std::lock_guard guard(m_mutex);
        const auto found = m_queued.find(path);
        if (found == m_queued.end())
            return std::nullopt;
        return found->second.bytes;
    }

    SyncState::Written last()
    {
        std::lock_guard guard(m_mutex);
        return m_last;
    }

    void waitForAll()
    {
        std::unique_lock guard(m_mutex);
        m_idle.wait(guard, [this] { return m_pending == 0; });
    }

    void setHook(std::function<void(const QString&)> hook)
    {
        std::lock_guard guard(m_mutex);
        m_hook = std::move(hook);
    }

private:
    StateFileWriter()
    {
        QPromise<int> done;
        m_last = done.future();
        done.start();
        done.addResult(0);
        done.finish();
    }

    struct Queued {
        quint64 ticket;
        QByteArray bytes;
    };
    struct Job {
        QString path;
        QByteArray bytes;
        quint64 ticket;
        bool logFailure;
        QPromise<int> promise;
        // Other work of the sync's files, in the same order, instead of a replacement of `path`.
        std::function<int()> work;
    };

    // Posted under the lock, so that the thread's order is the order of the tickets.
    SyncState::Written postLocked(std::shared_ptr<Job> job)
    {
        SyncState::Written written = job->promise.future();
        job->promise.start();
        Platform::Cloud::CloudDatabase::noteWorkInFlight(1);
        ++m_pending;
        m_last = written;
        m_thread.post([this, job = std::move(job)] { run(*job); });
        return written;
    }

    void run(Job& job)
    {
        std::function<void(const QString&)> hook;
        {
            std::lock_guard guard(m_mutex);
            hook = m_hook;
        }
        int error = 0;
        std::exception_ptr unexpected;
        try {
            if (job.work) {
                error = job.work();
            } else {
                if (hook)
                    hook(job.path);
                writeAtomically(job.path, job.bytes);
            }
        } catch (const SyncStateError& failure) {
            error = failure.code() != 0 ? failure.code() : EIO;
            if (job.logFailure)
                Log::write(LogCode::syncFailed, {{QStringLiteral("code"), error}});
        } catch (...) {
            // Told as a failed write here; what it was is the serial thread's to report.
            error = EIO;
            unexpected = std::current_exception();
        }
        {
            std::lock_guard guard(m_mutex);
            const auto queued = m_queued.find(job.path);
            if (queued != m_queued.end() && queued->second.ticket == job.ticket)
                m_queued.erase(queued);
            --m_pending;
            // Told after the file is given up by the reads, so that a waiter that reads next reads
            // the disk.
            job.promise.addResult(error);
            job.promise.finish();
            // Its waiters' wake-up is posted by now: who waits for the work in flight and then turns
            // the event loop finds them woken.
            Platform::Cloud::CloudDatabase::noteWorkInFlight(-1);
            if (m_pending == 0)
                m_idle.notify_all();
        }
        if (unexpected)
            std::rethrow_exception(unexpected);
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::map<QString, Queued> m_queued;
    quint64 m_tickets = 0;
    int m_pending = 0;
    SyncState::Written m_last;
    std::function<void(const QString&)> m_hook;
    // Last, so that it ends first: what was queued is written before the rest goes.
    Platform::SerialThread m_thread;
};

std::optional<SyncState> fromPlist(const Platform::PlistValue& value)
{
    const auto* top = value.dictionaryPointer();
    if (!top)
        return std::nullopt;
    SyncState state;
    for (auto it = top->cbegin(); it != top->cend(); ++it) {
        const QString& key = it.key();
        const Platform::PlistValue& member = it.value();
        if (key == QLatin1String("engine")) {
            const auto data = member.toData();
            if (!data)
                return std::nullopt;
            state.engine = Platform::Cloud::StateSerialization(*data);
        } else if (key == QLatin1String("historyToken")) {
            const auto data = member.toData();
            if (!data)
                return std::nullopt;
            state.historyToken = *data;
        } else if (key == QLatin1String("unsent")) {
            const auto* records = member.dictionaryPointer();
            if (!records)
                return std::nullopt;
            for (auto record = records->cbegin(); record != records->cend(); ++record) {
                const auto* names = record.value().arrayPointer();
                if (!names)
                    return std::nullopt;
                FieldSet fields;
                for (const auto& name : *names) {
                    const auto text = name.toString();
                    if (!text)
                        return std::nullopt;
                    fields.insert(*text);
                }
                state.unsent[record.key()] = std::move(fields);
            }
        } else if (key == QLatin1String("unsentWrites")) {
            const auto* records = member.dictionaryPointer();
            if (!records)
                return std::nullopt;
            for (auto record = records->cbegin(); record != records->cend(); ++record) {
                const auto* saves = record.value().arrayPointer();
                if (!saves)
                    return std::nullopt;
                std::vector<UnsentWrite> writes;
                for (const auto& save : *saves) {
                    const auto* members = save.arrayPointer();
                    if (!members || members->empty())
                        return std::nullopt;
                    UnsentWrite write;
                    for (qsizetype m = 0; m < members->size(); ++m) {
                        const auto text = (*members)[m].toString();
                        if (!text)
                            return std::nullopt;
                        if (m == 0)
                            write.id = *text;
                        else
                            write.fields.insert(*text);
                    }
                    writes.push_back(std::move(write));
                }
                state.unsentWrites[record.key()] = std::move(writes);
            }
        } else if (key == QLatin1String("writer")) {
            const auto text = member.toString();
            if (!text)
                return std::nullopt;
            state.writer = *text;
        } else if (key == QLatin1String("systemFields")) {
            const auto* records = member.dictionaryPointer();
            if (!records)
                return std::nullopt;
            for (auto record = records->cbegin(); record != records->cend(); ++record) {
                const auto data = record.value().toData();
                if (!data)
                    return std::nullopt;
                state.systemFields[record.key()] = *data;
            }
        } else if (key == QLatin1String("moved") || key == QLatin1String("seeded")) {
            const auto flag = member.toBool();
            if (!flag)
                return std::nullopt;
            (key == QLatin1String("moved") ? state.moved : state.seeded) = *flag;
        }
    }
    return state;
}

} // namespace

SyncStateError::SyncStateError(int code, QString detail)
    : m_code(code), m_detail(std::move(detail)),
      m_what(QStringLiteral("%1 (errno %2)").arg(m_detail).arg(code).toUtf8())
{
}

QString SyncState::fileURL(const std::optional<QString>& storePath)
{
    const QString store = storePath && !storePath->isEmpty() ? *storePath : QDir::temp().filePath(QStringLiteral("Halvorn.store"));
    const auto slash = store.lastIndexOf(QLatin1Char('/'));
    const auto dot = store.lastIndexOf(QLatin1Char('.'));
    // A dot that starts the file name makes a hidden file, not an extension.
    if (dot > slash + 1)
        return store.left(dot) + QStringLiteral(".sync");
    return store + QStringLiteral(".sync");
}

QString SyncState::damagedFileURL(const QString& stateFile)
{
    return stateFile + damagedSuffix;
}

QString SyncState::systemFieldsURL(const QString& stateFile)
{
    return stateFile + QStringLiteral(".fields");
}

QStringList SyncState::removeStaleTemporaries(const QString& stateFile)
{
    // The system fields file's name is six letters longer too.
    return Platform::AtomicFile::removeStaleTemporaries(stateFile, {QFileInfo(systemFieldsURL(stateFile)).fileName()});
}

namespace {

SyncState loadFile(const QString& path, StatePlist::DecodeMode mode, SyncState::LoadResult& outcome)
{
    using LoadStatus = SyncState::LoadStatus;
    // Never waits on what is no regular file (a pipe put there would hang the sync).
    const Platform::PropertyList::FileBytes file = Platform::PropertyList::readFileBytes(path);
    const QByteArray& bytes = file.bytes;
    outcome = {};
    if (file.status == Platform::PropertyList::FileStatus::missing) {
        outcome.status = LoadStatus::missing;
        return {};
    }
    if (file.status != Platform::PropertyList::FileStatus::read) {
        outcome.status = LoadStatus::unreadable;
        outcome.error = file.errorNumber;
        outcome.reason = file.error;
        return {};
    }
    auto decoded = StatePlist::decodeBinary(bytes, mode);
    if (!decoded)
        decoded = SyncState::decode(bytes);
    if (!decoded) {
        outcome.status = LoadStatus::damaged;
        return {};
    }
    outcome.status = LoadStatus::loaded;
    return std::move(*decoded);
}

// The read half of every save, under the lock: what the last queued write of the file will hold,
// or the file.
SyncState loadForUpdate(const QString& path, StatePlist::DecodeMode mode, SyncState::LoadResult* result = nullptr)
{
    if (const auto bytes = StateFileWriter::shared().queued(path)) {
        if (auto decoded = StatePlist::decodeBinary(*bytes, mode)) {
            if (result)
                *result = {SyncState::LoadStatus::loaded, 0, {}};
            return std::move(*decoded);
        }
    }
    SyncState::LoadResult loaded;
    SyncState state = loadFile(path, mode, loaded);
    if (result)
        *result = loaded;
    if (loaded.status == SyncState::LoadStatus::unreadable)
        throw SyncStateError(loaded.error, QStringLiteral("cannot read %1: %2").arg(path, loaded.reason));
    if (loaded.status == SyncState::LoadStatus::damaged) {
        // Kept for a look by hand, beside any damaged file kept before; its content is lost to the
        // sync, which must resend what it held.
        Platform::SetAside::moveAside(path, damagedSuffix);
        Log::write(LogCode::syncFailed, {{QStringLiteral("code"), SyncState::damagedFileCode}});
    }
    return state;
}

} // namespace

SyncState SyncState::load(const QString& path, LoadResult* result)
{
    // What this process queued is read from the disk, as any other reader reads it.
    StateFileWriter::shared().waitForAll();
    LoadResult outcome;
    SyncState state = loadFile(path, StatePlist::DecodeMode::everything, outcome);
    if (result)
        *result = outcome;
    return state;
}

SyncState::Written SyncState::queueUpdate(const QString& path, const std::function<void(SyncState&)>& change,
                                          SyncState* result)
{
    std::lock_guard guard(stateFileLock());
    SyncState::LoadResult loaded;
    SyncState state = loadForUpdate(path, StatePlist::DecodeMode::everything, &loaded);
    // A file that already holds the result is left as it is: writing it again would only cost two
    // syncs to the disk (an engine handing over the state it had, a state dropped twice).
    std::optional<SyncState> before;
    if (loaded.status == LoadStatus::loaded)
        before = state;
    change(state);
    Written written;
    if (before && state == *before)
        written = StateFileWriter::shared().last();
    else
        written = StateFileWriter::shared().enqueue(path, state.encode(), true);
    if (result)
        *result = std::move(state);
    return written;
}

SyncState::Written SyncState::queueSaveKeepingEngine(const QString& path, const SyncState& mine, bool withSystemFields,
                                                     const std::optional<Platform::Cloud::StateSerialization>& engine)
{
    std::lock_guard guard(stateFileLock());
    // Read even when the engine's part is given: an unreadable file is never written over, and a
    // damaged one is moved aside first.
    const SyncState loaded = loadForUpdate(path, StatePlist::DecodeMode::engineOnly);
    return StateFileWriter::shared().enqueue(
        path, StatePlist::encode(mine, engine ? engine : loaded.engine, withSystemFields), true);
}

namespace {

void waitAndThrow(const SyncState::Written& written, const QString& path)
{
    QFuture<int> waiting = written;
    waiting.waitForFinished();
    if (const int error = waiting.result())
        throw SyncStateError(error, QStringLiteral("cannot replace %1").arg(path));
}

} // namespace

SyncState SyncState::update(const QString& path, const std::function<void(SyncState&)>& change)
{
    SyncState state;
    std::optional<Written> written;
    {
        std::lock_guard guard(stateFileLock());
        SyncState::LoadResult loaded;
        state = loadForUpdate(path, StatePlist::DecodeMode::everything, &loaded);
        std::optional<SyncState> before;
        if (loaded.status == LoadStatus::loaded)
            before = state;
        change(state);
        if (before && state == *before)
            return state;
        written = StateFileWriter::shared().enqueue(path, state.encode(), false);
    }
    waitAndThrow(*written, path);
    return state;
}

void SyncState::saveKeepingEngine(const QString& path, const SyncState& mine, bool withSystemFields,
                                  const std::optional<Platform::Cloud::StateSerialization>& engine)
{
    std::optional<Written> written;
    {
        std::lock_guard guard(stateFileLock());
        const SyncState loaded = loadForUpdate(path, StatePlist::DecodeMode::engineOnly);
        written = StateFileWriter::shared().enqueue(
            path, StatePlist::encode(mine, engine ? engine : loaded.engine, withSystemFields), false);
    }
    waitAndThrow(*written, path);
}

SyncState::Written SyncState::queueWork(std::function<int()> work)
{
    return StateFileWriter::shared().enqueueWork(std::move(work));
}

SyncState::Written SyncState::lastQueuedWrite()
{
    return StateFileWriter::shared().last();
}

void SyncState::waitForWrites()
{
    StateFileWriter::shared().waitForAll();
}

void SyncState::setWriteHook(std::function<void(const QString& path)> hook)
{
    StateFileWriter::shared().setHook(std::move(hook));
}

void SyncState::write(const QString& path) const
{
    writeAtomically(path, encode());
}

QByteArray SyncState::encode() const
{
    return StatePlist::encode(*this, engine);
}

std::optional<SyncState> SyncState::decode(const QByteArray& bytes)
{
    if (auto fast = StatePlist::decodeBinary(bytes))
        return fast;
    const auto value = Platform::PropertyList::parse(bytes);
    if (!value)
        return std::nullopt;
    return fromPlist(*value);
}

} // namespace Halvorn
