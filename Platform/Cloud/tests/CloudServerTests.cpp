#include "CloudTestSupport.h"
#include "TestClient.h"

#include "PlatformCloud/CloudDatabase.h"

#include <TestSupport/CouchServer.h>
#include <TestSupport/EventLoop.h>
#include <TestSupport/HttpRequestRelay.h>
#include <TestSupport/HttpServer.h>

#include <QJsonArray>
#include <QPointer>
#include <QTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

using namespace Platform::Cloud;
using namespace CloudTest;
using TestSupport::HttpResponse;
using TestSupport::HttpServer;

namespace {

// A scripted HTTP server on a thread of its own: the cloud database asks a server without running
// the caller's event loop, so a server on the test's thread would never get to answer.
class ScriptedSyncServer final : public QThread {
public:
    explicit ScriptedSyncServer(std::function<void(HttpServer&)> script) : m_script(std::move(script))
    {
        start();
        m_ready.acquire();
    }
    ~ScriptedSyncServer() override
    {
        quit();
        wait();
    }

    quint16 port() const { return m_port; }
    // The requests the server saw; only once it has stopped.
    QList<TestSupport::HttpRequest> stopAndTakeRequests()
    {
        quit();
        wait();
        return m_requests;
    }

protected:
    void run() override
    {
        HttpServer server;
        m_script(server);
        m_port = server.port();
        m_ready.release();
        exec();
        m_requests = server.requests();
    }

private:
    std::function<void(HttpServer&)> m_script;
    QSemaphore m_ready;
    quint16 m_port = 0;
    QList<TestSupport::HttpRequest> m_requests;
};

const QByteArray scriptedDatabase = "userdb-616c696365";

// A server that signs alice in and knows her account; the database's own answer is the case's.
void signsAliceIn(HttpServer& server)
{
    server.respond("/_session", HttpResponse::json(200, R"({"ok":true,"userCtx":{"name":"alice","roles":[]}})"));
    server.respond("/" + scriptedDatabase + "/halvorn.account",
                   HttpResponse::json(200, R"({"_id":"halvorn.account","_rev":"1-a","userRecordName":"_0123","generation":0})"));
}

CloudDatabaseOptions scriptedOptions()
{
    CloudDatabaseOptions options;
    options.keySource = std::make_shared<MemoryKeySource>();
    options.serverPassword = [](const CloudLocation&) { return std::optional<QString>(QStringLiteral("secret")); };
    options.serverTimeout = std::chrono::milliseconds(300);
    return options;
}

CloudLocation scriptedLocation(quint16 port)
{
    return CloudLocation::server(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), QStringLiteral("alice"));
}

struct ServerAnswerCase {
    const char* name;
    HttpResponse answer;
    CloudErrorCode code;
    std::optional<double> retryAfter;
    // What the connection shows the user afterwards.
    ServerProblem problem = ServerProblem::none;
};

class CloudServerAnswers : public ::testing::TestWithParam<ServerAnswerCase> {
};

} // namespace

TEST_P(CloudServerAnswers, BecomeTheCloudErrorsTheEngineActsOn)
{
    const ServerAnswerCase& c = GetParam();
    ScriptedSyncServer server([&](HttpServer& http) {
        signsAliceIn(http);
        http.respond("/" + scriptedDatabase, c.answer);
    });
    auto db = openCloud(scriptedLocation(server.port()), scriptedOptions());
    ASSERT_EQ(db->userRecordName(), QStringLiteral("_0123"));

    std::optional<CloudError> failure;
    try {
        awaited(db->fetchDatabaseChanges(std::nullopt));
    } catch (const CloudError& error) {
        failure = error;
    }
    ASSERT_TRUE(failure) << "the answer was taken for a database feed";
    EXPECT_EQ(failure->code(), c.code) << failure->message().toStdString();
    const bool transient = c.code == CloudErrorCode::networkUnavailable || c.code == CloudErrorCode::networkFailure
        || c.code == CloudErrorCode::serviceUnavailable || c.code == CloudErrorCode::requestRateLimited;
    EXPECT_EQ(failure->isTransient(), transient);
    EXPECT_EQ(failure->retryAfterSeconds(), c.retryAfter);
    EXPECT_EQ(db->serverProblem(), c.problem);

    const auto requests = server.stopAndTakeRequests();
    ASSERT_FALSE(requests.isEmpty());
    for (const auto& request : requests) {
        EXPECT_NE(request.path, "/elsewhere") << "a redirect was followed";
        if (request.method == "POST" && request.path == "/_session") {
            // The password goes to the session endpoint only, in the body.
            EXPECT_FALSE(request.header("Authorization"));
            const QJsonObject signIn = QJsonDocument::fromJson(request.body).object();
            EXPECT_EQ(signIn.value(QStringLiteral("name")).toString(), QStringLiteral("alice"));
            EXPECT_EQ(signIn.value(QStringLiteral("password")).toString(), QStringLiteral("secret"));
        } else {
            // This server gives no session cookie: the credentials come with every request.
            EXPECT_EQ(request.header("Authorization"), QByteArray("Basic ") + QByteArray("alice:secret").toBase64());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudServerAnswers,
    ::testing::Values(
        ServerAnswerCase{"WrongPassword", HttpResponse::json(401, R"({"error":"unauthorized"})"),
                         CloudErrorCode::notAuthenticated, std::nullopt, ServerProblem::signInRefused},
        ServerAnswerCase{"NotAMember", HttpResponse::json(403, R"({"error":"forbidden"})"),
                         CloudErrorCode::notAuthenticated, std::nullopt, ServerProblem::signInRefused},
        ServerAnswerCase{"RefusedByAProxyPage", HttpResponse{401, {{"Content-Type", "text/html"}}, "<html>sign in</html>"},
                         CloudErrorCode::notAuthenticated, std::nullopt, ServerProblem::signInRefused},
        ServerAnswerCase{"DatabaseMissing", HttpResponse::json(404, R"({"error":"not_found","reason":"Database does not exist."})"),
                         CloudErrorCode::notAuthenticated, std::nullopt},
        ServerAnswerCase{"Conflict", HttpResponse::json(409, R"({"error":"conflict"})"),
                         CloudErrorCode::serverRecordChanged, std::nullopt},
        ServerAnswerCase{"TooLargeARequest", HttpResponse::json(413, R"({"error":"too_large"})"),
                         CloudErrorCode::internalError, std::nullopt},
        ServerAnswerCase{"RateLimited",
                         HttpResponse{429, {{"Retry-After", "17"}, {"Content-Type", "application/json"}}, R"({"error":"too_many_requests"})"},
                         CloudErrorCode::requestRateLimited, 17.0},
        ServerAnswerCase{"ServerFault", HttpResponse::json(500, R"({"error":"unknown_error"})"),
                         CloudErrorCode::serviceUnavailable, std::nullopt},
        ServerAnswerCase{"Busy", HttpResponse{503, {{"Retry-After", "120"}}, "<html>down for maintenance</html>"},
                         CloudErrorCode::serviceUnavailable, 120.0},
        ServerAnswerCase{"NotJson", HttpResponse{200, {{"Content-Type", "text/html"}}, "<html>hello</html>"},
                         CloudErrorCode::networkFailure, std::nullopt},
        ServerAnswerCase{"OverTheCap", HttpResponse::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n{\"db"),
                         CloudErrorCode::networkFailure, std::nullopt},
        ServerAnswerCase{"Stall", HttpResponse::stalled(), CloudErrorCode::networkFailure, std::nullopt,
                         ServerProblem::unreachable},
        ServerAnswerCase{"ResetMidAnswer", HttpResponse::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"update"),
                         CloudErrorCode::networkFailure, std::nullopt, ServerProblem::unreachable},
        ServerAnswerCase{"Redirect", HttpResponse{302, {{"Location", "/elsewhere"}}, {}},
                         CloudErrorCode::networkFailure, std::nullopt}),
    [](const ::testing::TestParamInfo<ServerAnswerCase>& info) { return std::string(info.param.name); });

TEST(CloudServerSignIn, RefusesAPlainAddressOffThisComputerAndAWrongPasswordAndReportsAnUnreachableServer)
{
    CloudDatabaseOptions options = scriptedOptions();
    EXPECT_EQ(codeOfCall([&] {
                  openCloud(CloudLocation::server(QUrl(QStringLiteral("http://192.0.2.1:5984")), QStringLiteral("alice")),
                                      options);
              }),
              CloudErrorCode::invalidArguments);

    const TestSupport::CouchAccount account = TestSupport::CouchServer::shared().freshAccount();
    const CloudLocation location = CloudLocation::server(account.url, account.user, account.database);
    EXPECT_EQ(codeOfCall([&] { openCloud(location, options); }), CloudErrorCode::notAuthenticated);
    options.serverPassword = [&](const CloudLocation&) { return std::optional<QString>(account.password); };
    EXPECT_EQ(codeOfCall([&] { openCloud(location, options); }), std::nullopt);

    const CloudLocation nobody = CloudLocation::server(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(HttpServer::closedPort())), account.user, account.database);
    EXPECT_EQ(codeOfCall([&] { openCloud(nobody, options); }), CloudErrorCode::networkUnavailable);
}

