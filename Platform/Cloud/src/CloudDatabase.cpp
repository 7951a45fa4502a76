/*
 * Serves one account's records, grouped in zones, from a local SQLite database or a sync server
 * behind one store interface. A call checks the connection's state and the names it was given,
 * seals encrypted values, lets the store work, and passes through answerOf, which makes sure that
 * connection and account are still the same before the answer is opened. The SQLite store numbers
 * zone and record changes from one counter; change tokens are positions on it, and feeds return
 * what lies beyond them. Connections on the same store find each other in a process-wide hub and
 * hear of changes through queued signals.
 */
#include "PlatformCloud/CloudDatabase.h"

#include "CloudStore.h"
#include "CouchClient.h"
#include "FieldCipher.h"
#include "Settled.h"
#include "StoreWriter.h"

#include <cmath>
#include "Transaction.h"

#include <PlatformFoundation/PrivateFiles.h>

#include <QCborMap>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <atomic>
#include <string_view>
#include <unordered_map>
#include <QCborValue>
#include <QFileInfo>
#include <QMultiHash>
#include <QPointer>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

#include <variant>

namespace Platform::Cloud {

using Platform::Sqlite::Statement;

namespace {

// Every connection of this process by location, so that a change reaches the other clients.
QMultiHash<QString, CloudDatabase*>& connections()
{
    // Built at the first call, so it does not depend on the order in which globals are set up. The
    // map holds plain pointers: attach() adds one, detach() takes it out, and the destructor
    // detaches, so no entry outlives its connection. QMultiHash has no lock of its own, so
    // attaching, detaching and noticing must happen on one thread.
    static QMultiHash<QString, CloudDatabase*> hub;
    return hub;
}

using detail::UnreadableRecord;

[[noreturn]] void invalid(const QString& message)
{
    throw CloudError(CloudErrorCode::invalidArguments, message);
}

// The answer to a token that decodes well but no longer fits: another database, zone or
// incarnation, a position before the horizon, or one ahead of the counter. A fetch without a token
// starts from the beginning again.
[[noreturn]] void expired()
{
    throw CloudError(CloudErrorCode::changeTokenExpired, QStringLiteral("the change token is no longer valid"));
}

CloudError zoneNotFound(const QString& zone)
{
    return CloudError(CloudErrorCode::zoneNotFound, QStringLiteral("no zone named %1").arg(zone));
}

CloudError unknownItem(const QString& record)
{
    return CloudError(CloudErrorCode::unknownItem, QStringLiteral("no record named %1").arg(record));
}

// Unique per saved version: the change number, and a random part so that a database made anew at
// the same place never hands out a tag an old client still holds.
QString changeTag(qint64 sequence)
{
    // Base 36 keeps tags short: change 1000 gives "rs", then a dash and a random number below
    // 46656, so three digits at most. writeRecordIn compares tags for equality and does not take
    // them apart.
    return QString::number(sequence, 36) + QLatin1Char('-') + QString::number(QRandomGenerator::global()->bounded(36 * 36 * 36), 36);
}

// The associated data of a sealed value: its zone, record and key.
QByteArray placeOf(const QString& zone, const QString& record, const QString& key)
{
    // The zero bytes keep the parts apart: without them zone "ab" with record "c" and zone "a"
    // with record "bc" would give the same place. Sealing and opening must build the same bytes,
    // so a change of this layout would keep values sealed earlier from opening.
    QByteArray place = zone.toUtf8();
    place.append('\0').append(record.toUtf8()).append('\0').append(key.toUtf8());
    return place;
}

// The key of encrypted fields from the key source; internalError when there is none.
QByteArray fieldKeyOf(const std::shared_ptr<KeySource>& source)
{
    if (!source)
        throw CloudError(CloudErrorCode::internalError, QStringLiteral("no key source for encrypted fields"));
    // A CloudError of the source keeps its own code, and other standard exceptions become
    // internalError with their text. Callers can then handle one type: the callbacks in openStore
    // catch CloudError alone.
    try {
        return source->key();
    } catch (const CloudError&) {
        throw;
    } catch (const std::exception& error) {
        throw CloudError(CloudErrorCode::internalError,
                         QStringLiteral("the key of encrypted fields is not available: %1")
                             .arg(QString::fromUtf8(error.what())));
    }
}

// Proof of the field key without giving it away: a server account keeps it, and a client with
// another key learns so before it writes anything the others cannot open.
QString keyCheckOf(const QByteArray& key)
{
    // An HMAC-SHA256 of a fixed text under the field key, so equal keys give equal checks. The
    // text must stay as it is: a changed one would make the check a server already keeps look like
    // that of another key.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash("Halvorn sync account key check", key, QCryptographicHash::Sha256).toBase64());
}

// Seals a record's encrypted values before a store sees them and opens them when a store gives the
// record back. The key comes from the key source at the first need of a call, once per call.
class Sealer {
public:
    explicit Sealer(std::shared_ptr<KeySource> source) : m_source(std::move(source)) {}

    // Throws CloudError when the key cannot be had: nothing of the record reaches the store.
    detail::SealedRecord seal(const Record& record)
    {
        // The copy that goes to the store loses its encrypted values and nothing else: type,
        // change tag and plain values reach the store readable. The values to seal are read from
        // the untouched original below.
        Record plain = record;
        plain.encryptedValues() = RecordValues();
        detail::SealedRecord sealed(std::move(plain));
        const QString& zone = record.recordID().zoneID.zoneName;
        const QString& name = record.recordID().recordName;
        const RecordValues& values = record.encryptedValues();
        for (const auto& [field, given] : values.all()) {
            // Stores keep dates in whole milliseconds, sealed or not.
            RecordValue value = given;
            // A store rounds plain dates itself but cannot look inside a sealed one, so it has to
            // happen before sealing: 1.2346 s is 1234.6 ms, rounds to 1235 and is sealed as 1.235
            // s.
            if (auto* date = std::get_if<Platform::Date>(&value))
                *date = Platform::Date(std::round(date->secondsSince1970() * 1000.0) / 1000.0);
            // The key is first asked for here, so a record without encrypted values is sealed
            // without touching the key source and can be saved with no key at all.
            sealed.sealed.emplace(field, detail::sealValue(key(), value, placeOf(zone, name, field)));
        }
        // All encrypted values are sealed, changed or not; these names tell the store which of
        // them to write over an existing record. A name listed here without a sealed value stands
        // for a removed field.
        sealed.changedSealedKeys = values.changedKeys();
        return sealed;
    }

    // A value that does not open throws UnreadableRecord, a fault of this record alone; a key that
    // cannot be had throws CloudError.
    Record open(detail::SealedRecord stored)
    {
        Record record = std::move(stored.record);
        const QString& zone = record.recordID().zoneID.zoneName;
        const QString& name = record.recordID().recordName;
        for (const auto& [field, bytes] : stored.sealed) {
            // Fetched outside the try on purpose: a key that cannot be had must leave as a plain
            // CloudError and end the call, while a failure inside the try is pinned on this record
            // as UnreadableRecord.
            const QByteArray& fieldKey = key();
            try {
                record.encryptedValues().setValue(field, detail::openValue(fieldKey, bytes, placeOf(zone, name, field)));
            } catch (const CloudError& error) {
                throw UnreadableRecord(error);
            }
        }
        // Filling in opened values is no change by the caller. With the changed keys cleared, the
        // next save of this record sends just what was altered after it was read.
        record.encryptedValues().clearChangedKeys();
        return record;
    }

    RecordSaveResult open(detail::SealedSaveResult stored)
    {
        // The error goes in first, because the server's copy of a conflicting record is opened
        // further down and hung on it.
        RecordSaveResult result{std::nullopt, std::move(stored.error)};
        try {
            if (stored.saved)
                result.saved = open(std::move(*stored.saved));
            if (stored.serverRecord && result.error)
                result.error->withServerRecord(open(std::move(*stored.serverRecord)));
        } catch (const CloudError& error) {
            // A record that does not open becomes the error of its own item, so the results of the
            // rest of the batch are still delivered. If it was the server's copy of a conflict
            // that failed to open, this error takes the place of the conflict.
            result.saved.reset();
            result.error = error;
        }
        return result;
    }

    RecordZoneChanges open(detail::SealedZoneChanges stored)
    {
        RecordZoneChanges changes;
        changes.deletions = std::move(stored.deletions);
        changes.failedRecords = std::move(stored.failedRecords);
        changes.changeToken = std::move(stored.changeToken);
        changes.moreComing = stored.moreComing;
        for (detail::SealedRecord& record : stored.modifiedRecords) {
            // Copied before the record is moved into open(): the handler needs the ID when the
            // record's content is already gone.
            const RecordID recordID = record.record.recordID();
            try {
                // One unreadable record is listed among the failed ones, and the feed moves on
                // past it. A missing key is not caught here: the whole fetch fails, the caller
                // gets no new token, and the same page can be fetched again once the key is there.
                changes.modifiedRecords.push_back(open(std::move(record)));
            } catch (const UnreadableRecord& error) {
                changes.failedRecords.emplace_back(recordID, error);
            }
        }
        return changes;
    }

private:
    // Gives a reference to the cached key, good for as long as the Sealer lives. When the source
    // throws, m_key stays empty and the next need asks the source again.
    const QByteArray& key()
    {
        if (!m_key)
            m_key = fieldKeyOf(m_source);
        return *m_key;
    }

