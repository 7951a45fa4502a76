/*
 * Supplies the cloud tests with record names, error codes to compare, and fresh accounts on a
 * chosen backend. A test makes a CloudPlaces for its backend, takes locations from fresh() and
 * passes its connection options through equip(). The two share one password map: fresh() fills it
 * for server accounts, and the callback that equip() installs reads it when a connection asks.
 */
#pragma once

#include "PlatformCloud/CloudDatabase.h"
#include "PlatformCloud/CloudError.h"
#include "PlatformCloud/KeySource.h"

#include <TestSupport/CloudTesting.h>
#include <TestSupport/Coro.h>
#include <TestSupport/CouchServer.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QUuid>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace CloudTest {

using namespace Platform::Cloud;

using TestSupport::awaited;
using TestSupport::catching;
using TestSupport::drainEvents;
using TestSupport::failureOf;
using TestSupport::freshMemoryLocation;
using TestSupport::openCloud;

inline const ZoneID& appZone()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const ZoneID zone{QStringLiteral("Halvorn"), currentUserDefaultName};
    return zone;
}

inline RecordID recordID(const QString& name, const ZoneID& zone = appZone())
{
    return RecordID{name, zone};
}

inline std::optional<CloudErrorCode> codeOf(const std::optional<CloudError>& error)
{
    if (!error)
        return std::nullopt;
    return error->code();
}

// Where a test's accounts live: each backend of the cloud database runs the same contract.
enum class CloudBackend { file, memory, server };

inline std::string backendName(CloudBackend backend)
{
    switch (backend) {
    case CloudBackend::file: return "File";
    case CloudBackend::memory: return "Memory";
    case CloudBackend::server: return "Server";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

// Fresh accounts of one backend: files in a folder of the test's own, memory databases, or new users
// of the test program's server, whose passwords the connections are given through their options.
class CloudPlaces {
public:
    explicit CloudPlaces(CloudBackend backend) : m_backend(backend) {}

    CloudBackend backend() const { return m_backend; }

    CloudLocation fresh()
    {
        switch (m_backend) {
        case CloudBackend::file:
            // The count goes up before it is used, so the first two calls give cloud-1.sqlite and
            // cloud-2.sqlite, never the same file twice.
            return CloudLocation::file(m_folder.filePath(QStringLiteral("cloud-%1.sqlite").arg(++m_count)));
        case CloudBackend::memory:
            return freshMemoryLocation();
        case CloudBackend::server: {
            const TestSupport::CouchAccount account = TestSupport::CouchServer::shared().freshAccount();
            (*m_passwords)[account.user] = account.password;
            return CloudLocation::server(account.url, account.user, account.database);
        }
        }
        return freshMemoryLocation();
    }

    void equip(CloudDatabaseOptions& options) const
    {
        // The lambda holds the map itself, not this object: it may outlive the CloudPlaces, and it
        // also finds accounts that fresh() makes after equip() was called.
        options.serverPassword = [passwords = m_passwords](const CloudLocation& location) -> std::optional<QString> {
            const auto found = passwords->find(location.serverUser());
            if (found == passwords->end())
                return std::nullopt;
            return found->second;
        };
    }

private:
    CloudBackend m_backend;
    // Removed with its contents on destruction, so this object must outlive the use of its file
    // databases.
    QTemporaryDir m_folder;
    int m_count = 0;
    std::shared_ptr<std::map<QString, QString>> m_passwords = std::make_shared<std::map<QString, QString>>();
};

// Nullopt means that work returned normally; exceptions other than CloudError pass through to the
// test.
template <class Work>
std::optional<CloudErrorCode> codeOfCall(Work&& work)
{
    try {
        work();
    } catch (const CloudError& error) {
        return error.code();
    }
    return std::nullopt;
}

} // namespace CloudTest
