#include "CloudStore.h"
#include "CouchClient.h"
#include "FieldCipher.h"

#include <PlatformNetwork/ServiceRequest.h>

#include <QCborMap>
#include <QDebug>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCryptographicHash>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace Platform::Cloud::detail {
namespace {

// The account's own document: who the account is, the generation of its change tokens and the check
// of the key its encrypted fields are sealed with.
const QString couchAccountID = QStringLiteral("halvorn.account");
// A save that keeps meeting other clients' writes gives up after this many rounds.
constexpr int couchWriteRounds = 5;

QString couchZoneID(const QString& zone)
{
    return QStringLiteral("z:") + zone;
}

QString couchRecordPrefix(const QString& epoch)
{
    return QStringLiteral("r:") + epoch + QLatin1Char(':');
}

QString couchRandomHex()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

QByteArray couchJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray couchEncoded(const QJsonValue& value)
{
    // A change sequence goes back as it came: a number (pouchdb-server) or an opaque text (CouchDB).
    if (value.isString())
        return QUrl::toPercentEncoding(value.toString());
    if (value.isDouble())
        return QByteArray::number(qint64(value.toDouble()));
    return QUrl::toPercentEncoding(QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1)));
}

QByteArray couchSequenceBytes(const QJsonValue& sequence)
{
    return QJsonDocument(QJsonArray{sequence}).toJson(QJsonDocument::Compact);
}

QJsonValue couchSequenceOf(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isArray() || document.array().size() != 1)
        throw CloudError(CloudErrorCode::invalidArguments, QStringLiteral("the change token is not one of this service"));
    return document.array().first();
}

[[noreturn]] void couchInvalidToken()
{
    throw CloudError(CloudErrorCode::invalidArguments, QStringLiteral("the change token is not one of this service"));
}

[[noreturn]] void couchExpired()
{
    throw CloudError(CloudErrorCode::changeTokenExpired, QStringLiteral("the change token is no longer valid"));
}

// Tokens: the account and generation they belong to, for a zone feed the zone and its epoch, for the
// database feed the epoch of every zone it has seen, and the server's own change sequence.
struct CouchToken {
    QString database;
    QString zone;
    QString epoch;
    QJsonObject epochs;
    QJsonValue sequence;
};

ServerChangeToken couchTokenBytes(const CouchToken& token, bool zoneToken)
{
    QCborMap map;
    map.insert(QStringLiteral("db"), token.database);
    if (zoneToken) {
        map.insert(QStringLiteral("zone"), token.zone);
        map.insert(QStringLiteral("epoch"), token.epoch);
    } else {
        map.insert(QStringLiteral("epochs"), QCborValue::fromJsonValue(token.epochs));
    }
    map.insert(QStringLiteral("seq"), couchSequenceBytes(token.sequence));
    return ServerChangeToken(map.toCborValue().toCbor());
}

CouchToken couchTokenOf(const ServerChangeToken& bytes, bool zoneToken)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bytes.data(), &error);
    if (error.error != QCborError::NoError || !value.isMap())
        couchInvalidToken();
    const QCborMap map = value.toMap();
    const QCborValue database = map.value(QStringLiteral("db"));
    const QCborValue sequence = map.value(QStringLiteral("seq"));
    const QCborValue zone = map.value(QStringLiteral("zone"));
    const QCborValue epoch = map.value(QStringLiteral("epoch"));
    const QCborValue epochs = map.value(QStringLiteral("epochs"));
    if (!database.isString() || !sequence.isByteArray() || zone.isString() != zoneToken
        || epoch.isString() != zoneToken || epochs.isMap() == zoneToken)
        couchInvalidToken();
    CouchToken token;
    token.database = database.toString();
    token.zone = zone.toString();
    token.epoch = epoch.toString();
    token.epochs = epochs.toJsonValue().toObject();
    token.sequence = couchSequenceOf(sequence.toByteArray());
    return token;
}

QJsonObject couchValueJson(const RecordValue& value)
{
    if (const auto* text = std::get_if<QString>(&value))
        return QJsonObject{{QStringLiteral("s"), *text}};
    // A JavaScript server keeps numbers as doubles: 64-bit integers travel as text.
    if (const auto* number = std::get_if<qint64>(&value))
        return QJsonObject{{QStringLiteral("i"), QString::number(*number)}};
    return QJsonObject{{QStringLiteral("d"), std::round(std::get<Platform::Date>(value).secondsSince1970() * 1000.0)}};
}

std::optional<RecordValue> couchValueOf(const QJsonValue& json)
{
    const QJsonObject object = json.toObject();
    if (object.size() != 1)
        return std::nullopt;
    if (const QJsonValue text = object.value(QStringLiteral("s")); text.isString())
        return text.toString();
    if (const QJsonValue number = object.value(QStringLiteral("i")); number.isString()) {
        bool ok = false;
        const qint64 parsed = number.toString().toLongLong(&ok);
        if (ok)
            return parsed;
    }
    if (const QJsonValue date = object.value(QStringLiteral("d")); date.isDouble())
        return Platform::Date(date.toDouble() / 1000.0);
    return std::nullopt;
}

Platform::Date couchDateOf(const QJsonValue& milliseconds)
{
    return Platform::Date(milliseconds.toDouble() / 1000.0);
}