TEST(CloudServerStorage, KeepsEncryptedFieldsOffTheServerAndIntegersExact)
{
    const TestSupport::CouchAccount account = TestSupport::CouchServer::shared().freshAccount();
    CloudDatabaseOptions options = scriptedOptions();
    options.serverTimeout = std::chrono::seconds(30);
    options.serverPassword = [&](const CloudLocation&) { return std::optional<QString>(account.password); };
    auto db = openCloud(CloudLocation::server(account.url, account.user, account.database), options);
    awaited(db->saveZone(RecordZone{appZone()}));
    Record task(QStringLiteral("TaskItem"), recordID("TaskItem.1"));
    task.encryptedValues().setValue(QStringLiteral("title"), QStringLiteral("Ask Dr. Meadows about the biopsy results"));
    task.encryptedValues().setValue(QStringLiteral("notes"), QStringLiteral("second secret"));
    task.values().setValue(QStringLiteral("durationMin"), qint64(9'007'199'254'740'993));
    awaited(db->saveRecord(task));

    const auto [status, body] = TestSupport::CouchServer::shared().adminRequest(
        "GET", account.database + QStringLiteral("/_all_docs?include_docs=true"));
    ASSERT_EQ(status, 200);
    EXPECT_FALSE(body.contains("biopsy"));
    EXPECT_FALSE(body.contains("second secret"));
    QJsonObject stored;
    for (const QJsonValue& row : QJsonDocument::fromJson(body).object().value(QStringLiteral("rows")).toArray()) {
        if (row.toObject().value(QStringLiteral("id")).toString().endsWith(QLatin1String(":TaskItem.1")))
            stored = row.toObject().value(QStringLiteral("doc")).toObject();
    }
    ASSERT_FALSE(stored.isEmpty()) << body.constData();
    EXPECT_EQ(stored.value(QStringLiteral("type")).toString(), QStringLiteral("TaskItem"));
    EXPECT_EQ(stored.value(QStringLiteral("values")).toObject().value(QStringLiteral("durationMin")).toObject(),
              (QJsonObject{{QStringLiteral("i"), QStringLiteral("9007199254740993")}}));
    const QJsonObject sealed = stored.value(QStringLiteral("sealed")).toObject();
    EXPECT_EQ(sealed.keys(), (QStringList{QStringLiteral("notes"), QStringLiteral("title")}));
    const auto bytes = QByteArray::fromBase64Encoding(sealed.value(QStringLiteral("title")).toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(bytes);
    // Nonce, ciphertext and tag.
    EXPECT_EQ((*bytes).size(), 12 + 1 + QByteArray("Ask Dr. Meadows about the biopsy results").size() + 16);
}

TEST(CloudServerStorage, EachRecordOfABatchGetsItsOwnChangeTag)
{
    // A server that keeps its data on disk answers the documents of a bulk write in the order it
    // finished them, not in the order they were sent.
    QTemporaryDir folder;
    TestSupport::CouchServer couch(folder.filePath(QStringLiteral("data")));
    const TestSupport::CouchAccount account = couch.freshAccount();
    CloudDatabaseOptions options = scriptedOptions();
    options.serverTimeout = std::chrono::seconds(30);
    options.serverPassword = [&](const CloudLocation&) { return std::optional<QString>(account.password); };
    auto db = openCloud(CloudLocation::server(account.url, account.user, account.database), options);
    awaited(db->saveZone(RecordZone{appZone()}));

    std::vector<Record> saved;
    for (int batch = 0; batch < 3; ++batch) {
        std::vector<Record> tasks;
        for (int i = 0; i < 100; ++i) {
            Record task(QStringLiteral("TaskItem"), recordID(QStringLiteral("TaskItem.%1.%2").arg(batch).arg(i)));
            task.encryptedValues().setValue(QStringLiteral("notes"), QString(i * 37 % 500, QLatin1Char('x')));
            tasks.push_back(task);
        }
        for (const RecordSaveResult& result : awaited(db->saveRecords(tasks))) {
            ASSERT_TRUE(result.saved) << result.error->message().toStdString();
            saved.push_back(*result.saved);
        }
    }
    int otherTags = 0;
    for (const Record& record : saved)
        otherTags += awaited(db->fetchRecord(record.recordID())).recordChangeTag() == record.recordChangeTag() ? 0 : 1;
    EXPECT_EQ(otherTags, 0) << "of " << saved.size() << " records saved";

    // Each is saved again with the tag its batch gave it, as a client does at its next edit.
    int conflicts = 0;
    for (std::size_t start = 0; start < saved.size(); start += 100) {
        std::vector<Record> edits(saved.begin() + qsizetype(start), saved.begin() + qsizetype(start + 100));
        for (Record& edit : edits)
            edit.encryptedValues().setValue(QStringLiteral("title"), QStringLiteral("edited"));
        for (const RecordSaveResult& result : awaited(db->saveRecords(edits)))
            conflicts += codeOf(result.error) == CloudErrorCode::serverRecordChanged ? 1 : 0;
    }
    EXPECT_EQ(conflicts, 0);
}

namespace {

// A connection to an account of a test server, signed in with its password.
std::shared_ptr<CloudDatabase> openAccount(const TestSupport::CouchAccount& account)
{
    CloudDatabaseOptions options = scriptedOptions();
    options.serverTimeout = std::chrono::seconds(30);
    options.serverPassword = [password = account.password](const CloudLocation&) { return std::optional<QString>(password); };
    return openCloud(CloudLocation::server(account.url, account.user, account.database), options);
}

} // namespace

TEST(CloudServerPush, AChangeMadeOutsideThisProcessIsNoticedThroughTheChangeFeed)
{
    TestSupport::CouchServer& couch = TestSupport::CouchServer::shared();
    const TestSupport::CouchAccount account = couch.freshAccount();
    auto db = openAccount(account);
    QSignalSpy heard(db.get(), &CloudDatabase::changeNoticed);

    // Another client (here the admin, as any other process would) makes a zone before this one's event
    // loop has turned even once: a change right after the connection opened is news too.
    QJsonObject zone;
    zone.insert(QStringLiteral("epoch"), QStringLiteral("0123456789abcdef0123456789abcdef"));
    ASSERT_EQ(couch.adminRequest("PUT", account.database + QStringLiteral("/z%3AHalvorn"),
                                 QJsonDocument(zone).toJson(QJsonDocument::Compact))
                  .first,
              201);
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard.count() >= 1; }, 15000)) << "no notice within the bound";
    const int first = heard.count();

    // And a change made later, while the feed is being watched.
    const auto [status, body] = couch.adminRequest("GET", account.database + QStringLiteral("/z%3AHalvorn"));
    ASSERT_EQ(status, 200) << body.constData();
    zone = QJsonDocument::fromJson(body).object();
    zone.insert(QStringLiteral("epoch"), QStringLiteral("fedcba9876543210fedcba9876543210"));
    ASSERT_EQ(couch.adminRequest("PUT", account.database + QStringLiteral("/z%3AHalvorn"),
                                 QJsonDocument(zone).toJson(QJsonDocument::Compact))
                  .first,
              201);
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard.count() > first; }, 15000)) << "no notice of the second change";
}

// The server's sessions run out after a quiet spell (CouchDB's after ten minutes, this server's after
// two seconds): the feed's next poll is refused, and the watch signs in again instead of polling on
// with the session that ran out, so a change made after the spell is still heard at once.
TEST(CloudServerPush, TheFeedIsStillHeardOnceTheSessionRanOut)
{
    // A server of its own: the short sessions would cut the other tests' feeds.
    TestSupport::CouchServer couch;
    ASSERT_EQ(couch.adminRequest("PUT", QStringLiteral("_config/couch_httpd_auth/timeout"), R"("2")").first, 200);
    const TestSupport::CouchAccount account = couch.freshAccount();
    auto db = openAccount(account);
    QSignalSpy heard(db.get(), &CloudDatabase::changeNoticed);
    int zoneWrites = 0;
    const auto outsideChange = [&] {
        QJsonObject zone{{QStringLiteral("epoch"), QStringLiteral("e%1").arg(++zoneWrites)}};
        const auto [status, body] = couch.adminRequest("GET", account.database + QStringLiteral("/z%3AHalvorn"));
        if (status == 200)
            zone.insert(QStringLiteral("_rev"), QJsonDocument::fromJson(body).object().value(QStringLiteral("_rev")));
        return couch.adminRequest("PUT", account.database + QStringLiteral("/z%3AHalvorn"),
                                  QJsonDocument(zone).toJson(QJsonDocument::Compact))
            .first;
    };
    // A session of the user's own, begun after the connection's last request: once the server no
    // longer takes it, the connection's session has run out as well. The one real wait of the test,
    // on the server's own clock.
    const auto sessionCookie = [&] {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(account.url.toString() + QStringLiteral("_session")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply* reply = manager.post(request, QJsonDocument(QJsonObject{{QStringLiteral("name"), account.user},
                                                                               {QStringLiteral("password"), account.password}})
                                                         .toJson(QJsonDocument::Compact));
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000));
        const QByteArray cookie = reply->rawHeader("Set-Cookie").split(';').first();
        delete reply;
        return cookie;
    };
    const auto sessionTaken = [&](const QByteArray& cookie) {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(account.url.toString() + account.database));
        request.setRawHeader("Cookie", cookie);
        QNetworkReply* reply = manager.get(request);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000));
        const bool taken = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        delete reply;
        return taken;
    };

    ASSERT_EQ(outsideChange(), 201);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.count() >= 1; }, 15000)) << "no notice of the first change";
    const QByteArray probe = sessionCookie();
    ASSERT_TRUE(probe.startsWith("AuthSession=")) << probe.constData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sessionTaken(probe); }, 15000)) << "the server's session did not run out";

    // The poll that waited through the spell hears this one; the poll after it meets the refusal.
    ASSERT_EQ(outsideChange(), 201);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.count() >= 2; }, 15000)) << "no notice of the second change";
    ASSERT_EQ(outsideChange(), 201);
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard.count() >= 3; }, 4000))
        << "the change made after the session ran out was not heard";
}