    std::shared_ptr<KeySource> m_source;
    std::optional<QByteArray> m_key;
};

// The results of a batch the store saved, opened.
QCoro::Task<std::vector<RecordSaveResult>> openedResults(QCoro::Task<std::vector<detail::SealedSaveResult>> call,
                                                         std::shared_ptr<Sealer> sealer)
{
    // Both parameters are taken by value, so this coroutine's frame owns them through the wait.
    // The sealer is the one that sealed the batch, and a key it has already fetched serves for
    // opening too.
    std::vector<detail::SealedSaveResult> stored = co_await std::move(call);
    std::vector<RecordSaveResult> results;
    results.reserve(stored.size());
    // One result comes out for each one that goes in, in the same order: runBatch matches results
    // to records by position.
    for (detail::SealedSaveResult& one : stored)
        results.push_back(sealer->open(std::move(one)));
    co_return results;
}

// Change tokens: which database, and for a zone feed which zone and which incarnation of it, and the
// change sequence number the feed has reached.
struct TokenContents {
    QString databaseID;
    // Empty in a token of the database feed.
    QString zone;
    // The change number at which this incarnation of the zone was made. A zone deleted and made
    // again gets a greater one, which is how tokens of the earlier zone are told apart.
    qint64 epoch = 0;
    // Changes up to and including this number count as delivered; a feed asks for greater ones.
    qint64 sequence = 0;
};

// Writes a CBOR map. An empty zone name marks a token of the database feed; checkZone refuses
// empty names, so a zone feed's token cannot be mistaken for one.
ServerChangeToken encodeToken(const TokenContents& contents)
{
    QCborMap map;
    map.insert(QStringLiteral("db"), contents.databaseID);
    if (!contents.zone.isEmpty()) {
        map.insert(QStringLiteral("zone"), contents.zone);
        // Zone and epoch go in together or not at all: decodeToken takes a token only when both
        // are there or both are missing, depending on the feed.
        map.insert(QStringLiteral("epoch"), contents.epoch);
    }
    map.insert(QStringLiteral("seq"), contents.sequence);
    return ServerChangeToken(map.toCborValue().toCbor());
}

// Reads a token back, with zoneToken telling which feed it was given to. Bytes that do not parse
// or do not have the right shape are an invalid argument; whether a well-formed token still holds
// is for the feed to judge, which answers with expired().
TokenContents decodeToken(const ServerChangeToken& token, bool zoneToken)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(token.data(), &error);
    // Qt 6.4 can leave a map cut short by a parse error in a state that crashes a lookup: nothing is
    // looked up before the parse is known to be whole.
    if (error.error != QCborError::NoError || !value.isMap())
        invalid(QStringLiteral("the change token is not one of this service"));
    const QCborMap map = value.toMap();
    const QCborValue db = map.value(QStringLiteral("db"));
    const QCborValue sequence = map.value(QStringLiteral("seq"));
    const QCborValue zone = map.value(QStringLiteral("zone"));
    const QCborValue epoch = map.value(QStringLiteral("epoch"));
    // A database token handed to a zone feed, or the reverse, ends here. The type checks also
    // matter for the conversions below, which would turn a missing value into 0 or an empty string
    // without a word.
    if (error.error != QCborError::NoError || !value.isMap() || !db.isString() || !sequence.isInteger()
        || zone.isString() != zoneToken || epoch.isInteger() != zoneToken)
        invalid(QStringLiteral("the change token is not one of this service"));
    return TokenContents{db.toString(), zone.toString(), epoch.toInteger(), sequence.toInteger()};
}

} // namespace

// A relative path is bound to the working directory of this moment, so a later change of directory
// does not move the location. Links are not resolved here; the store does that for its hub key.
CloudLocation CloudLocation::file(const QString& path)
{
    return CloudLocation(Kind::file, QFileInfo(path).absoluteFilePath());
}

CloudLocation CloudLocation::memory(const QString& name)
{
    return CloudLocation(Kind::memory, name);
}

CloudLocation CloudLocation::server(const QUrl& url, const QString& user, const QString& database)
{
    // Without its trailing slash a server has one spelling, so signIn, which compares locations,
    // recognises the place it is already at.
    CloudLocation location(Kind::server, url.adjusted(QUrl::StripTrailingSlash).toString());
    location.m_user = user;
    // CouchDB's naming of per-user databases: the user name's UTF-8 bytes in hex, which keeps
    // characters out that a database name may not have. The user "bob" gets "userdb-626f62".
    location.m_database = database.isEmpty()
        ? QStringLiteral("userdb-") + QString::fromLatin1(user.toUtf8().toHex())
        : database;
    return location;
}

namespace {

// SQLite failures reach callers as the cloud database's own errors. A file another connection keeps
// locked for longer than a call waits is busy for a while, as a server can be: a passing fault that
// stops a batch and leaves what was not written to the next try.
template <class Work>
auto translated(Work&& work)
{
    // SQLite's errors alone are turned into CloudError. What the work throws as a CloudError, such
    // as zoneNotFound or a conflict with its server record, passes through with its type intact.
    try {
        return work();
    } catch (const Platform::Sqlite::Error& failure) {
        // The primary code is compared, so the extended variants of busy and locked count as well.
        // The message keeps the full code.
        const bool busy = failure.primaryCode() == SQLITE_BUSY || failure.primaryCode() == SQLITE_LOCKED;
        throw CloudError(busy ? CloudErrorCode::serviceUnavailable : CloudErrorCode::internalError,
                         QStringLiteral("database failure %1: %2").arg(failure.code()).arg(failure.message()));
    }
}

} // namespace

// The data of one account: one SQLite database.
class CloudDatabase::Store final : public detail::CloudStore {
public:
    Store(const CloudLocation& location, const CloudDatabaseOptions& options);

    // A random identity given when the database is made and written into each token. A token from
    // a database that stood at the same path before is refused by it.
    QString databaseID;

    // A file's work runs on its writer thread, in the order asked, and is awaited; a database in
    // memory answers inside the call, and no turn of the event loop comes between a call and its
    // answer. The work keeps copies of the arguments: a caller that goes mid-call takes nothing from it.
    QCoro::Task<bool> saveZone(const QString& zone) override
    {
        // Answers false when the zone was there already, which lets CloudDatabase::saveZone notify
        // others just of zones really made.
        return runOn<bool>([this, zone] { return addZone(zone); });
    }
    QCoro::Task<void> deleteZone(const QString& zone) override
    {
        return runOn<void>([this, zone] { removeZone(zone); });
    }
    QCoro::Task<std::vector<QString>> zoneNames() override
    {
        return runOn<std::vector<QString>>([this] { return readZoneNames(); });
    }
    QCoro::Task<detail::SealedRecord> saveRecord(const detail::SealedRecord& record) override
    {
        return runOn<detail::SealedRecord>([this, record] { return writeRecord(record); });
    }
    QCoro::Task<void> deleteRecord(const RecordID& recordID) override
    {
        return runOn<void>([this, recordID] { removeRecord(recordID); });
    }
    // A batch is one transaction, so one sync to the disk, however many records it holds.
    QCoro::Task<std::vector<detail::SealedSaveResult>> saveRecords(const std::vector<detail::SealedRecord>& records) override
    {
        return runOn<std::vector<detail::SealedSaveResult>>([this, records] { return writeRecords(records); });
    }
    QCoro::Task<std::vector<std::optional<CloudError>>> deleteRecords(const std::vector<RecordID>& recordIDs) override
    {
        return runOn<std::vector<std::optional<CloudError>>>([this, recordIDs] { return removeRecords(recordIDs); });
    }
    QCoro::Task<detail::SealedRecord> fetchRecord(const RecordID& recordID) override
    {
        return runOn<detail::SealedRecord>([this, recordID] { return readStoredRecord(recordID); });
    }
    QCoro::Task<DatabaseChanges> databaseChanges(const std::optional<ServerChangeToken>& since) override
    {
        return runOn<DatabaseChanges>([this, since] { return readDatabaseChanges(since); });
    }
    QCoro::Task<detail::SealedZoneChanges> zoneChanges(const ZoneID& zoneID, const std::optional<ServerChangeToken>& since) override
    {
        return runOn<detail::SealedZoneChanges>([this, zoneID, since] { return readZoneChanges(zoneID, since); });
    }
    QCoro::Task<void> expireTokens() override
    {
        return runOn<void>([this] { forgetHistory(); });
    }

private:
    // The work with SQLite's failures as the cloud database's own errors, on the writer when there is one.
    template <class T>
    QCoro::Task<T> runOn(std::function<T()> work)
    {
        // The translation happens inside the work, on whichever thread runs it, so the waiting
        // caller receives a CloudError. A store in memory has no writer and passes a null pointer
        // here.
        return detail::runOn<T>(m_writer.get(), [work = std::move(work)]() -> T { return translated(work); });
    }
    bool addZone(const QString& zone);
    void removeZone(const QString& zone);
    std::vector<QString> readZoneNames();
    detail::SealedRecord writeRecord(const detail::SealedRecord& record);
    void removeRecord(const RecordID& recordID);
    // Inside a transaction the caller holds.
    detail::SealedRecord writeRecordIn(const detail::SealedRecord& record);
    void removeRecordIn(const RecordID& recordID);
    // Each record in a savepoint of one transaction: a record that fails leaves nothing behind, the
    // others are kept, and the batch stops after an error that stops batches.
    std::vector<detail::SealedSaveResult> writeRecords(const std::vector<detail::SealedRecord>& records);
    std::vector<std::optional<CloudError>> removeRecords(const std::vector<RecordID>& recordIDs);
    detail::SealedRecord readStoredRecord(const RecordID& recordID);
    DatabaseChanges readDatabaseChanges(const std::optional<ServerChangeToken>& since);
    detail::SealedZoneChanges readZoneChanges(const ZoneID& zoneID, const std::optional<ServerChangeToken>& since);
    void forgetHistory();
    qint64 metaInteger(const char* key);
    void setMeta(const char* key, const Platform::Sqlite::Value& value);
    qint64 nextSequence();
    // Reads one page of a feed query that asked for a row more than a page: each row of the page
    // goes to onRow. Gives the change number of the page's last row when more rows follow, else -1.
    template <class OnRow>
    qint64 readPage(Statement& read, int sequenceColumn, OnRow onRow) const
    {
        // With a page size of 2 and rows numbered 5, 6 and 9, rows 5 and 6 go to onRow; the third
        // step finds the page full and 6 is returned, so the next page starts after 6. With two
        // rows the loop ends and gives -1. This needs each row of a feed to have its own number,
        // which nextSequence provides by giving one per change.
        int count = 0;
        qint64 last = -1;
        while (read.step()) {
            // Checked before onRow: the extra row is a sign that more follows and must not be
            // delivered, or it would come twice.
            if (count == m_options.changesPageSize)
                return last;
            ++count;
            last = read.columnInt64(sequenceColumn);
            onRow();
        }
        return -1;
    }
    // No value means that there is no such zone; reads and writes use this as their test for
    // existence.
    std::optional<qint64> zoneEpoch(const QString& zone);
    std::optional<detail::SealedRecord> readRecord(const QString& zone, const QString& name);
    // No value (plain or sealed) removes the field.
    void writeField(const QString& zone, const QString& record, const QString& name, bool encrypted,
                    const std::optional<RecordValue>& plain, const QByteArray* sealed);
    // Dates are for the records alone. The order of changes comes from nextSequence, so a clock
    // that is set back does not disturb the feeds.
    Platform::Date now() const { return m_options.clock ? m_options.clock() : Platform::Date::wallNow(); }

