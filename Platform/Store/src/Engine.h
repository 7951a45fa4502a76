#pragma once

#include "PlatformStore/Container.h"
#include "PlatformStore/History.h"
#include "PlatformStore/Schema.h"
#include "Statement.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Platform::Store::detail {

// Reads the field columns of a row selected with Engine::selectSql.
class RowReader {
public:
    explicit RowReader(const Statement& statement) : m_statement(statement) {}
    qint64 primaryKey() const { return m_statement.columnInt64(0); }
    void read(std::vector<Value>& values, const EntitySpec& entity) const;

private:
    const Statement& m_statement;
};

// The database of one container, shared by its contexts: the connection, the tables, the history and
// the test hooks.
class Engine {
public:
    Engine(const Schema& schema, const Configuration& configuration);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const Schema& schema() const { return m_schema; }
    const Configuration& configuration() const { return m_configuration; }
    const QUuid& storeId() const { return m_storeId; }
    // -1 for an entity that is not part of the schema.
    int ordinal(const EntitySpec& entity) const;
    const EntitySpec* entityNamed(const QString& name) const;

    // A cached prepared statement for this SQL text.
    std::shared_ptr<Statement> statement(const QString& sql);
    // SELECT "_pk", <every field> FROM <table>
    const QString& selectSql(int ordinal) const { return m_selectSql[static_cast<std::size_t>(ordinal)]; }

    void begin();
    void commit();
    void rollback() noexcept;

    qint64 addTransaction(const QString& author, Platform::Date timestamp);
    void addChange(qint64 token, HistoryChange::Kind kind, const EntitySpec& entity, qint64 primaryKey,
                   const QStringList& fields, const std::vector<Value>& values);
    qint64 insertRow(int ordinal, const std::vector<Value>& values);
    bool updateRow(int ordinal, qint64 primaryKey, const std::vector<int>& fields, const std::vector<Value>& values);
    bool deleteRow(int ordinal, qint64 primaryKey);

    std::vector<HistoryTransaction> history(const std::optional<HistoryToken>& after, std::optional<int> limit);
    std::optional<HistoryToken> newestHistoryToken(const std::optional<HistoryToken>& after);
    void deleteHistory(const HistoryToken& before);

    void failNextFetch(const QString& entity) { m_failFetch.insert(entity); }
    void failNextSave(const QString& entity) { m_failSave.insert(entity); }
    void failNextHistoryFetch() { m_failHistory = true; }
    // Throw the armed failure, if any, and disarm it.
    void takeFetchFailure(const QString& entity);
    void takeSaveFailure(const QSet<QString>& entities);
    void takeHistoryFailure();

    std::vector<Context*> contexts;
    Container* container = nullptr;

private:
    void createTables();
    qint64 metaInt(const QString& key, qint64 fallback);
    void setMeta(const QString& key, const QString& value);
    QByteArray encodeTombstone(const EntitySpec& entity, const std::vector<Value>& values) const;
    std::map<QString, Value> decodeTombstone(const EntitySpec* entity, const QByteArray& json) const;
    void checkToken(const HistoryToken& token);

    Schema m_schema;
    Configuration m_configuration;
    Platform::Sqlite::Connection m_db;
    QUuid m_storeId;
    std::unordered_map<const EntitySpec*, int> m_ordinals;
    std::vector<QString> m_selectSql;
    std::vector<QString> m_insertSql;
    QHash<QString, std::shared_ptr<Statement>> m_statements;
    QSet<QString> m_failFetch;
    QSet<QString> m_failSave;
    bool m_failHistory = false;
};

} // namespace Platform::Store::detail