TEST(CloudServerFeed, EveryPageAfterTheFirstIsOneRequest)
{
    // The pages of a feed read on the wire: a relay between the reader and the server counts them.
    const TestSupport::CouchAccount account = TestSupport::CouchServer::shared().freshAccount();
    const TestSupport::HttpRequestRelay relay(TestSupport::CouchServer::shared().port());
    CloudDatabaseOptions options = scriptedOptions();
    options.serverTimeout = std::chrono::seconds(30);
    options.changesPageSize = 3;
    options.serverPassword = [&](const CloudLocation&) { return std::optional<QString>(account.password); };
    auto writer = openCloud(CloudLocation::server(account.url, account.user, account.database), options);
    awaited(writer->saveZone(RecordZone{appZone()}));
    std::vector<Record> tasks;
    for (int i = 0; i < 10; ++i) {
        Record task(QStringLiteral("TaskItem"), recordID(QStringLiteral("TaskItem.%1").arg(i)));
        task.encryptedValues().setValue(QStringLiteral("title"), QStringLiteral("task %1").arg(i));
        tasks.push_back(task);
    }
    std::vector<Record> saved;
    for (const RecordSaveResult& result : awaited(writer->saveRecords(tasks)))
        saved.push_back(*result.saved);
    auto reader = openCloud(CloudLocation::server(relay.url(), account.user, account.database), options);

    const auto requestsSoFar = [&] {
        int count = 0;
        for (const auto& request : relay.requests())
            count += request.target.contains("feed=longpoll") ? 0 : 1;
        return count;
    };
    // The requests of each page, and the records read in all.
    const auto readPages = [&](std::optional<ServerChangeToken>& token, int& records) {
        std::vector<int> costs;
        for (bool more = true; more;) {
            const int before = requestsSoFar();
            const RecordZoneChanges page = awaited(reader->fetchRecordZoneChanges(appZone(), token));
            costs.push_back(requestsSoFar() - before);
            records += int(page.modifiedRecords.size());
            token = page.changeToken;
            more = page.moreComing;
        }
        return costs;
    };

    std::optional<ServerChangeToken> token;
    int records = 0;
    const std::vector<int> firstRead = readPages(token, records);
    EXPECT_EQ(records, 10);
    ASSERT_EQ(firstRead.size(), 4u);
    EXPECT_EQ(std::vector<int>(firstRead.begin() + 1, firstRead.end()), (std::vector<int>{1, 1, 1}));

    for (Record& task : saved)
        task.encryptedValues().setValue(QStringLiteral("title"), QStringLiteral("edited"));
    awaited(writer->saveRecords(saved));
    records = 0;
    EXPECT_EQ(readPages(token, records), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(records, 10);
}

TEST(CloudServerKeyCheck, AComputerWithAnotherKeyWritesNothing)
{
    const TestSupport::CouchAccount account = TestSupport::CouchServer::shared().freshAccount();
    const CloudLocation location = CloudLocation::server(account.url, account.user, account.database);
    CloudDatabaseOptions options = scriptedOptions();
    options.serverTimeout = std::chrono::seconds(30);
    options.serverPassword = [&](const CloudLocation&) { return std::optional<QString>(account.password); };
    auto first = openCloud(location, options);
    awaited(first->saveZone(RecordZone{appZone()}));

    options.keySource = std::make_shared<MemoryKeySource>();
    auto other = openCloud(location, options);
    Record plain(QStringLiteral("MacStatus"), recordID("MacStatus.1"));
    plain.values().setValue(QStringLiteral("failedRunsInARow"), qint64(2));
    try {
        awaited(other->saveRecord(plain));
        ADD_FAILURE() << "a computer with another key wrote";
    } catch (const CloudError& error) {
        EXPECT_EQ(error.code(), CloudErrorCode::internalError);
        EXPECT_EQ(error.message(), QStringLiteral("This computer's encryption key doesn't match your sync account."));
    }
    EXPECT_EQ(codeOfCall([&] { awaited(other->deleteZone(appZone())); }), CloudErrorCode::internalError);
    EXPECT_EQ(other->serverProblem(), ServerProblem::keyMismatch);
    EXPECT_EQ(first->serverProblem(), ServerProblem::none);
    EXPECT_EQ(codeOfCall([&] { awaited(first->fetchRecord(recordID("MacStatus.1"))); }), CloudErrorCode::unknownItem);
    EXPECT_EQ(awaited(first->fetchAllZoneIDs()), std::vector<ZoneID>{appZone()});
    EXPECT_EQ(codeOfCall([&] { awaited(first->saveRecord(plain)); }), std::nullopt);
}

namespace {

// An account of the shared test server, reached the way the application reaches it.
struct ServerAccountWorld {
    ServerAccountWorld()
    {
        options.serverTimeout = std::chrono::seconds(30);
        options.serverPassword = [password = account.password](const CloudLocation&) {
            return std::optional<QString>(password);
        };
    }
    std::shared_ptr<CloudDatabase> connect() { return openCloud(location, options); }

    // The admin's view of a document: its body, or none when it is not there.
    std::optional<QJsonObject> stored(const QString& id) const
    {
        const auto [status, body] = TestSupport::CouchServer::shared().adminRequest(
            "GET", account.database + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(id)) + "?conflicts=true");
        if (status != 200)
            return std::nullopt;
        return QJsonDocument::fromJson(body).object();
    }
    // Deletes a document as another tool would, outright.
    void deleteOutright(const QString& id) const
    {
        const std::optional<QJsonObject> found = stored(id);
        ASSERT_TRUE(found) << id.toStdString();
        const auto [status, body] = TestSupport::CouchServer::shared().adminRequest(
            "DELETE", account.database + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(id)) + "?rev="
                          + found->value(QStringLiteral("_rev")).toString());
        ASSERT_EQ(status, 200) << body.constData();
    }

    const TestSupport::CouchAccount account = TestSupport::CouchServer::shared().freshAccount();
    const CloudLocation location = CloudLocation::server(account.url, account.user, account.database);
    CloudDatabaseOptions options = scriptedOptions();
};

} // namespace

namespace {

// The id of a record's document, as the admin lists it.
QString documentIdOf(const ServerAccountWorld& world, const QString& name)
{
    const auto [status, body] = TestSupport::CouchServer::shared().adminRequest(
        "GET", world.account.database + QStringLiteral("/_all_docs"));
    for (const QJsonValue& row : QJsonDocument::fromJson(body).object().value(QStringLiteral("rows")).toArray()) {
        const QString id = row.toObject().value(QStringLiteral("id")).toString();
        if (id.endsWith(QLatin1Char(':') + name))
            return id;
    }
    return {};
}

// Writes a leaf beside the document's first revision, as replication from another server would: the
// body given, under a revision that wins the server's choice.
void writeSiblingOfFirst(const ServerAccountWorld& world, const QString& id, QJsonObject sibling, const QString& firstRev)
{
    const QString hash(32, QLatin1Char('f'));
    sibling.insert(QStringLiteral("_id"), id);
    sibling.insert(QStringLiteral("_rev"), QStringLiteral("2-") + hash);
    sibling.insert(QStringLiteral("_revisions"),
                   QJsonObject{{QStringLiteral("start"), 2},
                               {QStringLiteral("ids"), QJsonArray{hash, firstRev.mid(firstRev.indexOf(QLatin1Char('-')) + 1)}}});
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("docs"), QJsonArray{sibling}},
                                                      {QStringLiteral("new_edits"), false}})
                                .toJson(QJsonDocument::Compact);
    const auto [status, answer] = TestSupport::CouchServer::shared().adminRequest(
        "POST", world.account.database + QStringLiteral("/_bulk_docs"), body);
    ASSERT_EQ(status / 100, 2) << answer.constData();
    const std::optional<QJsonObject> stored = world.stored(id);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->value(QStringLiteral("_conflicts")).toArray().size(), 1) << "no sibling was made";
}

// Writes a sibling of the document's first revision, as replication from another server would: a
// second leaf that wins CouchDB's choice, with one plain value changed and one added.
void writeWinningSibling(const ServerAccountWorld& world, const QString& id, const QJsonObject& first)
{
    QJsonObject sibling = first;
    QJsonObject values = sibling.value(QStringLiteral("values")).toObject();
    values.insert(QStringLiteral("statusRaw"), QJsonObject{{QStringLiteral("s"), QStringLiteral("from the sibling")}});
    values.insert(QStringLiteral("bucketRaw"), QJsonObject{{QStringLiteral("s"), QStringLiteral("later")}});
    sibling.insert(QStringLiteral("values"), values);
    // Modified before the other leaf: written on a server that had not seen the edit.
    sibling.insert(QStringLiteral("modified"), first.value(QStringLiteral("modified")));
    writeSiblingOfFirst(world, id, sibling, first.value(QStringLiteral("_rev")).toString());
}

} // namespace

