#include "CouchClient.h"
#include "HttpAnswerReader.h"

#include <TestSupport/EventLoop.h>
#include <TestSupport/HttpServer.h>
#include <TestSupport/ScriptedAnswerServer.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace Platform::Cloud;
using namespace Platform::Cloud::detail;

using TestSupport::ScriptedAnswerServer;

namespace {

CouchClient::Settings settingsFor(const QUrl& base)
{
    CouchClient::Settings settings;
    settings.base = base;
    settings.user = QStringLiteral("alice");
    settings.password = QStringLiteral("secret");
    settings.timeout = std::chrono::milliseconds(300);
    settings.maxAnswerBytes = 1024 * 1024;
    return settings;
}

// What a request came to once it ended: its answer or its error. None when it did not end within the
// bound, which is far beyond any limit of the client under test.
struct Outcome {
    std::optional<CouchAnswer> answer;
    std::optional<CloudError> error;
    std::optional<ServerProblem> problem;
};

// The request holds the client: one that outlives its test still has it.
std::optional<Outcome> outcomeOf(const std::shared_ptr<CouchClient>& client, QByteArray target = "db")
{
    auto outcome = std::make_shared<std::optional<Outcome>>();
    [](std::shared_ptr<CouchClient> client, QByteArray target, std::shared_ptr<std::optional<Outcome>> into) -> QCoro::Task<void> {
        Outcome ended;
        try {
            QCoro::Task<CouchAnswer> asked = client->request("GET", target);
            ended.answer = co_await std::move(asked);
        } catch (const CouchTransportError& error) {
            ended.error = error;
            ended.problem = error.problem;
        } catch (const CloudError& error) {
            ended.error = error;
        }
        *into = std::move(ended);
    }(client, std::move(target), outcome);
    TestSupport::turnEventLoopUntil([&] { return outcome->has_value(); }, std::chrono::seconds(10));
    return *outcome;
}

struct HostileAnswerCase {
    const char* name;
    ScriptedAnswerServer::Script script;
    // A part of the message the request fails with.
    const char* says;
};

class CouchClientHostileAnswers : public ::testing::TestWithParam<HostileAnswerCase> {};

} // namespace

