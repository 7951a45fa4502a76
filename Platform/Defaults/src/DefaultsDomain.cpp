#include "DefaultsDomain.h"

#include "PlatformDefaults/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QtDebug>

#include <cstdio>
#include <map>
#include <sys/stat.h>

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
    std::shared_ptr<DefaultsDomain> domain(new DefaultsDomain(suiteName, path));
    shared.domains[path] = domain;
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
            // the next change. Renamed as it is, whatever it is: a FIFO or a link is never opened
            // again by the move.
            const QString aside = *m_path + QStringLiteral(".unreadable");
            QFile::remove(aside);
            const bool moved = ::rename(QFile::encodeName(*m_path).constData(), QFile::encodeName(aside).constData()) == 0;
            qWarning("Platform::UserDefaults: %s is no property-list dictionary%s; %s", qPrintable(*m_path),
                     file.error.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + file.error + u')'),
                     moved ? qPrintable(QStringLiteral("moved to ") + aside) : "starting empty");
            seen = currentStamp();
        }
    }
    changed += differingKeys(m_values, loaded);
    m_values = std::move(loaded);
    m_stamp = seen;
    // What failed to reach the old file is gone with it: the newer file wins.
    m_unsaved = false;
}

bool DefaultsDomain::writeLocked()
{
    if (!m_path)
        return true;
    const auto bytes = PropertyList::toBinary(PlistValue(m_values));
    if (!bytes) {
        qWarning("Platform::UserDefaults: cannot encode %s; the suite holds a value no property list keeps",
                 qPrintable(*m_path));
        m_unsaved = true;
        return false;
    }
    const QString folder = QFileInfo(*m_path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            qWarning("Platform::UserDefaults: cannot create %s", qPrintable(folder));
            m_unsaved = true;
            return false;
        }
        // The settings hold what the user wrote about themselves: for their eyes only.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QSaveFile file(*m_path);
    const bool written = file.open(QIODevice::WriteOnly)
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        && file.write(*bytes) == bytes->size()
        && file.commit();
    if (!written) {
        qWarning("Platform::UserDefaults: cannot write %s: %s", qPrintable(*m_path), qPrintable(file.errorString()));
        file.cancelWriting();
        m_unsaved = true;
        return false;
    }
    m_stamp = currentStamp();
    m_unsaved = false;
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

bool DefaultsDomain::store(const QString& key, const std::optional<PlistValue>& value)
{
    QStringList changed;
    bool ok = true;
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
        }
        if (!same || m_unsaved)
            ok = writeLocked();
    }
    emitChanges(changed);
    return ok;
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
        if (m_path) {
            QFile file(*m_path);
            if (file.exists() && !file.remove()) {
                qWarning("Platform::UserDefaults: cannot remove %s: %s", qPrintable(*m_path),
                         qPrintable(file.errorString()));
                m_unsaved = true;
                ok = false;
            } else {
                m_unsaved = false;
            }
            m_stamp = currentStamp();
        }
    }
    emitChanges(changed);
    return ok;
}

} // namespace Platform