TEST(CloudServerSiblings, ADeleteRemovesEveryLeafAndAReadSettlesTheSiblingsIntoOne)
{
    ServerAccountWorld world;
    auto db = world.connect();
    awaited(db->saveZone(RecordZone{appZone()}));
    for (const char* name : {"TaskItem.1", "TaskItem.2"}) {
        Record record(QStringLiteral("TaskItem"), recordID(name));
        record.values().setValue(QStringLiteral("statusRaw"), QStringLiteral("active"));
        const Record first = awaited(db->saveRecord(record));
        const QString id = documentIdOf(world, QString::fromLatin1(name));
        ASSERT_FALSE(id.isEmpty());
        const std::optional<QJsonObject> firstBody = world.stored(id);
        ASSERT_TRUE(firstBody);
        Record edited = first;
        edited.values().setValue(QStringLiteral("statusRaw"), QStringLiteral("done"));
        awaited(db->saveRecord(edited));
        writeWinningSibling(world, id, *firstBody);
    }

    // The delete takes every leaf: nothing comes back.
    const QString deletedID = documentIdOf(world, QStringLiteral("TaskItem.1"));
    awaited(db->deleteRecord(recordID("TaskItem.1")));
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecord(recordID("TaskItem.1"))); }), CloudErrorCode::unknownItem);
    EXPECT_FALSE(world.stored(deletedID));
    const RecordZoneChanges feed = awaited(world.connect()->fetchRecordZoneChanges(appZone(), std::nullopt));
    ASSERT_EQ(feed.modifiedRecords.size(), 1u);
    const Record& read = feed.modifiedRecords.front();
    EXPECT_EQ(read.recordID(), recordID("TaskItem.2"));

    // The read settled the siblings into one: the latest edit's values and what only the other had.
    EXPECT_EQ(read.values().value(QStringLiteral("statusRaw")), RecordValue(QStringLiteral("done")));
    EXPECT_EQ(read.values().value(QStringLiteral("bucketRaw")), RecordValue(QStringLiteral("later")));
    const std::optional<QJsonObject> settled = world.stored(documentIdOf(world, QStringLiteral("TaskItem.2")));
    ASSERT_TRUE(settled);
    EXPECT_FALSE(settled->contains(QStringLiteral("_conflicts")));
    EXPECT_EQ(settled->value(QStringLiteral("_rev")).toString(), *read.recordChangeTag());
    Record again = awaited(db->fetchRecord(recordID("TaskItem.2")));
    again.values().setValue(QStringLiteral("statusRaw"), QStringLiteral("active"));
    EXPECT_EQ(codeOfCall([&] { awaited(db->saveRecord(again)); }), std::nullopt);
}


namespace {

// A task's document with two leaves: its first revision with one plain field edited through a
// connection, and a winning sibling beside it; gives the document's id (empty when one was not made).
QString taskWithSiblings(ServerAccountWorld& world, const QString& field, const QString& value)
{
    auto db = world.connect();
    awaited(db->saveZone(RecordZone{appZone()}));
    Record record(QStringLiteral("TaskItem"), recordID("TaskItem.1"));
    record.values().setValue(QStringLiteral("statusRaw"), QStringLiteral("active"));
    Record edited = awaited(db->saveRecord(record));
    const QString id = documentIdOf(world, QStringLiteral("TaskItem.1"));
    const std::optional<QJsonObject> firstBody = world.stored(id);
    if (!firstBody)
        return {};
    edited.values().setValue(field, value);
    awaited(db->saveRecord(edited));
    writeWinningSibling(world, id, *firstBody);
    return world.stored(id) && world.stored(id)->contains(QStringLiteral("_conflicts")) ? id : QString();
}

} // namespace

TEST(CloudServerSiblings, MergeFieldByFieldAgainstTheirCommonAncestor)
{
    ServerAccountWorld world;
    auto db = world.connect();
    awaited(db->saveZone(RecordZone{appZone()}));
    Record record(QStringLiteral("TaskItem"), recordID("TaskItem.1"));
    record.values().setValue(QStringLiteral("statusRaw"), QStringLiteral("active"));
    record.values().setValue(QStringLiteral("bucketRaw"), QStringLiteral("today"));
    record.encryptedValues().setValue(QStringLiteral("title"), QStringLiteral("first title"));
    record.encryptedValues().setValue(QStringLiteral("notes"), QStringLiteral("first notes"));
    const Record first = awaited(db->saveRecord(record));
    const QString id = documentIdOf(world, QStringLiteral("TaskItem.1"));
    const std::optional<QJsonObject> firstBody = world.stored(id);
    ASSERT_TRUE(firstBody);

    // The other leaf was written elsewhere by a client with the same key, which sealed every value
    // again: the first notes (the same text in other bytes), a title of its own and another bucket.
    ServerAccountWorld elsewhere;
    elsewhere.options.keySource = world.options.keySource;
    auto other = elsewhere.connect();
    awaited(other->saveZone(RecordZone{appZone()}));
    Record theirs = record;
    theirs.values().setValue(QStringLiteral("bucketRaw"), QStringLiteral("later"));
    theirs.encryptedValues().setValue(QStringLiteral("title"), QStringLiteral("title from the sibling"));
    theirs.setWriteID(QStringLiteral("sibling.1"));
    awaited(other->saveRecord(theirs));
    const std::optional<QJsonObject> theirBody = elsewhere.stored(documentIdOf(elsewhere, QStringLiteral("TaskItem.1")));
    ASSERT_TRUE(theirBody);
    ASSERT_NE(theirBody->value(QStringLiteral("sealed")).toObject().value(QStringLiteral("notes")),
              firstBody->value(QStringLiteral("sealed")).toObject().value(QStringLiteral("notes")));

    // This leaf ticks the task, writes notes and a title of its own.
    Record edited = first;
    edited.values().setValue(QStringLiteral("statusRaw"), QStringLiteral("done"));
    edited.encryptedValues().setValue(QStringLiteral("notes"), QStringLiteral("notes from this leaf"));
    edited.encryptedValues().setValue(QStringLiteral("title"), QStringLiteral("title from this leaf"));
    edited.setWriteID(QStringLiteral("leaf.1"));
    awaited(db->saveRecord(edited));
    const std::optional<QJsonObject> editedBody = world.stored(id);
    ASSERT_TRUE(editedBody);

    // The sibling was modified later by its client's clock, and wins the server's choice.
    QJsonObject sibling = *theirBody;
    sibling.remove(QStringLiteral("_id"));
    sibling.insert(QStringLiteral("modified"), editedBody->value(QStringLiteral("modified")).toDouble() + 60'000);
    writeSiblingOfFirst(world, id, sibling, firstBody->value(QStringLiteral("_rev")).toString());

    const Record read = awaited(world.connect()->fetchRecord(recordID("TaskItem.1")));
    EXPECT_EQ(read.values().value(QStringLiteral("statusRaw")), RecordValue(QStringLiteral("done")))
        << "the tick on the leaf modified first is lost";
    EXPECT_EQ(read.values().value(QStringLiteral("bucketRaw")), RecordValue(QStringLiteral("later")));
    EXPECT_EQ(read.encryptedValues().value(QStringLiteral("notes")), RecordValue(QStringLiteral("notes from this leaf")))
        << "the same notes sealed again counted as an edit";
    EXPECT_EQ(read.encryptedValues().value(QStringLiteral("title")), RecordValue(QStringLiteral("title from the sibling")))
        << "both leaves changed the title: the leaf modified last decides";
    const std::optional<QJsonObject> settled = world.stored(id);
    ASSERT_TRUE(settled);
    EXPECT_FALSE(settled->contains(QStringLiteral("_conflicts")));
    const QStringList writes = [&] {
        QStringList ids;
        for (const QJsonValue& value : settled->value(QStringLiteral("writes")).toArray())
            ids.append(value.toString());
        return ids;
    }();
    EXPECT_TRUE(writes.contains(QStringLiteral("leaf.1")));
    EXPECT_TRUE(writes.contains(QStringLiteral("sibling.1")));
}

TEST(CloudServerSiblings, AMergeMeetingANewerWriteDeletesNoLeafBeforeItsEditsStand)
{
    ServerAccountWorld world;
    const QString id = taskWithSiblings(world, QStringLiteral("reason"), QStringLiteral("edited on the losing leaf"));
    ASSERT_FALSE(id.isEmpty());

    // Someone writes the winning leaf while the reader merges, just before its first write arrives.
    TestSupport::HttpRequestRelay relay(TestSupport::CouchServer::shared().port());
    std::atomic<bool> struck{false};
    const QString target = world.account.database + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(id));
    relay.beforeForwarding([&](const TestSupport::HttpRequestRelay::Request& request) {
        if (request.method != "POST" || !request.target.endsWith("/_bulk_docs") || struck.exchange(true))
            return;
        const auto [status, body] = TestSupport::CouchServer::shared().adminRequest("GET", target);
        QJsonObject winner = QJsonDocument::fromJson(body).object();
        QJsonObject values = winner.value(QStringLiteral("values")).toObject();
        values.insert(QStringLiteral("durationMin"), QJsonObject{{QStringLiteral("i"), QStringLiteral("45")}});
        winner.insert(QStringLiteral("values"), values);
        TestSupport::CouchServer::shared().adminRequest("PUT", target, QJsonDocument(winner).toJson(QJsonDocument::Compact));
    });
    auto reader = openCloud(CloudLocation::server(relay.url(), world.account.user, world.account.database), world.options);
    const Record read = awaited(reader->fetchRecord(recordID("TaskItem.1")));
    ASSERT_TRUE(struck);

    EXPECT_EQ(read.values().value(QStringLiteral("reason")), RecordValue(QStringLiteral("edited on the losing leaf")));
    EXPECT_EQ(read.values().value(QStringLiteral("durationMin")), RecordValue(qint64(45)));
    EXPECT_EQ(read.values().value(QStringLiteral("bucketRaw")), RecordValue(QStringLiteral("later")));
    const std::optional<QJsonObject> settled = world.stored(id);
    ASSERT_TRUE(settled);
    EXPECT_FALSE(settled->contains(QStringLiteral("_conflicts")));
    EXPECT_EQ(settled->value(QStringLiteral("values")).toObject().value(QStringLiteral("reason")).toObject().value(QStringLiteral("s")),
              QJsonValue(QStringLiteral("edited on the losing leaf")));
}