// The revisions this process wrote, by database: a change in the feed that is one of them was made
// here, and the connections of this process heard of it already.
QSet<QString>& couchOwnWrites(const QString& hubKey)
{
    static QHash<QString, QSet<QString>> written;
    QSet<QString>& revisions = written[hubKey];
    // Bounded: an old revision no longer shows in a feed that has moved on.
    if (revisions.size() > 100'000)
        revisions.clear();
    return revisions;
}

// The answers of a bulk write by document: a server that keeps its data on disk lists them in the
// order it finished them, not in the order they were sent.
std::map<QString, QJsonObject> couchAnswersById(const QJsonValue& answers)
{
    std::map<QString, QJsonObject> byId;
    for (const QJsonValue& value : answers.toArray()) {
        const QJsonObject answer = value.toObject();
        byId.emplace(answer.value(QStringLiteral("id")).toString(), answer);
    }
    return byId;
}

CloudError couchUnanswered(const QString& name)
{
    return CloudError(CloudErrorCode::networkFailure, QStringLiteral("the sync server gave no answer for %1").arg(name));
}

QString couchRevisionKey(const QString& id, const QString& rev)
{
    return id + QLatin1Char(' ') + rev;
}

// One long poll of the database's change feed at a time, for as long as the store lives: a change
// another process made is reported through the callback. The server sends a newline as heartbeat,
// so a poll without progress for three heartbeats has failed; a failed poll starts again after a
// pause.
class CouchChangeWatch final : public QObject {
public:
    CouchChangeWatch(const CouchClient::Settings& settings, const QByteArray& database, QByteArray since,
                     QString hubKey, std::function<void()> changed)
        : m_since(std::move(since))
        , m_feed(QUrl(settings.base.toString(QUrl::StripTrailingSlash) + QLatin1Char('/')
                      + QString::fromLatin1(database) + QStringLiteral("/_changes")))
        , m_authorization("Basic " + (settings.user.toUtf8() + ':' + settings.password.toUtf8()).toBase64())
        , m_hubKey(std::move(hubKey))
        , m_changed(std::move(changed))
    {
        m_pause.setSingleShot(true);
        connect(&m_pause, &QTimer::timeout, this, [this] { poll(); });
        m_pause.start(0);
    }

    ~CouchChangeWatch() override
    {
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
            delete m_reply;
        }
    }

private:
    static constexpr int heartbeatMilliseconds = 10'000;
    static constexpr int pauseMilliseconds = 5'000;

    void poll()
    {
        QUrl url = m_feed;
        url.setQuery(QStringLiteral("feed=longpoll&heartbeat=%1&since=%2")
                         .arg(heartbeatMilliseconds)
                         .arg(QString::fromLatin1(m_since)));
        QNetworkRequest request =
            Platform::Network::serviceRequest(url, std::chrono::milliseconds(3 * heartbeatMilliseconds));
        request.setRawHeader("Authorization", m_authorization);
        request.setRawHeader("Accept", "application/json");
        m_reply = m_network.get(request);
        connect(m_reply, &QNetworkReply::finished, this, [this] { finished(); });
    }

    void finished()
    {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->deleteLater();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll().trimmed()).object();
        if (reply->error() != QNetworkReply::NoError || !answer.contains(QStringLiteral("last_seq"))) {
            m_pause.start(pauseMilliseconds);
            return;
        }
        const QSet<QString>& own = couchOwnWrites(m_hubKey);
        bool elsewhere = false;
        for (const QJsonValue& value : answer.value(QStringLiteral("results")).toArray()) {
            const QJsonObject row = value.toObject();
            const QString id = row.value(QStringLiteral("id")).toString();
            for (const QJsonValue& change : row.value(QStringLiteral("changes")).toArray())
                elsewhere = elsewhere
                    || !own.contains(couchRevisionKey(id, change.toObject().value(QStringLiteral("rev")).toString()));
        }
        m_since = couchEncoded(answer.value(QStringLiteral("last_seq")));
        poll();
        if (elsewhere)
            m_changed();
    }

    QByteArray m_since;
    QUrl m_feed;
    QByteArray m_authorization;
    QString m_hubKey;
    std::function<void()> m_changed;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    QTimer m_pause;
};

class CouchStore final : public CloudStore {
public:
    // Without a known user record name the store signs in at once and throws when it cannot.
    CouchStore(const CloudLocation& location, const CloudDatabaseOptions& options, CouchClient::Settings settings,
               std::optional<QString> known);

    ServerProblem problem() const override { return m_keyMismatch ? ServerProblem::keyMismatch : m_problem; }