// An answer that never ends, in any of its parts, ends the request within its limits: a failure that
// is not mistaken for the server being away, and the client goes on with the next request.
TEST_P(CouchClientHostileAnswers, EndTheRequestWithinItsLimits)
{
    const HostileAnswerCase& c = GetParam();
    ScriptedAnswerServer server(c.script);
    auto client = std::make_shared<CouchClient>(settingsFor(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()))));

    const std::optional<Outcome> outcome = outcomeOf(client);
    ASSERT_TRUE(outcome) << "the request did not end; the server wrote " << server.bytesWritten() << " bytes";
    ASSERT_TRUE(outcome->error) << "an answer was taken from status " << outcome->answer->status;
    EXPECT_EQ(outcome->error->code(), CloudErrorCode::networkFailure);
    EXPECT_TRUE(outcome->error->message().contains(QLatin1String(c.says))) << outcome->error->message().toStdString();
    EXPECT_EQ(CouchClient::requestsInFlight(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CouchClientHostileAnswers,
    ::testing::Values(
        // One byte at a time, each well within the wait for progress.
        HostileAnswerCase{"BodyTrickles", {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{", " ", std::chrono::milliseconds(20)},
                          "in time"},
        HostileAnswerCase{"HeadTrickles", {"HTTP/1.1 200 OK\r\n", "X", std::chrono::milliseconds(20)}, "in time"},
        HostileAnswerCase{"HeaderLinesNeverEnd",
                          {"HTTP/1.1 200 OK\r\n", QByteArray("X-Filler: 0123456789abcdef\r\n").repeated(500)},
                          "header"},
        HostileAnswerCase{"ChunkedBodyNeverEnds",
                          {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "10000\r\n" + QByteArray(64 * 1024, ' ') + "\r\n"},
                          "larger than"},
        HostileAnswerCase{"BodyUntilCloseNeverEnds", {"HTTP/1.1 200 OK\r\n\r\n[", QByteArray(64 * 1024, ' ')}, "larger than"},
        // A chunk size whose sum with what came before would overflow.
        HostileAnswerCase{"ChunkSizeOverflows",
                          {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n[\r\n7fffffffffffffff\r\n", {}},
                          "larger than"}),
    [](const ::testing::TestParamInfo<HostileAnswerCase>& info) { return std::string(info.param.name); });

namespace {

struct RetryAfterCase {
    const char* name;
    QByteArray value;
    std::optional<double> seconds;
};

class CouchClientRetryAfter : public ::testing::TestWithParam<RetryAfterCase> {};

} // namespace

// However far away the server puts its time, the wait it asks for is at most an hour.
TEST_P(CouchClientRetryAfter, IsTakenUpToAnHour)
{
    ScriptedAnswerServer server({"HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + GetParam().value
                                     + "\r\nContent-Length: 2\r\n\r\n{}",
                                 {}});
    auto client = std::make_shared<CouchClient>(settingsFor(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()))));
    // The server is busy for the session it is asked for first as well.
    const std::optional<Outcome> outcome = outcomeOf(client);
    ASSERT_TRUE(outcome && outcome->error);
    EXPECT_EQ(outcome->error->code(), CloudErrorCode::serviceUnavailable);
    EXPECT_EQ(outcome->error->retryAfterSeconds(), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CouchClientRetryAfter,
    ::testing::Values(RetryAfterCase{"Seconds", "17", 17.0}, RetryAfterCase{"Infinite", "inf", 3600.0},
                      RetryAfterCase{"NotANumber", "nan", std::nullopt}, RetryAfterCase{"Huge", "1e300", 3600.0},
                      RetryAfterCase{"FarDate", "Fri, 31 Dec 9999 23:59:59 GMT", 3600.0},
                      RetryAfterCase{"PastDate", "Sun, 06 Nov 1994 08:49:37 GMT", 0.0}),
    [](const ::testing::TestParamInfo<RetryAfterCase>& info) { return std::string(info.param.name); });

// A server at an IPv6 address is named in brackets in the Host header, as a proxy in front of it
// expects.
TEST(CouchClientHost, NamesAnIPv6ServerInBrackets)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
        GTEST_SKIP() << "this computer has no IPv6 loopback";
    probe.close();
    // The scripted server listens on IPv4 only; the Host header is looked at on the IPv6 one.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHostIPv6, 0));
    QByteArray head;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&head, socket] {
            head += socket->readAll();
            if (head.contains("\r\n\r\n"))
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
        });
    });
    auto client = std::make_shared<CouchClient>(settingsFor(QUrl(QStringLiteral("http://[::1]:%1/").arg(server.serverPort()))));
    const std::optional<Outcome> outcome = outcomeOf(client);
    ASSERT_TRUE(outcome && outcome->answer) << (outcome && outcome->error ? outcome->error->message().toStdString() : "");
    EXPECT_TRUE(head.contains("\r\nHost: [::1]:" + QByteArray::number(server.serverPort()) + "\r\n")) << head.constData();
}

namespace {

// A server with sessions: the password at /_session gives a cookie, which /db takes until the test
// ends the session.
struct SessionServer {
    SessionServer()
    {
        http.handle("/_session", [this](const TestSupport::HttpRequest& request) {
            if (!withSessions)
                return TestSupport::HttpResponse::json(404, R"({"error":"not_found"})");
            if (request.method != "POST")
                return TestSupport::HttpResponse{405, {}, {}};
            const bool right = request.body.contains(R"("password":")" + password + '"');
            if (!right)
                return TestSupport::HttpResponse::json(401, R"({"error":"unauthorized"})");
            current = "s" + QByteArray::number(++sessions);
            TestSupport::HttpResponse made = TestSupport::HttpResponse::json(200, R"({"ok":true,"name":"alice","roles":[]})");
            made.headers.append({"Set-Cookie", "AuthSession=" + current + "; Version=1; Path=/; HttpOnly"});
            return made;
        });
        http.handle("/db", [this](const TestSupport::HttpRequest& request) {
            const bool signedIn = withSessions
                ? request.header("Cookie") == "AuthSession=" + current
                : request.header("Authorization") == "Basic " + ("alice:" + password).toBase64();
            if (signedIn)
                return TestSupport::HttpResponse::json(200, R"({"db_name":"db"})");
            return TestSupport::HttpResponse::json(401, R"({"error":"unauthorized"})");
        });
    }
    std::shared_ptr<CouchClient> client()
    {
        return std::make_shared<CouchClient>(settingsFor(http.url()));
    }