TEST(CloudServerKeyCheck, AComputerWithAnotherKeyLeavesSiblingsAsTheyAre)
{
    ServerAccountWorld world;
    const QString id = taskWithSiblings(world, QStringLiteral("statusRaw"), QStringLiteral("done"));
    ASSERT_FALSE(id.isEmpty());
    const std::optional<QJsonObject> before = world.stored(id);
    ASSERT_TRUE(before);

    world.options.keySource = std::make_shared<MemoryKeySource>();
    auto other = world.connect();
    const Record read = awaited(other->fetchRecord(recordID("TaskItem.1")));
    EXPECT_EQ(read.values().value(QStringLiteral("bucketRaw")), RecordValue(QStringLiteral("later")));
    awaited(other->fetchRecordZoneChanges(appZone(), std::nullopt));
    EXPECT_EQ(other->serverProblem(), ServerProblem::keyMismatch);
    EXPECT_EQ(world.stored(id), before) << "a computer with another key wrote";
}

TEST(CloudServerOutsideDeletes, AZoneDocumentDeletedOutrightIsADeletedZone)
{
    ServerAccountWorld world;
    auto db = world.connect();
    awaited(db->saveZone(RecordZone{appZone()}));
    Record plain(QStringLiteral("MacStatus"), recordID("MacStatus.1"));
    plain.values().setValue(QStringLiteral("failedRunsInARow"), qint64(2));
    awaited(db->saveRecord(plain));
    const ServerChangeToken seen = awaited(db->fetchDatabaseChanges(std::nullopt)).changeToken;

    world.deleteOutright(QStringLiteral("z:Halvorn"));
    const DatabaseChanges changes = awaited(db->fetchDatabaseChanges(seen));
    EXPECT_EQ(changes.deletedZoneIDs, std::vector<ZoneID>{appZone()});
    EXPECT_TRUE(changes.modifiedZoneIDs.empty());
    EXPECT_TRUE(awaited(db->fetchAllZoneIDs()).empty());
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecordZoneChanges(appZone(), std::nullopt)); }),
              CloudErrorCode::zoneNotFound);
    // Heard of once: the next look from the new token finds nothing new.
    EXPECT_TRUE(awaited(db->fetchDatabaseChanges(changes.changeToken)).deletedZoneIDs.empty());
}

TEST(CloudServerOutsideDeletes, AnAccountDocumentMadeAgainCarriesTheKeyCheck)
{
    ServerAccountWorld world;
    auto db = world.connect();
    awaited(db->saveZone(RecordZone{appZone()}));
    const std::optional<QJsonObject> before = world.stored(QStringLiteral("halvorn.account"));
    ASSERT_TRUE(before);
    const QJsonValue check = before->value(QStringLiteral("keyCheck"));
    ASSERT_TRUE(check.isString());

    world.deleteOutright(QStringLiteral("halvorn.account"));
    // The account made again is another account to the connection; what matters is what it holds.
    try {
        awaited(db->fetchDatabaseChanges(std::nullopt));
    } catch (const CloudError&) {
    }
    const std::optional<QJsonObject> after = world.stored(QStringLiteral("halvorn.account"));
    ASSERT_TRUE(after) << "the account document was not made again";
    EXPECT_EQ(after->value(QStringLiteral("keyCheck")), check);
}

TEST(CloudServerSignIn, AServerWhoseCertificateIsNotTrustedIsRefusedLikeAWrongSignIn)
{
    // A TLS server with a certificate of its own making, which no system CA vouches for.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString certificate = folder.filePath(QStringLiteral("certificate.pem"));
    const QString key = folder.filePath(QStringLiteral("key.pem"));
    QProcess make;
    make.start(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                           QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
                                           QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-days"), QStringLiteral("1"),
                                           QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
    ASSERT_TRUE(make.waitForFinished(60'000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    const quint16 port = HttpServer::closedPort();
    QProcess tls;
    tls.setProcessChannelMode(QProcess::MergedChannels);
    tls.start(QStringLiteral("openssl"), {QStringLiteral("s_server"), QStringLiteral("-accept"),
                                          QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-cert"), certificate,
                                          QStringLiteral("-key"), key, QStringLiteral("-www")});
    QByteArray output;
    while (!output.contains("ACCEPT")) {
        ASSERT_TRUE(tls.waitForReadyRead(30'000)) << output.constData();
        output += tls.readAll();
    }

    try {
        openCloud(
            CloudLocation::server(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port)), QStringLiteral("alice")),
            scriptedOptions());
        ADD_FAILURE() << "signed in to a server with an untrusted certificate";
    } catch (const CloudError& error) {
        EXPECT_EQ(error.code(), CloudErrorCode::notAuthenticated);
        EXPECT_TRUE(error.message().contains(QStringLiteral("certificate isn't trusted"))) << error.message().toStdString();
    }
    // An account reached before stays signed in, without asking the server, and says why it cannot
    // sync once a call met the server.
    CloudDatabaseOptions known = scriptedOptions();
    known.knownUserRecordName = [](const CloudLocation&) { return std::optional<QString>(QStringLiteral("_0123")); };
    const auto kept = CloudDatabase::open(
        CloudLocation::server(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port)), QStringLiteral("alice")), known);
    EXPECT_EQ(kept->userRecordName(), QStringLiteral("_0123"));
    EXPECT_EQ(codeOfCall([&] { awaited(kept->fetchAllZoneIDs()); }), CloudErrorCode::notAuthenticated);
    EXPECT_EQ(kept->userRecordName(), QStringLiteral("_0123"));
    EXPECT_EQ(kept->serverProblem(), ServerProblem::certificateNotTrusted);
    tls.kill();
    tls.waitForFinished(10'000);
}

namespace {

// A server on the test's own thread that signs alice in and then never answers for her database: a
// call that reaches the database waits until the server goes or the connection's timeout passes.
std::unique_ptr<HttpServer> stallingServer()
{
    auto server = std::make_unique<HttpServer>();
    signsAliceIn(*server);
    server->respond("/" + scriptedDatabase, HttpResponse::stalled());
    return server;
}

CloudDatabaseOptions knownAlice(std::chrono::milliseconds timeout)
{
    CloudDatabaseOptions options = scriptedOptions();
    options.serverTimeout = timeout;
    options.knownUserRecordName = [](const CloudLocation&) { return std::optional<QString>(QStringLiteral("_0123")); };
    return options;
}

// The error a finished call ended with; none when it gave an answer.
template <class T>
std::optional<CloudError> failureOfCall(QCoro::Task<T>& call)
{
    try {
        awaited(std::move(call));
    } catch (const CloudError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

// A server call waits on the event loop: timers and other work of the main thread go on meanwhile.
TEST(CloudServerWaiting, TheEventLoopRunsWhileACallWaitsForAStalledServer)
{
    auto server = stallingServer();
    auto db = CloudDatabase::open(scriptedLocation(server->port()), knownAlice(std::chrono::seconds(30)));
    QCoro::Task<DatabaseChanges> call = db->fetchDatabaseChanges(std::nullopt);
    bool fired = false;
    QTimer::singleShot(10, [&fired] { fired = true; });
    EXPECT_TRUE(TestSupport::turnEventLoopUntil([&] { return fired; }, std::chrono::seconds(20)))
        << "the timer did not fire while the call waited";
    EXPECT_FALSE(call.isReady()) << "the call ended before the timer fired";
    EXPECT_TRUE(server->waitForRequests(3)) << "the call did not reach the stalled database";

    // The server goes: the waiting call fails as a passing network failure and says so.
    server.reset();
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return call.isReady(); }, std::chrono::seconds(20)));
    const std::optional<CloudError> failure = failureOfCall(call);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isTransient()) << failure->message().toStdString();
    EXPECT_EQ(db->serverProblem(), ServerProblem::unreachable);
    EXPECT_EQ(CloudDatabase::serverRequestsInFlight(), 0);
}

struct TornDownCase {
    const char* name;
    std::function<void(std::shared_ptr<CloudDatabase>&)> tearDown;
    CloudErrorCode code;
};

class CloudServerTornDown : public ::testing::TestWithParam<TornDownCase> {};

// The connection is signed out, moved to another account or closed while a call waits for the
// server: the call keeps what it uses alive and, when the server's answer (here, its silence) ends
// it, fails without touching the connection or handing the old account's answer to the new one.
TEST_P(CloudServerTornDown, ACallInFlightFailsCleanlyWhenItsConnectionGoes)
{
    auto server = stallingServer();
    auto db = CloudDatabase::open(scriptedLocation(server->port()), knownAlice(std::chrono::milliseconds(300)));
    QPointer<CloudDatabase> watched(db.get());
    QCoro::Task<std::vector<ZoneID>> zones = db->fetchAllZoneIDs();
    QCoro::Task<DatabaseChanges> changes = db->fetchDatabaseChanges(std::nullopt);
    ASSERT_FALSE(zones.isReady());
    ASSERT_FALSE(changes.isReady());

    GetParam().tearDown(db);
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return zones.isReady() && changes.isReady(); },
                                                std::chrono::seconds(20)));
    for (const std::optional<CloudError>& failure : {failureOfCall(zones), failureOfCall(changes)}) {
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), GetParam().code) << failure->message().toStdString();
    }
    EXPECT_EQ(CloudDatabase::serverRequestsInFlight(), 0);
    if (db) {
        EXPECT_EQ(db->serverProblem(), ServerProblem::none) << "the old account's problem reached the connection";
        drainEvents();
        EXPECT_EQ(awaited(db->fetchAllZoneIDs()), std::vector<ZoneID>{}) << "the connection works on";
    } else {
        EXPECT_TRUE(watched.isNull());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CloudServerTornDown,
    ::testing::Values(
        TornDownCase{"SignOut",
                     [](std::shared_ptr<CloudDatabase>& db) {
                         db->signOut();
                         awaited(db->signIn(freshMemoryLocation()));
                     },
                     CloudErrorCode::notAuthenticated},
        TornDownCase{"SignInElsewhere",
                     [](std::shared_ptr<CloudDatabase>& db) { awaited(db->signIn(freshMemoryLocation())); },
                     CloudErrorCode::notAuthenticated},
        TornDownCase{"Closed", [](std::shared_ptr<CloudDatabase>& db) { db.reset(); },
                     CloudErrorCode::operationCancelled}),
    [](const ::testing::TestParamInfo<TornDownCase>& info) { return std::string(info.param.name); });

