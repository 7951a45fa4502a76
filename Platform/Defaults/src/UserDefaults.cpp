/*
 * Gives out handles on settings suites and answers a read from two layers: command-line values
 * first, then the suite's DefaultsDomain. The argument layer is one per process, guarded by a
 * mutex and filled on first need or by setArguments. Copies of a handle share one domain, and
 * writes, removals and synchronize go to it alone.
 */
#include "PlatformDefaults/UserDefaults.h"

#include "DefaultsDomain.h"
#include "PlatformDefaults/ArgumentDomain.h"
#include "PlatformDefaults/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <mutex>

namespace Platform {

namespace {

struct Arguments {
    std::mutex mutex;
    std::optional<PlistValue::Dictionary> domain;
};

Arguments& arguments()
{
    static Arguments instance;
    return instance;
}

// The name becomes part of a path, so a slash or a leading dot is refused: "a.b" passes, "../a"
// does not.
bool isSuiteFileName(const QString& name)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    return allowed.match(name).hasMatch();
}

} // namespace

UserDefaults::UserDefaults(std::shared_ptr<DefaultsDomain> domain) : m_domain(std::move(domain)) {}

UserDefaults UserDefaults::standard(const ApplicationFolders& folders)
{
    // Dereferenced unchecked, so standardSuiteName must be a name isSuiteFileName accepts.
    return *suite(folders, QString::fromLatin1(standardSuiteName));
}

std::optional<UserDefaults> UserDefaults::suite(const ApplicationFolders& folders, const QString& name)
{
    if (!isSuiteFileName(name))
        return std::nullopt;
    const QString path = directory(folders) + u'/' + name + QStringLiteral(".plist");
    return UserDefaults(DefaultsDomain::persistent(name, path));
}

UserDefaults UserDefaults::inMemory()
{
    return UserDefaults(DefaultsDomain::transient());
}

QString UserDefaults::directory(const ApplicationFolders& folders)
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The base-directory rules say a relative value is to be ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base + u'/' + folders.name());
}

void UserDefaults::setArguments(const QStringList& commandLine)
{
    Arguments& shared = arguments();
    const std::lock_guard lock(shared.mutex);
    shared.domain = ArgumentDomain::parse(commandLine);
}

PlistValue::Dictionary UserDefaults::argumentDomain()
{
    Arguments& shared = arguments();
    const std::lock_guard lock(shared.mutex);
    if (!shared.domain) {
        // Before the application object exists there is no command line to read; look again later.
        if (!QCoreApplication::instance())
            return {};
        // Kept even when empty, so the command line is parsed once unless setArguments replaces
        // the result.
        shared.domain = ArgumentDomain::parse(QCoreApplication::arguments());
    }
    return *shared.domain;
}

QString UserDefaults::suiteName() const
{
    return m_domain->suiteName();
}

std::optional<QString> UserDefaults::filePath() const
{
    return m_domain->path();
}

std::optional<PlistValue> UserDefaults::value(const QString& key) const
{
    // A copy taken under the lock, so the iterator stays valid if setArguments runs meanwhile. A
    // key found here hides the stored value, even just after set.
    const PlistValue::Dictionary fromArguments = argumentDomain();
    if (const auto it = fromArguments.constFind(key); it != fromArguments.cend())
        return it.value();
    return m_domain->value(key);
}

bool UserDefaults::set(const QString& key, const PlistValue& value)
{
    // Refused before the domain sees it, since toBinary gives nothing for a whole dictionary when
    // one entry cannot be encoded.
    if (key.contains(QChar(u'\0')) || !PropertyList::canEncode(value))
        return false;
    m_domain->store(key, value);
    return true;
}

// True for an absent key too; a value from the arguments still shows afterwards.
bool UserDefaults::remove(const QString& key)
{
    m_domain->store(key, std::nullopt);
    return true;
}

bool UserDefaults::synchronize() const
{
    return m_domain->synchronize();
}

bool UserDefaults::removePersistentDomain()
{
    return m_domain->removeAll();
}

// Leaves out the arguments, so a key can differ here from what value returns.
PlistValue::Dictionary UserDefaults::persistentDomain() const
{
    return m_domain->values();
}

DefaultsNotifier* UserDefaults::notifier() const
{
    return m_domain->notifier();
}

} // namespace Platform