    QCoro::Task<bool> saveZone(const QString& zone) override { co_return addZone(zone); }
    QCoro::Task<void> deleteZone(const QString& zone) override { removeZone(zone); co_return; }
    QCoro::Task<std::vector<QString>> zoneNames() override { co_return readZoneNames(); }
    QCoro::Task<Record> saveRecord(const Record& record) override { co_return writeRecord(record); }
    QCoro::Task<void> deleteRecord(const RecordID& recordID) override { removeRecord(recordID); co_return; }
    QCoro::Task<std::vector<RecordSaveResult>> saveRecords(const std::vector<Record>& records) override
    {
        co_return writeRecords(records);
    }
    QCoro::Task<std::vector<std::optional<CloudError>>> deleteRecords(const std::vector<RecordID>& recordIDs) override
    {
        co_return removeRecords(recordIDs);
    }
    QCoro::Task<Record> fetchRecord(const RecordID& recordID) override { co_return readStoredRecord(recordID); }
    QCoro::Task<DatabaseChanges> databaseChanges(const std::optional<ServerChangeToken>& since) override
    {
        co_return readDatabaseChanges(since);
    }
    QCoro::Task<RecordZoneChanges> zoneChanges(const ZoneID& zoneID, const std::optional<ServerChangeToken>& since) override
    {
        co_return readZoneChanges(zoneID, since);
    }
    QCoro::Task<void> expireTokens() override { forgetHistory(); co_return; }

private:
    bool addZone(const QString& zone);
    void removeZone(const QString& zone);
    std::vector<QString> readZoneNames();
    Record writeRecord(const Record& record);
    void removeRecord(const RecordID& recordID);
    std::vector<RecordSaveResult> writeRecords(const std::vector<Record>& records);
    std::vector<std::optional<CloudError>> removeRecords(const std::vector<RecordID>& recordIDs);
    Record readStoredRecord(const RecordID& recordID);
    DatabaseChanges readDatabaseChanges(const std::optional<ServerChangeToken>& since);
    RecordZoneChanges readZoneChanges(const ZoneID& zoneID, const std::optional<ServerChangeToken>& since);
    void forgetHistory();

private:
    // Signs in: the user at /_session, the account document (made by the first client), the key check
    // and the change feed's long poll.
    void connect();
    void ensureConnected()
    {
        if (!m_connected)
            connect();
    }
    // The account document's user record name becomes the store's; a different one than known is a
    // switch, which stops the call.
    void takeAccount(const QJsonObject& stored);
    // A request whose answer must have succeeded or carry one of the statuses the caller handles.
    CouchAnswer call(const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
                     std::initializer_list<int> handled = {});
    QByteArray documentTarget(const QString& id) const;
    std::optional<QJsonObject> document(const QString& id);
    // The current documents of ids in one request (none for a missing or deleted one).
    std::map<QString, std::optional<QJsonObject>> documents(const std::vector<QString>& ids);
    // The live epoch of each zone named (none for a missing zone).
    std::map<QString, std::optional<QString>> epochs(const std::vector<QString>& zones);
    // The document a save writes, or the error the record meets against the stored document.
    QJsonObject documentToSave(const Record& record, const std::optional<QJsonObject>& existing,
                               std::optional<QByteArray>& key);
    QJsonObject account();
    QString tokenDatabase(const QJsonObject& account) const;
    std::optional<QString> liveEpoch(const QString& zone);
    QString epochOrMissing(const QString& zone);
    // The zone documents by zone name.
    std::map<QString, QJsonObject> zoneDocuments();
    Record recordOf(const QString& zone, const QString& name, const QJsonObject& stored,
                    std::optional<QByteArray>& keyCache) const;
    Platform::Date now() const { return m_options.clock ? m_options.clock() : Platform::Date::wallNow(); }

    // A copy: a call in flight may outlive the connection that made the store.
    const CloudDatabaseOptions m_options;
    CouchClient m_client;
    QByteArray m_database;
    std::unique_ptr<CouchChangeWatch> m_watch;
    // The account's records are sealed with another key than this computer's: nothing is written.
    bool m_keyMismatch = false;
    bool m_connected = false;
    ServerProblem m_problem = ServerProblem::none;
    void refuseWritesOnKeyMismatch() const;
};

// Proof of the field key without giving it away: the account keeps it, and a client with another key
// learns so before it writes anything the others cannot open.
QString couchKeyCheck(const QByteArray& key)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash("Halvorn sync account key check", key, QCryptographicHash::Sha256).toBase64());
}

void CouchStore::refuseWritesOnKeyMismatch() const
{
    if (m_keyMismatch)
        throw CloudError(CloudErrorCode::internalError,
                         QStringLiteral("This computer's encryption key doesn't match your sync account."));
}

CouchStore::CouchStore(const CloudLocation& location, const CloudDatabaseOptions& options, CouchClient::Settings settings,
                       std::optional<QString> known)
    : CloudStore(location)
    , m_options(options)
    , m_client(std::move(settings))
    , m_database(QUrl::toPercentEncoding(location.serverDatabase()))
{
    hubKey = QStringLiteral("server:") + location.pathOrName() + QLatin1Char('/') + location.serverDatabase();
    if (!known) {
        connect();
        return;
    }
    // An account reached before stays signed in while the server cannot be reached or refuses the
    // sign-in: what is not sent stays pending, and the first call that gets through signs in.
    userRecordName = *known;
    try {
        connect();
    } catch (const CloudError& error) {
        if (!error.isTransient() && error.code() != CloudErrorCode::notAuthenticated)
            throw;
    }
}

void CouchStore::connect()
{
    m_watch.reset();
    m_keyMismatch = false;
    // Read at every sign-in, so that a password the user changed counts from the next try.
    const std::optional<QString> password =
        m_options.serverPassword ? m_options.serverPassword(location) : std::nullopt;
    if (!password) {
        m_problem = ServerProblem::signInRefused;
        throw CloudError(CloudErrorCode::notAuthenticated, QStringLiteral("no password for the sync server"));
    }
    m_client.setPassword(*password);
    const CouchAnswer session = call("GET", "_session");
    const QString signedIn = session.json.toObject()
                                 .value(QStringLiteral("userCtx"))
                                 .toObject()
                                 .value(QStringLiteral("name"))
                                 .toString();
    if (signedIn != location.serverUser()) {
        m_problem = ServerProblem::signInRefused;
        throw CloudError(CloudErrorCode::notAuthenticated, QStringLiteral("the sync server refused the sign-in"));
    }
    QJsonObject current = account();
    // A key the keychain cannot give now is checked by the first write that needs it, which fails.
    std::optional<QByteArray> key;
    try {
        key = fieldKeyOf(m_options);
    } catch (const CloudError&) {
    }
    for (int round = 0; key && round < couchWriteRounds; ++round) {
        const QJsonValue check = current.value(QStringLiteral("keyCheck"));
        if (check.isString()) {
            m_keyMismatch = check.toString() != couchKeyCheck(*key);
            break;
        }
        current.insert(QStringLiteral("keyCheck"), couchKeyCheck(*key));
        if (call("PUT", documentTarget(couchAccountID), couchJson(current), {409}).status != 409)
            break;
        current = account();
    }
    // The feed is read from the sequence the database had when this connection signed in: "now" would
    // be whenever the first poll reached the server, and a change made before that would never be
    // heard of. Without an answer here the feed starts from "now"; the calls that need the database
    // report why.
    QByteArray since = "now";
    try {
        const QJsonValue opened = call("GET", m_database).json.toObject().value(QStringLiteral("update_seq"));
        if (!opened.isUndefined() && !opened.isNull())
            since = couchEncoded(opened);
    } catch (const CloudError&) {
    }
    m_watch = std::make_unique<CouchChangeWatch>(m_client.settings(), m_database, since, hubKey, [this] {
        if (changedElsewhere)
            changedElsewhere();
    });
    m_connected = true;
}