    TestSupport::HttpServer http;
    QByteArray password = "secret";
    // Without them the server takes the password with every request.
    bool withSessions = true;
    QByteArray current;
    int sessions = 0;
};

struct SignInCase {
    const char* name;
    bool withSessions;
    // What a client sends before it knows its password is refused.
    qsizetype requestsToRefusal;
};

class CouchClientRefusal : public ::testing::TestWithParam<SignInCase> {};

} // namespace

// The password goes to the server once, for a session; the requests carry the session's cookie and
// no password, and a session the server no longer takes is asked for again once.
TEST(CouchClientSession, SendsThePasswordOnlyForASessionAndRenewsItWhenItRunsOut)
{
    SessionServer server;
    const auto client = server.client();
    for (int i = 0; i < 3; ++i) {
        const std::optional<Outcome> outcome = outcomeOf(client);
        ASSERT_TRUE(outcome && outcome->answer) << (outcome && outcome->error ? outcome->error->message().toStdString() : "");
        EXPECT_EQ(outcome->answer->status, 200);
    }
    EXPECT_EQ(server.sessions, 1);

    server.current = "ended";
    const std::optional<Outcome> renewed = outcomeOf(client);
    ASSERT_TRUE(renewed && renewed->answer);
    EXPECT_EQ(renewed->answer->status, 200);
    EXPECT_EQ(server.sessions, 2);
    for (const TestSupport::HttpRequest& request : server.http.requests()) {
        EXPECT_FALSE(request.header("Authorization")) << request.target.constData();
        if (request.path == "/db") {
            EXPECT_FALSE(request.body.contains("secret"));
        }
    }
}

// A refused password is not sent again, however many requests follow, until another one is set:
// every refusal counts towards the server locking the user out.
TEST_P(CouchClientRefusal, ARefusedPasswordIsNotSentAgainUntilAnotherIsSet)
{
    SessionServer server;
    server.withSessions = GetParam().withSessions;
    server.password = "changed";
    const auto client = server.client();
    for (int i = 0; i < 3; ++i) {
        const std::optional<Outcome> outcome = outcomeOf(client);
        ASSERT_TRUE(outcome && outcome->error);
        EXPECT_EQ(outcome->error->code(), CloudErrorCode::notAuthenticated);
    }
    client->setPassword(QStringLiteral("secret"));
    ASSERT_TRUE(outcomeOf(client)->error);
    EXPECT_EQ(server.http.requests().size(), GetParam().requestsToRefusal) << "the refused password was sent again";
    EXPECT_EQ(client->credentialHeader(), (std::pair<QByteArray, QByteArray>{})) << "a refused client signs nothing in";

    client->setPassword(QStringLiteral("changed"));
    const std::optional<Outcome> outcome = outcomeOf(client);
    ASSERT_TRUE(outcome && outcome->answer);
    EXPECT_EQ(outcome->answer->status, 200);
    EXPECT_EQ(client->credentialHeader().first, QByteArray(GetParam().withSessions ? "Cookie" : "Authorization"));
}

INSTANTIATE_TEST_SUITE_P(Servers, CouchClientRefusal,
                         ::testing::Values(SignInCase{"WithSessions", true, 1}, SignInCase{"WithoutSessions", false, 2}),
                         [](const ::testing::TestParamInfo<SignInCase>& info) { return std::string(info.param.name); });

namespace {

// A keep-alive server on 127.0.0.1 that answers each request with the bytes a script makes of its
// head, at once or in pieces at a steady pace, and that can say things no request asked for.
class ConversationServer {
public:
    using Script = std::function<QByteArray(const QByteArray& head)>;

    explicit ConversationServer(Script script) : m_script(std::move(script))
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            throw std::runtime_error("the conversation server cannot listen on 127.0.0.1");
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort())); }
    // From now on every answer goes out in that many pieces, one each tick.
    void pace(int pieces, std::chrono::milliseconds tick)
    {
        m_pieces = pieces;
        m_tick = tick;
    }
    // Writes bytes on every open connection; true once the kernel has them all.
    bool say(const QByteArray& bytes)
    {
        for (QTcpSocket* socket : m_open)
            socket->write(bytes);
        return TestSupport::turnEventLoopUntil([this] {
            for (QTcpSocket* socket : m_open)
                if (socket->bytesToWrite() > 0)
                    return false;
            return true;
        });
    }
    int connections() const { return m_connections; }
    int closedConnections() const { return m_connections - int(m_open.size()); }

