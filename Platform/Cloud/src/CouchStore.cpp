#include "CloudStore.h"
#include "CouchClient.h"
#include "HttpAnswerReader.h"

#include <PlatformNetwork/ServiceRequest.h>

#include <QCborMap>
#include <QDebug>
#include <QElapsedTimer>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QCoreApplication>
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

std::optional<QByteArray> couchEncoded(const QJsonValue& value)
{
    // A change sequence goes back as it came: a number (pouchdb-server) or an opaque text (CouchDB).
    if (value.isString())
        return QUrl::toPercentEncoding(value.toString());
    if (value.isDouble()) {
        // A number that is not a whole one held exactly is none a server gave out: there is no
        // sequence to send back for it.
        const double number = value.toDouble();
        if (!(std::abs(number) <= 9007199254740992.0) || number != std::floor(number))
            return std::nullopt;
        return QByteArray::number(qint64(number));
    }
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

// The ids of the last saves of a document; whatever is not text is no id.
QStringList couchWriteIDsOf(const QJsonObject& stored)
{
    QStringList ids;
    for (const QJsonValue& id : stored.value(QStringLiteral("writes")).toArray())
        if (id.isString())
            ids.append(id.toString());
    return ids;
}

// A revision's place in its document's history: the number before its dash.
int couchGeneration(const QJsonValue& rev)
{
    const QString text = rev.toString();
    return text.left(text.indexOf(QLatin1Char('-'))).toInt();
}

// The revisions a leaf read with revs=true descends from, itself first.
QStringList couchHistoryOf(const QJsonObject& leaf)
{
    const QJsonObject revisions = leaf.value(QStringLiteral("_revisions")).toObject();
    const int start = revisions.value(QStringLiteral("start")).toInt();
    QStringList history;
    const QJsonArray ids = revisions.value(QStringLiteral("ids")).toArray();
    for (qsizetype index = 0; index < ids.size(); ++index)
        history.append(QString::number(start - index) + QLatin1Char('-') + ids.at(index).toString());
    return history;
}

// The newest revision every leaf descends from; none when their histories share none.
std::optional<QString> couchCommonAncestor(const std::vector<QJsonObject>& leaves)
{
    if (leaves.empty())
        return std::nullopt;
    const QStringList first = couchHistoryOf(leaves.front());
    for (const QString& candidate : first.mid(1)) {
        if (std::all_of(leaves.begin() + 1, leaves.end(),
                        [&](const QJsonObject& leaf) { return couchHistoryOf(leaf).contains(candidate); }))
            return candidate;
    }
    return std::nullopt;
}

// Leaves of one document (replication or a cluster made siblings) as one body, field by field: a
// field one leaf changed since their common ancestor takes that change, whatever the others did to
// other fields. A field changed on several leaves takes the change of the leaf modified last (by its
// client's clock; on a tie, the leaf the server ranks first). Without the ancestor's body (compacted
// away) every value a leaf holds counts as its change. Sealed values are compared by what they hold,
// not by their bytes. The save ids of all leaves are kept; the body is written on the winning revision
// (the first leaf given), the one a write must name.
QJsonObject couchMergedLeaves(std::vector<QJsonObject> leaves, const std::optional<QJsonObject>& ancestor,
                              const std::function<bool(const QString& key, const QString& a, const QString& b)>& sameSealed)
{
    const QJsonObject winner = leaves.front();
    std::stable_sort(leaves.begin(), leaves.end(), [](const QJsonObject& a, const QJsonObject& b) {
        const double left = a.value(QStringLiteral("modified")).toDouble();
        const double right = b.value(QStringLiteral("modified")).toDouble();
        if (left != right)
            return left > right;
        const int older = couchGeneration(a.value(QStringLiteral("_rev")));
        const int newer = couchGeneration(b.value(QStringLiteral("_rev")));
        if (older != newer)
            return older > newer;
        return a.value(QStringLiteral("_rev")).toString() > b.value(QStringLiteral("_rev")).toString();
    });
    QJsonObject merged = winner;
    for (const QString& kind : {QStringLiteral("values"), QStringLiteral("sealed")}) {
        const bool sealedKind = kind == QLatin1String("sealed");
        const QJsonObject base = ancestor ? ancestor->value(kind).toObject() : QJsonObject();
        QSet<QString> names;
        for (const QJsonObject& leaf : leaves)
            for (const QString& name : leaf.value(kind).toObject().keys())
                names.insert(name);
        const auto same = [&](const QString& name, const QJsonValue& a, const QJsonValue& b) {
            if (a.isUndefined() || b.isUndefined())
                return a.isUndefined() && b.isUndefined();
            if (a == b)
                return true;
            return sealedKind && a.isString() && b.isString() && sameSealed(name, a.toString(), b.toString());
        };
        QJsonObject fields;
        for (const QString& name : names) {
            QJsonValue chosen = leaves.front().value(kind).toObject().value(name);
            for (const QJsonObject& leaf : leaves) {
                const QJsonValue value = leaf.value(kind).toObject().value(name);
                const bool changed = ancestor ? !same(name, value, base.value(name)) : !value.isUndefined();
                if (changed) {
                    chosen = value;
                    break;
                }
            }
            if (!chosen.isUndefined())
                fields.insert(name, chosen);
        }
        merged.insert(kind, fields);
    }
    QStringList writes;
    double modified = 0;
    for (const QJsonObject& leaf : leaves) {
        writes.append(couchWriteIDsOf(leaf));
        modified = std::max(modified, leaf.value(QStringLiteral("modified")).toDouble());
    }
    writes = keptWriteIDsAfter(std::move(writes), std::nullopt);
    if (!writes.isEmpty())
        merged.insert(QStringLiteral("writes"), QJsonArray::fromStringList(writes));
    merged.insert(QStringLiteral("modified"), modified);
    merged.remove(QStringLiteral("_conflicts"));
    merged.remove(QStringLiteral("_revisions"));
    return merged;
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

// Writes of this process to a database that wait for their answer, and what waits for the last of
// them to end: until a write's answer is in, the change feed cannot tell its echo from another
// client's change.
struct CouchPendingWrites {
    int count = 0;
    std::vector<std::function<void()>> afterwards;
};

CouchPendingWrites& couchPendingWrites(const QString& hubKey)
{
    static std::map<QString, CouchPendingWrites> pending;
    return pending[hubKey];
}

void couchWriteEnded(const QString& hubKey)
{
    CouchPendingWrites& pending = couchPendingWrites(hubKey);
    if (--pending.count > 0)
        return;
    for (std::function<void()>& then : std::exchange(pending.afterwards, {}))
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(then), Qt::QueuedConnection);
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

// An answer that is JSON but not of the shape asked for: a passing fault of the server, tried again.
CloudError couchMalformed(const QString& what)
{
    return CloudError(CloudErrorCode::networkFailure, QStringLiteral("the sync server's answer is malformed: %1").arg(what));
}

// The error of a bulk write's row that failed other than by a conflict. CouchDB names the refusals
// of the document itself (invalid, too large, turned away by a validation or the permissions), which
// the same document meets again; whatever else fails (`unknown_error`, `timeout`, ...) it answers as a
// 500, and a server just started again gives such rows for documents it would store a moment later.
// Those are a passing fault of the server, tried again later like an answer of 500: the send stops
// there and keeps the record queued.
CloudError couchRowError(const QJsonObject& row, const QString& refused)
{
    static const QSet<QString> refusals{QStringLiteral("bad_request"),  QStringLiteral("illegal_docid"),
                                        QStringLiteral("doc_validation"), QStringLiteral("forbidden"),
                                        QStringLiteral("unauthorized"), QStringLiteral("not_found"),
                                        QStringLiteral("missing_stub"), QStringLiteral("too_large"),
                                        QStringLiteral("document_too_large")};
    const QString error = row.value(QStringLiteral("error")).toString();
    const QString said = QStringLiteral("%1: %2 (%3)").arg(refused, error, row.value(QStringLiteral("reason")).toString());
    return CloudError(refusals.contains(error) ? CloudErrorCode::internalError : CloudErrorCode::serviceUnavailable, said);
}

// The most changes a feed of the database can list, from its own word on what it holds: every
// update it counts (the number a sequence starts with, for CouchDB's opaque ones), or its documents
// live and deleted. None when the database says neither.
std::optional<qint64> couchMostChanges(const QJsonObject& info)
{
    std::optional<qint64> most;
    const QJsonValue sequence = info.value(QStringLiteral("update_seq"));
    const QString counted = sequence.isString() ? sequence.toString().section(QLatin1Char('-'), 0, 0)
                                                : QString::number(sequence.toDouble(-1), 'f', 0);
    bool number = false;
    const qint64 updates = counted.toLongLong(&number);
    if (number && updates >= 0)
        most = updates;
    const QJsonValue live = info.value(QStringLiteral("doc_count"));
    if (live.isDouble()) {
        const qint64 documents = qint64(std::clamp(live.toDouble() + info.value(QStringLiteral("doc_del_count")).toDouble(0),
                                                   0.0, 9007199254740992.0));
        most = std::max(most.value_or(0), documents);
    }
    return most;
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
// pause. A poll answered at once, again and again, is not a feed but a server that does not wait:
// the next ones wait longer and longer. Its body is cut at the connection's cap while it streams.
// A poll is signed in as the connection's requests are; the session the server renews in its
// answer is the connection's from then on, and a poll refused once the session ran out (after a
// quiet spell no request of the connection renewed it in) has the connection sign in again first.
class CouchChangeWatch final : public QObject {
public:
    CouchChangeWatch(std::shared_ptr<CouchClient> client, const QByteArray& database, QByteArray since, QString hubKey,
                     std::function<void()> changed)
        : m_since(std::move(since))
        , m_feed(QUrl(client->settings().base.toString(QUrl::StripTrailingSlash) + QLatin1Char('/')
                      + QString::fromLatin1(database) + QStringLiteral("/_changes")))
        , m_client(client)
        , m_hubKey(std::move(hubKey))
        , m_changed(std::move(changed))
        , m_maxAnswerBytes(client->settings().maxAnswerBytes)
    {
        m_pause.setSingleShot(true);
        connect(&m_pause, &QTimer::timeout, this, [this] { poll(); });
        m_pause.start(0);
    }

    ~CouchChangeWatch() override
    {
        if (QNetworkReply* reply = m_reply ? m_reply->get() : nullptr) {
            reply->disconnect(this);
            reply->abort();
        }
    }

private:
    static constexpr int heartbeatMilliseconds = 10'000;
    static constexpr int pauseMilliseconds = 5'000;
    // Polls answered sooner than this in a row, beyond the first few, wait before the next one: from
    // one second, doubling, up to half a minute.
    static constexpr int quickAnswerMilliseconds = 1'000;
    static constexpr int quickAnswersBeforeWaiting = 3;
    static constexpr int longestQuickPauseMilliseconds = 30'000;

    void poll()
    {
        QUrl url = m_feed;
        url.setQuery(QStringLiteral("feed=longpoll&heartbeat=%1&since=%2")
                         .arg(heartbeatMilliseconds)
                         .arg(QString::fromLatin1(m_since)));
        QNetworkRequest request =
            Platform::Network::serviceRequest(url, std::chrono::milliseconds(3 * heartbeatMilliseconds));
        // Signed in as the store's own requests are at the moment, with the session the connection
        // holds: the network's own cookie jar would send a session it kept from an earlier answer.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        m_sentWith = m_client->credentialHeader();
        if (!m_sentWith.first.isEmpty())
            request.setRawHeader(m_sentWith.first, m_sentWith.second);
        request.setRawHeader("Accept", "application/json");
        m_reply = std::make_unique<Platform::Network::ReplyGuard>(m_network.get(request), m_maxAnswerBytes);
        m_polling.start();
        connect(m_reply->get(), &QNetworkReply::finished, this, [this] { finished(); });
    }

    void finished()
    {
        const std::unique_ptr<Platform::Network::ReplyGuard> reply = std::move(m_reply);
        for (const QByteArray& cookie : reply->get()->rawHeader("Set-Cookie").split('\n')) {
            if (const std::optional<QByteArray> session = detail::sessionCookieOf(cookie.trimmed()))
                m_client->takeSession(m_sentWith, *session);
        }
        const bool renewedForThisPoll = std::exchange(m_renewed, false);
        if (reply->get()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 401 && !renewedForThisPoll) {
            renewThenPoll();
            return;
        }
        const QJsonObject answer = QJsonDocument::fromJson(reply->body().trimmed()).object();
        if (reply->bodyTooLarge() || reply->get()->error() != QNetworkReply::NoError
            || !answer.contains(QStringLiteral("last_seq"))) {
            m_pause.start(pauseMilliseconds);
            return;
        }
        m_quickAnswers = m_polling.elapsed() < quickAnswerMilliseconds ? m_quickAnswers + 1 : 0;
        QSet<QString> unknown;
        for (const QJsonValue& value : answer.value(QStringLiteral("results")).toArray()) {
            const QJsonObject row = value.toObject();
            const QString id = row.value(QStringLiteral("id")).toString();
            for (const QJsonValue& change : row.value(QStringLiteral("changes")).toArray())
                unknown.insert(couchRevisionKey(id, change.toObject().value(QStringLiteral("rev")).toString()));
        }
        const std::optional<QByteArray> next = couchEncoded(answer.value(QStringLiteral("last_seq")));
        if (!next) {
            m_pause.start(pauseMilliseconds);
            return;
        }
        m_since = *next;
        if (m_quickAnswers < quickAnswersBeforeWaiting)
            poll();
        else
            m_pause.start(std::min(quickAnswerMilliseconds << std::min(m_quickAnswers - quickAnswersBeforeWaiting, 5),
                                   longestQuickPauseMilliseconds));
        judge(std::move(unknown));
    }

    // Once for a refusal: a session refused as soon as it was given waits for the pause as any
    // failed poll does.
    void renewThenPoll()
    {
        [](QPointer<CouchChangeWatch> self, std::shared_ptr<CouchClient> client,
           std::pair<QByteArray, QByteArray> refused) -> QCoro::Task<void> {
            bool renewed = true;
            try {
                QCoro::Task<void> renewing = client->renewSession(std::move(refused));
                co_await std::move(renewing);
            } catch (const CloudError&) {
                renewed = false;
            }
            if (!self)
                co_return;
            if (renewed) {
                self->m_renewed = true;
                self->poll();
            } else {
                self->m_pause.start(pauseMilliseconds);
            }
        }(this, m_client, m_sentWith);
    }

    // Tells of the changes that are none of this process's writes. While some of its writes still wait
    // for their answer, a change may be the echo of one of them: it is judged once they ended.
    void judge(QSet<QString> revisions)
    {
        const QSet<QString>& own = couchOwnWrites(m_hubKey);
        revisions.removeIf([&own](const QString& revision) { return own.contains(revision); });
        if (revisions.isEmpty())
            return;
        CouchPendingWrites& pending = couchPendingWrites(m_hubKey);
        if (pending.count == 0) {
            m_changed();
            return;
        }
        pending.afterwards.push_back([self = QPointer<CouchChangeWatch>(this), revisions] {
            if (self)
                self->judge(revisions);
        });
    }

    QByteArray m_since;
    QUrl m_feed;
    std::shared_ptr<CouchClient> m_client;
    // The credential header of the poll on its way.
    std::pair<QByteArray, QByteArray> m_sentWith;
    // The poll on its way follows a refusal the session was renewed for.
    bool m_renewed = false;
    QString m_hubKey;
    std::function<void()> m_changed;
    qint64 m_maxAnswerBytes;
    QNetworkAccessManager m_network;
    std::unique_ptr<Platform::Network::ReplyGuard> m_reply;
    QElapsedTimer m_polling;
    int m_quickAnswers = 0;
    QTimer m_pause;
};

class CouchStore final : public CloudStore {
public:
    // Signed in under the known user record name, if any, without asking the server: the first call
    // that reaches it signs in. Without one, signIn must succeed before the store is used.
    CouchStore(const CloudLocation& location, const CloudDatabaseOptions& options, KeyCheck keyCheck,
               SealedValuesEqual sameSealed, CouchClient::Settings settings, std::optional<QString> known);

    ServerProblem problem() const override { return m_keyMismatch ? ServerProblem::keyMismatch : m_problem; }

    QCoro::Task<void> signIn() override;
    QCoro::Task<bool> saveZone(const QString& zone) override;
    QCoro::Task<void> deleteZone(const QString& zone) override;
    QCoro::Task<std::vector<QString>> zoneNames() override;
    QCoro::Task<SealedRecord> saveRecord(const SealedRecord& record) override;
    QCoro::Task<void> deleteRecord(const RecordID& recordID) override;
    QCoro::Task<std::vector<SealedSaveResult>> saveRecords(const std::vector<SealedRecord>& records) override;
    QCoro::Task<std::vector<std::optional<CloudError>>> deleteRecords(const std::vector<RecordID>& recordIDs) override;
    QCoro::Task<SealedRecord> fetchRecord(const RecordID& recordID) override;
    QCoro::Task<DatabaseChanges> databaseChanges(const std::optional<ServerChangeToken>& since) override;
    QCoro::Task<SealedZoneChanges> zoneChanges(const ZoneID& zoneID, const std::optional<ServerChangeToken>& since) override;
    QCoro::Task<void> expireTokens() override;

private:
    // Signs in: the user at /_session, the account document (made by the first client), the key check
    // and the change feed's long poll.
    QCoro::Task<void> connect();
    // Calls that meet a store not signed in yet sign in first, one of them at a time.
    QCoro::Task<void> ensureConnected();
    // The account document's user record name becomes the store's; a different one than known is a
    // switch, which stops the call.
    void takeAccount(const QJsonObject& stored);
    // A request whose answer must have succeeded or carry the status the caller handles (0: none).
    QCoro::Task<CouchAnswer> call(QByteArray method, QByteArray target, QByteArray body = {}, int handled = 0);
    QByteArray documentTarget(const QString& id) const;
    QCoro::Task<std::optional<QJsonObject>> document(QString id);
    // The current documents of ids in one request (none for a missing or deleted one).
    QCoro::Task<std::map<QString, std::optional<QJsonObject>>> documents(std::vector<QString> ids);
    // A record's document as one body: a document read with conflicting leaves is settled on the
    // server first. None when it is gone meanwhile.
    QCoro::Task<std::optional<QJsonObject>> settled(QString id, QJsonObject winner);
    // The live epoch of each zone named (none for a missing zone).
    QCoro::Task<std::map<QString, std::optional<QString>>> epochs(std::vector<QString> zones);
    // The document a save writes, or the error the record meets against the stored document.
    QJsonObject documentToSave(const SealedRecord& record, const std::optional<QJsonObject>& existing);
    QCoro::Task<QJsonObject> account();
    QString tokenDatabase(const QJsonObject& account) const;
    QCoro::Task<std::optional<QString>> liveEpoch(QString zone);
    QCoro::Task<QString> epochOrMissing(QString zone);
    // The zone documents by zone name.
    QCoro::Task<std::map<QString, QJsonObject>> zoneDocuments();
    // Throws UnreadableRecord for a malformed document.
    SealedRecord recordOf(const QString& zone, const QString& name, const QJsonObject& stored) const;
    Platform::Date now() const { return m_options.clock ? m_options.clock() : Platform::Date::wallNow(); }

    // A copy: a call in flight may outlive the connection that made the store.
    const CloudDatabaseOptions m_options;
    const KeyCheck m_keyCheck;
    // Shared with the change feed's watch, whose renewal of the session may outlast the store.
    const std::shared_ptr<CouchClient> m_client;
    QByteArray m_database;
    std::unique_ptr<CouchChangeWatch> m_watch;
    // The account's records are sealed with another key than this computer's: nothing is written.
    bool m_keyMismatch = false;
    bool m_connected = false;
    AsyncLock m_signingIn;
    ServerProblem m_problem = ServerProblem::none;
    SealedValuesEqual m_sameSealed;
    void refuseWritesOnKeyMismatch() const;
};

void CouchStore::refuseWritesOnKeyMismatch() const
{
    if (m_keyMismatch)
        throw CloudError(CloudErrorCode::internalError,
                         QStringLiteral("This computer's encryption key doesn't match your sync account."));
}

CouchStore::CouchStore(const CloudLocation& location, const CloudDatabaseOptions& options, KeyCheck keyCheck,
                       SealedValuesEqual sameSealed, CouchClient::Settings settings, std::optional<QString> known)
    : CloudStore(location)
    , m_options(options)
    , m_keyCheck(std::move(keyCheck))
    , m_client(std::make_shared<CouchClient>(std::move(settings)))
    , m_database(QUrl::toPercentEncoding(location.serverDatabase()))
{
    hubKey = QStringLiteral("server:") + location.pathOrName() + QLatin1Char('/') + location.serverDatabase();
    // An account reached before stays signed in while the server cannot be reached or refuses the
    // sign-in: what is not sent stays pending, and the first call that gets through signs in.
    if (known)
        userRecordName = *known;
    m_sameSealed = std::move(sameSealed);
}

QCoro::Task<void> CouchStore::signIn()
{
    co_await ensureConnected();
}

QCoro::Task<void> CouchStore::ensureConnected()
{
    if (m_connected)
        co_return;
    const auto turn = co_await m_signingIn.acquire();
    if (!m_connected)
        co_await connect();
}

QCoro::Task<void> CouchStore::connect()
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
    m_client->setPassword(*password);
    QCoro::Task<CouchAnswer> asked = call("GET", "_session");
    const CouchAnswer session = co_await std::move(asked);
    const QString signedIn = session.json.toObject()
                                 .value(QStringLiteral("userCtx"))
                                 .toObject()
                                 .value(QStringLiteral("name"))
                                 .toString();
    if (signedIn != location.serverUser()) {
        m_problem = ServerProblem::signInRefused;
        throw CloudError(CloudErrorCode::notAuthenticated, QStringLiteral("the sync server refused the sign-in"));
    }
    QJsonObject current = co_await account();
    // A key the keychain cannot give now is checked by the first write that needs it, which fails.
    const std::optional<QString> keyCheck = m_keyCheck ? m_keyCheck() : std::nullopt;
    for (int round = 0; keyCheck && round < couchWriteRounds; ++round) {
        const QJsonValue check = current.value(QStringLiteral("keyCheck"));
        if (check.isString()) {
            m_keyMismatch = check.toString() != *keyCheck;
            break;
        }
        current.insert(QStringLiteral("keyCheck"), *keyCheck);
        QCoro::Task<CouchAnswer> written = call("PUT", documentTarget(couchAccountID), couchJson(current), 409);
        const CouchAnswer answer = co_await std::move(written);
        if (answer.status != 409)
            break;
        current = co_await account();
    }
    // The feed is read from the sequence the database had when this connection signed in: "now" would
    // be whenever the first poll reached the server, and a change made before that would never be
    // heard of. Without an answer here the feed starts from "now"; the calls that need the database
    // report why.
    QByteArray since = "now";
    QCoro::Task<CouchAnswer> info = call("GET", m_database);
    std::optional<CouchAnswer> opened;
    try {
        opened = co_await std::move(info);
    } catch (const CloudError&) {
    }
    if (opened) {
        const QJsonValue sequence = opened->json.toObject().value(QStringLiteral("update_seq"));
        if (!sequence.isUndefined() && !sequence.isNull())
            since = couchEncoded(sequence).value_or(since);
    }
    m_watch = std::make_unique<CouchChangeWatch>(m_client, m_database, since, hubKey, [this] {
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

QCoro::Task<CouchAnswer> CouchStore::call(QByteArray method, QByteArray target, QByteArray body, int handled)
{
    CouchAnswer answer;
    // Only what writes holds the feed's judgement back; the batch read of documents is a POST too.
    const bool writes = method == "PUT" || target.endsWith("/_bulk_docs");
    if (writes)
        ++couchPendingWrites(hubKey).count;
    const auto ended = qScopeGuard([writes, hub = hubKey] {
        if (writes)
            couchWriteEnded(hub);
    });
    QCoro::Task<CouchAnswer> request = m_client->request(method, target, body);
    try {
        answer = co_await std::move(request);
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
    if (answer.ok() || (handled != 0 && answer.status == handled))
        co_return answer;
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

QCoro::Task<std::optional<QJsonObject>> CouchStore::document(QString id)
{
    QCoro::Task<CouchAnswer> asked = call("GET", documentTarget(id), {}, 404);
    const CouchAnswer answer = co_await std::move(asked);
    if (answer.status != 404)
        co_return answer.json.toObject();
    const QString reason = answer.json.toObject().value(QStringLiteral("reason")).toString();
    if (reason == QLatin1String("missing") || reason == QLatin1String("deleted"))
        co_return std::nullopt;
    // Not the document but the database is missing.
    throw CloudError(CloudErrorCode::notAuthenticated,
                     QStringLiteral("the account's database %1 is not on the sync server: %2")
                         .arg(location.serverDatabase(), reason));
}

QCoro::Task<QJsonObject> CouchStore::account()
{
    for (int round = 0; round < couchWriteRounds; ++round) {
        const std::optional<QJsonObject> found = co_await document(couchAccountID);
        if (found) {
            takeAccount(*found);
            co_return *found;
        }
        // The first client makes the account; when another one was quicker, its document counts.
        QJsonObject made{{QStringLiteral("userRecordName"), QStringLiteral("_") + couchRandomHex()},
                         {QStringLiteral("generation"), 0}};
        // Made again after someone deleted it, it still tells a computer with another key to keep off.
        if (const std::optional<QString> keyCheck = m_keyCheck ? m_keyCheck() : std::nullopt)
            made.insert(QStringLiteral("keyCheck"), *keyCheck);
        QCoro::Task<CouchAnswer> written = call("PUT", documentTarget(couchAccountID), couchJson(made), 409);
        co_await std::move(written);
    }
    throw CloudError(CloudErrorCode::serviceUnavailable, QStringLiteral("the sync account's document cannot be read"));
}

QString CouchStore::tokenDatabase(const QJsonObject& account) const
{
    return account.value(QStringLiteral("userRecordName")).toString() + QLatin1Char('/')
        + QString::number(account.value(QStringLiteral("generation")).toInteger());
}

QCoro::Task<std::optional<QString>> CouchStore::liveEpoch(QString zone)
{
    QCoro::Task<std::optional<QJsonObject>> read = document(couchZoneID(zone));
    const std::optional<QJsonObject> found = co_await std::move(read);
    if (!found || found->value(QStringLiteral("deleted")).toBool())
        co_return std::nullopt;
    co_return found->value(QStringLiteral("epoch")).toString();
}

QCoro::Task<QString> CouchStore::epochOrMissing(QString zone)
{
    std::optional<QString> epoch = co_await liveEpoch(zone);
    if (!epoch)
        throw CloudError(CloudErrorCode::zoneNotFound, QStringLiteral("no zone named %1").arg(zone));
    co_return *epoch;
}

QCoro::Task<std::map<QString, QJsonObject>> CouchStore::zoneDocuments()
{
    QCoro::Task<CouchAnswer> asked = call("GET", m_database + "/_all_docs?include_docs=true&startkey="
                                                     + QUrl::toPercentEncoding(QStringLiteral("\"z:\""))
                                                     + "&endkey=" + QUrl::toPercentEncoding(QStringLiteral("\"z:\uFFF0\"")));
    const CouchAnswer answer = co_await std::move(asked);
    // Without its list the answer says nothing of the zones: not that there are none.
    const QJsonValue rows = answer.json.toObject().value(QStringLiteral("rows"));
    if (!rows.isArray())
        throw couchMalformed(QStringLiteral("its list of zones has no rows"));
    std::map<QString, QJsonObject> zones;
    for (const QJsonValue& row : rows.toArray()) {
        const QJsonObject stored = row.toObject().value(QStringLiteral("doc")).toObject();
        const QString id = stored.value(QStringLiteral("_id")).toString();
        if (id.startsWith(QLatin1String("z:")))
            zones.emplace(id.mid(2), stored);
    }
    co_return zones;
}

SealedRecord CouchStore::recordOf(const QString& zone, const QString& name, const QJsonObject& stored) const
{
    const auto malformed = [&] {
        return UnreadableRecord(CloudError(CloudErrorCode::internalError,
                                           QStringLiteral("record %1 on the sync server is malformed").arg(name)));
    };
    SealedRecord found(
        Record(stored.value(QStringLiteral("type")).toString(), RecordID{name, ZoneID{zone, currentUserDefaultName}}));
    Record& record = found.record;
    record.setSystemFields(RecordSystemFields{stored.value(QStringLiteral("_rev")).toString(),
                                              couchDateOf(stored.value(QStringLiteral("created"))),
                                              couchDateOf(stored.value(QStringLiteral("modified")))});
    record.setRecentWriteIDs(couchWriteIDsOf(stored));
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
        found.sealed.insert_or_assign(field.key(), *bytes);
    }
    record.values().clearChangedKeys();
    return found;
}

QCoro::Task<bool> CouchStore::saveZone(const QString& zone)
{
    co_await ensureConnected();
    refuseWritesOnKeyMismatch();
    for (int round = 0; round < couchWriteRounds; ++round) {
        QCoro::Task<std::optional<QJsonObject>> read = document(couchZoneID(zone));
        const std::optional<QJsonObject> found = co_await std::move(read);
        if (found && !found->value(QStringLiteral("deleted")).toBool())
            co_return false;
        // Made (again) with a new epoch: the records and tokens of an earlier incarnation never count.
        QJsonObject made{{QStringLiteral("epoch"), couchRandomHex()}, {QStringLiteral("deleted"), false}};
        if (found)
            made.insert(QStringLiteral("_rev"), found->value(QStringLiteral("_rev")));
        QCoro::Task<CouchAnswer> written = call("PUT", documentTarget(couchZoneID(zone)), couchJson(made), 409);
        const CouchAnswer answer = co_await std::move(written);
        if (answer.status != 409)
            co_return true;
    }
    throw CloudError(CloudErrorCode::serviceUnavailable, QStringLiteral("zone %1 keeps changing on the server").arg(zone));
}

QCoro::Task<void> CouchStore::deleteZone(const QString& zone)
{
    co_await ensureConnected();
    refuseWritesOnKeyMismatch();
    for (int round = 0; round < couchWriteRounds; ++round) {
        QCoro::Task<std::optional<QJsonObject>> read = document(couchZoneID(zone));
        std::optional<QJsonObject> found = co_await std::move(read);
        if (!found || found->value(QStringLiteral("deleted")).toBool())
            throw CloudError(CloudErrorCode::zoneNotFound, QStringLiteral("no zone named %1").arg(zone));
        // One write: the zone and every record of its epoch are gone at once.
        found->insert(QStringLiteral("deleted"), true);
        QCoro::Task<CouchAnswer> written = call("PUT", documentTarget(couchZoneID(zone)), couchJson(*found), 409);
        const CouchAnswer answer = co_await std::move(written);
        if (answer.status != 409)
            co_return;
    }
    throw CloudError(CloudErrorCode::serviceUnavailable, QStringLiteral("zone %1 keeps changing on the server").arg(zone));
}

QCoro::Task<std::vector<QString>> CouchStore::zoneNames()
{
    co_await ensureConnected();
    std::vector<QString> names;
    const std::map<QString, QJsonObject> zones = co_await zoneDocuments();
    for (const auto& [name, stored] : zones)
        if (!stored.value(QStringLiteral("deleted")).toBool())
            names.push_back(name);
    co_return names;
}

QCoro::Task<std::map<QString, std::optional<QJsonObject>>> CouchStore::documents(std::vector<QString> ids)
{
    QJsonArray keys;
    for (const QString& id : ids)
        keys.append(id);
    QCoro::Task<CouchAnswer> asked = call("POST", m_database + "/_all_docs?include_docs=true&conflicts=true",
                                          couchJson(QJsonObject{{QStringLiteral("keys"), keys}}));
    const CouchAnswer answer = co_await std::move(asked);
    std::map<QString, std::optional<QJsonObject>> found;
    for (const QJsonValue& value : answer.json.toObject().value(QStringLiteral("rows")).toArray()) {
        const QJsonObject row = value.toObject();
        const QJsonValue stored = row.value(QStringLiteral("doc"));
        found[row.value(QStringLiteral("key")).toString()] =
            stored.isObject() ? std::optional<QJsonObject>(stored.toObject()) : std::nullopt;
    }
    // Every document asked for has a row, missing or not: an answer without one says nothing of it.
    for (const QString& id : ids)
        if (!found.contains(id))
            throw couchMalformed(QStringLiteral("its batch read left out %1").arg(id));
    for (auto& [id, stored] : found) {
        if (stored && stored->contains(QStringLiteral("_conflicts"))) {
            std::optional<QJsonObject> one = co_await settled(id, *stored);
            stored = std::move(one);
        }
    }
    co_return found;
}

QCoro::Task<std::optional<QJsonObject>> CouchStore::settled(QString id, QJsonObject winner)
{
    // A delete of the winning leaf alone would let a sibling win and bring the record back, and
    // edits on a losing leaf would never be seen: the leaves become one. The merged body is written
    // first; only once it stands are the losing leaves deleted, so that a write meeting another
    // writer's newer revision loses no leaf's edits. What is left over is merged at the next read.
    for (int round = 0; round < couchWriteRounds; ++round) {
        const QJsonArray conflicts = winner.value(QStringLiteral("_conflicts")).toArray();
        if (conflicts.isEmpty())
            co_return winner;
        QJsonArray wanted{winner.value(QStringLiteral("_rev"))};
        for (const QJsonValue& rev : conflicts)
            wanted.append(rev);
        QCoro::Task<CouchAnswer> asked =
            call("GET", documentTarget(id) + "?revs=true&open_revs="
                            + QUrl::toPercentEncoding(QString::fromUtf8(QJsonDocument(wanted).toJson(QJsonDocument::Compact))));
        const CouchAnswer read = co_await std::move(asked);
        std::vector<QJsonObject> leaves;
        for (const QJsonValue& row : read.json.toArray()) {
            const QJsonObject leaf = row.toObject().value(QStringLiteral("ok")).toObject();
            if (leaf.isEmpty() || leaf.value(QStringLiteral("_deleted")).toBool())
                continue;
            if (leaf.value(QStringLiteral("_rev")) == winner.value(QStringLiteral("_rev")))
                leaves.insert(leaves.begin(), leaf);
            else
                leaves.push_back(leaf);
        }
        if (leaves.empty() || leaves.front().value(QStringLiteral("_rev")) != winner.value(QStringLiteral("_rev")))
            throw couchMalformed(QStringLiteral("its leaves of %1 leave out the winning one").arg(id));
        std::optional<QJsonObject> ancestor;
        if (const std::optional<QString> common = couchCommonAncestor(leaves)) {
            QCoro::Task<CouchAnswer> old =
                call("GET", documentTarget(id) + "?rev=" + QUrl::toPercentEncoding(*common), {}, 404);
            const CouchAnswer body = co_await std::move(old);
            if (body.status != 404 && body.json.isObject())
                ancestor = body.json.toObject();
        }
        const QString zone = winner.value(QStringLiteral("zone")).toString();
        const QString name = id.mid(id.indexOf(QLatin1Char(':'), 2) + 1);
        const auto sameSealed = [&](const QString& key, const QString& a, const QString& b) {
            const auto left = QByteArray::fromBase64Encoding(a.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            const auto right = QByteArray::fromBase64Encoding(b.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            return left && right && m_sameSealed && m_sameSealed(zone, name, key, *left, *right);
        };
        QJsonObject merged = couchMergedLeaves(leaves, ancestor, sameSealed);
        // Read as one body all the same; nothing of it is written.
        if (m_keyMismatch)
            co_return merged;
        QCoro::Task<CouchAnswer> written =
            call("POST", m_database + "/_bulk_docs", couchJson(QJsonObject{{QStringLiteral("docs"), QJsonArray{merged}}}));
        const CouchAnswer first = co_await std::move(written);
        const QJsonArray firstRows = first.json.toArray();
        if (firstRows.size() != 1)
            throw couchMalformed(QStringLiteral("its bulk write of %1 answered %2 rows").arg(id).arg(firstRows.size()));
        const QJsonObject stood = firstRows.first().toObject();
        if (stood.contains(QStringLiteral("rev")) && !stood.contains(QStringLiteral("error"))) {
            QJsonArray losers;
            for (std::size_t index = 1; index < leaves.size(); ++index)
                losers.append(QJsonObject{{QStringLiteral("_id"), id},
                                          {QStringLiteral("_rev"), leaves[index].value(QStringLiteral("_rev"))},
                                          {QStringLiteral("_deleted"), true},
                                          {QStringLiteral("zone"), winner.value(QStringLiteral("zone"))},
                                          {QStringLiteral("type"), winner.value(QStringLiteral("type"))}});
            QCoro::Task<CouchAnswer> deleted =
                call("POST", m_database + "/_bulk_docs", couchJson(QJsonObject{{QStringLiteral("docs"), losers}}));
            const CouchAnswer gone = co_await std::move(deleted);
            const QJsonArray rows = gone.json.toArray();
            if (rows.size() != losers.size())
                throw couchMalformed(QStringLiteral("its bulk delete of %1 answered %2 rows").arg(id).arg(rows.size()));
            // A leaf that changed meanwhile stays, and is merged again below.
            for (const QJsonValue& row : rows) {
                const QJsonObject answer = row.toObject();
                const QString error = answer.value(QStringLiteral("error")).toString();
                if (!error.isEmpty() && error != QLatin1String("conflict"))
                    throw couchRowError(answer, QStringLiteral("the sync server refused to settle %1").arg(id));
            }
        } else if (stood.value(QStringLiteral("error")).toString() != QLatin1String("conflict")) {
            throw couchRowError(stood, QStringLiteral("the sync server refused to settle %1").arg(id));
        }
        // What the document is now is read, not pieced together: another writer may have come first.
        QCoro::Task<CouchAnswer> reread = call("GET", documentTarget(id) + "?conflicts=true", {}, 404);
        const CouchAnswer now = co_await std::move(reread);
        if (now.status == 404)
            co_return std::nullopt;
        winner = now.json.toObject();
    }
    throw CloudError(CloudErrorCode::serviceUnavailable, QStringLiteral("document %1 keeps changing on the server").arg(id));
}

QCoro::Task<std::map<QString, std::optional<QString>>> CouchStore::epochs(std::vector<QString> zones)
{
    std::map<QString, std::optional<QString>> found;
    for (const QString& zone : zones) {
        if (found.contains(zone))
            continue;
        std::optional<QString> epoch = co_await liveEpoch(zone);
        found[zone] = std::move(epoch);
    }
    co_return found;
}

QJsonObject CouchStore::documentToSave(const SealedRecord& given, const std::optional<QJsonObject>& existing)
{
    const Record& record = given.record;
    const QString& zone = record.recordID().zoneID.zoneName;
    const QString& name = record.recordID().recordName;
    const auto& tag = record.recordChangeTag();
    if (existing) {
        const QString storedType = existing->value(QStringLiteral("type")).toString();
        if (storedType != record.recordType())
            throw CloudError(CloudErrorCode::invalidArguments, QStringLiteral("record %1 is of type %2").arg(name, storedType));
        if (!tag || *tag != existing->value(QStringLiteral("_rev")).toString())
            throw ServerRecordChanged(CloudError(CloudErrorCode::serverRecordChanged,
                                                 QStringLiteral("record %1 was changed on the server").arg(name)),
                                      recordOf(zone, name, *existing));
    } else if (tag) {
        throw CloudError(CloudErrorCode::unknownItem, QStringLiteral("no record named %1").arg(name));
    }

    // A new record is written whole; an existing one keeps every key the save does not name.
    QJsonObject plain = existing ? existing->value(QStringLiteral("values")).toObject() : QJsonObject();
    QJsonObject sealed = existing ? existing->value(QStringLiteral("sealed")).toObject() : QJsonObject();
    const auto write = [&](const QString& field, std::optional<RecordValue> value) {
        // Dates are kept in whole milliseconds, sealed or not (sealed ones were rounded before).
        if (auto* date = value ? std::get_if<Platform::Date>(&*value) : nullptr)
            *date = Platform::Date(std::round(date->secondsSince1970() * 1000.0) / 1000.0);
        if (!value)
            plain.remove(field);
        else
            plain.insert(field, couchValueJson(*value));
    };
    const auto writeSealed = [&](const QString& field, const QByteArray* bytes) {
        if (!bytes)
            sealed.remove(field);
        else
            sealed.insert(field, QString::fromLatin1(bytes->toBase64()));
    };
    const RecordValues& values = record.values();
    if (existing) {
        for (const QString& field : values.changedKeys())
            write(field, values.value(field));
        for (const QString& field : given.changedSealedKeys) {
            const auto bytes = given.sealed.find(field);
            writeSealed(field, bytes == given.sealed.end() ? nullptr : &bytes->second);
        }
    } else {
        for (const auto& [field, value] : values.all())
            write(field, value);
        for (const auto& [field, bytes] : given.sealed)
            writeSealed(field, &bytes);
    }
    const double stamp = std::round(now().secondsSince1970() * 1000.0);
    QJsonObject stored{{QStringLiteral("zone"), zone},
                       {QStringLiteral("type"), record.recordType()},
                       {QStringLiteral("created"), existing ? existing->value(QStringLiteral("created")) : QJsonValue(stamp)},
                       {QStringLiteral("modified"), stamp},
                       {QStringLiteral("values"), plain},
                       {QStringLiteral("sealed"), sealed}};
    // Every writer carries the ids over: a sender that finds its own later knows the server took it.
    const QStringList writes =
        keptWriteIDsAfter(existing ? couchWriteIDsOf(*existing) : QStringList(), record.writeID());
    if (!writes.isEmpty())
        stored.insert(QStringLiteral("writes"), QJsonArray::fromStringList(writes));
    if (existing)
        stored.insert(QStringLiteral("_rev"), existing->value(QStringLiteral("_rev")));
    return stored;
}

QCoro::Task<SealedRecord> CouchStore::saveRecord(const SealedRecord& record)
{
    const std::vector<SealedRecord> one{record};
    QCoro::Task<std::vector<SealedSaveResult>> call = saveRecords(one);
    std::vector<SealedSaveResult> results = co_await std::move(call);
    SealedSaveResult& result = results.front();
    if (result.error && result.serverRecord)
        throw ServerRecordChanged(*result.error, std::move(*result.serverRecord));
    if (result.error)
        throw *result.error;
    co_return std::move(*result.saved);
}

QCoro::Task<std::vector<SealedSaveResult>> CouchStore::saveRecords(const std::vector<SealedRecord>& records)
{
    co_await ensureConnected();
    refuseWritesOnKeyMismatch();
    // One read of the zones, one of the records and one write for the whole batch.
    std::vector<QString> zones;
    for (const SealedRecord& record : records)
        zones.push_back(record.record.recordID().zoneID.zoneName);
    const auto zoneEpochs = co_await epochs(zones);
    std::vector<SealedSaveResult> results(records.size());
    std::vector<QString> ids(records.size());
    std::vector<QString> known;
    for (std::size_t index = 0; index < records.size(); ++index) {
        const QString& zone = records[index].record.recordID().zoneID.zoneName;
        const std::optional<QString>& epoch = zoneEpochs.at(zone);
        if (!epoch) {
            results[index].error = CloudError(CloudErrorCode::zoneNotFound, QStringLiteral("no zone named %1").arg(zone));
            continue;
        }
        ids[index] = couchRecordPrefix(*epoch) + records[index].record.recordID().recordName;
        known.push_back(ids[index]);
    }
    if (known.empty())
        co_return results;
    const auto existing = co_await documents(known);

    QJsonArray docs;
    std::vector<std::size_t> written;
    std::vector<QJsonObject> writtenDocuments;
    for (std::size_t index = 0; index < records.size(); ++index) {
        if (results[index].error)
            continue;
        try {
            QJsonObject stored = documentToSave(records[index], existing.at(ids[index]));
            stored.insert(QStringLiteral("_id"), ids[index]);
            docs.append(stored);
            written.push_back(index);
            writtenDocuments.push_back(stored);
        } catch (const ServerRecordChanged& error) {
            results[index].error = error;
            results[index].serverRecord = error.serverRecord;
        } catch (const CloudError& error) {
            results[index].error = error;
        }
    }
    if (written.empty())
        co_return results;
    QCoro::Task<CouchAnswer> sent =
        call("POST", m_database + "/_bulk_docs", couchJson(QJsonObject{{QStringLiteral("docs"), docs}}));
    const CouchAnswer bulk = co_await std::move(sent);
    const auto answers = couchAnswersById(bulk.json);
    std::vector<std::size_t> conflicted;
    for (std::size_t position = 0; position < written.size(); ++position) {
        const std::size_t index = written[position];
        const QString& name = records[index].record.recordID().recordName;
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
                results[index].saved = recordOf(records[index].record.recordID().zoneID.zoneName, name, stored);
            } catch (const CloudError& error) {
                results[index].error = error;
            }
        } else if (answer.value(QStringLiteral("error")).toString() == QLatin1String("conflict")) {
            conflicted.push_back(index);
        } else {
            results[index].error = couchRowError(answer, QStringLiteral("the sync server refused to store %1").arg(name));
        }
    }
    if (!conflicted.empty()) {
        // Someone wrote between our read and our write: their copy is the server's record now.
        std::vector<QString> again;
        for (std::size_t index : conflicted)
            again.push_back(ids[index]);
        const auto theirs = co_await documents(again);
        for (std::size_t index : conflicted) {
            const QString& name = records[index].record.recordID().recordName;
            const std::optional<QJsonObject>& stored = theirs.at(ids[index]);
            if (!stored) {
                results[index].error = CloudError(CloudErrorCode::unknownItem, QStringLiteral("no record named %1").arg(name));
                continue;
            }
            try {
                results[index].serverRecord = recordOf(records[index].record.recordID().zoneID.zoneName, name, *stored);
                results[index].error = CloudError(CloudErrorCode::serverRecordChanged,
                                                  QStringLiteral("record %1 was changed on the server").arg(name));
            } catch (const CloudError& error) {
                results[index].error = error;
            }
        }
    }
    co_return results;
}

QCoro::Task<std::vector<std::optional<CloudError>>> CouchStore::deleteRecords(const std::vector<RecordID>& recordIDs)
{
    co_await ensureConnected();
    refuseWritesOnKeyMismatch();
    std::vector<QString> zones;
    for (const RecordID& id : recordIDs)
        zones.push_back(id.zoneID.zoneName);
    const auto zoneEpochs = co_await epochs(zones);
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
        const auto found = co_await documents(wanted);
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
        QCoro::Task<CouchAnswer> posted =
            call("POST", m_database + "/_bulk_docs", couchJson(QJsonObject{{QStringLiteral("docs"), tombstones}}));
        const CouchAnswer bulk = co_await std::move(posted);
        const auto answers = couchAnswersById(bulk.json);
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
                results[index] = couchRowError(answer, QStringLiteral("the sync server refused to delete %1")
                                                           .arg(recordIDs[index].recordName));
        }
    }
    for (std::size_t index : open)
        results[index] = CloudError(CloudErrorCode::serviceUnavailable,
                                    QStringLiteral("record %1 keeps changing on the server").arg(recordIDs[index].recordName));
    co_return results;
}

QCoro::Task<void> CouchStore::deleteRecord(const RecordID& recordID)
{
    const std::vector<RecordID> one{recordID};
    const std::vector<std::optional<CloudError>> results = co_await deleteRecords(one);
    if (const std::optional<CloudError>& error = results.front())
        throw *error;
}

QCoro::Task<SealedRecord> CouchStore::fetchRecord(const RecordID& recordID)
{
    co_await ensureConnected();
    const QString& zone = recordID.zoneID.zoneName;
    const QString& name = recordID.recordName;
    const QString epoch = co_await epochOrMissing(zone);
    const std::vector<QString> one{couchRecordPrefix(epoch) + name};
    QCoro::Task<std::map<QString, std::optional<QJsonObject>>> read = documents(one);
    const std::optional<QJsonObject> found = (co_await std::move(read)).at(one.front());
    if (!found)
        throw CloudError(CloudErrorCode::unknownItem, QStringLiteral("no record named %1").arg(name));
    co_return recordOf(zone, name, *found);
}

QCoro::Task<DatabaseChanges> CouchStore::databaseChanges(const std::optional<ServerChangeToken>& since)
{
    co_await ensureConnected();
    const QJsonObject current = co_await account();
    const QString database = tokenDatabase(current);
    std::optional<CouchToken> from;
    if (since) {
        from = couchTokenOf(*since, false);
        if (from->database != database)
            couchExpired();
    }
    // The sequence first: whatever changes after it is reported again by the next fetch.
    QCoro::Task<CouchAnswer> asked = call("GET", m_database);
    const CouchAnswer info = co_await std::move(asked);
    const QJsonValue sequence = info.json.toObject().value(QStringLiteral("update_seq"));
    CouchToken reached{database, {}, {}, {}, sequence};
    DatabaseChanges changes;
    changes.mostChanges = couchMostChanges(info.json.toObject());
    const bool unchanged = from && from->sequence == sequence;
    const std::map<QString, QJsonObject> zones = co_await zoneDocuments();
    for (const auto& [name, stored] : zones) {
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
    // A zone document another tool deleted outright is gone from the list, and the zone with it.
    if (from && !unchanged)
        for (const QString& name : from->epochs.keys())
            if (!zones.contains(name))
                changes.deletedZoneIDs.push_back(ZoneID{name, currentUserDefaultName});
    changes.changeToken = couchTokenBytes(reached, false);
    co_return changes;
}

QCoro::Task<SealedZoneChanges> CouchStore::zoneChanges(const ZoneID& zoneID, const std::optional<ServerChangeToken>& since)
{
    co_await ensureConnected();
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
        const QJsonObject current = co_await account();
        database = tokenDatabase(current);
        epoch = co_await epochOrMissing(zone);
    }
    const QString zoneDocument = couchZoneID(zone);
    // The server's feed holds every document of the account; a page counts only this zone's records,
    // and the token stops right after the last of them, so that the next page starts there.
    const int page = m_options.changesPageSize;
    const QString prefix = couchRecordPrefix(epoch);
    SealedZoneChanges changes;
    std::vector<QJsonObject> taken;
    QJsonValue reached = sequence;
    // A feed that ends: no place in it comes twice, and it lists no more changes than the database
    // holds, which is asked once the page takes more than one request.
    QSet<QByteArray> placesMet{couchSequenceBytes(sequence)};
    std::optional<qint64> mostChanges;
    bool mostChangesAsked = false;
    qint64 rowsRead = 0;
    for (bool exhausted = false; !exhausted && !changes.moreComing;) {
        if (rowsRead > 0 && !std::exchange(mostChangesAsked, true)) {
            QCoro::Task<CouchAnswer> asked = call("GET", m_database);
            const CouchAnswer info = co_await std::move(asked);
            mostChanges = couchMostChanges(info.json.toObject());
        }
        if (mostChanges && rowsRead > *mostChanges)
            throw couchMalformed(QStringLiteral("its change feed lists more changes than the database holds"));
        const std::optional<QByteArray> from = couchEncoded(reached);
        if (!from)
            throw couchMalformed(QStringLiteral("a change sequence is out of range"));
        QCoro::Task<CouchAnswer> asked = call("GET", m_database + "/_changes?include_docs=true&conflicts=true&since="
                                                         + *from + "&limit=" + QByteArray::number(page + 1));
        const CouchAnswer feed = co_await std::move(asked);
        const QJsonObject answer = feed.json.toObject();
        const QJsonArray rows = answer.value(QStringLiteral("results")).toArray();
        exhausted = rows.size() <= page;
        const QJsonValue pageStart = reached;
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
            if (reached.isUndefined() || reached.isNull())
                throw couchMalformed(QStringLiteral("a change has no sequence"));
            ++rowsRead;
            if (placesMet.contains(couchSequenceBytes(reached)))
                throw couchMalformed(QStringLiteral("its change feed comes back to where it was"));
            placesMet.insert(couchSequenceBytes(reached));
            if (ours)
                taken.push_back(row);
        }
        // A feed that ignores where a page starts would give the same page for ever.
        if (!exhausted && !changes.moreComing && reached == pageStart)
            throw couchMalformed(QStringLiteral("its change feed does not move on"));
        if (exhausted && !changes.moreComing && answer.contains(QStringLiteral("last_seq")))
            reached = answer.value(QStringLiteral("last_seq"));
    }
    for (const QJsonObject& row : taken) {
        const QString name = row.value(QStringLiteral("id")).toString().mid(prefix.size());
        QJsonObject stored = row.value(QStringLiteral("doc")).toObject();
        if (stored.contains(QStringLiteral("_conflicts"))) {
            std::optional<QJsonObject> one = co_await settled(row.value(QStringLiteral("id")).toString(), stored);
            // Deleted meanwhile: the feed's next page reports it.
            if (!one)
                continue;
            stored = std::move(*one);
        }
        const RecordID recordID{name, ZoneID{zone, currentUserDefaultName}};
        if (row.value(QStringLiteral("deleted")).toBool()) {
            changes.deletions.push_back(RecordDeletion{recordID, stored.value(QStringLiteral("type")).toString()});
            continue;
        }
        try {
            changes.modifiedRecords.push_back(recordOf(zone, name, stored));
        } catch (const UnreadableRecord& error) {
            changes.failedRecords.emplace_back(recordID, error);
        }
    }
    changes.changeToken = couchTokenBytes(CouchToken{database, zone, epoch, {}, reached}, true);
    co_return changes;
}

QCoro::Task<void> CouchStore::expireTokens()
{
    co_await ensureConnected();
    for (int round = 0; round < couchWriteRounds; ++round) {
        QJsonObject current = co_await account();
        current.insert(QStringLiteral("generation"), current.value(QStringLiteral("generation")).toInteger() + 1);
        QCoro::Task<CouchAnswer> written = call("PUT", documentTarget(couchAccountID), couchJson(current), 409);
        const CouchAnswer answer = co_await std::move(written);
        if (answer.status != 409)
            co_return;
    }
    throw CloudError(CloudErrorCode::serviceUnavailable, QStringLiteral("the sync account's document keeps changing"));
}

} // namespace

std::shared_ptr<CloudStore> openCouchStore(const CloudLocation& location, const CloudDatabaseOptions& options,
                                           KeyCheck keyCheck, SealedValuesEqual sameSealed)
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
    return std::make_shared<CouchStore>(location, options, std::move(keyCheck), std::move(sameSealed), std::move(settings),
                                        std::move(known));
}

} // namespace Platform::Cloud::detail