    // A statement of the cache, handed out for one use and reset when that use ends, so that no
    // finished read keeps the database locked for the other connections.
    class Prepared {
    public:
        // Marks the cached statement as taken for the life of this object; prepared() looks at the
        // mark before handing the statement out again.
        Prepared(Statement& shared, bool& busy) : m_shared(&shared), m_busy(&busy) { busy = true; }
        // A statement of its own leaves m_busy null, so the destructor does not touch the cache
        // and the statement goes with its unique_ptr.
        explicit Prepared(std::unique_ptr<Statement> own) : m_own(std::move(own)) {}
        // Two copies would both reset the shared statement, the first while the other may still be
        // reading rows from it.
        Prepared(const Prepared&) = delete;
        Prepared& operator=(const Prepared&) = delete;
        ~Prepared()
        {
            // Reset before the mark falls, so that the next user finds a statement that stands at
            // its start and holds no lock.
            if (m_busy) {
                m_shared->reset();
                *m_busy = false;
            }
        }
        Statement& operator*() { return m_own ? *m_own : *m_shared; }
        Statement* operator->() { return &**this; }

    private:
        Statement* m_shared = nullptr;
        bool* m_busy = nullptr;
        std::unique_ptr<Statement> m_own;
    };
    // sql must be a string literal: its text keys the cache for the life of the connection.
    Prepared prepared(const char* sql);

    // A copy: a call in flight may outlive the connection that made the store.
    const CloudDatabaseOptions m_options;
    // Declared before the cached statements and the writer: members go in reverse order, so the
    // connection closes after the writer has finished and the statements are finalized.
    Platform::Sqlite::Connection m_db;
    // A save runs about a dozen statements; preparing each anew costs more than running it, and the
    // many small allocations of the parser slow down with the size of the caller's heap.
    struct CachedStatement {
        std::unique_ptr<Statement> statement;
        // True while a Prepared refers to this statement.
        bool busy = false;
    };
    // The key compares the text, not its address, so two places with the same SQL share a
    // statement. An unordered_map leaves its elements where they are when it grows, and Prepared
    // relies on that: it keeps pointers into one entry while nested uses add others.
    std::unordered_map<std::string_view, CachedStatement> m_statements;
    // Last: gone first, once the work given to it, which uses the members above, is done.
    std::unique_ptr<detail::StoreWriter> m_writer;
};

namespace {

// A file's path is absolute, so it does not begin with "file:" and SQLite takes it as a plain path
// even with URIs switched on. A name in memory is percent-encoded, because a "?" in it would start
// the query part: "a?b" becomes "file:/a%3Fb?vfs=memdb".
QString connectionUri(const CloudLocation& location)
{
    if (!location.isMemory())
        return location.pathOrName();
    // The memdb file system shares a database between connections whose name starts with "/".
    return QStringLiteral("file:/%1?vfs=memdb")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(location.pathOrName())));
}

// Marks the files this store makes (PRAGMA application_id), so that no other program's database is
// ever taken for one of ours: "HlvC".
constexpr qint64 applicationID = 0x486C7643;

// Thrown as an SQLite error like the others of an opening; translated() in openStore makes it a
// CloudError with the code internalError, since it is neither busy nor locked.
[[noreturn]] void refuseFile(const QString& why)
{
    throw Platform::Sqlite::Error(SQLITE_NOTADB, QStringLiteral("the file is not a cloud database: %1").arg(why));
}

// Looks at an existing file without changing it before anything is written there: only a new or
// empty database, or one of ours, is taken. Files made before they were marked are known by their
// account in the meta table. Anything else is another program's (a typo in the path is enough),
// and it stays as it was: not switched to WAL, not narrowed to 0600, not given our tables.
void refuseUnlessOurs(const QString& path)
{
    // A file that does not exist yet has nothing to protect; openConnection makes it.
    if (!QFileInfo::exists(path))
        return;
    Platform::Sqlite::Connection look = Platform::Sqlite::Connection::openReadOnly(path, std::chrono::seconds(5));
    Statement mark(look, "PRAGMA application_id");
    mark.step();
    const qint64 found = mark.columnInt64(0);
    if (found == applicationID)
        return;
    // Zero is SQLite's default for a file without a mark and decides nothing yet. Another number
    // is some program's own mark.
    if (found != 0)
        refuseFile(QStringLiteral("it belongs to another program"));
    Statement objects(look, "SELECT count(*) FROM sqlite_master");
    objects.step();
    if (objects.columnInt64(0) == 0)
        return;
    // The columns are looked up first, because a foreign meta table without them would make the
    // query below fail as bad SQL where a clear refusal is wanted.
    const QSet<QString> metaColumns = look.columns(QStringLiteral("meta"));
    if (metaColumns.contains(QStringLiteral("key")) && metaColumns.contains(QStringLiteral("value"))) {
        Statement account(look, "SELECT count(*) FROM meta WHERE key IN ('databaseID', 'userRecordName')");
        account.step();
        // Both rows must be there: the store writes the two keys in one transaction, and the key
        // column is unique in its schema, so an unmarked database of this store counts exactly
        // two.
        if (account.columnInt64(0) == 2)
            return;
    }
    refuseFile(QStringLiteral("it holds another program's tables"));
}

Platform::Sqlite::Connection openConnection(const CloudLocation& location, std::chrono::milliseconds busyTimeout)
{
    if (!location.isMemory())
        refuseUnlessOurs(location.pathOrName());
    // This step changes the file's access rights, so it has to come after the refusal above, which
    // must leave a foreign file as it was. It comes before the opening, so nothing is written to a
    // file that others could read.
    if (!location.isMemory() && !Platform::PrivateFiles::prepareDatabase(location.pathOrName()))
        throw Platform::Sqlite::Error(SQLITE_CANTOPEN,
                                      location.pathOrName() + QStringLiteral(" cannot be made private to this account"));
    // NOMUTEX switches off SQLite's lock around the connection, so two threads must not use it at
    // once. The store keeps to that: the constructor works before the writer exists, and a file's
    // work then runs on the writer alone.
    Platform::Sqlite::Connection connection(connectionUri(location), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                                                         | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    // How long a statement waits for another connection's lock. After that SQLite reports busy,
    // which translated() turns into serviceUnavailable.
    connection.setBusyTimeout(busyTimeout);
    return connection;
}

// Run at each opening, hence IF NOT EXISTS. The seq columns hold the number of a row's latest
// change, and the two deleted tables keep what the feeds need to report deletions. In fields,
// encrypted is part of the primary key, so a plain and a sealed field may share a name; kind is
// null for sealed ones. No foreign keys tie the tables together: whoever deletes a zone or record
// has to clear each table.
constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value NOT NULL);
CREATE TABLE IF NOT EXISTS zones(name TEXT PRIMARY KEY, epoch INTEGER NOT NULL, changed_seq INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS deleted_zones(name TEXT PRIMARY KEY, seq INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS records(zone TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL,
  change_tag TEXT NOT NULL, created REAL NOT NULL, modified REAL NOT NULL, seq INTEGER NOT NULL,
  PRIMARY KEY(zone, name));
CREATE INDEX IF NOT EXISTS records_by_seq ON records(zone, seq);
CREATE TABLE IF NOT EXISTS fields(zone TEXT NOT NULL, record TEXT NOT NULL, key TEXT NOT NULL,
  encrypted INTEGER NOT NULL, kind INTEGER, value, PRIMARY KEY(zone, record, encrypted, key));
CREATE TABLE IF NOT EXISTS deleted_records(zone TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL,
  seq INTEGER NOT NULL, PRIMARY KEY(zone, name));
CREATE TABLE IF NOT EXISTS record_writes(zone TEXT NOT NULL, name TEXT NOT NULL, ids TEXT NOT NULL,
  PRIMARY KEY(zone, name));
)sql";

constexpr int schemaVersion = 1;

} // namespace

CloudDatabase::Store::Store(const CloudLocation& location, const CloudDatabaseOptions& options)
    : CloudStore(location)
    , m_options(options)
    , m_db(openConnection(location, options.busyTimeout))
{
    // canonicalFilePath is empty for a file that does not exist, so the key is formed after m_db
    // has opened the file. It resolves links, so two paths to one file meet in the hub, and the
    // prefixes keep a name in memory from matching a path.
    hubKey = location.isMemory() ? QStringLiteral("memory:") + location.pathOrName()
                                 : QStringLiteral("file:") + QFileInfo(location.pathOrName()).canonicalFilePath();
    // Comes before the transaction, because SQLite does not switch to WAL inside one.
    if (!location.isMemory())
        m_db.execute("PRAGMA journal_mode=WAL");
    // Schema, marks and identity are written as one piece: an opening that fails halfway leaves no
    // database with tables but no identity.
    detail::Transaction transaction(m_db);
    Statement version(m_db, "PRAGMA user_version");
    version.step();
    const qint64 found = version.columnInt64(0);
    // Checked before the schema runs, so a file of another version gets neither tables nor a new
    // version number from here.
    if (found != 0 && found != schemaVersion)
        throw Platform::Sqlite::Error(SQLITE_NOTADB,
                                      QStringLiteral("the file is not a cloud database of a known version"));
    m_db.execute(schema);
    m_db.execute("PRAGMA user_version=1");
    Statement(m_db, QStringLiteral("PRAGMA application_id=%1").arg(applicationID)).run();
    Statement read(m_db, "SELECT key, value FROM meta WHERE key IN ('databaseID', 'userRecordName')");
    while (read.step()) {
        if (read.columnText(0) == QLatin1String("databaseID"))
            databaseID = read.columnText(1);
        else
            userRecordName = read.columnText(1);
    }
    // The first opening of a new database. With seq at 0 the first change gets number 1, so a feed
    // that starts from 0 misses nothing, and the horizon of 0 expires no token. The user name is
    // an underscore and 32 hex digits.
    if (databaseID.isEmpty()) {
        databaseID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        userRecordName = QStringLiteral("_") + QUuid::createUuid().toString(QUuid::Id128);
        setMeta("databaseID", databaseID);
        setMeta("userRecordName", userRecordName);
        setMeta("seq", qint64(0));
        setMeta("horizon", qint64(0));
    }
    transaction.commit();
    // Started once the setup is done, so the two threads do not meet on the connection. A store in
    // memory stays without one and answers inside the call.
    if (!location.isMemory())
        m_writer = std::make_unique<detail::StoreWriter>();
}