private:
    void serve(QTcpSocket* socket)
    {
        ++m_connections;
        m_open.insert(socket);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            for (;;) {
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = buffer->left(end);
                qint64 length = 0;
                for (const QByteArray& line : head.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                if (buffer->size() < end + 4 + length)
                    return;
                buffer->remove(0, end + 4 + length);
                answer(socket, m_script(head));
            }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            m_open.remove(socket);
            socket->deleteLater();
        });
    }

    void answer(QTcpSocket* socket, const QByteArray& bytes)
    {
        if (m_pieces <= 1) {
            socket->write(bytes);
            return;
        }
        auto left = std::make_shared<QByteArray>(bytes);
        const qsizetype piece = (bytes.size() + m_pieces - 1) / m_pieces;
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, left, piece] {
            socket->write(left->left(piece));
            left->remove(0, std::min(piece, left->size()));
            if (left->isEmpty())
                timer->deleteLater();
        });
        timer->start(m_tick);
    }

    Script m_script;
    QSet<QTcpSocket*> m_open;
    int m_connections = 0;
    int m_pieces = 1;
    std::chrono::milliseconds m_tick{10};
    // Last: its connections go first, and may say so as they go.
    QTcpServer m_server;
};

QByteArray answerBytes(int status, const QByteArray& body, const QByteArray& headers = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n" + headers
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The sign-in as a CouchDB does it: a session for the password, whose cookie /db takes until the
// test ends it. Each answer of /db says how many came before it.
struct SessionScript {
    QByteArray operator()(const QByteArray& head)
    {
        if (head.startsWith("POST /_session ")) {
            current = "s" + QByteArray::number(++sessions);
            return answerBytes(200, R"({"ok":true,"name":"alice","roles":[]})",
                               "Set-Cookie: AuthSession=" + current + "; Version=1; Path=/; HttpOnly\r\n");
        }
        if (!head.contains("\r\nCookie: AuthSession=" + current + "\r\n") || current.isEmpty())
            return answerBytes(401, R"({"error":"unauthorized"})");
        return answerBytes(200, R"({"db":)" + QByteArray::number(++answers) + "}") + std::exchange(strayAfterAnswer, {});
    }

    QByteArray current;
    int sessions = 0;
    int answers = 0;
    // Sent once, right behind the next answer of /db.
    QByteArray strayAfterAnswer;
};

struct SessionDeadlineCase {
    const char* name;
    // A session is had before the server slows down, and has run out when it does.
    bool sessionRunsOut;
};

class CouchClientWholeRequest : public ::testing::TestWithParam<SessionDeadlineCase> {};

} // namespace