void CouchStore::takeAccount(const QJsonObject& stored)
{
    const QString found = stored.value(QStringLiteral("userRecordName")).toString();
    if (found.isEmpty())
        throw CloudError(CloudErrorCode::internalError, QStringLiteral("the sync account's document names no user"));
    if (found == userRecordName)
        return;
    const bool switched = !userRecordName.isEmpty();
    userRecordName = found;
    if (m_options.keepUserRecordName)
        m_options.keepUserRecordName(location, found);
    // Nothing meant for the account known so far may reach this one. The sync engine meets the new
    // name at its next operation and starts over for that account.
    if (switched)
        throw CloudError(CloudErrorCode::networkFailure, QStringLiteral("the sync server holds another account now"));
}

CouchAnswer CouchStore::call(const QByteArray& method, const QByteArray& target, const QByteArray& body,
                             std::initializer_list<int> handled)
{
    CouchAnswer answer;
    try {
        answer = m_client.request(method, target, body);
    } catch (const CouchTransportError& error) {
        m_problem = error.problem;
        throw;
    } catch (const CloudError& error) {
        if (error.code() == CloudErrorCode::notAuthenticated) {
            // A refusal whose body is not JSON (a proxy's page) is a refusal all the same.
            m_problem = ServerProblem::signInRefused;
            m_connected = false;
        } else if (error.code() == CloudErrorCode::networkFailure) {
            // An answer that is no answer (not HTTP, not JSON, too large, a redirect) says nothing the
            // user can act on: it goes to the log, and the call fails as a passing network failure.
            qWarning() << "sync server:" << error.message();
        } else {
            m_problem = ServerProblem::none;
        }
        throw;
    }
    if (answer.status == 401 || answer.status == 403) {
        // Signed in again at the next call, with the password kept by then.
        m_problem = ServerProblem::signInRefused;
        m_connected = false;
    } else {
        m_problem = ServerProblem::none;
    }
    if (answer.ok() && method != "GET") {
        // Every revision written here, so that the change feed's echo of it is not news.
        QSet<QString>& own = couchOwnWrites(hubKey);
        const QJsonArray written = answer.json.isArray() ? answer.json.toArray() : QJsonArray{answer.json};
        for (const QJsonValue& value : written) {
            const QJsonObject result = value.toObject();
            if (result.contains(QStringLiteral("rev")))
                own.insert(couchRevisionKey(result.value(QStringLiteral("id")).toString(),
                                            result.value(QStringLiteral("rev")).toString()));
        }
    }
    if (answer.ok() || std::find(handled.begin(), handled.end(), answer.status) != handled.end())
        return answer;
    if (answer.status == 404)
        throw CloudError(CloudErrorCode::notAuthenticated,
                         QStringLiteral("the account's database %1 is not on the sync server")
                             .arg(location.serverDatabase()));
    throw errorForStatus(answer.status, answer.json, answer.retryAfterSeconds);
}

QByteArray CouchStore::documentTarget(const QString& id) const
{
    return m_database + '/' + QUrl::toPercentEncoding(id);
}

std::optional<QJsonObject> CouchStore::document(const QString& id)
{
    const CouchAnswer answer = call("GET", documentTarget(id), {}, {404});
    if (answer.status != 404)
        return answer.json.toObject();
    const QString reason = answer.json.toObject().value(QStringLiteral("reason")).toString();
    if (reason == QLatin1String("missing") || reason == QLatin1String("deleted"))
        return std::nullopt;
    // Not the document but the database is missing.
    throw CloudError(CloudErrorCode::notAuthenticated,
                     QStringLiteral("the account's database %1 is not on the sync server: %2")
                         .arg(location.serverDatabase(), reason));
}

QJsonObject CouchStore::account()
{
    for (int round = 0; round < couchWriteRounds; ++round) {
        if (std::optional<QJsonObject> found = document(couchAccountID)) {
            takeAccount(*found);
            return *found;
        }
        // The first client makes the account; when another one was quicker, its document counts.
        const QJsonObject made{{QStringLiteral("userRecordName"), QStringLiteral("_") + couchRandomHex()},
                               {QStringLiteral("generation"), 0}};
        call("PUT", documentTarget(couchAccountID), couchJson(made), {409});
    }
    throw CloudError(CloudErrorCode::serviceUnavailable, QStringLiteral("the sync account's document cannot be read"));
}

QString CouchStore::tokenDatabase(const QJsonObject& account) const
{
    return account.value(QStringLiteral("userRecordName")).toString() + QLatin1Char('/')
        + QString::number(account.value(QStringLiteral("generation")).toInteger());
}

std::optional<QString> CouchStore::liveEpoch(const QString& zone)
{
    const std::optional<QJsonObject> found = document(couchZoneID(zone));
    if (!found || found->value(QStringLiteral("deleted")).toBool())
        return std::nullopt;
    return found->value(QStringLiteral("epoch")).toString();
}

QString CouchStore::epochOrMissing(const QString& zone)
{
    std::optional<QString> epoch = liveEpoch(zone);
    if (!epoch)
        throw CloudError(CloudErrorCode::zoneNotFound, QStringLiteral("no zone named %1").arg(zone));
    return *epoch;
}