CloudDatabase::Store::Prepared CloudDatabase::Store::prepared(const char* sql)
{
    // The first use of a text makes an empty entry, and the statement is prepared further down. If
    // preparing throws, the entry stays empty and the next use tries again.
    CachedStatement& cached = m_statements[std::string_view(sql)];
    // The same text in use further up the stack: that use keeps its cursor, this one gets its own.
    if (cached.busy)
        return Prepared(std::make_unique<Statement>(m_db, sql));
    if (!cached.statement)
        cached.statement = std::make_unique<Statement>(m_db, sql);
    return Prepared(*cached.statement, cached.busy);
}

// A missing key reads as 0.
qint64 CloudDatabase::Store::metaInteger(const char* key)
{
    Prepared read = prepared("SELECT value FROM meta WHERE key = ?");
    read->bind(1, QString::fromLatin1(key));
    return read->step() ? read->columnInt64(0) : 0;
}

// The Prepared is a temporary that lives to the end of the whole expression, so it is still held
// while run() works and is reset right after.
void CloudDatabase::Store::setMeta(const char* key, const Platform::Sqlite::Value& value)
{
    prepared("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)")
        ->bind(1, QString::fromLatin1(key))
        .bind(2, value)
        .run();
}

// Must be called inside a transaction, as its callers do: otherwise another connection could read
// the same number between the read and the write. A rollback gives the number back, so a failed
// record in a batch leaves no trace in the counter.
qint64 CloudDatabase::Store::nextSequence()
{
    const qint64 next = metaInteger("seq") + 1;
    setMeta("seq", next);
    return next;
}

std::optional<qint64> CloudDatabase::Store::zoneEpoch(const QString& zone)
{
    Prepared read = prepared("SELECT epoch FROM zones WHERE name = ?");
    read->bind(1, zone);
    if (!read->step())
        return std::nullopt;
    return read->columnInt64(0);
}

// Puts a record together from three tables: its head, the IDs of its recent writes and its fields.
// The head decides whether it exists; without one there is no value. Sealed fields stay sealed, in
// a map beside the record, for the Sealer to open.
std::optional<detail::SealedRecord> CloudDatabase::Store::readRecord(const QString& zone, const QString& name)
{
    Prepared found = prepared("SELECT type, change_tag, created, modified FROM records WHERE zone = ? AND name = ?");
    Statement& head = *found;
    head.bind(1, zone).bind(2, name);
    if (!head.step())
        return std::nullopt;
    detail::SealedRecord stored(Record(head.columnText(0), RecordID{name, ZoneID{zone, currentUserDefaultName}}));
    Record& record = stored.record;
    record.setSystemFields(RecordSystemFields{head.columnText(1), Platform::Date(head.columnDouble(2)),
                                              Platform::Date(head.columnDouble(3))});
    // The IDs are one text with spaces between them. A record without such a row keeps an empty
    // list.
    Prepared writes = prepared("SELECT ids FROM record_writes WHERE zone = ? AND name = ?");
    writes->bind(1, zone).bind(2, name);
    if (writes->step())
        record.setRecentWriteIDs(writes->columnText(0).split(QLatin1Char(' '), Qt::SkipEmptyParts));

    Prepared read = prepared("SELECT key, encrypted, kind, value FROM fields WHERE zone = ? AND record = ?");
    Statement& fields = *read;
    fields.bind(1, zone).bind(2, name);
    while (fields.step()) {
        const QString field = fields.columnText(0);
        if (fields.columnInt64(1) != 0) {
            stored.sealed.insert_or_assign(field, fields.columnBlob(3));
            continue;
        }
        // These numbers are in existing files, so the values of ValueKind must not be renumbered.
        switch (static_cast<detail::ValueKind>(fields.columnInt64(2))) {
        case detail::ValueKind::string:
            record.values().setValue(field, fields.columnText(3));
            break;
        case detail::ValueKind::integer:
            record.values().setValue(field, fields.columnInt64(3));
            break;
        case detail::ValueKind::date:
            record.values().setValue(field, Platform::Date(fields.columnDouble(3)));
            break;
        }
    }
    // Loading fields is not a change by the caller; a record as read starts with no changed keys.
    record.values().clearChangedKeys();
    return stored;
}

void CloudDatabase::Store::writeField(const QString& zone, const QString& record, const QString& name, bool encrypted,
                                      const std::optional<RecordValue>& given, const QByteArray* sealed)
{
    // The server keeps dates in whole milliseconds, so what comes back may differ from what was sent
    // by up to half a millisecond. Sealed dates were rounded before they were sealed.
    std::optional<RecordValue> value = given;
    if (auto* date = value ? std::get_if<Platform::Date>(&*value) : nullptr)
        *date = Platform::Date(std::round(date->secondsSince1970() * 1000.0) / 1000.0);
    // A sealed field is judged by sealed and a plain one by value; the other argument plays no
    // part. Deleting a field that is not there is no error.
    if (encrypted ? !sealed : !value) {
        prepared("DELETE FROM fields WHERE zone = ? AND record = ? AND encrypted = ? AND key = ?")
            ->bind(1, zone)
            .bind(2, record)
            .bind(3, qint64(encrypted ? 1 : 0))
            .bind(4, name)
            .run();
        return;
    }
    Prepared insert = prepared(
        "INSERT OR REPLACE INTO fields(zone, record, key, encrypted, kind, value) VALUES(?, ?, ?, ?, ?, ?)");
    Statement& write = *insert;
    write.bind(1, zone).bind(2, record).bind(3, name).bind(4, qint64(encrypted ? 1 : 0));
    if (encrypted) {
        // The kind stays null, because the store cannot tell what a sealed value holds. The kind
        // travels inside the sealed bytes or not at all as far as this table goes.
        write.bind(5, std::monostate{}).bind(6, *sealed);
    } else {
        // The value column has no declared type and a date is written as a number of seconds, so
        // the kind is what lets readRecord make it a date again.
        write.bind(5, qint64(static_cast<int>(detail::kindOf(*value))));
        if (const auto* text = std::get_if<QString>(&*value))
            write.bind(6, *text);
        else if (const auto* number = std::get_if<qint64>(&*value))
            write.bind(6, *number);
        else
            write.bind(6, std::get<Platform::Date>(*value).secondsSince1970());
    }
    write.run();
}

bool CloudDatabase::Store::addZone(const QString& zone)
{
    detail::Transaction transaction(m_db);
    // Leaving without a commit ends the transaction with nothing written and no number used.
    if (zoneEpoch(zone))
        return false;
    // One number serves as epoch and as latest change. A zone made as change 7 has epoch 7;
    // deleted as 8 and made again as 9 it has epoch 9, and tokens that carry 7 are refused. Later
    // saves move changed_seq and leave the epoch alone.
    const qint64 sequence = nextSequence();
    Statement(m_db, "INSERT INTO zones(name, epoch, changed_seq) VALUES(?, ?, ?)")
        .bind(1, zone)
        .bind(2, sequence)
        .bind(3, sequence)
        .run();
    transaction.commit();
    return true;
}

void CloudDatabase::Store::removeZone(const QString& zone)
{
    detail::Transaction transaction(m_db);
    if (!zoneEpoch(zone))
        throw zoneNotFound(zone);
    const qint64 sequence = nextSequence();
    // Each table with a zone column has to be in this list, or rows would come back to life in a
    // new zone of the same name. The notes of deleted records go too: the tokens that could ask
    // for them belong to the old epoch.
    for (const char* sql : {"DELETE FROM zones WHERE name = ?", "DELETE FROM records WHERE zone = ?",
                            "DELETE FROM fields WHERE zone = ?", "DELETE FROM deleted_records WHERE zone = ?",
                            "DELETE FROM record_writes WHERE zone = ?"})
        Statement(m_db, sql).bind(1, zone).run();
    // A zone deleted a second time replaces its earlier note, so the feed reports it once, with
    // the latest number.
    Statement(m_db, "INSERT OR REPLACE INTO deleted_zones(name, seq) VALUES(?, ?)")
        .bind(1, zone)
        .bind(2, sequence)
        .run();
    transaction.commit();
}

std::vector<QString> CloudDatabase::Store::readZoneNames()
{
    std::vector<QString> names;
    // The zone whose latest change is oldest comes first.
    Statement read(m_db, "SELECT name FROM zones ORDER BY changed_seq");
    while (read.step())
        names.push_back(read.columnText(0));
    return names;
}

detail::SealedRecord CloudDatabase::Store::writeRecord(const detail::SealedRecord& given)
{
    detail::Transaction transaction(m_db);
    // The saved copy is read inside the transaction but returned after the commit, so a caller
    // does not get a record that was not kept.
    detail::SealedRecord saved = writeRecordIn(given);
    transaction.commit();
    return saved;
}

