/*
 * Keeps records and their change history in one SQLite database. Opening checks the schema, then
 * creates or extends the tables in one transaction and prepares the SQL texts that are later
 * picked by a type's position in the schema. A save plan goes through SaveWriter, which commits
 * the rows together with a numbered transaction and its changes, either on the caller's connection
 * or on a background thread with a connection of its own. History is read back by token, after a
 * check that the token still fits this store. A background save stays in flight until settle()
 * waits for it and hands the outcome to its context.
 */
#include "Engine.h"

#include "PlatformStore/StoreError.h"
#include "PredicateNode.h"

#include <PlatformFoundation/PrivateFiles.h>
#include <PlatformFoundation/SerialThread.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>

namespace Platform::Store::detail {

namespace {

// Keys of the "_store" table. historyDeletedThrough holds the newest transaction token that
// deleteHistory removed, and a missing entry counts as 0.
const QString metaIdentifier = QStringLiteral("identifier");
const QString metaDeletedThrough = QStringLiteral("historyDeletedThrough");
const QString metaSchemaVersion = QStringLiteral("schemaVersion");

// The leading letter keeps record tables apart from "_store", "_transactions" and "_changes", and
// fields apart from "_pk". Names also hold no comma, which lets addChange join them into one
// string that history() splits again.
bool isIdentifier(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

// Hands its argument back so that the check can run in the constructor's initializer list. A null
// entity, a bad or repeated name, an entity without fields or a default of the wrong kind throws
// invalidSchema.
const Schema& validated(const Schema& schema)
{
    QSet<QString> entityNames;
    for (const EntitySpec* entity : schema.entities) {
        if (!entity || !isIdentifier(entity->name()) || entityNames.contains(entity->name()))
            throw StoreError(StoreError::Code::invalidSchema,
                             QStringLiteral("bad or repeated record type name %1").arg(entity ? entity->name() : QString()));
        entityNames.insert(entity->name());
        if (entity->fields().empty())
            throw StoreError(StoreError::Code::invalidSchema, QStringLiteral("%1 has no fields").arg(entity->name()));
        QSet<QString> fieldNames;
        for (const FieldSpec& field : entity->fields()) {
            if (!isIdentifier(field.name) || fieldNames.contains(field.name))
                throw StoreError(StoreError::Code::invalidSchema,
                                 QStringLiteral("bad or repeated field name %1.%2").arg(entity->name(), field.name));
            fieldNames.insert(field.name);
            // Plain uuid fields are exempt because columnDefault never writes a default for them.
            if (field.kind != FieldKind::uuid && !fits(field.kind, field.defaultValue))
                throw StoreError(StoreError::Code::invalidSchema,
                                 QStringLiteral("default of %1.%2 does not fit its kind").arg(entity->name(), field.name));
        }
    }
    return schema;
}

Platform::Sqlite::Connection openConnection(const Configuration& configuration)
{
    // An in-memory store needs neither a path nor a private file, so both checks apply to on-disk
    // stores only. The file is prepared before SQLite opens it.
    if (!configuration.inMemory && configuration.path.isEmpty())
        throw StoreError(StoreError::Code::cannotOpen, QStringLiteral("no path for an on-disk store"));
    if (!configuration.inMemory && !Platform::PrivateFiles::prepareDatabase(configuration.path))
        throw StoreError(StoreError::Code::cannotOpen,
                         configuration.path + QStringLiteral(": cannot be made private to this account"));
    try {
        // One thread uses the connection (the container's), so SQLite's own per-call locking is not needed.
        Platform::Sqlite::Connection connection(configuration.inMemory ? QStringLiteral(":memory:") : configuration.path,
                                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
        // Lets a statement wait this long for another connection's lock before it fails as busy.
        // The engine and the background writer both write to an on-disk store, so they can meet
        // here.
        connection.setBusyTimeout(configuration.busyTimeout);
        return connection;
    } catch (const Platform::Sqlite::Error& error) {
        throw StoreError(StoreError::Code::cannotOpen, configuration.path + QStringLiteral(": ") + error.message(),
                         error.code());
    }
}

// The column type follows the kind alone; optional kinds share the type of their plain form, and
// nothing marks a column NOT NULL. Dates are REAL, in line with the seconds since 1970 that
// columnDefault writes.
QString columnType(FieldKind kind)
{
    switch (kind) {
    case FieldKind::uuid:
    case FieldKind::optionalUuid:
    case FieldKind::string:
    case FieldKind::optionalString:
        return QStringLiteral("TEXT");
    case FieldKind::integer:
    case FieldKind::optionalInteger:
    case FieldKind::boolean:
        return QStringLiteral("INTEGER");
    case FieldKind::date:
    case FieldKind::optionalDate:
        return QStringLiteral("REAL");
    }
    return QStringLiteral("TEXT");
}

// The column default, so that a table that gains a field keeps its old rows readable.
QString columnDefault(const FieldSpec& field)
{
    // Without a DEFAULT clause, rows that existed before the column was added read as NULL in it.
    const Value& v = field.defaultValue;
    if (field.kind == FieldKind::uuid || std::holds_alternative<std::monostate>(v))
        return {};
    // The text becomes part of the SQL, so quotes are doubled: it's turns into DEFAULT 'it''s'.
    if (const auto* text = std::get_if<QString>(&v))
        return QStringLiteral(" DEFAULT '%1'").arg(QString(*text).replace(QLatin1Char('\''), QStringLiteral("''")));
    if (const auto* integer = std::get_if<qint64>(&v))
        return QStringLiteral(" DEFAULT %1").arg(*integer);
    if (const auto* boolean = std::get_if<bool>(&v))
        return QStringLiteral(" DEFAULT %1").arg(*boolean ? 1 : 0);
    // Seventeen significant digits are enough for a double to come back from text unchanged.
    if (const auto* date = std::get_if<Platform::Date>(&v))
        return QStringLiteral(" DEFAULT %1").arg(QString::number(date->secondsSince1970(), 'g', 17));
    return {};
}

// Used for both CREATE TABLE and ALTER TABLE, so a column added later gets the same type and
// default as in a new table.
QString columnDefinition(const FieldSpec& field)
{
    return quoted(field.name) + QLatin1Char(' ') + columnType(field.kind) + columnDefault(field);
}

// The identity fields of a deleted record, kept with its deletion in the history.
QByteArray encodeTombstone(const EntitySpec& entity, const std::vector<Value>& values)
{
    // values must hold one entry per field, in field order. Integers are stored as decimal
    // strings, since a double cannot hold a number such as 9007199254740993 exactly;
    // decodeTombstone parses them back from text.
    QJsonObject object;
    for (std::size_t i = 0; i < entity.fields().size(); ++i) {
        const FieldSpec& field = entity.fields()[i];
        if (field.role != FieldRole::identity)
            continue;
        const Value& v = values[i];
        // Stays JSON null when the field has no value, and decodeTombstone then leaves the field
        // out.
        QJsonValue json;
        if (const auto* uuid = std::get_if<QUuid>(&v))
            json = QString::fromLatin1(uuidText(*uuid));
        else if (const auto* text = std::get_if<QString>(&v))
            json = *text;
        else if (const auto* integer = std::get_if<qint64>(&v))
            json = QString::number(*integer);
        else if (const auto* boolean = std::get_if<bool>(&v))
            json = *boolean;
        else if (const auto* date = std::get_if<Platform::Date>(&v))
            json = date->secondsSince1970();
        object.insert(field.name, json);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Column 0 of the prepared SELECT is "_pk", so field 0 is read from column 1, field 1 from column
// 2, and so on. values must already be as long as the field list, because entries are assigned and
// not appended.
void RowReader::read(std::vector<Value>& values, const EntitySpec& entity) const
{
    const auto& fields = entity.fields();
    for (std::size_t i = 0; i < fields.size(); ++i)
        values[i] = m_statement.column(static_cast<int>(i) + 1, fields[i].kind);
}

// The schema check and the opening of the connection run in the initializer list, outside the try
// block below, so a bad schema keeps its invalidSchema code and is not turned into cannotOpen.
Engine::Engine(const Schema& schema, const Configuration& configuration)
    : m_schema(validated(schema)), m_configuration(configuration), m_db(openConnection(configuration)), m_statements(m_db)
{
    // The position in schema.entities is the ordinal that also indexes m_selectSql and
    // m_insertSql.
    for (std::size_t i = 0; i < m_schema.entities.size(); ++i)
        m_ordinals.emplace(m_schema.entities[i], static_cast<int>(i));

    try {
        // WAL keeps readers off the writer's back; FULL syncs every commit, so a save that returned
        // survives a crash of the process and of the machine.
        execute(m_db, "PRAGMA journal_mode=WAL");
        // Both settings come before begin(), as SQLite does not change the journal mode inside a
        // transaction.
        execute(m_db, "PRAGMA synchronous=FULL");
        // One transaction around the whole setup: if adding one column fails, the tables and
        // columns made before it are undone too.
        begin();
        try {
            createTables();
            commit();
        } catch (...) {
            rollback();
            throw;
        }
        m_saveWriter = std::make_unique<SaveWriter>(m_db, m_schema, m_insertSql, m_ordinals);
        // A second connection to ":memory:" would open a separate empty database, so an in-memory
        // store gets no background writer and m_writer stays null. The writer comes after the
        // commit because it opens the file without the create flag and works on the tables made
        // above.
        if (!configuration.inMemory)
            m_writer = std::make_unique<BackgroundWriter>(configuration, m_schema, m_insertSql, m_ordinals);
    } catch (const Platform::Sqlite::Error& error) {
        // The destructor does not run when a constructor throws, so the cached statements are
        // released here, before the connection goes.
        m_statements.clear();
        throw StoreError(StoreError::Code::cannotOpen, configuration.path + QStringLiteral(": ") + error.message(),
                         error.code());
    } catch (const StoreError& error) {
        m_statements.clear();
        // Failures during setup all reach the caller as cannotOpen, with the path put in front and
        // the SQLite code kept.
        throw StoreError(StoreError::Code::cannotOpen, configuration.path + QStringLiteral(": ") + error.detail(),
                         error.sqliteCode());
    }
}

Engine::~Engine()
{
    // The writer lands what it was handed before the connections close.
    m_writer.reset();
    // This writer's cached statements were prepared on m_db, so they have to go before that
    // connection closes.
    m_saveWriter.reset();
    m_statements.clear();
}

// Runs at each open, inside the constructor's transaction. It has to work on an empty file and on
// one with older tables, hence the IF NOT EXISTS clauses and the column check further down.
void Engine::createTables()
{
    execute(m_db, "CREATE TABLE IF NOT EXISTS \"_store\"(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
    // AUTOINCREMENT keeps tokens rising even after old rows are deleted, so a token held by a
    // reader never comes to mean a later transaction. checkToken also relies on the counter SQLite
    // keeps for it.
    execute(m_db, "CREATE TABLE IF NOT EXISTS \"_transactions\"("
                  "token INTEGER PRIMARY KEY AUTOINCREMENT, author TEXT NOT NULL, timestamp REAL NOT NULL)");
    // There is no key of its own here: the implicit rowid gives the order of changes within a
    // transaction. addChange fills fields only for updates and tombstone only for deletions.
    execute(m_db, "CREATE TABLE IF NOT EXISTS \"_changes\"(token INTEGER NOT NULL, kind INTEGER NOT NULL, "
                  "entity TEXT NOT NULL, pk INTEGER NOT NULL, fields TEXT, tombstone TEXT)");
    execute(m_db, "CREATE INDEX IF NOT EXISTS \"_changes_token\" ON \"_changes\"(token)");

    {
        StatementUse read(statement(QStringLiteral("SELECT value FROM \"_store\" WHERE key = ?")));
        read->bindText(1, metaIdentifier);
        if (read->step())
            m_storeId = QUuid::fromString(read->columnText(0));
    }
    // Also true when the stored text is not a valid UUID. The store then gets a new identity, and
    // tokens issued under an earlier one fail checkToken.
    if (m_storeId.isNull()) {
        m_storeId = QUuid::createUuid();
        setMeta(metaIdentifier, QString::fromLatin1(uuidText(m_storeId)));
    }
    // Overwritten at each open; the earlier value is not compared with the new one here.
    setMeta(metaSchemaVersion, m_schema.version);

    // Goes through the entities in schema order, because the SQL texts pushed at the end of each
    // round are looked up by ordinal.
    for (const EntitySpec* entity : m_schema.entities) {
        const QString table = quoted(entity->name());
        QStringList columns;
        for (const FieldSpec& field : entity->fields())
            columns << columnDefinition(field);
        // AUTOINCREMENT: a key is never handed out twice, so an identifier read from old history can
        // never name a newer record.
        const QString create = QStringLiteral("CREATE TABLE IF NOT EXISTS %1(\"_pk\" INTEGER PRIMARY KEY AUTOINCREMENT, %2)")
                                   .arg(table, columns.join(QStringLiteral(", ")));
        execute(m_db, create.toUtf8().constData());

        // A table just created already has all its columns, so only an older table gains any. If
        // it has a and b and the schema lists a, b and c, only c is added. Columns that the schema
        // no longer lists stay in place.
        QSet<QString> existing;
        {
            // The inner scope ends this query before ALTER TABLE changes the same table. Column 1
            // of table_info is the column name.
            Statement info(m_db, QStringLiteral("PRAGMA table_info(%1)").arg(table));
            while (info.step())
                existing.insert(info.columnText(1));
        }
        for (const FieldSpec& field : entity->fields()) {
            if (!existing.contains(field.name)) {
                const QString alter = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(table, columnDefinition(field));
                execute(m_db, alter.toUtf8().constData());
            }
            // Checked separately from the column, so a field that exists already and becomes an
            // identity later still gets its index.
            if (field.role == FieldRole::identity) {
                const QString index = QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)")
                                          .arg(quoted(QStringLiteral("_index_%1_%2").arg(entity->name(), field.name)),
                                               table, quoted(field.name));
                execute(m_db, index.toUtf8().constData());
            }
        }

        // Names and marks follow field order, which is the order RowReader::read and insertRow
        // count on. "_pk" is selected first but left out of the INSERT, so SQLite assigns it.
        QStringList names;
        QStringList marks;
        for (const FieldSpec& field : entity->fields()) {
            names << quoted(field.name);
            marks << QStringLiteral("?");
        }
        m_selectSql.push_back(
            QStringLiteral("SELECT \"_pk\", %1 FROM %2").arg(names.join(QStringLiteral(", ")), table));
        m_insertSql.push_back(QStringLiteral("INSERT INTO %1(%2) VALUES(%3)")
                                  .arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
    }
}

// The fallback covers both a missing key and a value that does not parse as an integer.
qint64 Engine::metaInt(const QString& key, qint64 fallback)
{
    StatementUse read(statement(QStringLiteral("SELECT value FROM \"_store\" WHERE key = ?")));
    read->bindText(1, key);
    if (!read->step())
        return fallback;
    bool ok = false;
    const qint64 value = read->columnText(0).toLongLong(&ok);
    return ok ? value : fallback;
}

void Engine::setMeta(const QString& key, const QString& value)
{
    StatementUse write(statement(QStringLiteral("INSERT OR REPLACE INTO \"_store\"(key, value) VALUES(?, ?)")));
    write->bindText(1, key);
    write->bindText(2, value);
    write->step();
}

// Looks up by address and not by name: a spec object that is not the one listed in the schema
// gives -1.
int Engine::ordinal(const EntitySpec& entity) const
{
    const auto found = m_ordinals.find(&entity);
    return found == m_ordinals.end() ? -1 : found->second;
}

// Returns null for an unknown name, which can happen when old history mentions a type that the
// schema has dropped.
const EntitySpec* Engine::entityNamed(const QString& name) const
{
    for (const EntitySpec* entity : m_schema.entities) {
        if (entity->name() == name)
            return entity;
    }
    return nullptr;
}

std::shared_ptr<Statement> Engine::statement(const QString& sql)
{
    return m_statements.get(sql);
}

void Engine::begin()
{
    // IMMEDIATE takes the write lock now, so a busy database fails here and not halfway through.
    execute(m_db, "BEGIN IMMEDIATE");
}

void Engine::commit()
{
    execute(m_db, "COMMIT");
}

// Runs inside catch blocks that rethrow, so no second exception may leave it.
void Engine::rollback() noexcept
{
    m_db.rollback();
}

// Reverses encodeTombstone, but by the kinds of the current schema. An unknown entity or
// unreadable JSON gives an empty map, and fields that are null or no longer in the schema are left
// out.
std::map<QString, Value> Engine::decodeTombstone(const EntitySpec* entity, const QByteArray& json) const
{
    std::map<QString, Value> values;
    if (!entity)
        return values;
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const FieldSpec* field = entity->field(it.key());
        if (!field || it.value().isNull())
            continue;
        Value value;
        switch (field->kind) {
        case FieldKind::uuid:
        case FieldKind::optionalUuid:
            value = QUuid::fromString(it.value().toString());
            break;
        case FieldKind::string:
        case FieldKind::optionalString:
            value = it.value().toString();
            break;
        case FieldKind::integer:
        case FieldKind::optionalInteger:
            // Integers were written as strings, so they are parsed from text and not read as a
            // JSON number.
            value = it.value().toString().toLongLong();
            break;
        case FieldKind::boolean:
            value = it.value().toBool();
            break;
        case FieldKind::date:
        case FieldKind::optionalDate:
            value = Platform::Date(it.value().toDouble());
            break;
        }
        values.emplace(it.key(), std::move(value));
    }
    return values;
}

void Engine::checkToken(const HistoryToken& token)
{
    if (token.store != m_storeId)
        throw StoreError(StoreError::Code::historyTokenExpired, QStringLiteral("history token of another store"));
    // The token names the last transaction already read. With history deleted through 7, token 7
    // is still good because reading goes on at 8, while token 6 fails because 7 is missing.
    if (token.transaction < metaInt(metaDeletedThrough, 0))
        throw StoreError(StoreError::Code::historyTokenExpired, QStringLiteral("history deleted past the token"));
    // A token from beyond the newest transaction comes from a store that was later replaced by an older
    // copy; reading after it would skip every change up to it.
    qint64 newest = 0;
    {
        // sqlite_sequence remembers the highest token ever assigned. max(token) would drop to
        // nothing once all rows were deleted, and a valid token would look too new. Before the
        // first transaction there is no row, so newest stays 0.
        StatementUse read(statement(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = '_transactions'")));
        if (read->step())
            newest = read->columnInt64(0);
    }
    if (token.transaction > newest)
        throw StoreError(StoreError::Code::historyTokenExpired, QStringLiteral("history token from the future"));
}

std::vector<HistoryTransaction> Engine::history(const std::optional<HistoryToken>& after, std::optional<int> limit)
{
    // Tokens start at 1, so 0 reads from the beginning. Without a token nothing is checked, and
    // the caller gets whatever history is left.
    const qint64 from = after ? after->transaction : 0;
    if (after)
        checkToken(*after);
    // A page ends with the transaction that holds its limit-th change, so it holds whole transactions
    // and at least one.
    qint64 through = std::numeric_limits<qint64>::max();
    if (limit) {
        StatementUse last(statement(QStringLiteral(
            "SELECT token FROM \"_changes\" WHERE token > ? ORDER BY token LIMIT 1 OFFSET ?")));
        last->bindInt(1, from);
        // Limits below 1 count as 1. With limit 3 the offset is 2: if the changes have tokens 5,
        // 5, 6, 6, the third is in 6, so the page holds transactions 5 and 6 with four changes.
        // With fewer changes than the limit, through keeps its maximum and everything is read.
        last->bindInt(2, std::max(*limit, 1) - 1);
        if (last->step())
            through = last->columnInt64(0);
    }
    std::vector<HistoryTransaction> transactions;
    {
        StatementUse read(statement(QStringLiteral(
            "SELECT token, author, timestamp FROM \"_transactions\" WHERE token > ? AND token <= ? ORDER BY token")));
        read->bindInt(1, from);
        read->bindInt(2, through);
        while (read->step()) {
            HistoryTransaction transaction;
            transaction.token = HistoryToken{m_storeId, read->columnInt64(0)};
            transaction.author = read->columnText(1);
            transaction.timestamp = Platform::Date(read->columnDouble(2));
            transactions.push_back(std::move(transaction));
        }
    }
    if (transactions.empty())
        return transactions;
    StatementUse read(statement(QStringLiteral("SELECT token, kind, entity, pk, fields, tombstone FROM \"_changes\" "
                                               "WHERE token > ? AND token <= ? ORDER BY token, rowid")));
    read->bindInt(1, from);
    // Bounded by the last transaction actually read, since the background writer may commit
    // another one between the two queries.
    read->bindInt(2, transactions.back().token.transaction);
    // Both results are sorted by token, so current only moves forward and one pass is enough.
    // Transactions without changes are stepped over and keep an empty list.
    auto current = transactions.begin();
    while (read->step()) {
        const qint64 token = read->columnInt64(0);
        while (current != transactions.end() && current->token.transaction < token)
            ++current;
        // A change whose transaction was not read is skipped, so it cannot land in the wrong one.
        if (current == transactions.end() || current->token.transaction != token)
            continue;
        HistoryChange change;
        change.kind = static_cast<HistoryChange::Kind>(read->columnInt64(1));
        change.record = PersistentIdentifier{m_storeId, read->columnText(2), read->columnInt64(3)};
        if (change.kind == HistoryChange::Kind::updated)
            change.updatedFields = read->columnText(4).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (change.kind == HistoryChange::Kind::deleted)
            change.tombstone = decodeTombstone(entityNamed(change.record.entity), read->columnText(5).toUtf8());
        current->changes.push_back(std::move(change));
    }
    return transactions;
}

std::optional<HistoryToken> Engine::newestHistoryToken(const std::optional<HistoryToken>& after)
{
    if (after)
        checkToken(*after);
    StatementUse read(statement(QStringLiteral("SELECT max(token) FROM \"_transactions\" WHERE token > ?")));
    read->bindInt(1, after ? after->transaction : 0);
    // max() over no rows still returns one row, holding NULL, so the null check is what detects
    // that there is nothing after the token.
    if (!read->step() || read->isNull(0))
        return std::nullopt;
    return HistoryToken{m_storeId, read->columnInt64(0)};
}

// Works on the calling thread and removes transactions older than the token, not the token's own.
// Only the store is checked: a token whose predecessors are already gone is accepted and changes
// nothing.
void Engine::deleteHistory(const HistoryToken& before)
{
    if (before.store != m_storeId)
        throw StoreError(StoreError::Code::historyTokenExpired, QStringLiteral("history token of another store"));
    m_saveWriter->deleteHistory(before.transaction);
}

void Engine::takeFetchFailure(const QString& entity)
{
    // remove() reports whether the name was present and takes it out, so an injected failure
    // strikes once and the next fetch goes through.
    if (m_failFetch.remove(entity))
        throw StoreError(StoreError::Code::injectedFailure, QStringLiteral("injected fetch failure for %1").arg(entity));
}

void Engine::takeSaveFailure(const QSet<QString>& entities)
{
    // Throws at the first match, so failures set for other entities in the set remain for a later
    // save.
    for (const QString& entity : entities) {
        if (m_failSave.remove(entity))
            throw StoreError(StoreError::Code::injectedFailure, QStringLiteral("injected save failure for %1").arg(entity));
    }
}

void Engine::takeHistoryFailure()
{
    // Reads and clears the flag in one step, so only one history fetch fails.
    if (std::exchange(m_failHistory, false))
        throw StoreError(StoreError::Code::injectedFailure, QStringLiteral("injected history fetch failure"));
}

// Has a statement cache of its own because a prepared statement belongs to the connection it was
// prepared on.
SaveWriter::SaveWriter(Platform::Sqlite::Connection& db, const Schema& schema, const std::vector<QString>& insertSql,
                       const std::unordered_map<const EntitySpec*, int>& ordinals)
    : m_db(db), m_schema(schema), m_insertSql(insertSql), m_ordinals(ordinals), m_statements(db)
{
}

SaveWriter::~SaveWriter()
{
    m_statements.clear();
}

std::shared_ptr<Statement> SaveWriter::statement(const QString& sql)
{
    return m_statements.get(sql);
}

// Called on the writer thread for each inserted row while other threads may be asking for the
// keys, hence the lock.
void SaveInFlight::addInsertedKey(int ordinal, qint64 key)
{
    const std::lock_guard lock(m_keysMutex);
    m_insertedKeys.emplace_back(ordinal, key);
}

// Returns a copy in insertion order, so the caller holds no lock while using it. While the save is
// still running, the list may be partial and its rows uncommitted.
std::vector<qint64> SaveInFlight::insertedKeys(int ordinal) const
{
    std::vector<qint64> keys;
    const std::lock_guard lock(m_keysMutex);
    for (const auto& [keyOrdinal, key] : m_insertedKeys) {
        if (keyOrdinal == ordinal)
            keys.push_back(key);
    }
    return keys;
}

// Writes the whole plan in one transaction: inserts, then updates, then deletions. The result
// vectors run parallel to the plan's lists. On failure everything is rolled back and the exception
// passed on, so the caller gets no partial result.
SaveWritten SaveWriter::write(const SavePlan& plan, const std::function<void(int ordinal, qint64 key)>& inserted)
{
    SaveWritten written;
    // IMMEDIATE takes the write lock now, so a busy database fails here and not halfway through.
    execute(m_db, "BEGIN IMMEDIATE");
    try {
        // Comes first because each change row needs the token.
        written.token = addTransaction(plan.author, plan.timestamp);
        for (std::size_t i = 0; i < plan.inserted.size(); ++i) {
            const EntitySpec& entity = plan.inserted[i]->entity();
            const qint64 key = insertRow(ordinal(entity), plan.insertedValues[i]);
            addChange(written.token, HistoryChange::Kind::inserted, entity, key, {}, {});
            written.newKeys.push_back(key);
            // Reported before the commit, so a rollback can still take the row away.
            if (inserted)
                inserted(ordinal(entity), key);
        }
        for (const SavePlan::Update& update : plan.updates) {
            const EntitySpec& entity = update.record->entity();
            const qint64 key = update.primaryKey;
            const bool done = updateRow(ordinal(entity), key, update.fields, update.values);
            // An update whose row is gone leaves no history entry, but its false is still recorded
            // so that the results stay aligned with plan.updates. Deletions work the same way.
            if (done)
                addChange(written.token, HistoryChange::Kind::updated, entity, key, update.fieldNames, {});
            written.updateWritten.push_back(done);
        }
        for (std::size_t i = 0; i < plan.deleted.size(); ++i) {
            const EntitySpec& entity = plan.deleted[i]->entity();
            const qint64 key = plan.deletedKeys[i];
            const bool done = deleteRow(ordinal(entity), key);
            // The tombstone is built from the values in the plan, since the row itself can no
            // longer be read.
            if (done)
                addChange(written.token, HistoryChange::Kind::deleted, entity, key, {}, plan.deletedValues[i]);
            written.deleteWritten.push_back(done);
        }
        // Inside the try block, so a failing commit is rolled back as well.
        execute(m_db, "COMMIT");
    } catch (...) {
        m_db.rollback();
        throw;
    }
    return written;
}

// Removes transactions with tokens below before and moves the deletion mark in the same
// transaction, so checkToken never sees one without the other.
void SaveWriter::deleteHistory(qint64 before)
{
    execute(m_db, "BEGIN IMMEDIATE");
    try {
        // The mark is the newest token really removed, not before - 1. With transactions 1 to 9
        // and before = 100 it becomes 9, so a reader at token 9 can go on. It stays 0 when nothing
        // matches, and the deletes are then skipped.
        qint64 newestDeleted = 0;
        {
            StatementUse read(statement(QStringLiteral("SELECT max(token) FROM \"_transactions\" WHERE token < ?")));
            read->bindInt(1, before);
            if (read->step() && !read->isNull(0))
                newestDeleted = read->columnInt64(0);
        }
        if (newestDeleted > 0) {
            StatementUse changes(statement(QStringLiteral("DELETE FROM \"_changes\" WHERE token < ?")));
            changes->bindInt(1, before);
            changes->step();
            StatementUse transactions(statement(QStringLiteral("DELETE FROM \"_transactions\" WHERE token < ?")));
            transactions->bindInt(1, before);
            transactions->step();
            // The mark only moves forward: a token before it no longer reads the whole history.
            StatementUse mark(statement(QStringLiteral(
                "INSERT INTO \"_store\"(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2 "
                "WHERE coalesce(CAST(value AS INTEGER), 0) < ?2")));
            // The value column is TEXT, so the statement casts it to compare numbers; as text, 10
            // would sort before 9. metaInt parses it back.
            mark->bindText(1, metaDeletedThrough);
            mark->bindInt(2, newestDeleted);
            mark->step();
        }
        execute(m_db, "COMMIT");
    } catch (...) {
        m_db.rollback();
        throw;
    }
}

qint64 SaveWriter::addTransaction(const QString& author, Platform::Date timestamp)
{
    StatementUse insert(statement(QStringLiteral("INSERT INTO \"_transactions\"(author, timestamp) VALUES(?, ?)")));
    insert->bindText(1, author);
    insert->bind(2, timestamp);
    insert->step();
    // The token column is an INTEGER PRIMARY KEY and therefore the rowid itself.
    return m_db.lastInsertRowID();
}

void SaveWriter::addChange(qint64 token, HistoryChange::Kind kind, const EntitySpec& entity, qint64 primaryKey,
                       const QStringList& fields, const std::vector<Value>& values)
{
    StatementUse insert(statement(QStringLiteral(
        "INSERT INTO \"_changes\"(token, kind, entity, pk, fields, tombstone) VALUES(?, ?, ?, ?, ?, ?)")));
    insert->bindInt(1, token);
    insert->bindInt(2, static_cast<int>(kind));
    insert->bindText(3, entity.name());
    insert->bindInt(4, primaryKey);
    // Stores the names of the changed fields, not their values; history() splits them at the
    // commas.
    if (kind == HistoryChange::Kind::updated)
        insert->bindText(5, fields.join(QLatin1Char(',')));
    if (kind == HistoryChange::Kind::deleted)
        insert->bindText(6, QString::fromUtf8(encodeTombstone(entity, values)));
    insert->step();
}

// ordinal must be a valid position in the schema, and values must follow its field order to match
// the prepared INSERT.
qint64 SaveWriter::insertRow(int ordinal, const std::vector<Value>& values)
{
    StatementUse insert(statement(m_insertSql[static_cast<std::size_t>(ordinal)]));
    insert->bindAll(values);
    insert->step();
    return m_db.lastInsertRowID();
}

// values is indexed by field position and is not parallel to fields. For fields {0, 2} the
// statement sets two columns, binds values[0] and values[2] as parameters 1 and 2, and the key as
// 3. fields must not be empty, as SQL allows no empty SET list.
bool SaveWriter::updateRow(int ordinal, qint64 primaryKey, const std::vector<int>& fields, const std::vector<Value>& values)
{
    const EntitySpec& entity = *m_schema.entities[static_cast<std::size_t>(ordinal)];
    QStringList assignments;
    for (const int field : fields)
        assignments << quoted(entity.fields()[static_cast<std::size_t>(field)].name) + QStringLiteral(" = ?");
    StatementUse update(statement(QStringLiteral("UPDATE %1 SET %2 WHERE \"_pk\" = ?")
                                      .arg(quoted(entity.name()), assignments.join(QStringLiteral(", ")))));
    int index = 1;
    for (const int field : fields)
        update->bind(index++, values[static_cast<std::size_t>(field)]);
    update->bindInt(index, primaryKey);
    update->step();
    // SQLite counts matched rows even if the values were the same, so 0 means that no row has this
    // key.
    return m_db.changes() > 0;
}

bool SaveWriter::deleteRow(int ordinal, qint64 primaryKey)
{
    const EntitySpec& entity = *m_schema.entities[static_cast<std::size_t>(ordinal)];
    StatementUse remove(statement(QStringLiteral("DELETE FROM %1 WHERE \"_pk\" = ?").arg(quoted(entity.name()))));
    remove->bindInt(1, primaryKey);
    remove->step();
    return m_db.changes() > 0;
}


// The thread that writes the awaited saves, one after another, through its own connection. Under WAL
// the contexts' connection goes on reading the last committed state while a commit waits for the disk.
class Engine::BackgroundWriter {
public:
    // Opens an existing file only, so the engine's connection must have created the database and
    // its tables first.
    BackgroundWriter(const Configuration& configuration, const Schema& schema, const std::vector<QString>& insertSql,
                     const std::unordered_map<const EntitySpec*, int>& ordinals)
        : m_db(configuration.path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX),
          m_writer(m_db, schema, insertSql, ordinals)
    {
        m_db.setBusyTimeout(configuration.busyTimeout);
        // The setting belongs to the connection: every commit synced, as the store promises.
        execute(m_db, "PRAGMA synchronous=FULL");
    }

    // Queued jobs hold the address of this object, so it must not be copied elsewhere.
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // The job shares ownership of the save, which therefore outlives the caller if need be. An
    // exception is kept in save->error and does not leave the job; written is set only when the
    // commit went through.
    QFuture<void> add(std::shared_ptr<SaveInFlight> save)
    {
        return add([save = std::move(save)](SaveWriter& writer) {
            try {
                SaveInFlight& flying = *save;
                save->written = writer.write(save->plan, [&flying](int ordinal, qint64 key) { flying.addInsertedKey(ordinal, key); });
            } catch (...) {
                save->error = std::current_exception();
            }
        });
    }

    // The job keeps its own failure; it runs after every one handed over before. The job's outcome
    // is written before the future finishes, and read only after it has.
    QFuture<void> add(std::function<void(SaveWriter&)> job)
    {
        return m_thread.run([this, job = std::move(job)] { job(m_writer); });
    }

private:
    // Declared before m_writer, which is built on it and has to release its statements before the
    // connection closes.
    Platform::Sqlite::Connection m_db;
    SaveWriter m_writer;
    // Last, so that it ends first: what was handed over is written before the connection goes.
    Platform::SerialThread m_thread;
};

// Writes on the calling thread through the engine's own connection. No key callback is needed,
// because the caller has the keys as soon as this returns.
SaveWritten Engine::writeNow(const SavePlan& plan)
{
    return m_saveWriter->write(plan);
}

// Needs an on-disk store, since only that has a background writer. There is one in-flight slot, so
// an earlier save must be settled first or settle() would no longer find it. The context is held
// by address and must live until its save is settled.
std::shared_ptr<SaveInFlight> Engine::writeInBackground(Context& context, SavePlan plan,
                                                        std::shared_ptr<NotedChanges> own)
{
    auto save = std::make_shared<SaveInFlight>();
    save->context = &context;
    save->plan = std::move(plan);
    save->own = std::move(own);
    m_inFlight = save;
    save->done = m_writer->add(save);
    return save;
}

std::shared_ptr<HistoryDeletion> Engine::deleteHistoryInBackground(const HistoryToken& before)
{
    // Thrown to the caller at once, before anything is queued; errors from the deletion itself end
    // up in deletion->error.
    if (before.store != m_storeId)
        throw StoreError(StoreError::Code::historyTokenExpired, QStringLiteral("history token of another store"));
    auto deletion = std::make_shared<HistoryDeletion>();
    deletion->before = before.transaction;
    deletion->done = m_writer->add([deletion](SaveWriter& writer) {
        try {
            writer.deleteHistory(deletion->before);
        } catch (...) {
            deletion->error = std::current_exception();
        }
    });
    // Keeping the latest future is enough: jobs run in order, so once this one has finished the
    // earlier deletions have too.
    m_lastDeletion = deletion->done;
    return deletion;
}

// With no argument it waits for the last queued deletion and for the save in flight. With one, it
// waits only if that save is still the one in flight; otherwise there is nothing left to do for
// it.
void Engine::settle(const SaveInFlight* only)
{
    if (!only)
        m_lastDeletion.waitForFinished();
    if (!m_inFlight || (only && m_inFlight.get() != only))
        return;
    // Taken out of the slot before the context is called, so a nested settle() finds nothing and
    // the outcome is delivered once.
    const std::shared_ptr<SaveInFlight> save = std::move(m_inFlight);
    m_inFlight.reset();
    // The writer thread sets written and error before the future finishes, so neither may be read
    // earlier.
    save->done.waitForFinished();
    // The context is told on the thread that called settle(), not on the writer thread. A failed
    // save without noted changes has nothing to give up, and its error stays in the shared object
    // for whoever holds it.
    if (!save->error)
        save->context->finishSave(save->plan, save->written);
    else if (save->own)
        // Here, before any other save can take the changes up.
        save->context->giveUp(*save->own);
}

} // namespace Platform::Store::detail
