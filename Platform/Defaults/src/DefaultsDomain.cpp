#include "DefaultsDomain.h"

#include "PlatformDefaults/PropertyList.h"

#include <PlatformFoundation/AtomicFile.h>
#include <PlatformFoundation/SetAside.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<QString, std::weak_ptr<DefaultsDomain>> domains;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// Writes `bytes` to a new file beside `path` and syncs it to disk; its name, or nothing with `error`
// set. The folder is made for the owner alone: the settings hold what the user wrote about themselves.
std::optional<QString> writeBeside(const QString& path, const QByteArray& bytes, QString& error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            error = QStringLiteral("cannot create ") + folder;
            return std::nullopt;
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    AtomicFile::Failure failure;
    std::optional<QString> written = AtomicFile::writeBeside(path, bytes, failure);
    if (!written)
        error = QString::fromLocal8Bit(std::strerror(failure.code));
    return written;
}

QStringList differingKeys(const PlistValue::Dictionary& before, const PlistValue::Dictionary& after)
{
    QStringList keys;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto other = after.constFind(it.key());
        if (other == after.cend() || !(other.value() == it.value()))
            keys.append(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            keys.append(it.key());
    }
    return keys;
}

} // namespace

std::shared_ptr<DefaultsDomain> DefaultsDomain::persistent(const QString& suiteName, const QString& path)
{
    Registry& shared = registry();
    const std::lock_guard lock(shared.mutex);
    if (auto existing = shared.domains[path].lock())
        return existing;
    // A write cut by a kill leaves its file beside ours; none is under way in this process yet.
    AtomicFile::removeStaleTemporaries(path);
    std::shared_ptr<DefaultsDomain> domain(new DefaultsDomain(suiteName, path));
    shared.domains[path] = domain;
    // A quit (the user's, the session's end, SIGTERM) leaves the event loop before anything is torn
    // down: the file is brought up to date then.
    if (auto* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, domain->notifier(),
                         [weak = std::weak_ptr<DefaultsDomain>(domain)] {
                             if (const auto alive = weak.lock())
                                 alive->finishAtQuit();
                         });
    }
    return domain;
}

std::shared_ptr<DefaultsDomain> DefaultsDomain::transient()
{
    return std::shared_ptr<DefaultsDomain>(new DefaultsDomain(QString(), std::nullopt));
}

DefaultsDomain::DefaultsDomain(QString suiteName, std::optional<QString> path)
    : m_suiteName(std::move(suiteName)), m_path(std::move(path)), m_notifier(std::make_unique<DefaultsNotifier>())
{
    // Handles may be made on worker threads; the notifier belongs with the application's objects.
    if (auto* app = QCoreApplication::instance(); app && m_notifier->thread() != app->thread())
        m_notifier->moveToThread(app->thread());
}

DefaultsDomain::~DefaultsDomain()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // The writer writes what is unsaved once more before it ends.
    m_writer.reset();
    if (!m_path)
        return;
    Registry& shared = registry();
    const std::lock_guard lock(shared.mutex);
    const auto it = shared.domains.find(*m_path);
    if (it != shared.domains.end() && it->second.expired())
        shared.domains.erase(it);
}