detail::SealedRecord CloudDatabase::Store::writeRecordIn(const detail::SealedRecord& given)
{
    const Record& record = given.record;
    const QString& zone = record.recordID().zoneID.zoneName;
    const QString& name = record.recordID().recordName;

    // All checks come before nextSequence and the first write, so a refused save changes nothing.
    if (!zoneEpoch(zone))
        throw zoneNotFound(zone);
    const std::optional<detail::SealedRecord> existing = readRecord(zone, name);
    const auto& tag = record.recordChangeTag();
    // A save over an existing record must carry the tag of the stored version; a missing tag
    // conflicts as well, which is what happens when two clients make a record of the same name.
    // The conflict takes the stored record along so that the caller can merge. A record's type is
    // fixed once it is made.
    if (existing) {
        if (existing->record.recordType() != record.recordType())
            invalid(QStringLiteral("record %1 is of type %2").arg(name, existing->record.recordType()));
        if (!tag || *tag != existing->record.recordChangeTag())
            throw detail::ServerRecordChanged(CloudError(CloudErrorCode::serverRecordChanged,
                                                         QStringLiteral("record %1 was changed on the server").arg(name)),
                                              *existing);
    } else if (tag) {
        // A tag without a stored record means that the record was deleted since the client read
        // it. It is not made again from what may be a partial change.
        throw unknownItem(name);
    }

    const qint64 sequence = nextSequence();
    const Platform::Date stamp = now();
    // The row below is replaced as a whole, so the creation date has to be carried over from the
    // stored one.
    const Platform::Date created = existing ? *existing->record.systemFields().creationDate : stamp;
    prepared("INSERT OR REPLACE INTO records(zone, name, type, change_tag, created, modified, seq) "
             "VALUES(?, ?, ?, ?, ?, ?, ?)")
        ->bind(1, zone)
        .bind(2, name)
        .bind(3, record.recordType())
        .bind(4, changeTag(sequence))
        .bind(5, created.secondsSince1970())
        .bind(6, stamp.secondsSince1970())
        .bind(7, sequence)
        .run();
    const RecordValues& values = record.values();
    // Over an existing record just the changed fields are written, and a changed field without a
    // value is removed. If title and note are stored and a save changes title and drops note,
    // title is replaced, note is deleted and other fields stay. A new record has nothing to keep,
    // so all its values are written.
    if (existing) {
        for (const QString& field : values.changedKeys())
            writeField(zone, name, field, false, values.value(field), nullptr);
        for (const QString& field : given.changedSealedKeys) {
            const auto sealed = given.sealed.find(field);
            writeField(zone, name, field, true, std::nullopt, sealed == given.sealed.end() ? nullptr : &sealed->second);
        }
    } else {
        for (const auto& [field, value] : values.all())
            writeField(zone, name, field, false, value, nullptr);
        for (const auto& [field, sealed] : given.sealed)
            writeField(zone, name, field, true, std::nullopt, &sealed);
    }
    // The earlier IDs and that of this save go into one list. It is stored with spaces between the
    // IDs and split at spaces by readRecord, so an ID must not contain one.
    const QStringList writes =
        keptWriteIDsAfter(existing ? existing->record.recentWriteIDs() : QStringList(), record.writeID());
    if (!writes.isEmpty())
        prepared("INSERT OR REPLACE INTO record_writes(zone, name, ids) VALUES(?, ?, ?)")
            ->bind(1, zone)
            .bind(2, name)
            .bind(3, writes.join(QLatin1Char(' ')))
            .run();
    // A record made again after a deletion must lose its note there, or the zone feed would still
    // report it as deleted.
    prepared("DELETE FROM deleted_records WHERE zone = ? AND name = ?")->bind(1, zone).bind(2, name).run();
    // Moves the zone forward in the database feed, so that clients learn which zone to fetch.
    prepared("UPDATE zones SET changed_seq = ? WHERE name = ?")->bind(1, sequence).bind(2, zone).run();
    // Read back so that the caller gets the stored state: the new tag, dates in whole
    // milliseconds, and fields of the earlier version that this save did not touch. The row was
    // written above in the same transaction, so there is a record to dereference.
    return *readRecord(zone, name);
}

void CloudDatabase::Store::removeRecord(const RecordID& recordID)
{
    detail::Transaction transaction(m_db);
    removeRecordIn(recordID);
    transaction.commit();
}

void CloudDatabase::Store::removeRecordIn(const RecordID& recordID)
{
    // No change tag is asked for: a deletion takes whatever version is stored.
    const QString& zone = recordID.zoneID.zoneName;
    const QString& name = recordID.recordName;
    if (!zoneEpoch(zone))
        throw zoneNotFound(zone);
    // The type is read while the row still exists, because the note of the deletion carries it to
    // the feed.
    Statement type(m_db, "SELECT type FROM records WHERE zone = ? AND name = ?");
    type.bind(1, zone).bind(2, name);
    if (!type.step())
        throw unknownItem(name);
    const QString recordType = type.columnText(0);
    const qint64 sequence = nextSequence();
    Statement(m_db, "DELETE FROM records WHERE zone = ? AND name = ?").bind(1, zone).bind(2, name).run();
    Statement(m_db, "DELETE FROM fields WHERE zone = ? AND record = ?").bind(1, zone).bind(2, name).run();
    Statement(m_db, "DELETE FROM record_writes WHERE zone = ? AND name = ?").bind(1, zone).bind(2, name).run();
    Statement(m_db, "INSERT OR REPLACE INTO deleted_records(zone, name, type, seq) VALUES(?, ?, ?, ?)")
        .bind(1, zone)
        .bind(2, name)
        .bind(3, recordType)
        .bind(4, sequence)
        .run();
    Statement(m_db, "UPDATE zones SET changed_seq = ? WHERE name = ?").bind(1, sequence).bind(2, zone).run();
}

std::vector<detail::SealedSaveResult> CloudDatabase::Store::writeRecords(const std::vector<detail::SealedRecord>& records)
{
    std::vector<detail::SealedSaveResult> results;
    results.reserve(records.size());
    detail::Transaction transaction(m_db);
    for (const detail::SealedRecord& record : records) {
        detail::SealedSaveResult result;
        // Gives this record a point to return to without touching those before it.
        m_db.execute("SAVEPOINT record");
        try {
            // Translated for each record, so an SQLite failure becomes the error of this one and
            // goes through the handlers below, not out of the batch.
            result.saved = translated([&] { return writeRecordIn(record); });
        } catch (const detail::ServerRecordChanged& conflict) {
            // Handled apart from other errors to keep the server's record, which would be lost if
            // the conflict were stored as a mere CloudError.
            result.error = conflict;
            result.serverRecord = conflict.serverRecord;
        } catch (const CloudError& error) {
            // Some failures of the disk end the whole transaction: nothing of the batch is stored then.
            if (!m_db.inTransaction())
                throw;
            result.error = error;
        }
        // ROLLBACK TO undoes the record's writes but leaves the savepoint open; RELEASE closes it,
        // so the next record starts at the same depth.
        m_db.execute(result.error ? "ROLLBACK TO record; RELEASE record" : "RELEASE record");
        // Worked out before the result is moved away in the next line.
        const bool stop = result.error && detail::stopsBatch(*result.error);
        results.push_back(std::move(result));
        if (stop)
            break;
    }
    // Also reached after a stop: the records saved before it are kept, and the results are shorter
    // than the batch, which runBatch reads as the place where it ended.
    transaction.commit();
    return results;
}

std::vector<std::optional<CloudError>> CloudDatabase::Store::removeRecords(const std::vector<RecordID>& recordIDs)
{
    std::vector<std::optional<CloudError>> results;
    results.reserve(recordIDs.size());
    detail::Transaction transaction(m_db);
    for (const RecordID& id : recordIDs) {
        std::optional<CloudError> failed;
        m_db.execute("SAVEPOINT record");
        try {
            // Follows the pattern of writeRecords, with an empty optional standing for a deletion
            // that succeeded.
            translated([&] { removeRecordIn(id); });
        } catch (const CloudError& error) {
            if (!m_db.inTransaction())
                throw;
            failed = error;
        }
        m_db.execute(failed ? "ROLLBACK TO record; RELEASE record" : "RELEASE record");
        results.push_back(failed);
        if (failed && detail::stopsBatch(*failed))
            break;
    }
    transaction.commit();
    return results;
}

detail::SealedRecord CloudDatabase::Store::readStoredRecord(const RecordID& recordID)
{
    const QString& zone = recordID.zoneID.zoneName;
    // A missing zone is told apart from a missing record, and is reported first.
    if (!zoneEpoch(zone))
        throw zoneNotFound(zone);
    std::optional<detail::SealedRecord> record = readRecord(zone, recordID.recordName);
    if (!record)
        throw unknownItem(recordID.recordName);
    return *record;
}

DatabaseChanges CloudDatabase::Store::readDatabaseChanges(const std::optional<ServerChangeToken>& since)
{
    // Counter, horizon and rows are read from one state of the database. Otherwise the new token
    // could cover a change that the rows do not show, and the client would miss it.
    detail::Transaction transaction(m_db);
    const qint64 current = metaInteger("seq");
    qint64 from = 0;
    if (since) {
        const TokenContents token = decodeToken(*since, false);
        // With the horizon at 40 and the counter at 55, tokens at 40 and 55 hold, while 39 and 56
        // are expired. A position past the counter can come from a file that was put back to an
        // older state.
        if (token.databaseID != databaseID || token.sequence < metaInteger("horizon") || token.sequence > current)
            expired();
        from = token.sequence;
    }
    // Without a token only the zones that exist now are news; deletions need a point to count from.
    Statement read(m_db,
        since ? "SELECT name, changed_seq, 0 FROM zones WHERE changed_seq > ?1 "
                "UNION ALL SELECT name, seq, 1 FROM deleted_zones WHERE seq > ?1 ORDER BY 2 LIMIT ?2"
              : "SELECT name, changed_seq, 0 FROM zones WHERE changed_seq > ?1 ORDER BY 2 LIMIT ?2");
    // One row more than a page, as readPage expects. A zone has a single row with its latest
    // number, so ten saves since the token show up as one modified zone.
    read.bind(1, from).bind(2, qint64(m_options.changesPageSize) + 1);
    DatabaseChanges changes;
    const qint64 reached = readPage(read, 1, [&] {
        ZoneID zone{read.columnText(0), currentUserDefaultName};
        (read.columnInt64(2) ? changes.deletedZoneIDs : changes.modifiedZoneIDs).push_back(std::move(zone));
    });
    changes.moreComing = reached >= 0;
    // With more to come the token stops at the last row delivered, and the next fetch goes on from
    // there. At the end it moves up to the counter.
    changes.changeToken = encodeToken(TokenContents{databaseID, {}, 0, changes.moreComing ? reached : current});
    transaction.commit();
    return changes;
}