namespace {

struct SignInMeanwhileCase {
    const char* name;
    // Done while the server looks at the sign-in of a server account this computer does not know yet.
    std::function<void(CloudDatabase&, const CloudLocation& askedFor)> meanwhile;
    // Where the connection is once the sign-in's answer came: none for signed out.
    std::function<std::optional<CloudLocation>(const CloudLocation& askedFor)> endsAt;
    bool firstFails;
};

class CloudServerSignInMeanwhile : public ::testing::TestWithParam<SignInMeanwhileCase> {};

const CloudLocation& elsewhere()
{
    static const CloudLocation location = freshMemoryLocation();
    return location;
}

} // namespace

// What the user did last stands: a sign-in the server answers after a sign-out or another sign-in
// does not bring its account back, and a second sign-in to the place being asked asks nothing more.
TEST_P(CloudServerSignInMeanwhile, TheLastWordOnTheAccountStands)
{
    HttpServer server;
    signsAliceIn(server);
    server.respond("/" + scriptedDatabase, HttpResponse::json(200, R"({"db_name":"userdb-616c696365","update_seq":"0"})"));
    auto db = CloudDatabase::open(freshMemoryLocation(), scriptedOptions());
    const CloudLocation alice = scriptedLocation(server.port());
    server.handle("/_session", [&](const TestSupport::HttpRequest&) {
        GetParam().meanwhile(*db, alice);
        return HttpResponse::json(200, R"({"ok":true,"userCtx":{"name":"alice","roles":[]}})");
    });
    const std::optional<CloudLocation> expected = GetParam().endsAt(alice);

    QCoro::Task<void> first = db->signIn(alice);
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return first.isReady(); }, std::chrono::seconds(20)));
    const std::optional<CloudError> failure = failureOfCall(first);
    EXPECT_EQ(failure.has_value(), GetParam().firstFails);
    if (failure) {
        EXPECT_EQ(failure->code(), CloudErrorCode::operationCancelled);
    }
    EXPECT_EQ(db->location(), expected);
    const auto asked = server.requestsFor("/_session");
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const auto& request) { return request.method == "GET"; }), 1)
        << "the same sign-in was asked twice";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudServerSignInMeanwhile,
    ::testing::Values(
        SignInMeanwhileCase{"SignedOut", [](CloudDatabase& db, const CloudLocation&) { db.signOut(); },
                            [](const CloudLocation&) { return std::optional<CloudLocation>(); }, true},
        SignInMeanwhileCase{"SignedInElsewhere",
                            [](CloudDatabase& db, const CloudLocation&) {
                                QCoro::Task<void> moved = db.signIn(elsewhere());
                                EXPECT_TRUE(moved.isReady());
                            },
                            [](const CloudLocation&) { return std::optional<CloudLocation>(elsewhere()); }, true},
        SignInMeanwhileCase{"AskedAgain",
                            [](CloudDatabase& db, const CloudLocation& askedFor) {
                                QCoro::Task<void> again = db.signIn(askedFor);
                                EXPECT_TRUE(again.isReady()) << "the second sign-in waits on a request of its own";
                            },
                            [](const CloudLocation& askedFor) { return std::optional<CloudLocation>(askedFor); },
                            false}),
    [](const ::testing::TestParamInfo<SignInMeanwhileCase>& info) { return std::string(info.param.name); });

// The server takes the sign-in's first request and then holds the connection open without a word:
// the sign-in fails once the connection's limit has passed, nothing stays in flight, and the next
// sign-in is asked as soon as the server answers again.
TEST(CloudServerWaiting, ASignInTheServerStopsAnsweringHalfwayFailsInTimeAndLetsTheNextOneThrough)
{
    HttpServer server;
    signsAliceIn(server);
    server.respond("/" + scriptedDatabase + "/halvorn.account", HttpResponse::stalled());
    server.respond("/" + scriptedDatabase, HttpResponse::json(200, R"({"db_name":"userdb-616c696365","update_seq":"0"})"));
    auto db = CloudDatabase::signedOut(scriptedOptions());
    const CloudLocation alice = scriptedLocation(server.port());

    QCoro::Task<void> first = db->signIn(alice);
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return first.isReady(); }, std::chrono::seconds(20)))
        << "the sign-in outlived the connection's limit";
    const std::optional<CloudError> failure = failureOfCall(first);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isTransient()) << failure->message().toStdString();
    EXPECT_EQ(CloudDatabase::serverRequestsInFlight(), 0);

    server.respond("/" + scriptedDatabase + "/halvorn.account",
                   HttpResponse::json(200, R"({"_id":"halvorn.account","_rev":"1-a","userRecordName":"_0123","generation":0})"));
    QCoro::Task<void> second = db->signIn(alice);
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return second.isReady(); }, std::chrono::seconds(20)))
        << "the second sign-in waits behind the first";
    EXPECT_FALSE(failureOfCall(second));
    EXPECT_EQ(db->userRecordName(), QStringLiteral("_0123"));
}

namespace {

struct MalformedAnswerCase {
    const char* name;
    // The database's own answers, by path below it.
    std::vector<std::pair<const char*, const char*>> answers;
    std::function<QCoro::Task<void>(std::shared_ptr<CloudDatabase>)> call;
};

class CloudServerMalformedAnswers : public ::testing::TestWithParam<MalformedAnswerCase> {};

const QByteArray liveZone = R"({"_id":"z:Halvorn","_rev":"1-z","epoch":"e1","deleted":false})";

QCoro::Task<void> savesOneTask(std::shared_ptr<CloudDatabase> db)
{
    Record task(QStringLiteral("TaskItem"), recordID(QStringLiteral("TaskItem.1")));
    task.values().setValue(QStringLiteral("statusRaw"), QStringLiteral("open"));
    std::vector<Record> batch{task};
    QCoro::Task<std::vector<RecordSaveResult>> saving = db->saveRecords(std::move(batch));
    std::vector<RecordSaveResult> results = co_await std::move(saving);
    if (results.size() == 1 && results.front().error)
        throw *results.front().error;
}

QCoro::Task<void> deletesOneTask(std::shared_ptr<CloudDatabase> db)
{
    std::vector<RecordID> batch{recordID(QStringLiteral("TaskItem.1"))};
    QCoro::Task<std::vector<std::optional<CloudError>>> deleting = db->deleteRecords(std::move(batch));
    std::vector<std::optional<CloudError>> results = co_await std::move(deleting);
    if (results.size() == 1 && results.front())
        throw *results.front();
}

QCoro::Task<void> fetchesTheZone(std::shared_ptr<CloudDatabase> db)
{
    QCoro::Task<RecordZoneChanges> fetching = db->fetchRecordZoneChanges(appZone(), std::nullopt);
    co_await std::move(fetching);
}

QCoro::Task<void> fetchesTheZoneList(std::shared_ptr<CloudDatabase> db)
{
    QCoro::Task<DatabaseChanges> fetching = db->fetchDatabaseChanges(std::nullopt);
    co_await std::move(fetching);
}

} // namespace