// The requests for a session that a request makes on its way count towards its own limit: a server
// that keeps every answer just within that limit cannot make one request last several times as long.
TEST_P(CouchClientWholeRequest, EndsAtItsDeadlineWithTheSessionRequestsItMade)
{
    auto script = std::make_shared<SessionScript>();
    ConversationServer server([script](const QByteArray& head) { return (*script)(head); });
    CouchClient::Settings settings = settingsFor(server.url());
    settings.timeout = std::chrono::milliseconds(100);
    const auto client = std::make_shared<CouchClient>(settings);
    if (GetParam().sessionRunsOut) {
        const std::optional<Outcome> warm = outcomeOf(client);
        ASSERT_TRUE(warm && warm->answer);
        script->current = "ended";
    }

    // Each answer takes about 70 % of a whole request's time, with progress ten times within the wait
    // for progress.
    server.pace(28, std::chrono::milliseconds(10));
    const std::optional<Outcome> slow = outcomeOf(client);
    ASSERT_TRUE(slow) << "the request did not end";
    ASSERT_TRUE(slow->error) << "the request ended with status " << slow->answer->status << " after "
                             << script->sessions << " session(s)";
    EXPECT_EQ(slow->error->code(), CloudErrorCode::networkFailure);
    EXPECT_TRUE(slow->error->message().contains(QLatin1String("did not end in time"))) << slow->error->message().toStdString();
    EXPECT_EQ(CouchClient::requestsInFlight(), 0);

    server.pace(1, {});
    const std::optional<Outcome> next = outcomeOf(client);
    ASSERT_TRUE(next && next->answer) << (next && next->error ? next->error->message().toStdString() : "");
    EXPECT_EQ(next->answer->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Cases, CouchClientWholeRequest,
                         ::testing::Values(SessionDeadlineCase{"FirstSignIn", false}, SessionDeadlineCase{"RenewedSession", true}),
                         [](const ::testing::TestParamInfo<SessionDeadlineCase>& info) { return std::string(info.param.name); });

namespace {

struct StrayBytesCase {
    const char* name;
    // The stray bytes come in the same write as an answer, else on their own once it was read.
    bool withTheAnswer;
};

class CouchClientKeptConnection : public ::testing::TestWithParam<StrayBytesCase> {};

} // namespace

// Bytes on a kept-alive connection that are no part of the answer asked for (a whole answer here)
// put the connection out of step: it is closed, and each later request reads its own answer on a new
// one instead of the one before it.
TEST_P(CouchClientKeptConnection, IsDroppedWhenItCarriesBytesNoRequestAskedFor)
{
    const QByteArray stray = answerBytes(200, R"({"stray":true})");
    auto script = std::make_shared<SessionScript>();
    if (GetParam().withTheAnswer)
        script->strayAfterAnswer = stray;
    ConversationServer server([script](const QByteArray& head) { return (*script)(head); });
    const auto client = std::make_shared<CouchClient>(settingsFor(server.url()));

    const std::optional<Outcome> first = outcomeOf(client);
    ASSERT_TRUE(first && first->answer) << (first && first->error ? first->error->message().toStdString() : "");
    EXPECT_EQ(first->answer->json.toObject().value(QStringLiteral("db")).toInt(), 1);
    if (!GetParam().withTheAnswer) {
        ASSERT_TRUE(server.say(stray));
    }
    EXPECT_TRUE(TestSupport::turnEventLoopUntil([&] { return server.closedConnections() == 1; }, std::chrono::seconds(5)))
        << "the client kept a connection that carried bytes no request asked for";

    for (int expected = 2; expected <= 3; ++expected) {
        const std::optional<Outcome> next = outcomeOf(client);
        ASSERT_TRUE(next && next->answer) << (next && next->error ? next->error->message().toStdString() : "");
        EXPECT_EQ(next->answer->json.toObject().value(QStringLiteral("db")).toInt(), expected)
            << QJsonDocument(next->answer->json.toObject()).toJson().constData();
    }
    EXPECT_EQ(server.connections(), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, CouchClientKeptConnection,
                         ::testing::Values(StrayBytesCase{"WithTheAnswer", true}, StrayBytesCase{"AfterTheAnswer", false}),
                         [](const ::testing::TestParamInfo<StrayBytesCase>& info) { return std::string(info.param.name); });

namespace {

struct FramingCase {
    const char* name;
    // The bytes that answer a request with the given answer.
    std::function<QByteArray(const QByteArray& answer)> frame;
    // The server answers one request per connection and leaves the others on it unanswered.
    bool oneAnswerPerConnection = false;
    // Each framed answer is written in two halves a moment apart.
    bool inHalves = false;
};

class CouchClientFraming : public ::testing::TestWithParam<FramingCase> {};

// An interim answer as long as the answer behind it, so that the halves of the two split between them.
QByteArray behindInterimAnswer(const QByteArray& answer)
{
    QByteArray interim = "HTTP/1.1 100 Continue\r\nContent-Length: 0\r\nX-Pad: \r\n\r\n";
    interim.insert(interim.indexOf("X-Pad: ") + 7, QByteArray(std::max<qsizetype>(0, answer.size() - interim.size()), 'p'));
    return interim + answer;
}

} // namespace

// However the server frames its answers, each request reads its own answer, in time, and the next
// request reads the next one: nothing of one answer is left on a connection for the request after it.
TEST_P(CouchClientFraming, EachRequestReadsItsOwnAnswer)
{
    auto script = std::make_shared<SessionScript>();
    int answered = 0;
    ConversationServer* serving = nullptr;
    ConversationServer server([&, script](const QByteArray& head) -> QByteArray {
        if (GetParam().oneAnswerPerConnection && answered >= serving->connections())
            return {};
        ++answered;
        return GetParam().frame((*script)(head));
    });
    serving = &server;
    if (GetParam().inHalves)
        server.pace(2, std::chrono::milliseconds(50));
    const auto client = std::make_shared<CouchClient>(settingsFor(server.url()));
    for (int expected = 1; expected <= 2; ++expected) {
        const std::optional<Outcome> outcome = outcomeOf(client);
        ASSERT_TRUE(outcome && outcome->answer) << "request " << expected << ": "
                                                << (outcome && outcome->error ? outcome->error->message().toStdString() : "");
        EXPECT_EQ(outcome->answer->status, 200);
        EXPECT_EQ(outcome->answer->json.toObject().value(QStringLiteral("db")).toInt(), expected)
            << QJsonDocument(outcome->answer->json.toObject()).toJson().constData();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CouchClientFraming,
    ::testing::Values(
        FramingCase{"CloseAmongTheConnectionOptions",
                    [](const QByteArray& answer) {
                        QByteArray framed = answer;
                        return framed.insert(framed.indexOf("\r\n") + 2, "Connection: keep-alive, close\r\n");
                    },
                    true},
        FramingCase{"ContinueBeforeTheAnswer", [](const QByteArray& answer) { return "HTTP/1.1 100 Continue\r\n\r\n" + answer; }},
        FramingCase{"InterimAnswerWithALengthAndTheAnswerLater", behindInterimAnswer, false, true}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

namespace {

struct ClosedAnswerCase {
    const char* name;
    QByteArray answer;
};

class CouchClientClosedAnswer : public ::testing::TestWithParam<ClosedAnswerCase> {};

} // namespace

// A server that writes its whole answer and closes the connection at once: the answer and the end
// of the connection are both there before the client waits for either, and the request takes the
// answer instead of waiting for more; the next request goes on a new connection.
TEST_P(CouchClientClosedAnswer, IsTakenWhenItAndTheCloseCameBeforeTheWait)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++connections;
            auto head = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, head] {
                *head += socket->readAll();
                if (!head->contains("\r\n\r\n"))
                    return;
                socket->write(GetParam().answer);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    const auto client = std::make_shared<CouchClient>(
        settingsFor(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()))));
    for (int round = 0; round < 2; ++round) {
        const std::optional<Outcome> outcome = outcomeOf(client);
        ASSERT_TRUE(outcome && outcome->answer) << (outcome && outcome->error ? outcome->error->message().toStdString() : "");
        EXPECT_EQ(outcome->answer->json.toObject().value(QStringLiteral("a")).toInt(), 1);
    }
    // The session request and the two requests, one connection each.
    EXPECT_EQ(connections, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CouchClientClosedAnswer,
    ::testing::Values(ClosedAnswerCase{"Sized", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}"},
                      ClosedAnswerCase{"UntilTheClose", "HTTP/1.0 200 OK\r\n\r\n{\"a\":1}"},
                      ClosedAnswerCase{"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n"}),
    [](const ::testing::TestParamInfo<ClosedAnswerCase>& info) { return std::string(info.param.name); });

namespace {

struct ReaderCase {
    const char* name;
    QByteArray bytes;
    // The connection ends after the bytes.
    bool closes;
    int status;
    QByteArray body;
};

class HttpAnswerReaderPieces : public ::testing::TestWithParam<ReaderCase> {};

} // namespace

// An answer reads the same whole or a byte at a time, however its body is framed.
TEST_P(HttpAnswerReaderPieces, ReadTheSameWholeOrByteByByte)
{
    const ReaderCase& c = GetParam();
    for (const qsizetype piece : {c.bytes.size(), qsizetype(1)}) {
        HttpAnswerReader reader(1024);
        for (qsizetype at = 0; at < c.bytes.size(); at += piece)
            reader.take(c.bytes.mid(at, piece));
        if (c.closes)
            reader.closed();
        ASSERT_TRUE(reader.complete()) << "in pieces of " << piece;
        EXPECT_EQ(reader.status, c.status);
        EXPECT_EQ(reader.body, c.body) << "in pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Framings, HttpAnswerReaderPieces,
    ::testing::Values(
        ReaderCase{"Sized", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}", false, 200, "{\"a\":1}"},
        ReaderCase{"Chunked",
                   "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3;ext=1\r\n{\"a\r\n4\r\n\":1}\r\n0\r\nX-T: 1\r\n\r\n",
                   false, 201, "{\"a\":1}"},
        ReaderCase{"UntilClose", "HTTP/1.0 404 Not Found\r\n\r\n{}", true, 404, "{}"},
        ReaderCase{"Empty", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", false, 204, ""},
        // Answers that have no body whatever their header says, on a connection that stays open.
        ReaderCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, ""},
        ReaderCase{"NotModified", "HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n", false, 304, ""},
        // Interim answers come before the answer and are no part of it.
        ReaderCase{"AfterInterimAnswers",
                   "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nContent-Length: 3\r\n\r\n"
                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}",
                   false, 200, "{}"}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// What the reader refuses, it refuses as the bytes arrive.
TEST(HttpAnswerReader, RefusesAsTheBytesArrive)
{
    const auto refusal = [](const QByteArray& bytes, qint64 cap = 1024) -> std::optional<HttpAnswerReader::Refusal> {
        HttpAnswerReader reader(cap);
        try {
            reader.take(bytes);
            reader.closed();
        } catch (const HttpAnswerReader::Refused& refused) {
            return refused.why;
        }
        return std::nullopt;
    };
    EXPECT_EQ(refusal("SSH-2.0-OpenSSH\r\n"), HttpAnswerReader::Refusal::notHttp);
    EXPECT_EQ(refusal("HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n"), HttpAnswerReader::Refusal::notHttp);
    EXPECT_EQ(refusal("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n"), HttpAnswerReader::Refusal::tooLarge);
    EXPECT_EQ(refusal("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n[\r\n7fffffffffffffff\r\n"),
              HttpAnswerReader::Refusal::tooLarge);
    EXPECT_EQ(refusal("HTTP/1.1 200 OK\r\n" + QByteArray("A: b\r\n").repeated(101)), HttpAnswerReader::Refusal::headerTooLong);
    EXPECT_EQ(refusal("HTTP/1.1 200 OK\r\nA: " + QByteArray(70 * 1024, 'b')), HttpAnswerReader::Refusal::headerTooLong);
    EXPECT_EQ(refusal("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}"), HttpAnswerReader::Refusal::brokenOff);
    EXPECT_EQ(refusal("HTTP/1.1 200 OK\r\n\r\n" + QByteArray(2000, ' ')), HttpAnswerReader::Refusal::tooLarge);
    // A chunk longer than its size said: what follows it is not the line end that must close it.
    EXPECT_EQ(refusal("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}XX\r\n0\r\n\r\n"),
              HttpAnswerReader::Refusal::notHttp);
    // A connection that changes protocol no longer carries HTTP answers.
    EXPECT_EQ(refusal("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"), HttpAnswerReader::Refusal::notHttp);
}

// The server closes the connection after an answer whose Connection header lists "close" among its
// options, in any letter case.
TEST(HttpAnswerReader, ReadsCloseAmongTheConnectionOptions)
{
    const std::pair<QByteArray, bool> cases[] = {
        {"close", true}, {"keep-alive, close", true}, {"Close ,Keep-Alive", true}, {"keep-alive", false}, {"closed", false}};
    for (const auto& [value, closes] : cases) {
        HttpAnswerReader reader(1024);
        reader.take("HTTP/1.1 200 OK\r\nConnection: " + value + "\r\nContent-Length: 2\r\n\r\n{}");
        ASSERT_TRUE(reader.complete());
        EXPECT_EQ(reader.closes, closes) << value.constData();
    }
}

// Bytes past the end of an answer, in the same piece or a later one, are told of and never taken as
// part of it.
TEST(HttpAnswerReader, TellsOfBytesAfterTheAnswer)
{
    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
    for (const QByteArray& after : {QByteArray(), QByteArray("\r\n"), QByteArray("HTTP/1.1 200 OK\r\n")}) {
        for (const bool apart : {false, true}) {
            HttpAnswerReader reader(1024);
            reader.take(apart ? answer : answer + after);
            if (apart)
                reader.take(after);
            ASSERT_TRUE(reader.complete());
            EXPECT_EQ(reader.body, "{}");
            EXPECT_EQ(reader.overran, !after.isEmpty()) << after.constData() << (apart ? " apart" : " together");
        }
    }
}