detail::SealedZoneChanges CloudDatabase::Store::readZoneChanges(const ZoneID& zoneID,
                                                                const std::optional<ServerChangeToken>& since)
{
    const QString& zone = zoneID.zoneName;
    detail::Transaction transaction(m_db);
    // The zone must exist now; its current epoch is compared with the token's below and written
    // into the new token.
    const std::optional<qint64> epoch = zoneEpoch(zone);
    if (!epoch)
        throw zoneNotFound(zone);
    const qint64 current = metaInteger("seq");
    qint64 from = 0;
    if (since) {
        const TokenContents token = decodeToken(*since, true);
        // Besides the limits of the database feed, zone and epoch must match: a position reached
        // in an earlier zone of the same name says nothing about the records of this one.
        if (token.databaseID != databaseID || token.zone != zone || token.epoch != *epoch
            || token.sequence < metaInteger("horizon") || token.sequence > current)
            expired();
        from = token.sequence;
    }
    Statement read(m_db,
        since ? "SELECT name, type, seq, 0 FROM records WHERE zone = ?1 AND seq > ?2 "
                "UNION ALL SELECT name, type, seq, 1 FROM deleted_records WHERE zone = ?1 AND seq > ?2 "
                "ORDER BY 3 LIMIT ?3"
              : "SELECT name, type, seq, 0 FROM records WHERE zone = ?1 AND seq > ?2 ORDER BY 3 LIMIT ?3");
    read.bind(1, zone).bind(2, from).bind(3, qint64(m_options.changesPageSize) + 1);
    detail::SealedZoneChanges changes;
    // Names are collected while the page is read, and the full records are loaded after it.
    // Deletions need no more than the row itself.
    std::vector<QString> modified;
    const qint64 reached = readPage(read, 2, [&] {
        if (read.columnInt64(3))
            changes.deletions.push_back(
                RecordDeletion{RecordID{read.columnText(0), ZoneID{zone, currentUserDefaultName}}, read.columnText(1)});
        else
            modified.push_back(read.columnText(0));
    });
    changes.moreComing = reached >= 0;
    for (const QString& name : modified) {
        // There is a value to dereference, since the name came from the records table within this
        // transaction.
        std::optional<detail::SealedRecord> record = readRecord(zone, name);
        changes.modifiedRecords.push_back(std::move(*record));
    }
    changes.changeToken = encodeToken(TokenContents{databaseID, zone, *epoch, changes.moreComing ? reached : current});
    transaction.commit();
    return changes;
}

void CloudDatabase::Store::forgetHistory()
{
    detail::Transaction transaction(m_db);
    // Tokens below the counter expire, while one exactly at it still holds, as its owner has
    // missed nothing. The notes of deletions can then go: no token that is still accepted lies
    // before them.
    setMeta("horizon", metaInteger("seq"));
    m_db.execute("DELETE FROM deleted_records; DELETE FROM deleted_zones;");
    transaction.commit();
}

CloudDatabase::CloudDatabase(CloudDatabaseOptions options)
    : m_options(std::move(options))
{
    // readPage with a size of 0 would return -1 at the first row, which reads as the end of the
    // feed: the token would jump to the counter and the rows would be skipped.
    if (m_options.changesPageSize < 1)
        m_options.changesPageSize = 1;
}

CloudDatabase::~CloudDatabase()
{
    // The hub holds a plain pointer to this object, which has to be gone before the object is.
    detach();
}

std::shared_ptr<CloudDatabase> CloudDatabase::open(const CloudLocation& location, CloudDatabaseOptions options)
{
    std::shared_ptr<CloudDatabase> database(new CloudDatabase(std::move(options)));
    std::shared_ptr<detail::CloudStore> store = database->openStore(location);
    // A store without a user name belongs to a server account that this computer has not used yet.
    // Signing in means waiting for the server, which this plain function cannot do; signIn() can.
    if (store->userRecordName.isEmpty())
        throw CloudError(CloudErrorCode::notAuthenticated,
                         QStringLiteral("this computer has not signed in to the sync server's account yet"));
    database->attach(std::move(store));
    return database;
}

namespace {

// Counted with an atomic, so that work on different threads can be added and taken off without a
// lock.
std::atomic<int>& syncWorkInFlight()
{
    static std::atomic<int> count = 0;
    return count;
}

} // namespace

int CloudDatabase::workInFlight()
{
    return serverRequestsInFlight() + syncWorkInFlight().load();
}

// Takes a difference: what is added when work starts must be taken off again when it ends, or
// workInFlight() does not return to zero.
void CloudDatabase::noteWorkInFlight(int change)
{
    syncWorkInFlight().fetch_add(change);
}

int CloudDatabase::serverRequestsInFlight()
{
    return detail::CouchClient::requestsInFlight();
}

// A connection without a store. Its calls fail with notAuthenticated until signIn() attaches one.
std::shared_ptr<CloudDatabase> CloudDatabase::signedOut(CloudDatabaseOptions options)
{
    return std::shared_ptr<CloudDatabase>(new CloudDatabase(std::move(options)));
}

std::shared_ptr<detail::CloudStore> CloudDatabase::openStore(const CloudLocation& location) const
{
    // The stores keep sealed values only: the key stays with the connection.
    CloudDatabaseOptions storeOptions = m_options;
    storeOptions.keySource.reset();
    if (location.isServer())
        return detail::openCouchStore(
            location, storeOptions,
            [source = m_options.keySource]() -> std::optional<QString> {
                // Both callbacks hold the key source and not this connection, so the store may use
                // them after the connection is gone. No value means that the key could not be had.
                try {
                    return keyCheckOf(fieldKeyOf(source));
                } catch (const CloudError&) {
                    return std::nullopt;
                }
            },
            [source = m_options.keySource](const QString& zone, const QString& record, const QString& key,
                                           const QByteArray& a, const QByteArray& b) {
                // Two sealed values are compared by what they open to, not by their bytes. If the
                // key is missing or one of them does not open, they count as different.
                try {
                    const QByteArray fieldKey = fieldKeyOf(source);
                    const QByteArray place = placeOf(zone, record, key);
                    return detail::openValue(fieldKey, a, place) == detail::openValue(fieldKey, b, place);
                } catch (const CloudError&) {
                    return false;
                }
            });
    // The constructor of Store reports SQLite errors, refused files among them; callers of
    // openStore get them as CloudError.
    return translated([&] { return std::make_shared<Store>(location, storeOptions); });
}

void CloudDatabase::attach(std::shared_ptr<detail::CloudStore> store)
{
    // Takes this connection out of the hub under its old key first; otherwise it would go on
    // hearing of changes to the store it has left.
    detach();
    m_store = std::move(store);
    connections().insert(m_store->hubKey, this);
    // Queued: whatever the notice sets off must not run inside the feed's own callback.
    m_store->changedElsewhere = [self = QPointer<CloudDatabase>(this)] {
        QMetaObject::invokeMethod(
            self, [self] {
                if (self)
                    emit self->changeNoticed();
            },
            Qt::QueuedConnection);
    };
}

void CloudDatabase::detach()
{
    if (!m_store)
        return;
    // The entry is removed while the store, which holds the key, is still there. Calls in flight
    // have their own reference to the store, so it lives until they end, and answerOf then sees
    // that m_store is no longer theirs.
    connections().remove(m_store->hubKey, this);
    m_store.reset();
}

std::optional<QString> CloudDatabase::userRecordName() const
{
    if (!m_store)
        return std::nullopt;
    return m_store->userRecordName;
}

std::optional<CloudLocation> CloudDatabase::location() const
{
    if (!m_store)
        return std::nullopt;
    return m_store->location;
}

QCoro::Task<void> CloudDatabase::signIn(CloudLocation location)
{
    // Already there, or being asked for: the sign-in under way finishes it.
    if ((m_store && m_store->location == location) || m_signingInTo == location)
        co_return;
    // A sign-in or sign-out that comes later raises this number. If a sign-in takes turn 4 and a
    // sign-out during its wait makes it 5, the sign-in finds 5 afterwards and gives up.
    const quint64 turn = ++m_accountTurn;
    m_signingInTo.reset();
    // Opened before anything is detached: if this throws, the account signed in so far stays in
    // place.
    std::shared_ptr<detail::CloudStore> store = openStore(location);
    if (store->userRecordName.isEmpty()) {
        // A server account this computer does not know yet: the server must take the sign-in first.
        const QPointer<CloudDatabase> self(this);
        m_signingInTo = location;
        // A refusal is kept and not thrown on at once, because the checks below go first: a
        // connection that is gone or overtaken reports a cancellation, and m_signingInTo has to be
        // cleared before the refusal leaves.
        std::exception_ptr refused;
        try {
            co_await store->signIn();
        } catch (...) {
            refused = std::current_exception();
        }
        // Must come before the first use of a member after the wait, since this object may have
        // been destroyed meanwhile.
        if (!self)
            throw CloudError(CloudErrorCode::operationCancelled, QStringLiteral("the connection was closed during the call"));
        // m_signingInTo is left alone here: it belongs to the later sign-in, or was already
        // cleared by the sign-out.
        if (m_accountTurn != turn)
            throw CloudError(CloudErrorCode::operationCancelled,
                             QStringLiteral("another sign-in or a sign-out came after this sign-in"));
        m_signingInTo.reset();
        if (refused)
            std::rethrow_exception(refused);
    }
    const std::optional<QString> previous = userRecordName();
    attach(std::move(store));
    takeServerState();
    // The same account reached at another location is no change of account, so no signal is sent.
    if (previous == m_store->userRecordName)
        co_return;
    emit accountChanged(AccountChange{previous ? AccountChange::Kind::switchAccounts : AccountChange::Kind::signIn,
                                      previous, m_store->userRecordName});
}