// Whatever shape the server's answer has, the call fails with a CloudError that the engine tries
// again after, and a feed that does not move on ends instead of asking for the same page for ever.
TEST_P(CloudServerMalformedAnswers, FailTheCallWithACloudError)
{
    ScriptedSyncServer server([&](HttpServer& http) {
        signsAliceIn(http);
        http.respond("/" + scriptedDatabase, HttpResponse::json(200, R"({"db_name":"userdb-616c696365","update_seq":3})"));
        http.respond("/" + scriptedDatabase + "/z%3AHalvorn", HttpResponse::json(200, liveZone));
        for (const auto& [path, body] : GetParam().answers)
            http.respond("/" + scriptedDatabase + path, HttpResponse::json(200, QByteArray(body)));
    });
    CloudDatabaseOptions options = scriptedOptions();
    options.changesPageSize = 1;
    auto db = openCloud(scriptedLocation(server.port()), options);

    auto outcome = std::make_shared<std::optional<std::string>>();
    [](std::shared_ptr<CloudDatabase> db, std::shared_ptr<std::optional<std::string>> into,
       std::function<QCoro::Task<void>(std::shared_ptr<CloudDatabase>)> call) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> called = call(db);
            co_await std::move(called);
            *into = "no error";
        } catch (const CloudError& error) {
            *into = error.isTransient() ? "transient" : "lasting: " + error.message().toStdString();
        } catch (const std::exception& error) {
            *into = std::string("not a CloudError: ") + error.what();
        }
    }(db, outcome, GetParam().call);
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return outcome->has_value(); }, std::chrono::seconds(10)))
        << "the call did not end; the server saw " << server.stopAndTakeRequests().size() << " requests";
    EXPECT_EQ(**outcome, "transient");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudServerMalformedAnswers,
    ::testing::Values(
        MalformedAnswerCase{"SaveWhoseBatchReadLeavesOutTheRecord", {{"/_all_docs", R"({"rows":[]})"}}, savesOneTask},
        MalformedAnswerCase{"SaveWhoseBatchReadIsAList", {{"/_all_docs", R"([1,2])"}}, savesOneTask},
        MalformedAnswerCase{"DeleteWhoseBatchReadLeavesOutTheRecord",
                            {{"/_all_docs", R"({"rows":[{"key":"r:e1:other","error":"not_found"}]})"}}, deletesOneTask},
        MalformedAnswerCase{"ChangesThatIgnoreWhereTheyStart",
                            {{"/_changes", R"({"results":[{"id":"x","seq":2,"changes":[]},{"id":"y","seq":2,"changes":[]}],"last_seq":2})"}},
                            fetchesTheZone},
        MalformedAnswerCase{"ChangesWithoutSequences",
                            {{"/_changes", R"({"results":[{"id":"x","changes":[]},{"id":"y","changes":[]}]})"}}, fetchesTheZone},
        // Not a list of no zones, which would read as every zone deleted.
        MalformedAnswerCase{"ZoneListWithoutRows", {{"/_all_docs", R"({"total_rows":1,"offset":0})"}}, fetchesTheZoneList}),
    [](const ::testing::TestParamInfo<MalformedAnswerCase>& info) { return std::string(info.param.name); });

// A sequence number past what a double holds exactly (here past a 64-bit integer too) is none the
// server gave out: the feed fails instead of asking from a number made of it.
TEST(CloudServerFeed, ASequenceOutOfRangeIsNeverSentBack)
{
    ScriptedSyncServer server([&](HttpServer& http) {
        signsAliceIn(http);
        http.respond("/" + scriptedDatabase, HttpResponse::json(200, R"({"db_name":"userdb-616c696365","update_seq":3})"));
        http.respond("/" + scriptedDatabase + "/z%3AHalvorn", HttpResponse::json(200, liveZone));
        http.respond("/" + scriptedDatabase + "/_changes",
                     HttpResponse::json(200, R"({"results":[{"id":"x","seq":5,"changes":[]},{"id":"y","seq":1e20,"changes":[]}]})"));
    });
    CloudDatabaseOptions options = scriptedOptions();
    options.changesPageSize = 1;
    auto db = openCloud(scriptedLocation(server.port()), options);

    const std::optional<CloudError> failure = failureOf(fetchesTheZone(db));
    ASSERT_TRUE(failure) << "the feed was read";
    EXPECT_TRUE(failure->isTransient()) << failure->message().toStdString();
    for (const TestSupport::HttpRequest& request : server.stopAndTakeRequests()) {
        if (request.path.endsWith("/_changes") && !request.target.contains("feed=longpoll")) {
            EXPECT_TRUE(request.target.contains("since=0&")) << request.target.constData();
        }
    }
}

// A server that answers every long poll of the change feed at once, with a change each time, is not
// asked again at once each time: after a few quick answers the watch waits before it polls again.
TEST(CloudServerPush, ALongPollAnsweredAtOnceIsNotPolledAgainAtOnce)
{
    std::atomic<int> sequence = 0;
    ScriptedSyncServer server([&](HttpServer& http) {
        signsAliceIn(http);
        http.respond("/" + scriptedDatabase, HttpResponse::json(200, R"({"db_name":"userdb-616c696365","update_seq":0})"));
        http.handle("/" + scriptedDatabase + "/_changes", [&](const TestSupport::HttpRequest&) {
            const QByteArray seq = QByteArray::number(++sequence);
            return HttpResponse::json(200, R"({"results":[{"id":"r:e:x","seq":)" + seq + R"(,"changes":[{"rev":")" + seq
                                               + R"(-a"}]}],"last_seq":)" + seq + "}");
        });
    });
    auto db = openCloud(scriptedLocation(server.port()), scriptedOptions());
    int notices = 0;
    QObject::connect(db.get(), &CloudDatabase::changeNoticed, [&notices] { ++notices; });

    // Half a second is enough for hundreds of polls by a watch that never waits.
    TestSupport::turnEventLoopUntil([] { return false; }, std::chrono::milliseconds(500));
    const auto polls = server.stopAndTakeRequests().size();
    EXPECT_LE(sequence.load(), 4) << "polls in half a second; requests in all: " << polls;
    EXPECT_LE(notices, 4);
}

namespace {

// A change feed that never ends, as a page of it answers a request from a place in it.
struct EndlessFeedCase {
    const char* name;
    // The rows (id and sequence) of the page asked for from a place; records of the zone are named
    // r:e1:..., anything else is another document of the database.
    std::function<std::vector<std::pair<QByteArray, int>>(int since)> rows;
};

class CloudServerEndlessFeeds : public ::testing::TestWithParam<EndlessFeedCase> {};

std::vector<std::pair<QByteArray, int>> zoneRows(int from)
{
    return {{"r:e1:TaskItem." + QByteArray::number(from + 1), from + 1},
            {"r:e1:TaskItem." + QByteArray::number(from + 2), from + 2},
            {"r:e1:TaskItem." + QByteArray::number(from + 3), from + 3}};
}

std::vector<std::pair<QByteArray, int>> otherRows(int from)
{
    return {{"x:" + QByteArray::number(from + 1), from + 1},
            {"x:" + QByteArray::number(from + 2), from + 2},
            {"x:" + QByteArray::number(from + 3), from + 3}};
}

} // namespace

// The engine's fetch of a zone whose feed never ends (it goes back to where it was, or goes on past
// all the database holds) ends within a few requests, fails as a passing fault, and is tried again
// after the wait for one.
TEST_P(CloudServerEndlessFeeds, AFetchEndsAndIsTriedAgainLater)
{
    std::atomic<int> feedRequests = 0;
    ScriptedSyncServer server([&](HttpServer& http) {
        signsAliceIn(http);
        http.respond("/" + scriptedDatabase,
                     HttpResponse::json(200, R"({"db_name":"userdb-616c696365","update_seq":20,"doc_count":20})"));
        http.respond("/" + scriptedDatabase + "/z%3AHalvorn", HttpResponse::json(200, liveZone));
        http.respond("/" + scriptedDatabase + "/_all_docs", HttpResponse::json(200, R"({"rows":[{"id":"z:Halvorn","doc":)" + liveZone + "}]}"));
        http.handle("/" + scriptedDatabase + "/_changes", [&](const TestSupport::HttpRequest& request) {
            if (request.target.contains("feed=longpoll"))
                return HttpResponse::stalled();
            ++feedRequests;
            const qsizetype at = request.target.indexOf("since=");
            const int since = request.target.mid(at + 6).split('&').first().toInt();
            QByteArray results;
            for (const auto& [id, seq] : GetParam().rows(since)) {
                if (!results.isEmpty())
                    results += ',';
                results += R"({"id":")" + id + R"(","seq":)" + QByteArray::number(seq) + R"(,"changes":[{"rev":"1-a"}],"doc":{"_id":")"
                    + id + R"(","_rev":"1-a","type":"TaskItem","values":{},"created":0,"modified":0}})";
            }
            return HttpResponse::json(200, R"({"results":[)" + results + "]}");
        });
    });
    CloudDatabaseOptions options = knownAlice(std::chrono::milliseconds(300));
    options.changesPageSize = 2;
    auto db = CloudDatabase::open(scriptedLocation(server.port()), options);
    const auto scheduler = std::make_shared<VirtualScheduler>();
    auto client = std::make_shared<TestClient>(db, scheduler);
    client->startEngine(std::nullopt, true);

    auto outcome = std::make_shared<std::optional<std::optional<CloudError>>>();
    [](std::shared_ptr<SyncEngine> engine, std::shared_ptr<std::optional<std::optional<CloudError>>> into) -> QCoro::Task<void> {
        *into = co_await catching(engine->fetchChanges());
    }(client->enginePointer(), outcome);
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return outcome->has_value(); }, std::chrono::seconds(10)))
        << "the fetch did not end after " << feedRequests << " requests of the feed";
    ASSERT_TRUE(**outcome) << "the fetch succeeded";
    EXPECT_TRUE((**outcome)->isTransient()) << (**outcome)->message().toStdString();
    EXPECT_LE(feedRequests.load(), 12);
    std::size_t delivered = 0;
    for (const TestClient::Logged& logged : client->events())
        if (const auto* fetched = std::get_if<FetchedRecordZoneChangesEvent>(&logged.event))
            delivered += fetched->modifications.size();
    EXPECT_LE(delivered, 22u);
    // The next try waits for the engine's pause after a passing failure.
    EXPECT_DOUBLE_EQ(scheduler->secondsUntilNext(), 30.0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CloudServerEndlessFeeds,
    ::testing::Values(
        // The same page whatever place it is asked from.
        EndlessFeedCase{"RepeatsItsFirstPage", [](int) { return zoneRows(0); }},
        // Two pages, each leading to the other.
        EndlessFeedCase{"AlternatesBetweenTwoPages", [](int since) { return zoneRows(since == 2 ? 2 : 0); }},
        // Always three more records past the place asked from.
        EndlessFeedCase{"AdvancesForEver", [](int since) { return zoneRows(since); }},
        // The same, with documents of no zone: no page of the zone ever fills.
        EndlessFeedCase{"AdvancesForEverOutsideTheZone", [](int since) { return otherRows(since); }},
        // Documents of no zone, two pages each leading to the other.
        EndlessFeedCase{"AlternatesOutsideTheZone", [](int since) { return otherRows(since == 3 ? 3 : 0); }}),
    [](const ::testing::TestParamInfo<EndlessFeedCase>& info) { return std::string(info.param.name); });

