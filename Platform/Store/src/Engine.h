#pragma once

#include "PlatformStore/Container.h"
#include "PlatformStore/History.h"
#include "PlatformStore/Schema.h"
#include "Statement.h"

#include <QFuture>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <exception>
#include <functional>
#include <mutex>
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

// What one save writes, taken from its context when the save begins: values are copies, so that the
// records may change while the write runs elsewhere.
struct SavePlan {
    struct Update {
        std::shared_ptr<Record> record;
        qint64 primaryKey = 0;
        std::vector<int> fields;
        QStringList fieldNames;
        // Every field of the record as saved.
        std::vector<Value> values;
    };
    QString author;
    Platform::Date timestamp;
    std::vector<std::shared_ptr<Record>> inserted;
    std::vector<std::vector<Value>> insertedValues;
    std::vector<Update> updates;
    std::vector<std::shared_ptr<Record>> deleted;
    std::vector<qint64> deletedKeys;
    // The stored values of each deleted record, for its tombstone.
    std::vector<std::vector<Value>> deletedValues;
};

// What a save wrote: the history transaction, the keys of the new rows, and which updates and deletes
// found their row.
struct SaveWritten {
    qint64 token = 0;
    std::vector<qint64> newKeys;
    std::vector<bool> updateWritten;
    std::vector<bool> deleteWritten;
};

// Writes saves through one connection, in one transaction each.
class SaveWriter {
public:
    SaveWriter(Platform::Sqlite::Connection& db, const Schema& schema, const std::vector<QString>& insertSql,
               const std::unordered_map<const EntitySpec*, int>& ordinals);
    ~SaveWriter();
    SaveWriter(const SaveWriter&) = delete;
    SaveWriter& operator=(const SaveWriter&) = delete;

    // Throws StoreError with nothing written. `inserted` hears of each new row's key before the commit.
    SaveWritten write(const SavePlan& plan, const std::function<void(int ordinal, qint64 key)>& inserted = {});
    // Deletes every history transaction older than `before` in one transaction. Throws StoreError with
    // nothing deleted.
    void deleteHistory(qint64 before);

private:
    std::shared_ptr<Statement> statement(const QString& sql);
    int ordinal(const EntitySpec& entity) const { return m_ordinals.at(&entity); }
    qint64 addTransaction(const QString& author, Platform::Date timestamp);
    void addChange(qint64 token, HistoryChange::Kind kind, const EntitySpec& entity, qint64 primaryKey,
                   const QStringList& fields, const std::vector<Value>& values);
    qint64 insertRow(int ordinal, const std::vector<Value>& values);
    bool updateRow(int ordinal, qint64 primaryKey, const std::vector<int>& fields, const std::vector<Value>& values);
    bool deleteRow(int ordinal, qint64 primaryKey);

    Platform::Sqlite::Connection& m_db;
    const Schema& m_schema;
    const std::vector<QString>& m_insertSql;
    const std::unordered_map<const EntitySpec*, int>& m_ordinals;
    StatementCache m_statements;
};

// What one piece of work changed through a context (OwnChanges).
struct NotedChanges {
    struct Written {
        std::shared_ptr<Record> record;
        // The values when the work first wrote the record, the stored ones under them then (none when
        // the record had no unsaved writes or was new), and the values the work left.
        std::vector<Value> before;
        std::optional<std::vector<Value>> storedBefore;
        std::vector<Value> after;
    };
    std::vector<Written> written;
    QHash<const Record*, std::size_t> writtenIndex;
    std::vector<std::shared_ptr<Record>> inserted;
    std::vector<std::shared_ptr<Record>> deleted;
    // New records of others that the work dropped again before they were saved.
    std::vector<std::shared_ptr<Record>> dropped;
};

// A save handed to the background writer and not yet settled on the context's thread.
struct SaveInFlight {
    Context* context = nullptr;
    SavePlan plan;
    // Given up by the context should the save fail.
    std::shared_ptr<NotedChanges> own;
    QFuture<void> done;
    // Written by the writer before `done` finishes, read after.
    SaveWritten written;
    std::exception_ptr error;

    // The new rows' keys as the writer makes them, each before the commit that shows the row to a
    // reader: until the save is taken in, its context answers those rows from the records it inserted.
    void addInsertedKey(int ordinal, qint64 key);
    std::vector<qint64> insertedKeys(int ordinal) const;

private:
    mutable std::mutex m_keysMutex;
    std::vector<std::pair<int, qint64>> m_insertedKeys;
};

// A history deletion handed to the background writer.
struct HistoryDeletion {
    qint64 before = 0;
    QFuture<void> done;
    // Written by the writer before `done` finishes, read after.
    std::exception_ptr error;
};

// The database of one container, shared by its contexts: the connection, the tables, the history and
// the test hooks. An on-disk store also has a writer thread with a connection of its own, for the saves
// that are awaited: their synced commit waits for the disk there, not on the contexts' thread.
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

    // Writes a save on the contexts' thread. Throws StoreError with nothing written.
    SaveWritten writeNow(const SavePlan& plan);
    bool hasWriter() const { return m_writer != nullptr; }
    // Hands a save to the writer thread, after the one in flight; there is at most one (the caller
    // settles the one before first).
    std::shared_ptr<SaveInFlight> writeInBackground(Context& context, SavePlan plan,
                                                    std::shared_ptr<NotedChanges> own = nullptr);
    const std::shared_ptr<SaveInFlight>& inFlight() const { return m_inFlight; }
    // Waits for the save in flight (only that one, when given) and lets its context take it in (or give
    // up what the save's work noted, when it failed), so that contexts see saves in the order they were made. Anything that writes on the contexts'
    // thread, or reads what a save is about to change, settles first.
    void settle(const SaveInFlight* only = nullptr);

    std::vector<HistoryTransaction> history(const std::optional<HistoryToken>& after, std::optional<int> limit);
    std::optional<HistoryToken> newestHistoryToken(const std::optional<HistoryToken>& after);
    void deleteHistory(const HistoryToken& before);
    // Hands the deletion to the writer thread, after every save handed to it before. Throws StoreError
    // at once for a token of another store.
    std::shared_ptr<HistoryDeletion> deleteHistoryInBackground(const HistoryToken& before);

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
    std::map<QString, Value> decodeTombstone(const EntitySpec* entity, const QByteArray& json) const;
    void checkToken(const HistoryToken& token);

    class BackgroundWriter;

    Schema m_schema;
    Configuration m_configuration;
    Platform::Sqlite::Connection m_db;
    QUuid m_storeId;
    std::unordered_map<const EntitySpec*, int> m_ordinals;
    std::vector<QString> m_selectSql;
    std::vector<QString> m_insertSql;
    StatementCache m_statements;
    std::unique_ptr<SaveWriter> m_saveWriter;
    std::unique_ptr<BackgroundWriter> m_writer;
    std::shared_ptr<SaveInFlight> m_inFlight;
    // The newest deletion handed to the writer: a write on the contexts' thread waits for it rather
    // than for the database's lock.
    QFuture<void> m_lastDeletion;
    QSet<QString> m_failFetch;
    QSet<QString> m_failSave;
    bool m_failHistory = false;
};

} // namespace Platform::Store::detail