void CloudDatabase::signOut()
{
    // Raised even when nobody is signed in, so that a sign-in still waiting for its server is
    // cancelled by this sign-out.
    ++m_accountTurn;
    m_signingInTo.reset();
    const std::optional<QString> previous = userRecordName();
    if (!previous)
        return;
    detach();
    takeServerState();
    emit accountChanged(AccountChange{AccountChange::Kind::signOut, previous, std::nullopt});
}

std::optional<CloudError> CloudDatabase::takeFault(CloudOperation operation)
{
    const auto fault = m_faults.find(operation);
    if (fault == m_faults.end())
        return std::nullopt;
    Fault& planned = fault->second;
    // With after 2 and count 1 the first two calls pass, the third gets the error and the plan is
    // erased, so the fourth passes again.
    if (planned.after > 0) {
        --planned.after;
        return std::nullopt;
    }
    // Copied first, because planned refers into the map and is gone after the erase.
    const CloudError error = planned.error;
    if (--planned.count <= 0)
        m_faults.erase(fault);
    return error;
}

std::shared_ptr<detail::CloudStore> CloudDatabase::signedInStore(CloudOperation operation)
{
    // The order counts: a call made offline fails before it reaches takeFault, so it uses up
    // nothing of a planned fault. The store is returned as a shared pointer and so outlives a
    // sign-out during the call.
    if (m_offline)
        throw CloudError(CloudErrorCode::networkUnavailable, QStringLiteral("the network is not reachable"));
    if (std::optional<CloudError> fault = takeFault(operation))
        throw *fault;
    if (!m_store)
        throw CloudError(CloudErrorCode::notAuthenticated, QStringLiteral("no account is signed in"));
    return m_store;
}

namespace {

void checkZone(const ZoneID& zone, const QString& user)
{
    if (zone.zoneName.isEmpty())
        invalid(QStringLiteral("a zone needs a name"));
    // The owner may be written as the default name or as the user's own record name; both mean the
    // signed-in user. Zones returned to callers carry the default name.
    if (zone.ownerName != currentUserDefaultName && zone.ownerName != user)
        invalid(QStringLiteral("the private database holds only the signed-in user's zones"));
}

void checkRecordID(const RecordID& id, const QString& user)
{
    checkZone(id.zoneID, user);
    if (id.recordName.isEmpty())
        invalid(QStringLiteral("a record needs a name"));
}

} // namespace

// Waits for a store's call and hands on its result or error, once it is certain that the
// connection still exists and still has the same store. It gets the connection as a QPointer
// because the object may go during the wait, and touches it only after the check.
template <class T>
QCoro::Task<T> CloudDatabase::answerOf(QPointer<CloudDatabase> connection, std::shared_ptr<detail::CloudStore> store,
                                       QCoro::Task<T> call)
{
    // Settling holds an exception back as well as a value, so the checks below come first even
    // when the call failed: a closed connection reports a cancellation whatever the store
    // answered.
    QCoro::Task<detail::Settled<T>> settling = detail::settle(std::move(call));
    detail::Settled<T> settled = co_await std::move(settling);
    if (!connection)
        throw CloudError(CloudErrorCode::operationCancelled, QStringLiteral("the connection was closed during the call"));
    // The store may have carried out the work, but its answer belongs to an account that this
    // connection has left and is not passed on.
    if (connection->m_store != store)
        throw CloudError(CloudErrorCode::notAuthenticated,
                         QStringLiteral("the account was signed out during the call"));
    // Done before the result is taken, so a call that failed also brings the connection's view of
    // the server up to date.
    connection->takeServerState();
    if constexpr (std::is_void_v<T>)
        settled.take();
    else
        co_return settled.take();
}

QCoro::Task<RecordZone> CloudDatabase::saveZone(RecordZone zone)
{
    const auto store = signedInStore(CloudOperation::saveZone);
    checkZone(zone.zoneID, store->userRecordName);
    // answerOf throws when the connection is gone, so the code after the wait may go on using this
    // object. The other calls here follow the same pattern.
    const QPointer<CloudDatabase> self(this);
    QCoro::Task<bool> call = store->saveZone(zone.zoneID.zoneName);
    const bool made = co_await answerOf(self, store, std::move(call));
    // Saving a zone that exists changes nothing, so there is nothing to tell.
    if (made)
        noticeOthers(false);
    co_return RecordZone{ZoneID{zone.zoneID.zoneName, currentUserDefaultName}};
}

QCoro::Task<void> CloudDatabase::deleteZone(ZoneID zoneID)
{
    const auto store = signedInStore(CloudOperation::deleteZone);
    checkZone(zoneID, store->userRecordName);
    const QPointer<CloudDatabase> self(this);
    QCoro::Task<void> call = store->deleteZone(zoneID.zoneName);
    co_await answerOf(self, store, std::move(call));
    noticeOthers(false);
}

QCoro::Task<std::vector<ZoneID>> CloudDatabase::fetchAllZoneIDs()
{
    const auto store = signedInStore(CloudOperation::fetchAllZones);
    const QPointer<CloudDatabase> self(this);
    QCoro::Task<std::vector<QString>> call = store->zoneNames();
    const std::vector<QString> names = co_await answerOf(self, store, std::move(call));
    std::vector<ZoneID> zones;
    for (const QString& name : names)
        zones.push_back(ZoneID{name, currentUserDefaultName});
    co_return zones;
}

QCoro::Task<Record> CloudDatabase::saveRecord(Record record)
{
    const auto store = signedInStore(CloudOperation::saveRecord);
    checkRecordID(record.recordID(), store->userRecordName);
    if (record.recordType().isEmpty())
        invalid(QStringLiteral("a record needs a type"));
    Sealer sealer(m_options.keySource);
    // Sealed before the store is called: a missing key ends the save with nothing written. The
    // sealed copy stays in this frame until the call is over.
    const detail::SealedRecord sealed = sealer.seal(record);
    const QPointer<CloudDatabase> self(this);
    QCoro::Task<detail::SealedRecord> call = store->saveRecord(sealed);
    std::optional<detail::SealedRecord> saved;
    std::optional<detail::ServerRecordChanged> conflict;
    try {
        detail::SealedRecord answer = co_await answerOf(self, store, std::move(call));
        saved.emplace(std::move(answer));
    } catch (const detail::ServerRecordChanged& error) {
        // The conflict carries the server's record still sealed. It is opened below and attached
        // to a plain CloudError, so the caller gets a readable copy to merge with.
        conflict.emplace(error);
    }
    if (conflict) {
        Record theirs = sealer.open(std::move(conflict->serverRecord));
        throw CloudError(*conflict).withServerRecord(std::move(theirs));
    }
    // Told before the answer is opened: the record is stored by now, and the other connections
    // should hear of it even if opening fails here.
    noticeOthers(false);
    co_return sealer.open(std::move(*saved));
}

QCoro::Task<void> CloudDatabase::deleteRecord(RecordID recordID)
{
    const auto store = signedInStore(CloudOperation::deleteRecord);
    checkRecordID(recordID, store->userRecordName);
    const QPointer<CloudDatabase> self(this);
    QCoro::Task<void> call = store->deleteRecord(recordID);
    co_await answerOf(self, store, std::move(call));
    noticeOthers(false);
}

// The batch for stores without one of their own: records are saved one after the other, each by
// its own call and not in one transaction. The results keep the contract of the SQLite store: in
// order, with the server's record on a conflict, and ending at the first error that stops a batch.
QCoro::Task<std::vector<detail::SealedSaveResult>> detail::CloudStore::saveRecords(const std::vector<SealedRecord>& records)
{
    std::vector<SealedSaveResult> results;
    for (const SealedRecord& record : records) {
        std::optional<CloudError> failed;
        std::optional<SealedRecord> theirs;
        try {
            QCoro::Task<SealedRecord> call = saveRecord(record);
            SealedRecord saved = co_await std::move(call);
            results.push_back(SealedSaveResult{std::move(saved), std::nullopt, std::nullopt});
        } catch (const ServerRecordChanged& error) {
            failed = error;
            theirs = error.serverRecord;
        } catch (const CloudError& error) {
            failed = error;
        }
        if (failed) {
            results.push_back(SealedSaveResult{std::nullopt, *failed, std::move(theirs)});
            if (stopsBatch(*failed))
                break;
        }
    }
    co_return results;
}

// The same for deletions, one call per ID; an empty optional means deleted.
QCoro::Task<std::vector<std::optional<CloudError>>> detail::CloudStore::deleteRecords(const std::vector<RecordID>& recordIDs)
{
    std::vector<std::optional<CloudError>> results;
    for (const RecordID& id : recordIDs) {
        std::optional<CloudError> failed;
        try {
            co_await deleteRecord(id);
        } catch (const CloudError& error) {
            failed = error;
        }
        results.push_back(failed);
        if (failed && stopsBatch(*failed))
            break;
    }
    co_return results;
}

namespace {

// Runs a batch: each item first meets what the connection decides alone (the network state, an
// injected fault, its names), the rest goes to the store in one call. Results come back in the
// batch's order, cut after the first error that stops the batch.
template <class Item, class Result, class Check, class Store, class ErrorOf, class Failed>
QCoro::Task<std::vector<Result>> runBatch(const std::vector<Item>& items, Check check, Store store, ErrorOf errorOf,
                                          Failed failed)
{
    // One slot per item; a slot still empty at the end belongs to an item that was not reached.
    std::vector<std::optional<Result>> results(items.size());
    // Maps a position in the request back to the item. If B of A, B, C, D is refused, this holds
    // 0, 2, 3, and the store's second result goes to slot 2, which is C.
    std::vector<std::size_t> sent;
    std::size_t end = items.size();
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (std::optional<CloudError> refused = check(items[index])) {
            results[index] = failed(*refused);
            // Items after this one are neither checked nor sent. Those accepted before it still go
            // to the store.
            if (detail::stopsBatch(*refused)) {
                end = index + 1;
                break;
            }
            continue;
        }
        sent.push_back(index);
    }
    if (!sent.empty()) {
        // Copied only when some items stay behind.
        std::vector<Item> some;
        if (sent.size() < items.size()) {
            some.reserve(sent.size());
            for (std::size_t index : sent)
                some.push_back(items[index]);
        }
        const std::vector<Item>& batch = sent.size() < items.size() ? some : items;
        std::vector<Result> stored;
        std::optional<CloudError> thrown;
        try {
            stored = co_await store(batch);
        } catch (const CloudError& error) {
            thrown = error;
        }
        // An error that stops batches is given to the first item sent, and the others count as not
        // reached. Another error is given to each item of the request.
        if (thrown) {
            // Nothing of the request is known to have happened.
            if (detail::stopsBatch(*thrown)) {
                stored = {failed(*thrown)};
            } else {
                stored.assign(batch.size(), failed(*thrown));
            }
        }
        for (std::size_t position = 0; position < stored.size(); ++position)
            results[sent[position]] = std::move(stored[position]);
        // Fewer results than items mean that the store stopped at its last one. With 0, 2, 3 sent
        // and two results, the end is 2 + 1 = 3, so D gets no result.
        if (stored.size() < sent.size())
            end = std::min(end, sent[stored.size() - 1] + 1);
    }
    std::vector<Result> out;
    for (std::size_t index = 0; index < end; ++index) {
        // Gathers the slots up to the first gap or the first error that stops a batch. A local
        // refusal that lies behind such an error is dropped, as if the items had been handled one
        // by one.
        if (!results[index])
            break;
        const std::optional<CloudError> error = errorOf(*results[index]);
        out.push_back(std::move(*results[index]));
        if (error && detail::stopsBatch(*error))
            break;
    }
    co_return out;
}

} // namespace

