#pragma once

#include "PlatformDefaults/DefaultsNotifier.h"
#include "PlatformDefaults/PlistValue.h"

#include <PlatformFoundation/ApplicationFolders.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace Platform {

class DefaultsDomain;

// A handle on one suite of user defaults: typed values by key, kept as one binary property list per
// suite at $XDG_CONFIG_HOME/<application>/<suite>.plist. A change is seen by every handle at once; the
// file is rewritten whole, atomically, off the calling thread, at most half a second after a change
// (a burst of changes is written once), when the application quits and when the last handle goes.
// Handles are cheap to copy; every handle on the same suite in a process shares one set of values
// and one notifier. Safe to use from any thread.
//
// Reads look in the argument domain first (the "-Key value" pairs of the command line), then in the
// suite. The argument domain is never written anywhere.
class UserDefaults {
public:
    // The suite every part of the application shares; its file is com.halvorn.mac.plist.
    static constexpr const char* standardSuiteName = "com.halvorn.mac";

    // Suites live in the application's config folder; the application names it. Handles on one suite
    // name share one set of values for the process, so an application keeps to one folder.
    static UserDefaults standard(const ApplicationFolders& folders);
    // Nothing when `name` cannot be a file name of its own: empty, starting with ".", or holding
    // anything but ASCII letters, digits, ".", "-" and "_".
    static std::optional<UserDefaults> suite(const ApplicationFolders& folders, const QString& name);
    // A new, empty suite that lives only as long as its handles and is never written to disk.
    static UserDefaults inMemory();

    // $XDG_CONFIG_HOME/<application>, or ~/.config/<application> when XDG_CONFIG_HOME is unset or
    // relative.
    static QString directory(const ApplicationFolders& folders);

    // Replaces the process's argument domain with the pairs of `arguments` (program first). Until
    // this is called, the domain is read once from QCoreApplication::arguments().
    static void setArguments(const QStringList& arguments);
    static PlistValue::Dictionary argumentDomain();

    // Empty for an in-memory suite.
    QString suiteName() const;
    // Where the suite is kept; nothing for an in-memory suite.
    std::optional<QString> filePath() const;

    std::optional<PlistValue> value(const QString& key) const;
    // Each gives a value only when the stored one is of that kind (doubleValue also reads an
    // <integer>): a String "1" is no Bool and no Integer.
    std::optional<bool> boolValue(const QString& key) const { return as(key, &PlistValue::toBool); }
    std::optional<qint64> integer(const QString& key) const { return as(key, &PlistValue::toInteger); }
    std::optional<double> doubleValue(const QString& key) const { return as(key, &PlistValue::toDouble); }
    std::optional<QString> string(const QString& key) const { return as(key, &PlistValue::toString); }
    std::optional<QByteArray> data(const QString& key) const { return as(key, &PlistValue::toData); }
    std::optional<Platform::Date> date(const QString& key) const { return as(key, &PlistValue::toDate); }
    std::optional<PlistValue::Array> array(const QString& key) const { return as(key, &PlistValue::toArray); }
    std::optional<PlistValue::Dictionary> dictionary(const QString& key) const
    {
        return as(key, &PlistValue::toDictionary);
    }

    // Stores `value`; the file follows. False, with nothing changed, when the value cannot be kept in
    // a property list (see PropertyList::canEncode) or the key holds U+0000. A write of the file that
    // fails is logged and tried again later: the old file stays whole, the value stays in this
    // process and goes to disk with the next write that succeeds.
    bool set(const QString& key, const PlistValue& value);
    // Same rules as set.
    bool remove(const QString& key);
    // Waits until the file holds every change made so far. False when that write failed (logged;
    // it is tried again later).
    bool synchronize() const;
    // Empties the suite and deletes its file. False when the file could not be deleted.
    bool removePersistentDomain();
    // The stored values, without the argument domain.
    PlistValue::Dictionary persistentDomain() const;

    // Lives as long as any handle on the suite does.
    DefaultsNotifier* notifier() const;

    friend bool operator==(const UserDefaults& a, const UserDefaults& b) { return a.m_domain == b.m_domain; }

private:
    explicit UserDefaults(std::shared_ptr<DefaultsDomain> domain);

    template <typename T>
    std::optional<T> as(const QString& key, std::optional<T> (PlistValue::*read)() const) const
    {
        const auto stored = value(key);
        return stored ? ((*stored).*read)() : std::nullopt;
    }

    std::shared_ptr<DefaultsDomain> m_domain;
};

} // namespace Platform