DefaultsDomain::FileStamp DefaultsDomain::currentStamp() const
{
    struct stat info {};
    if (::stat(QFile::encodeName(*m_path).constData(), &info) != 0)
        return {};
    return FileStamp{true, info.st_dev, info.st_ino, info.st_size,
                     qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

void DefaultsDomain::refreshLocked(QStringList& changed)
{
    if (!m_path)
        return;
    const FileStamp stamp = currentStamp();
    if (m_stamp && *m_stamp == stamp)
        return;

    PlistValue::Dictionary loaded;
    FileStamp seen = stamp;
    if (stamp.exists) {
        const PropertyList::FileBytes file = PropertyList::readFileBytes(*m_path);
        if (file.status == PropertyList::FileStatus::unopenable) {
            // Unreadable for now (permissions, a passing error): keep what we hold and look again.
            qWarning("Platform::UserDefaults: cannot read %s: %s", qPrintable(*m_path), qPrintable(file.error));
            return;
        }
        const auto parsed = file.status == PropertyList::FileStatus::read ? PropertyList::parse(file.bytes) : std::nullopt;
        if (parsed && parsed->isDictionary()) {
            loaded = *parsed->dictionaryPointer();
        } else if (file.status != PropertyList::FileStatus::missing) {
            // Keep the damaged file for whoever wants to look at it instead of overwriting it with
            // the next change, beside any kept before. Renamed as it is, whatever it is: a FIFO or a
            // link is never opened again by the move.
            const std::optional<QString> aside = Platform::SetAside::moveAside(*m_path, QStringLiteral(".unreadable"));
            qWarning("Platform::UserDefaults: %s is no property-list dictionary%s; %s", qPrintable(*m_path),
                     file.error.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + file.error + u')'),
                     aside ? qPrintable(QStringLiteral("moved to ") + *aside) : "starting empty");
            seen = currentStamp();
        }
    }
    // Another writer's file wins, except for what was changed here and is not written yet: the newest
    // change of a key is kept, whichever process made it.
    for (const QString& key : std::as_const(m_unsavedKeys)) {
        if (const auto mine = m_values.constFind(key); mine != m_values.cend())
            loaded.insert(key, mine.value());
        else
            loaded.remove(key);
    }
    changed += differingKeys(m_values, loaded);
    m_values = std::move(loaded);
    m_stamp = seen;
}

void DefaultsDomain::scheduleLocked()
{
    ++m_changes;
    if (!m_path)
        return;
    if (!m_due)
        m_due = Clock::now() + saveDelay;
    queueWriteLocked();
    m_wake.notify_all();
}

void DefaultsDomain::queueWriteLocked()
{
    if (m_writeQueued)
        return;
    m_writeQueued = true;
    if (!m_writer)
        m_writer = std::make_unique<SerialThread>();
    m_writer->post([this] { writeWhenDue(); });
}

void DefaultsDomain::finishAtQuit()
{
    {
        const std::lock_guard lock(m_mutex);
        // From now on every change is written at once, and a write that fails is not waited on
        // again: the writers are drained after the event loop.
        m_stopping = true;
    }
    m_wake.notify_all();
    synchronize();
}

void DefaultsDomain::writeWhenDue()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        if (m_changes == m_savedChanges) {
            m_flushWanted = false;
            m_writeQueued = false;
            m_saved.notify_all();
            return;
        }
        if (!m_stopping && !m_flushWanted && m_due && Clock::now() < *m_due) {
            m_wake.wait_until(lock, *m_due, [this] { return m_stopping || m_flushWanted; });
            continue;
        }
        const bool last = m_stopping;
        QStringList changed;
        const bool saved = saveLocked(lock, changed);
        if (saved) {
            m_failuresInARow = 0;
            // Changes made while this write ran wait their turn, so a steady stream of them is
            // written twice a second rather than back to back.
            m_due = m_changes == m_savedChanges ? std::nullopt : std::optional(Clock::now() + saveDelay);
        } else {
            ++m_failedWrites;
            m_failuresInARow = std::min(m_failuresInARow + 1, 7);
            m_due = Clock::now() + saveDelay * (1 << m_failuresInARow);
            // Whoever waits for this write learns that it failed; the next try is on the timer.
            m_flushWanted = false;
        }
        m_saved.notify_all();
        if (!changed.isEmpty()) {
            lock.unlock();
            emitChanges(changed);
            lock.lock();
        }
        if (last) {
            if (!saved)
                qWarning("Platform::UserDefaults: the last changes of %s are lost", qPrintable(*m_path));
            m_writeQueued = false;
            return;
        }
    }
}