QCoro::Task<std::vector<RecordSaveResult>> CloudDatabase::saveRecords(std::vector<Record> records)
{
    const QPointer<CloudDatabase> self(this);
    std::shared_ptr<detail::CloudStore> store;
    // Shared, because openedResults keeps it too and opens with the key that sealed the batch.
    const auto sealer = std::make_shared<Sealer>(m_options.keySource);
    // The records that pass their checks, sealed, in the order runBatch sends them.
    std::vector<detail::SealedRecord> sealed;
    QCoro::Task<std::vector<RecordSaveResult>> batch = runBatch<Record, RecordSaveResult>(
        records,
        [&](const Record& record) -> std::optional<CloudError> {
            try {
                // Asked for each record, so the offline state and planned faults act on every one
                // just as on a single save.
                store = signedInStore(CloudOperation::saveRecord);
                checkRecordID(record.recordID(), store->userRecordName);
                if (record.recordType().isEmpty())
                    invalid(QStringLiteral("a record needs a type"));
                // The last step of the check, so sealed grows by one exactly when runBatch marks
                // the record for sending. A record whose key cannot be had is refused like one
                // with a bad name.
                sealed.push_back(sealer->seal(record));
            } catch (const CloudError& error) {
                return error;
            }
            return std::nullopt;
        },
        [&](const std::vector<Record>&) {
            // Sends the sealed copies and not the plain records that runBatch passes in; the two
            // lists match by position. The vector stays in this coroutine's frame until the batch
            // is done.
            return openedResults(answerOf(self, store, store->saveRecords(sealed)), sealer);
        },
        [](const RecordSaveResult& result) { return result.error; },
        [](const CloudError& error) { return RecordSaveResult{std::nullopt, error}; });
    std::vector<RecordSaveResult> results = co_await std::move(batch);
    // Unlike the single calls, a batch does not throw when the connection has gone: the results
    // already hold the error. This object must not be touched any more, though, so there is no
    // notice.
    if (!self)
        co_return results;
    for (const RecordSaveResult& result : results) {
        // One notice is enough for the batch, however many records were saved.
        if (result.saved) {
            noticeOthers(false);
            break;
        }
    }
    co_return results;
}

// Takes the same course as saveRecords without sealing, so the IDs that runBatch selects go to the
// store as they are.
QCoro::Task<std::vector<std::optional<CloudError>>> CloudDatabase::deleteRecords(std::vector<RecordID> recordIDs)
{
    const QPointer<CloudDatabase> self(this);
    std::shared_ptr<detail::CloudStore> store;
    QCoro::Task<std::vector<std::optional<CloudError>>> batch = runBatch<RecordID, std::optional<CloudError>>(
        recordIDs,
        [&](const RecordID& id) -> std::optional<CloudError> {
            try {
                store = signedInStore(CloudOperation::deleteRecord);
                checkRecordID(id, store->userRecordName);
            } catch (const CloudError& error) {
                return error;
            }
            return std::nullopt;
        },
        [&](const std::vector<RecordID>& batch) { return answerOf(self, store, store->deleteRecords(batch)); },
        [](const std::optional<CloudError>& result) { return result; },
        [](const CloudError& error) { return std::optional<CloudError>(error); });
    std::vector<std::optional<CloudError>> results = co_await std::move(batch);
    if (!self)
        co_return results;
    for (const auto& result : results) {
        // An empty optional is a deletion that succeeded; one of them is reason enough for a
        // notice.
        if (!result) {
            noticeOthers(false);
            break;
        }
    }
    co_return results;
}

QCoro::Task<Record> CloudDatabase::fetchRecord(RecordID recordID)
{
    const auto store = signedInStore(CloudOperation::fetchRecord);
    checkRecordID(recordID, store->userRecordName);
    Sealer sealer(m_options.keySource);
    const QPointer<CloudDatabase> self(this);
    QCoro::Task<detail::SealedRecord> call = store->fetchRecord(recordID);
    detail::SealedRecord found = co_await answerOf(self, store, std::move(call));
    // A single record that does not open fails the fetch, where a zone feed would list it among
    // its failed records.
    co_return sealer.open(std::move(found));
}

QCoro::Task<DatabaseChanges> CloudDatabase::fetchDatabaseChanges(std::optional<ServerChangeToken> since)
{
    const auto store = signedInStore(CloudOperation::fetchDatabaseChanges);
    const QPointer<CloudDatabase> self(this);
    QCoro::Task<DatabaseChanges> call = store->databaseChanges(since);
    DatabaseChanges changes = co_await answerOf(self, store, std::move(call));
    co_return changes;
}

QCoro::Task<RecordZoneChanges> CloudDatabase::fetchRecordZoneChanges(ZoneID zoneID, std::optional<ServerChangeToken> since)
{
    const auto store = signedInStore(CloudOperation::fetchRecordZoneChanges);
    checkZone(zoneID, store->userRecordName);
    Sealer sealer(m_options.keySource);
    const QPointer<CloudDatabase> self(this);
    QCoro::Task<detail::SealedZoneChanges> call = store->zoneChanges(zoneID, since);
    detail::SealedZoneChanges changes = co_await answerOf(self, store, std::move(call));
    co_return sealer.open(std::move(changes));
}

void CloudDatabase::failNext(CloudOperation operation, int count, const CloudError& error, int after)
{
    // One plan per operation: a new one replaces the old, and a count of zero or less removes it.
    // The plan lets as many calls pass as after says and then fails count of them.
    if (count <= 0)
        m_faults.erase(operation);
    else
        m_faults.insert_or_assign(operation, Fault{after, count, error});
}

void CloudDatabase::setOffline(bool offline)
{
    // Setting the same state again sends no signal. The flag is looked at when a call starts, so
    // calls already with the store go on.
    if (m_offline == offline)
        return;
    m_offline = offline;
    emit onlineChanged(!offline);
}

QCoro::Task<void> CloudDatabase::deleteZoneFromOutside(ZoneID zoneID)
{
    // Goes past signedInStore, so neither the offline state nor a planned fault gets in the way.
    // The notice at the end includes this connection, which hears of the deletion as of a change
    // made elsewhere.
    if (!m_store)
        throw CloudError(CloudErrorCode::notAuthenticated, QStringLiteral("no account is signed in"));
    const auto store = m_store;
    const QPointer<CloudDatabase> self(this);
    QCoro::Task<void> call = store->deleteZone(zoneID.zoneName);
    co_await answerOf(self, store, std::move(call));
    noticeOthers(true);
}

// Needs a signed-in account but, like deleteZoneFromOutside, ignores offline state and planned
// faults. No notice is sent, as no record has changed; for a file or memory database, clients with
// an older token learn of it when their next fetch fails with changeTokenExpired.
QCoro::Task<void> CloudDatabase::expireChangeTokens()
{
    if (!m_store)
        throw CloudError(CloudErrorCode::notAuthenticated, QStringLiteral("no account is signed in"));
    const auto store = m_store;
    const QPointer<CloudDatabase> self(this);
    QCoro::Task<void> call = store->expireTokens();
    co_await answerOf(self, store, std::move(call));
}

void CloudDatabase::takeServerState()
{
    // Without a store there is no problem to report. The test for a store further down keeps a
    // sign-out from passing for a server that is reached again.
    const ServerProblem problem = m_store ? m_store->problem() : ServerProblem::none;
    if (problem == m_problem)
        return;
    // Reached again: what waited for the server is fetched and sent now.
    const bool back = m_store && problem == ServerProblem::none && m_problem != ServerProblem::keyMismatch;
    // Set before the notice is queued, so further calls that see the same state queue no second
    // one.
    m_problem = problem;
    // Queued like every notice: the call that learned it has not returned yet.
    QMetaObject::invokeMethod(
        this, [self = QPointer<CloudDatabase>(this), back] {
            if (!self)
                return;
            emit self->serverProblemChanged();
            // Looked at on delivery, since setOffline may have been called after the notice was
            // queued. While offline is set, a server that answers again does not count as being
            // online.
            if (back && !self->m_offline)
                emit self->onlineChanged(true);
        },
        Qt::QueuedConnection);
}

void CloudDatabase::noticeOthers(bool includingSelf)
{
    if (!m_store)
        return;
    // values() returns a list of its own, so the hub is not being walked while the notices are
    // posted. Connections are matched by hub key, which for files is the resolved path.
    for (CloudDatabase* other : connections().values(m_store->hubKey)) {
        // The connection that made the change knows of it from the call's own result.
        if (other == this && !includingSelf)
            continue;
        // Queued, so receivers act after the present call has moved on and not in the middle of
        // it.
        QMetaObject::invokeMethod(
            other, [target = QPointer<CloudDatabase>(other)] {
                if (target)
                    emit target->changeNoticed();
            },
            Qt::QueuedConnection);
    }
}

} // namespace Platform::Cloud