// The engine's fetch meets a sign-in the server stops answering halfway: the fetch fails within the
// connection's limits and gives up its turn, so the next fetch runs once the server answers again.
TEST(CloudServerWaiting, AnEngineFetchWhoseSignInStallsGivesUpItsTurn)
{
    std::atomic<bool> answering = false;
    ScriptedSyncServer server([&](HttpServer& http) {
        http.respond("/_session", HttpResponse::json(200, R"({"ok":true,"userCtx":{"name":"alice","roles":[]}})"));
        http.handle("/" + scriptedDatabase + "/halvorn.account", [&](const TestSupport::HttpRequest&) {
            if (!answering)
                return HttpResponse::stalled();
            return HttpResponse::json(200, R"({"_id":"halvorn.account","_rev":"1-a","userRecordName":"_0123","generation":0})");
        });
        http.respond("/" + scriptedDatabase, HttpResponse::json(200, R"({"db_name":"userdb-616c696365","update_seq":"0"})"));
        http.respond("/" + scriptedDatabase + "/_all_docs", HttpResponse::json(200, R"({"rows":[]})"));
    });
    auto db = CloudDatabase::open(scriptedLocation(server.port()), knownAlice(std::chrono::milliseconds(300)));
    auto client = std::make_shared<TestClient>(db, std::make_shared<VirtualScheduler>());
    client->startEngine(std::nullopt, false);

    const auto fetched = [&]() -> std::optional<std::optional<CloudError>> {
        auto outcome = std::make_shared<std::optional<std::optional<CloudError>>>();
        [](std::shared_ptr<SyncEngine> engine, std::shared_ptr<std::optional<std::optional<CloudError>>> into) -> QCoro::Task<void> {
            std::optional<CloudError> failure;
            try {
                QCoro::Task<void> fetching = engine->fetchChanges();
                co_await std::move(fetching);
            } catch (const CloudError& error) {
                failure = error;
            }
            *into = failure;
        }(client->enginePointer(), outcome);
        TestSupport::turnEventLoopUntil([&] { return outcome->has_value(); }, std::chrono::seconds(10));
        return *outcome;
    };
    const auto first = fetched();
    ASSERT_TRUE(first) << "the fetch outlived the connection's limits";
    ASSERT_TRUE(*first);
    EXPECT_TRUE((*first)->isTransient()) << (*first)->message().toStdString();
    EXPECT_EQ(CloudDatabase::serverRequestsInFlight(), 0);

    answering = true;
    const auto second = fetched();
    ASSERT_TRUE(second) << "the next fetch waits behind the first";
    EXPECT_FALSE(*second) << (*second)->message().toStdString();
}

// A fetch cancelled while its request waits for the server ends as cancelled once that request
// ends, and leaves the engine's turn to the next operation, which runs.
TEST(CloudServerWaiting, AnEngineFetchCancelledMidRequestLetsTheNextOneRun)
{
    std::atomic<int> listed = 0;
    ScriptedSyncServer server([&](HttpServer& http) {
        signsAliceIn(http);
        http.respond("/" + scriptedDatabase, HttpResponse::json(200, R"({"db_name":"userdb-616c696365","update_seq":"0"})"));
        http.handle("/" + scriptedDatabase + "/_all_docs", [&](const TestSupport::HttpRequest&) {
            if (listed++ == 0)
                return HttpResponse::stalled();
            return HttpResponse::json(200, R"({"rows":[]})");
        });
    });
    auto db = CloudDatabase::open(scriptedLocation(server.port()), knownAlice(std::chrono::milliseconds(300)));
    auto client = std::make_shared<TestClient>(db, std::make_shared<VirtualScheduler>());
    client->startEngine(std::nullopt, false);
    const std::shared_ptr<SyncEngine> engine = client->enginePointer();

    QCoro::Task<void> cancelled = engine->fetchChanges();
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return listed > 0; })) << "the fetch did not reach the server";
    ASSERT_FALSE(cancelled.isReady());
    QCoro::Task<void> cancelling = engine->cancelOperations();
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return cancelled.isReady() && cancelling.isReady(); },
                                                std::chrono::seconds(10)))
        << "the cancelled fetch outlived its request";
    const std::optional<CloudError> failure = failureOfCall(cancelled);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), CloudErrorCode::operationCancelled) << failure->message().toStdString();
    EXPECT_EQ(CloudDatabase::serverRequestsInFlight(), 0);

    QCoro::Task<void> next = engine->fetchChanges();
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return next.isReady(); }, std::chrono::seconds(10)))
        << "the next fetch waits behind the cancelled one";
    const std::optional<CloudError> nextFailure = failureOfCall(next);
    EXPECT_FALSE(nextFailure) << nextFailure->message().toStdString();
}

namespace {

// A row of a bulk write's answer that carries an error, and what a save and a delete make of it.
struct RowErrorCase {
    const char* name;
    const char* error;
    CloudErrorCode code;
};

class CloudServerRowError : public ::testing::TestWithParam<RowErrorCase> {};

} // namespace

// A row the server refused for a fault of its own (what a server just started again answers) is
// tried again, like an answer of 500; a refusal of the document itself stays one.
TEST_P(CloudServerRowError, ARowRefusedIsPassingOnlyWhenTheServerItselfFailed)
{
    ServerAccountWorld world;
    awaited(world.connect()->saveZone(RecordZone{appZone()}));
    TestSupport::HttpRequestRelay relay(TestSupport::CouchServer::shared().port());
    std::atomic<int> rewritten{0};
    relay.rewritingAnswers([&](const TestSupport::HttpRequestRelay::Request& request,
                               const QByteArray& body) -> std::optional<QByteArray> {
        if (request.method != "POST" || !request.target.endsWith("/_bulk_docs"))
            return std::nullopt;
        QJsonArray rows;
        for (const QJsonValue& row : QJsonDocument::fromJson(body).array()) {
            rows.append(QJsonObject{{QStringLiteral("id"), row.toObject().value(QStringLiteral("id"))},
                                    {QStringLiteral("error"), QString::fromLatin1(GetParam().error)},
                                    {QStringLiteral("reason"), QStringLiteral("as the test asked")}});
            ++rewritten;
        }
        return QJsonDocument(rows).toJson(QJsonDocument::Compact);
    });
    auto db = openCloud(CloudLocation::server(relay.url(), world.account.user, world.account.database), world.options);

    Record task(QStringLiteral("TaskItem"), recordID("TaskItem.1"));
    task.encryptedValues().setValue(QStringLiteral("title"), QStringLiteral("a"));
    const std::vector<RecordSaveResult> saved = awaited(db->saveRecords({task}));
    ASSERT_EQ(rewritten, 1);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(codeOf(saved.front().error), GetParam().code) << "a save";

    // The server holds the record all the same (only its answer was changed): the delete reaches it.
    const std::vector<std::optional<CloudError>> deleted = awaited(db->deleteRecords({recordID("TaskItem.1")}));
    ASSERT_EQ(rewritten, 2);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(codeOf(deleted.front()), GetParam().code) << "a delete";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CloudServerRowError,
    ::testing::Values(RowErrorCase{"UnknownError", "unknown_error", CloudErrorCode::serviceUnavailable},
                      RowErrorCase{"Timeout", "timeout", CloudErrorCode::serviceUnavailable},
                      RowErrorCase{"Forbidden", "forbidden", CloudErrorCode::internalError},
                      RowErrorCase{"Unauthorized", "unauthorized", CloudErrorCode::internalError},
                      RowErrorCase{"BadRequest", "bad_request", CloudErrorCode::internalError},
                      RowErrorCase{"TooLarge", "too_large", CloudErrorCode::internalError}),
    [](const ::testing::TestParamInfo<RowErrorCase>& info) { return std::string(info.param.name); });