bool DefaultsDomain::saveLocked(std::unique_lock<std::mutex>& lock, QStringList& changed)
{
    refreshLocked(changed);
    const PlistValue snapshot(m_values);
    const quint64 covers = m_changes;
    const quint64 generation = m_generation;
    const QString path = *m_path;
    lock.unlock();

    // Encoded and written without the lock: a change made meanwhile is written next time.
    QString error;
    std::optional<QString> written;
    if (const auto bytes = PropertyList::toBinary(snapshot))
        written = writeBeside(path, *bytes, error);
    else
        error = QStringLiteral("the suite holds a value no property list keeps");

    lock.lock();
    if (generation != m_generation) {
        // The suite was removed while this write ran: what it wrote is void.
        if (written)
            QFile::remove(*written);
        return true;
    }
    if (!written) {
        qWarning("Platform::UserDefaults: cannot write %s: %s", qPrintable(path), qPrintable(error));
        return false;
    }
    // Renamed under the lock, so that a reader of this process never takes our own new file for
    // another writer's.
    if (::rename(QFile::encodeName(*written).constData(), QFile::encodeName(path).constData()) != 0) {
        qWarning("Platform::UserDefaults: cannot write %s: %s", qPrintable(path), std::strerror(errno));
        QFile::remove(*written);
        return false;
    }
    m_stamp = currentStamp();
    // The rename lives in the folder: until the folder is synced, a power cut can bring the old file
    // back after synchronize said the changes were kept. Synced without the lock, as the file was.
    lock.unlock();
    AtomicFile::Failure failure;
    const bool synced = AtomicFile::syncFolderOf(path, failure);
    lock.lock();
    if (generation != m_generation)
        return true;
    if (!synced) {
        qWarning("Platform::UserDefaults: cannot write %s: %s: %s", qPrintable(path), qPrintable(failure.what),
                 std::strerror(failure.code));
        return false;
    }
    m_savedChanges = covers;
    if (m_savedChanges == m_changes)
        m_unsavedKeys.clear();
    return true;
}

void DefaultsDomain::emitChanges(const QStringList& keys) const
{
    for (const QString& key : keys)
        emit m_notifier->changed(key);
}

std::optional<PlistValue> DefaultsDomain::value(const QString& key)
{
    QStringList changed;
    std::optional<PlistValue> found;
    {
        const std::lock_guard lock(m_mutex);
        refreshLocked(changed);
        const auto it = m_values.constFind(key);
        if (it != m_values.cend())
            found = it.value();
    }
    emitChanges(changed);
    return found;
}

PlistValue::Dictionary DefaultsDomain::values()
{
    QStringList changed;
    PlistValue::Dictionary all;
    {
        const std::lock_guard lock(m_mutex);
        refreshLocked(changed);
        all = m_values;
    }
    emitChanges(changed);
    return all;
}

void DefaultsDomain::store(const QString& key, const std::optional<PlistValue>& value)
{
    QStringList changed;
    {
        const std::lock_guard lock(m_mutex);
        refreshLocked(changed);
        const auto it = m_values.constFind(key);
        const bool present = it != m_values.cend();
        const bool same = value ? (present && it.value() == *value) : !present;
        if (!same) {
            if (value)
                m_values.insert(key, *value);
            else
                m_values.remove(key);
            changed.append(key);
            m_unsavedKeys.insert(key);
            scheduleLocked();
        }
    }
    emitChanges(changed);
}

bool DefaultsDomain::synchronize()
{
    std::unique_lock lock(m_mutex);
    if (!m_path || m_changes == m_savedChanges)
        return true;
    const quint64 target = m_changes;
    const quint64 failedBefore = m_failedWrites;
    m_flushWanted = true;
    // A last write at quit that failed left no writer waiting for its next try.
    queueWriteLocked();
    m_wake.notify_all();
    m_saved.wait(lock, [&] { return m_savedChanges >= target || m_failedWrites != failedBefore; });
    return m_savedChanges >= target;
}

bool DefaultsDomain::removeAll()
{
    QStringList changed;
    bool ok = true;
    {
        const std::lock_guard lock(m_mutex);
        refreshLocked(changed);
        for (const QString& key : m_values.keys()) {
            if (!changed.contains(key))
                changed.append(key);
        }
        m_values.clear();
        m_unsavedKeys.clear();
        // Nothing unsaved is left to write, and a write under way is void.
        ++m_generation;
        m_savedChanges = m_changes;
        m_due.reset();
        if (m_path) {
            QFile file(*m_path);
            if (file.exists() && !file.remove()) {
                qWarning("Platform::UserDefaults: cannot remove %s: %s", qPrintable(*m_path),
                         qPrintable(file.errorString()));
                // The empty suite is written over it instead.
                scheduleLocked();
                ok = false;
            }
            m_stamp = currentStamp();
        }
        m_saved.notify_all();
    }
    emitChanges(changed);
    return ok;
}

} // namespace Platform
