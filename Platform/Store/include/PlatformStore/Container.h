#pragma once

#include <PlatformStore/Context.h>
#include <PlatformStore/History.h>
#include <PlatformStore/Schema.h>

#include <QObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <memory>
#include <optional>

namespace Platform::Store {

namespace detail {
class Engine;
}

struct Configuration {
    QString name;
    bool inMemory = false;
    // The store file when not in memory. Its folder must exist.
    QString path;
    // How long a read or a save waits for another connection's lock on the file before it fails.
    std::chrono::milliseconds busyTimeout = std::chrono::seconds(5);
};

// One store: an SQLite database (WAL, every save synced to disk) or an in-memory one, with a table per
// record type and the change history. Two in-memory containers share nothing.
class Container : public QObject {
    Q_OBJECT

public:
    // Throws StoreError when the store cannot be opened or the schema is not valid (record type and
    // field names must be identifiers that do not start with "_"). A store written with fewer fields
    // gains the new ones at their defaults.
    static std::shared_ptr<Container> open(const Schema& schema, const Configuration& configuration);
    ~Container() override;

    const Schema& schema() const;
    const Configuration& configuration() const;
    // The store file; none for an in-memory store.
    std::optional<QString> storePath() const;
    // A random identity given to the store when it was created; history tokens carry it.
    QUuid storeIdentifier() const;

    Context& mainContext() { return *m_mainContext; }
    // Another context on this store. It keeps the store open for as long as it lives.
    std::unique_ptr<Context> makeContext(const QString& author = {});

    // Test hooks: the next fetch of the named record type (any context), the next save that writes a
    // record of that type, or the next history fetch, fails with StoreError injectedFailure.
    void failNextFetch(const QString& entityName);
    void failNextSave(const QString& entityName);
    void failNextHistoryFetch();

signals:
    // After every save of any context of this container.
    void didSave(Platform::Store::Context* context, const Platform::Store::SaveResult& result);

private:
    friend class detail::Engine;
    explicit Container(std::shared_ptr<detail::Engine> engine);

    std::shared_ptr<detail::Engine> m_engine;
    std::unique_ptr<Context> m_mainContext;
};

} // namespace Platform::Store
