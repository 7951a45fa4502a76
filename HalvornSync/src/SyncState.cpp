#include "HalvornSync/SyncState.h"

#include "StatePlist.h"

#include <HalvornTelemetry/Log.h>
#include <PlatformDefaults/PropertyList.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Halvorn {

namespace {

// The one lock of the state file for the whole process: the core and the transport each read,
// change their own members and write back under it.
std::mutex& stateFileLock()
{
    static std::mutex lock;
    return lock;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Written aside, synced, then renamed over the file, so that a reader (or a crash) sees the whole
// old content or the whole new one.
void writeAtomically(const QString& path, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    QByteArray temporary = native + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throw SyncStateError(errno, QStringLiteral("cannot create a file beside %1").arg(path));
    auto fail = [&](const char* what) {
        const int error = errno;
        ::close(fd.release());
        ::unlink(temporary.constData());
        throw SyncStateError(error, QStringLiteral("cannot %1 %2").arg(QLatin1String(what), path));
    };
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd.get(), at, static_cast<size_t>(left));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            fail("write");
        }
        at += wrote;
        left -= wrote;
    }
    if (::fsync(fd.get()) != 0)
        fail("sync");
    if (::close(fd.release()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw SyncStateError(error, QStringLiteral("cannot close the file beside %1").arg(path));
    }
    if (::rename(temporary.constData(), native.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw SyncStateError(error, QStringLiteral("cannot replace %1").arg(path));
    }
    // The rename lives in the folder: until the folder is synced, a power cut can bring the old file
    // back after its writer went on as if the new one were kept (and deleted history it covered).
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    FileDescriptor folderFD(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFD.get() < 0 || ::fsync(folderFD.get()) != 0)
        throw SyncStateError(errno, QStringLiteral("cannot sync the folder of %1").arg(path));
}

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
                    for (std::size_t m = 0; m < members->size(); ++m) {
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
    return stateFile + QStringLiteral(".bad");
}

QString SyncState::systemFieldsURL(const QString& stateFile)
{
    return stateFile + QStringLiteral(".fields");
}

QStringList SyncState::removeStaleTemporaries(const QString& stateFile)
{
    const QFileInfo state(stateFile);
    const QString prefix = state.fileName() + QLatin1Char('.');
    // The names mkostemp makes of "<state>.XXXXXX"; the system fields file is six letters long too.
    static const QRegularExpression temporaryName(QStringLiteral("^[A-Za-z0-9]{6}$"));
    const QString fieldsName = QFileInfo(systemFieldsURL(stateFile)).fileName();
    QStringList removed;
    const QDir folder = state.absoluteDir();
    for (const QFileInfo& entry : folder.entryInfoList({prefix + QStringLiteral("??????")},
                                                       QDir::Files | QDir::Hidden | QDir::System)) {
        if (entry.fileName() == fieldsName || !temporaryName.match(entry.fileName().mid(prefix.size())).hasMatch())
            continue;
        if (entry.isSymLink() || !entry.isFile() || entry.ownerId() != ::geteuid())
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            removed << entry.absoluteFilePath();
    }
    return removed;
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

// The read half of every save, under the lock.
SyncState loadForUpdate(const QString& path, StatePlist::DecodeMode mode, SyncState::LoadResult* result = nullptr)
{
    SyncState::LoadResult loaded;
    SyncState state = loadFile(path, mode, loaded);
    if (result)
        *result = loaded;
    if (loaded.status == SyncState::LoadStatus::unreadable)
        throw SyncStateError(loaded.error, QStringLiteral("cannot read %1: %2").arg(path, loaded.reason));
    if (loaded.status == SyncState::LoadStatus::damaged) {
        // Kept for a look by hand; its content is lost to the sync, which must resend what it held.
        const QByteArray from = QFile::encodeName(path);
        const QByteArray to = QFile::encodeName(SyncState::damagedFileURL(path));
        ::rename(from.constData(), to.constData());
        Log::write(LogCode::syncFailed, {{QStringLiteral("code"), SyncState::damagedFileCode}});
    }
    return state;
}

} // namespace

SyncState SyncState::load(const QString& path, LoadResult* result)
{
    LoadResult outcome;
    SyncState state = loadFile(path, StatePlist::DecodeMode::everything, outcome);
    if (result)
        *result = outcome;
    return state;
}

SyncState SyncState::update(const QString& path, const std::function<void(SyncState&)>& change)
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
    if (before && state == *before)
        return state;
    state.write(path);
    return state;
}

void SyncState::saveKeepingEngine(const QString& path, const SyncState& mine, bool withSystemFields,
                                  const std::optional<Platform::Cloud::StateSerialization>& engine)
{
    std::lock_guard guard(stateFileLock());
    // Read even when the engine's part is given: an unreadable file is never written over, and a
    // damaged one is moved aside first.
    const SyncState loaded = loadForUpdate(path, StatePlist::DecodeMode::engineOnly);
    writeAtomically(path, StatePlist::encode(mine, engine ? engine : loaded.engine, withSystemFields));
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
