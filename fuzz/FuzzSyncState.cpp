// Feeds arbitrary bytes to the two CBOR readers of the cloud layer: a sync engine's saved state,
// and the change tokens the database feeds take back.
#include <PlatformCloud/CloudDatabase.h>
#include <PlatformCloud/SyncEngine.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

namespace {

// The value of a call of the memory database, which answers inside the call, or its error.
template <class T>
T awaited(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr failure;
    [](QCoro::Task<T> call, std::optional<T>& result, std::exception_ptr& error) -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(call));
        } catch (...) {
            error = std::current_exception();
        }
    }(std::move(task), value, failure);
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}

std::shared_ptr<Platform::Cloud::CloudDatabase> database()
{
    using namespace Platform::Cloud;
    static const std::shared_ptr<CloudDatabase> db = [] {
        CloudDatabaseOptions options;
        options.keySource = std::make_shared<MemoryKeySource>();
        auto opened = CloudDatabase::open(CloudLocation::memory(QStringLiteral("fuzz")), options);
        awaited(opened->saveZone(RecordZone{ZoneID{QStringLiteral("Halvorn"), currentUserDefaultName}}));
        return opened;
    }();
    return db;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Platform::Cloud;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    SyncEngineConfiguration configuration;
    configuration.database = database();
    configuration.stateSerialization = StateSerialization(input);
    configuration.automaticallySync = false;
    const auto engine = SyncEngine::make(std::move(configuration));
    engine->state().pendingRecordZoneChanges();

    const ServerChangeToken token(input);
    try {
        awaited(database()->fetchDatabaseChanges(token));
    } catch (const CloudError&) {
    }
    try {
        awaited(database()->fetchRecordZoneChanges(ZoneID{QStringLiteral("Halvorn"), currentUserDefaultName}, token));
    } catch (const CloudError&) {
    }
    return 0;
}