std::map<QString, QJsonObject> CouchStore::zoneDocuments()
{
    const CouchAnswer answer = call("GET", m_database + "/_all_docs?include_docs=true&startkey="
                                               + QUrl::toPercentEncoding(QStringLiteral("\"z:\""))
                                               + "&endkey=" + QUrl::toPercentEncoding(QStringLiteral("\"z:\uFFF0\"")));
    std::map<QString, QJsonObject> zones;
    for (const QJsonValue& row : answer.json.toObject().value(QStringLiteral("rows")).toArray()) {
        const QJsonObject stored = row.toObject().value(QStringLiteral("doc")).toObject();
        const QString id = stored.value(QStringLiteral("_id")).toString();
        if (id.startsWith(QLatin1String("z:")))
            zones.emplace(id.mid(2), stored);
    }
    return zones;
}

Record CouchStore::recordOf(const QString& zone, const QString& name, const QJsonObject& stored,
                            std::optional<QByteArray>& keyCache) const
{
    const auto malformed = [&] {
        return UnreadableRecord(CloudError(CloudErrorCode::internalError,
                                           QStringLiteral("record %1 on the sync server is malformed").arg(name)));
    };
    Record record(stored.value(QStringLiteral("type")).toString(), RecordID{name, ZoneID{zone, currentUserDefaultName}});
    record.setSystemFields(RecordSystemFields{stored.value(QStringLiteral("_rev")).toString(),
                                              couchDateOf(stored.value(QStringLiteral("created"))),
                                              couchDateOf(stored.value(QStringLiteral("modified")))});
    const QJsonObject plain = stored.value(QStringLiteral("values")).toObject();
    for (auto field = plain.begin(); field != plain.end(); ++field) {
        std::optional<RecordValue> value = couchValueOf(field.value());
        if (!value)
            throw malformed();
        record.values().setValue(field.key(), std::move(value));
    }
    const QJsonObject sealed = stored.value(QStringLiteral("sealed")).toObject();
    for (auto field = sealed.begin(); field != sealed.end(); ++field) {
        const auto bytes = QByteArray::fromBase64Encoding(field.value().toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        if (!field.value().isString() || !bytes)
            throw malformed();
        if (!keyCache)
            keyCache = fieldKeyOf(m_options);
        try {
            record.encryptedValues().setValue(field.key(),
                                              openValue(*keyCache, *bytes, sealedPlaceOf(zone, name, field.key())));
        } catch (const CloudError& error) {
            throw UnreadableRecord(error);
        }
    }
    record.values().clearChangedKeys();
    record.encryptedValues().clearChangedKeys();
    return record;
}

bool CouchStore::addZone(const QString& zone)
{
    ensureConnected();
    refuseWritesOnKeyMismatch();
    for (int round = 0; round < couchWriteRounds; ++round) {
        const std::optional<QJsonObject> found = document(couchZoneID(zone));
        if (found && !found->value(QStringLiteral("deleted")).toBool())
            return false;
        // Made (again) with a new epoch: the records and tokens of an earlier incarnation never count.
        QJsonObject made{{QStringLiteral("epoch"), couchRandomHex()}, {QStringLiteral("deleted"), false}};
        if (found)
            made.insert(QStringLiteral("_rev"), found->value(QStringLiteral("_rev")));
        if (call("PUT", documentTarget(couchZoneID(zone)), couchJson(made), {409}).status != 409)
            return true;
    }
    throw CloudError(CloudErrorCode::serviceUnavailable, QStringLiteral("zone %1 keeps changing on the server").arg(zone));
}

void CouchStore::removeZone(const QString& zone)
{
    ensureConnected();
    refuseWritesOnKeyMismatch();
    for (int round = 0; round < couchWriteRounds; ++round) {
        std::optional<QJsonObject> found = document(couchZoneID(zone));
        if (!found || found->value(QStringLiteral("deleted")).toBool())
            throw CloudError(CloudErrorCode::zoneNotFound, QStringLiteral("no zone named %1").arg(zone));
        // One write: the zone and every record of its epoch are gone at once.
        found->insert(QStringLiteral("deleted"), true);
        if (call("PUT", documentTarget(couchZoneID(zone)), couchJson(*found), {409}).status != 409)
            return;
    }
    throw CloudError(CloudErrorCode::serviceUnavailable, QStringLiteral("zone %1 keeps changing on the server").arg(zone));
}

std::vector<QString> CouchStore::readZoneNames()
{
    ensureConnected();
    std::vector<QString> names;
    for (const auto& [name, stored] : zoneDocuments())
        if (!stored.value(QStringLiteral("deleted")).toBool())
            names.push_back(name);
    return names;
}

std::map<QString, std::optional<QJsonObject>> CouchStore::documents(const std::vector<QString>& ids)
{
    QJsonArray keys;
    for (const QString& id : ids)
        keys.append(id);
    const CouchAnswer answer = call("POST", m_database + "/_all_docs?include_docs=true",
                                    couchJson(QJsonObject{{QStringLiteral("keys"), keys}}));
    std::map<QString, std::optional<QJsonObject>> found;
    for (const QJsonValue& value : answer.json.toObject().value(QStringLiteral("rows")).toArray()) {
        const QJsonObject row = value.toObject();
        const QJsonValue stored = row.value(QStringLiteral("doc"));
        found[row.value(QStringLiteral("key")).toString()] =
            stored.isObject() ? std::optional<QJsonObject>(stored.toObject()) : std::nullopt;
    }
    return found;
}

std::map<QString, std::optional<QString>> CouchStore::epochs(const std::vector<QString>& zones)
{
    std::map<QString, std::optional<QString>> found;
    for (const QString& zone : zones)
        if (!found.contains(zone))
            found[zone] = liveEpoch(zone);
    return found;
}

QJsonObject CouchStore::documentToSave(const Record& record, const std::optional<QJsonObject>& existing,
                                       std::optional<QByteArray>& key)
{
    const QString& zone = record.recordID().zoneID.zoneName;
    const QString& name = record.recordID().recordName;
    const auto& tag = record.recordChangeTag();
    if (existing) {
        const QString storedType = existing->value(QStringLiteral("type")).toString();
        if (storedType != record.recordType())
            throw CloudError(CloudErrorCode::invalidArguments, QStringLiteral("record %1 is of type %2").arg(name, storedType));
        if (!tag || *tag != existing->value(QStringLiteral("_rev")).toString())
            throw CloudError(CloudErrorCode::serverRecordChanged,
                             QStringLiteral("record %1 was changed on the server").arg(name))
                .withServerRecord(recordOf(zone, name, *existing, key));
    } else if (tag) {
        throw CloudError(CloudErrorCode::unknownItem, QStringLiteral("no record named %1").arg(name));
    }

    // A new record is written whole; an existing one keeps every key the save does not name.
    QJsonObject plain = existing ? existing->value(QStringLiteral("values")).toObject() : QJsonObject();
    QJsonObject sealed = existing ? existing->value(QStringLiteral("sealed")).toObject() : QJsonObject();
    for (const bool encrypted : {false, true}) {
        const RecordValues& values = encrypted ? record.encryptedValues() : record.values();
        QJsonObject& target = encrypted ? sealed : plain;
        const auto write = [&](const QString& field, std::optional<RecordValue> value) {
            // Dates are kept in whole milliseconds, sealed or not.
            if (auto* date = value ? std::get_if<Platform::Date>(&*value) : nullptr)
                *date = Platform::Date(std::round(date->secondsSince1970() * 1000.0) / 1000.0);
            if (!value) {
                target.remove(field);
            } else if (encrypted) {
                if (!key)
                    key = fieldKeyOf(m_options);
                target.insert(field, QString::fromLatin1(
                                         sealValue(*key, *value, sealedPlaceOf(zone, name, field)).toBase64()));
            } else {
                target.insert(field, couchValueJson(*value));
            }
        };
        if (existing) {
            for (const QString& field : values.changedKeys())
                write(field, values.value(field));
        } else {
            for (const auto& [field, value] : values.all())
                write(field, value);
        }
    }
    const double stamp = std::round(now().secondsSince1970() * 1000.0);
    QJsonObject stored{{QStringLiteral("zone"), zone},
                       {QStringLiteral("type"), record.recordType()},
                       {QStringLiteral("created"), existing ? existing->value(QStringLiteral("created")) : QJsonValue(stamp)},
                       {QStringLiteral("modified"), stamp},
                       {QStringLiteral("values"), plain},
                       {QStringLiteral("sealed"), sealed}};
    if (existing)
        stored.insert(QStringLiteral("_rev"), existing->value(QStringLiteral("_rev")));
    return stored;
}

Record CouchStore::writeRecord(const Record& record)
{
    RecordSaveResult result = writeRecords({record}).front();
    if (result.error)
        throw *result.error;
    return std::move(*result.saved);
}

std::vector<RecordSaveResult> CouchStore::writeRecords(const std::vector<Record>& records)
{
    ensureConnected();
    refuseWritesOnKeyMismatch();
    // One read of the zones, one of the records and one write for the whole batch.
    std::vector<QString> zones;
    for (const Record& record : records)
        zones.push_back(record.recordID().zoneID.zoneName);
    const auto zoneEpochs = epochs(zones);
    std::vector<RecordSaveResult> results(records.size());
    std::vector<QString> ids(records.size());
    std::vector<QString> known;
    for (std::size_t index = 0; index < records.size(); ++index) {
        const QString& zone = records[index].recordID().zoneID.zoneName;
        const std::optional<QString>& epoch = zoneEpochs.at(zone);
        if (!epoch) {
            results[index].error = CloudError(CloudErrorCode::zoneNotFound, QStringLiteral("no zone named %1").arg(zone));
            continue;
        }
        ids[index] = couchRecordPrefix(*epoch) + records[index].recordID().recordName;
        known.push_back(ids[index]);
    }
    if (known.empty())
        return results;
    const auto existing = documents(known);

    std::optional<QByteArray> key;
    QJsonArray docs;
    std::vector<std::size_t> written;
    std::vector<QJsonObject> writtenDocuments;
    for (std::size_t index = 0; index < records.size(); ++index) {
        if (results[index].error)
            continue;
        try {
            QJsonObject stored = documentToSave(records[index], existing.at(ids[index]), key);
            stored.insert(QStringLiteral("_id"), ids[index]);
            docs.append(stored);
            written.push_back(index);
            writtenDocuments.push_back(stored);
        } catch (const UnreadableRecord& error) {
            results[index].error = error;
        } catch (const CloudError& error) {
            results[index].error = error;
        }
    }
    if (written.empty())
        return results;
    const auto answers = couchAnswersById(
        call("POST", m_database + "/_bulk_docs", couchJson(QJsonObject{{QStringLiteral("docs"), docs}})).json);
    std::vector<std::size_t> conflicted;
    for (std::size_t position = 0; position < written.size(); ++position) {
        const std::size_t index = written[position];
        const QString& name = records[index].recordID().recordName;
        const auto found = answers.find(ids[index]);
        if (found == answers.end()) {
            // Written or not: the resend meets our own write as a conflict, which the merge settles.
            results[index].error = couchUnanswered(name);
            continue;
        }
        const QJsonObject& answer = found->second;
        if (answer.contains(QStringLiteral("rev")) && !answer.contains(QStringLiteral("error"))) {
            QJsonObject stored = writtenDocuments[position];
            stored.insert(QStringLiteral("_rev"), answer.value(QStringLiteral("rev")));
            try {
                results[index].saved = recordOf(records[index].recordID().zoneID.zoneName, name, stored, key);
            } catch (const CloudError& error) {
                results[index].error = error;
            }
        } else if (answer.value(QStringLiteral("error")).toString() == QLatin1String("conflict")) {
            conflicted.push_back(index);
        } else {
            results[index].error = CloudError(CloudErrorCode::internalError,
                                              QStringLiteral("the sync server refused to store %1: %2")
                                                  .arg(name, answer.value(QStringLiteral("reason")).toString()));
        }
    }
    if (!conflicted.empty()) {
        // Someone wrote between our read and our write: their copy is the server's record now.
        std::vector<QString> again;
        for (std::size_t index : conflicted)
            again.push_back(ids[index]);
        const auto theirs = documents(again);
        for (std::size_t index : conflicted) {
            const QString& name = records[index].recordID().recordName;
            const std::optional<QJsonObject>& stored = theirs.at(ids[index]);
            if (!stored) {
                results[index].error = CloudError(CloudErrorCode::unknownItem, QStringLiteral("no record named %1").arg(name));
                continue;
            }
            try {
                results[index].error = CloudError(CloudErrorCode::serverRecordChanged,
                                                  QStringLiteral("record %1 was changed on the server").arg(name))
                                           .withServerRecord(recordOf(records[index].recordID().zoneID.zoneName, name,
                                                                      *stored, key));
            } catch (const CloudError& error) {
                results[index].error = error;
            }
        }
    }
    return results;
}

std::vector<std::optional<CloudError>> CouchStore::removeRecords(const std::vector<RecordID>& recordIDs)
{
    ensureConnected();
    refuseWritesOnKeyMismatch();
    std::vector<QString> zones;
    for (const RecordID& id : recordIDs)
        zones.push_back(id.zoneID.zoneName);
    const auto zoneEpochs = epochs(zones);
    std::vector<std::optional<CloudError>> results(recordIDs.size());
    std::vector<QString> ids(recordIDs.size());
    std::vector<std::size_t> open;
    for (std::size_t index = 0; index < recordIDs.size(); ++index) {
        const QString& zone = recordIDs[index].zoneID.zoneName;
        if (!zoneEpochs.at(zone)) {
            results[index] = CloudError(CloudErrorCode::zoneNotFound, QStringLiteral("no zone named %1").arg(zone));
            continue;
        }
        ids[index] = couchRecordPrefix(*zoneEpochs.at(zone)) + recordIDs[index].recordName;
        open.push_back(index);
    }
    // A delete needs no tag: one meeting another client's newer write reads the new revision and
    // tries again.
    for (int round = 0; round < couchWriteRounds && !open.empty(); ++round) {
        std::vector<QString> wanted;
        for (std::size_t index : open)
            wanted.push_back(ids[index]);
        const auto found = documents(wanted);
        QJsonArray tombstones;
        std::vector<std::size_t> sent;
        for (std::size_t index : open) {
            const std::optional<QJsonObject>& stored = found.at(ids[index]);
            if (!stored) {
                results[index] = CloudError(CloudErrorCode::unknownItem,
                                            QStringLiteral("no record named %1").arg(recordIDs[index].recordName));
                continue;
            }
            // The tombstone keeps the type: the zone feed reports deletions with it.
            tombstones.append(QJsonObject{{QStringLiteral("_id"), ids[index]},
                                          {QStringLiteral("_rev"), stored->value(QStringLiteral("_rev"))},
                                          {QStringLiteral("_deleted"), true},
                                          {QStringLiteral("zone"), recordIDs[index].zoneID.zoneName},
                                          {QStringLiteral("type"), stored->value(QStringLiteral("type"))}});
            sent.push_back(index);
        }
        open.clear();
        if (sent.empty())
            break;
        const auto answers = couchAnswersById(
            call("POST", m_database + "/_bulk_docs", couchJson(QJsonObject{{QStringLiteral("docs"), tombstones}})).json);
        for (std::size_t index : sent) {
            const auto found = answers.find(ids[index]);
            if (found == answers.end()) {
                results[index] = couchUnanswered(recordIDs[index].recordName);
                continue;
            }
            const QJsonObject& answer = found->second;
            if (!answer.contains(QStringLiteral("error")))
                continue;
            if (answer.value(QStringLiteral("error")).toString() == QLatin1String("conflict"))
                open.push_back(index);
            else
                results[index] = CloudError(CloudErrorCode::internalError,
                                            QStringLiteral("the sync server refused to delete %1: %2")
                                                .arg(recordIDs[index].recordName,
                                                     answer.value(QStringLiteral("reason")).toString()));
        }
    }
    for (std::size_t index : open)
        results[index] = CloudError(CloudErrorCode::serviceUnavailable,
                                    QStringLiteral("record %1 keeps changing on the server").arg(recordIDs[index].recordName));
    return results;
}

void CouchStore::removeRecord(const RecordID& recordID)
{
    if (std::optional<CloudError> error = removeRecords({recordID}).front())
        throw *error;
}

Record CouchStore::readStoredRecord(const RecordID& recordID)
{
    ensureConnected();
    const QString& zone = recordID.zoneID.zoneName;
    const QString& name = recordID.recordName;
    const std::optional<QJsonObject> found = document(couchRecordPrefix(epochOrMissing(zone)) + name);
    if (!found)
        throw CloudError(CloudErrorCode::unknownItem, QStringLiteral("no record named %1").arg(name));
    std::optional<QByteArray> key;
    return recordOf(zone, name, *found, key);
}

DatabaseChanges CouchStore::readDatabaseChanges(const std::optional<ServerChangeToken>& since)
{
    ensureConnected();
    const QString database = tokenDatabase(account());
    std::optional<CouchToken> from;
    if (since) {
        from = couchTokenOf(*since, false);
        if (from->database != database)
            couchExpired();
    }
    // The sequence first: whatever changes after it is reported again by the next fetch.
    const QJsonValue sequence = call("GET", m_database).json.toObject().value(QStringLiteral("update_seq"));
    CouchToken reached{database, {}, {}, {}, sequence};
    DatabaseChanges changes;
    const bool unchanged = from && from->sequence == sequence;
    for (const auto& [name, stored] : zoneDocuments()) {
        const ZoneID zone{name, currentUserDefaultName};
        const QString epoch = stored.value(QStringLiteral("epoch")).toString();
        const bool live = !stored.value(QStringLiteral("deleted")).toBool();
        const QJsonValue seen = from ? from->epochs.value(name) : QJsonValue();
        if (live)
            reached.epochs.insert(name, epoch);
        if (unchanged)
            continue;
        // The server keeps no per-zone history: every live zone counts as changed when anything did.
        if (seen.isString() && (!live || seen.toString() != epoch))
            changes.deletedZoneIDs.push_back(zone);
        if (live)
            changes.modifiedZoneIDs.push_back(zone);
    }
    changes.changeToken = couchTokenBytes(reached, false);
    return changes;
}

RecordZoneChanges CouchStore::readZoneChanges(const ZoneID& zoneID, const std::optional<ServerChangeToken>& since)
{
    ensureConnected();
    const QString& zone = zoneID.zoneName;
    QString database;
    QString epoch;
    QJsonValue sequence(0);
    if (since) {
        // The token holds the account's generation and the zone's epoch as they were when it was
        // issued. A later change of either is in the feed read below, so a page costs one request.
        const CouchToken token = couchTokenOf(*since, true);
        if (token.zone != zone || !token.database.startsWith(userRecordName + QLatin1Char('/')))
            couchExpired();
        database = token.database;
        epoch = token.epoch;
        sequence = token.sequence;
    } else {
        database = tokenDatabase(account());
        epoch = epochOrMissing(zone);
    }
    const QString zoneDocument = couchZoneID(zone);
    // The server's feed holds every document of the account; a page counts only this zone's records,
    // and the token stops right after the last of them, so that the next page starts there.
    const int page = m_options.changesPageSize;
    const QString prefix = couchRecordPrefix(epoch);
    RecordZoneChanges changes;
    std::vector<QJsonObject> taken;
    QJsonValue reached = sequence;
    for (bool exhausted = false; !exhausted && !changes.moreComing;) {
        const QJsonObject answer = call("GET", m_database + "/_changes?include_docs=true&since=" + couchEncoded(reached)
                                                   + "&limit=" + QByteArray::number(page + 1))
                                       .json.toObject();
        const QJsonArray rows = answer.value(QStringLiteral("results")).toArray();
        exhausted = rows.size() <= page;
        for (const QJsonValue& value : rows) {
            const QJsonObject row = value.toObject();
            const QString id = row.value(QStringLiteral("id")).toString();
            const QJsonObject stored = row.value(QStringLiteral("doc")).toObject();
            const bool gone = row.value(QStringLiteral("deleted")).toBool();
            if (id == couchAccountID && !gone) {
                takeAccount(stored);
                if (tokenDatabase(stored) != database)
                    couchExpired();
            } else if (id == zoneDocument) {
                if (gone || stored.value(QStringLiteral("deleted")).toBool())
                    throw CloudError(CloudErrorCode::zoneNotFound, QStringLiteral("no zone named %1").arg(zone));
                if (stored.value(QStringLiteral("epoch")).toString() != epoch)
                    couchExpired();
            }
            const bool ours = id.startsWith(prefix)
                && (since || !row.value(QStringLiteral("deleted")).toBool());
            if (ours && qsizetype(taken.size()) == page) {
                changes.moreComing = true;
                break;
            }
            reached = row.value(QStringLiteral("seq"));
            if (ours)
                taken.push_back(row);
        }
        if (exhausted && !changes.moreComing && answer.contains(QStringLiteral("last_seq")))
            reached = answer.value(QStringLiteral("last_seq"));
    }
    std::optional<QByteArray> key;
    for (const QJsonObject& row : taken) {
        const QString name = row.value(QStringLiteral("id")).toString().mid(prefix.size());
        const QJsonObject stored = row.value(QStringLiteral("doc")).toObject();
        const RecordID recordID{name, ZoneID{zone, currentUserDefaultName}};
        if (row.value(QStringLiteral("deleted")).toBool()) {
            changes.deletions.push_back(RecordDeletion{recordID, stored.value(QStringLiteral("type")).toString()});
            continue;
        }
        try {
            changes.modifiedRecords.push_back(recordOf(zone, name, stored, key));
        } catch (const UnreadableRecord& error) {
            changes.failedRecords.emplace_back(recordID, error);
        }
    }
    changes.changeToken = couchTokenBytes(CouchToken{database, zone, epoch, {}, reached}, true);
    return changes;
}

void CouchStore::forgetHistory()
{
    ensureConnected();
    for (int round = 0; round < couchWriteRounds; ++round) {
        QJsonObject current = account();
        current.insert(QStringLiteral("generation"), current.value(QStringLiteral("generation")).toInteger() + 1);
        if (call("PUT", documentTarget(couchAccountID), couchJson(current), {409}).status != 409)
            return;
    }
    throw CloudError(CloudErrorCode::serviceUnavailable, QStringLiteral("the sync account's document keeps changing"));
}

} // namespace

std::shared_ptr<CloudStore> openCouchStore(const CloudLocation& location, const CloudDatabaseOptions& options)
{
    const QUrl url(location.pathOrName());
    if (!Platform::Network::acceptsServiceURL(url))
        throw CloudError(CloudErrorCode::invalidArguments,
                         QStringLiteral("a sync server's address must use https (plain http only on this computer)"));
    CouchClient::Settings settings;
    settings.base = url;
    settings.user = location.serverUser();
    settings.timeout = options.serverTimeout;
    std::optional<QString> known = options.knownUserRecordName ? options.knownUserRecordName(location) : std::nullopt;
    if (known && known->isEmpty())
        known.reset();
    return std::make_shared<CouchStore>(location, options, std::move(settings), std::move(known));
}

} // namespace Platform::Cloud::detail
