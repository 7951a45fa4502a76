/*
 * Runs HTTPVersionSource::fetch against servers on this machine and checks that it yields the
 * decoded version document for a complete, successful answer and nothing otherwise. Most tests
 * first give the fixture's server an answer, then let the fixture build a source, wait for its
 * coroutine and return the result, and last look at the requests the server recorded. Slow and
 * endless bodies need servers that write in their own rhythm, so those tests point the source
 * elsewhere. Failures are never told apart in the result: they all come back as nullopt, so the
 * tests also check requests, time or bytes to show why.
 */
#include "HalvornModel/HTTPVersionSource.h"

#include "TestSupport/Coro.h"
#include "TestSupport/EventLoop.h"
#include "TestSupport/HttpServer.h"
#include "TestSupport/ScriptedAnswerServer.h"

#include <PlatformNetwork/ServiceRequest.h>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

#include <memory>

using namespace Halvorn;
using TestSupport::HttpResponse;
using TestSupport::HttpServer;

namespace {

const QByteArray document = R"({"mac":{"minimum":"1.0.0","latest":"1.2.0","updateURL":"https://example.com/get"},)"
                            R"("iphone":{"minimum":"2.0.0","latest":"2.1.0"}})";

// Must stay in step with the JSON above, since the tests compare whole values. The iphone part has
// no update URL in either place.
const VersionResponse decoded{
    AppVersionInfo{QStringLiteral("1.0.0"), QStringLiteral("1.2.0"), QUrl(QStringLiteral("https://example.com/get"))},
    AppVersionInfo{QStringLiteral("2.0.0"), QStringLiteral("2.1.0")}};

class HTTPVersionSourceTest : public ::testing::Test {
protected:
    std::optional<VersionResponse> fetchFrom(const QUrl& base, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        // The source is a local variable that outlives the fetch, because waitFor returns only
        // when the task is finished. The session belongs to the fixture and is merely lent to it.
        HTTPVersionSource source(base, &session, timeout);
        return TestSupport::waitFor(source.fetch());
    }
    std::optional<VersionResponse> fetch(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return fetchFrom(server.url(QStringLiteral("/")), timeout);
    }

    // Declared before the session and so destroyed after it: the client side goes away while the
    // server still exists.
    HttpServer server;
    QNetworkAccessManager session;
};

// A header that wasn't sent reads as nullopt, which differs from one sent empty. The request must
// carry no credentials and, having no body, no content type.
TEST_F(HTTPVersionSourceTest, SendsOneBareGetAskingForJson)
{
    server.respond("/v1/version", HttpResponse::json(200, document));
    EXPECT_EQ(fetch(), decoded);
    // Stops the test if the count is wrong, because the next line reads the first request.
    ASSERT_EQ(server.requests().size(), 1);
    const TestSupport::HttpRequest& request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/version");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
    EXPECT_EQ(request.header("Content-Type"), std::nullopt);
    EXPECT_TRUE(request.body.isEmpty());
}

struct BaseCase {
    const char* name;
    const char* basePath;
    const char* expectedTarget;
};

class AppendsToBaseURL : public HTTPVersionSourceTest, public ::testing::WithParamInterface<BaseCase> {};

// The document's path is added below the base path with exactly one slash between them. Ordinary
// relative URL resolution would not do: resolving "v1/version" against "/api" replaces the last
// segment and gives "/v1/version", losing the prefix.
TEST_P(AppendsToBaseURL, AsPathSegments)
{
    // The answer is registered just for the expected target, so a wrongly joined path fails on the
    // result as well as on the recorded target.
    server.respond(GetParam().expectedTarget, HttpResponse::json(200, document));
    QUrl base = server.url();
    base.setPath(QString::fromLatin1(GetParam().basePath));
    EXPECT_EQ(fetchFrom(base), decoded);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().at(0).target, GetParam().expectedTarget);
}

INSTANTIATE_TEST_SUITE_P(Bases, AppendsToBaseURL,
                         ::testing::Values(BaseCase{"NoPath", "", "/v1/version"},
                                           BaseCase{"RootPath", "/", "/v1/version"},
                                           BaseCase{"PrefixWithoutTrailingSlash", "/api", "/api/v1/version"},
                                           BaseCase{"PrefixWithTrailingSlash", "/api/", "/api/v1/version"},
                                           BaseCase{"DeeperPrefix", "/edge/api", "/edge/api/v1/version"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the path is extended. A query or fragment configured on the base must not travel along with
// the request.
TEST(VersionDocumentURL, DropsAQueryOrFragmentOfTheBase)
{
    EXPECT_EQ(HTTPVersionSource::documentURL(QUrl(QStringLiteral("https://api.example.com/api?key=1#top"))),
              QUrl(QStringLiteral("https://api.example.com/api/v1/version")));
}

struct StatusCase {
    const char* name;
    int status;
    QByteArray body;
    bool decodes;
};

class AnswersWithStatus : public HTTPVersionSourceTest, public ::testing::WithParamInterface<StatusCase> {};

// Several failing cases send a perfectly good document, so the status alone must decide. The
// request count shows that a failure such as 503 is final for this call, and trying again is left
// to the caller.
TEST_P(AnswersWithStatus, GivesTheDocumentOnlyForSuccess)
{
    server.respond("/v1/version", HttpResponse::json(GetParam().status, GetParam().body));
    const auto result = fetch(std::chrono::milliseconds(2000));
    EXPECT_EQ(result, GetParam().decodes ? std::optional(decoded) : std::nullopt);
    EXPECT_EQ(server.requests().size(), 1) << "the source never retries";
}

// 299 and 300 sit on either side of the upper edge of the success range with the same body. 204 is
// a success by its status but has nothing to decode, so it gives none too.
INSTANTIATE_TEST_SUITE_P(
    Statuses, AnswersWithStatus,
    ::testing::Values(StatusCase{"Ok", 200, document, true}, StatusCase{"Created", 201, document, true},
                      StatusCase{"EndOfSuccessRange", 299, document, true},
                      StatusCase{"NoContent", 204, "", false},
                      StatusCase{"MultipleChoicesWithADocument", 300, document, false},
                      StatusCase{"NotModified", 304, "", false},
                      StatusCase{"NotFoundWithADocument", 404, document, false},
                      StatusCase{"InternalServerError", 500, document, false},
                      StatusCase{"ServiceUnavailable", 503, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds a whole response instead of a status and body, because some cases are not valid HTTP at
// all.
struct BodyCase {
    const char* name;
    HttpResponse response;
};

class AnswersBadly : public HTTPVersionSourceTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(AnswersBadly, GivesNone)
{
    server.respond("/v1/version", GetParam().response);
    EXPECT_EQ(fetch(std::chrono::milliseconds(2000)), std::nullopt);
}

// Both platform parts are required, a package must be complete, and a number is not converted to a
// string. The last case announces 40 bytes more than it sends: the JSON inside is whole, but the
// transfer is not, so it must be refused.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswersBadly,
    ::testing::Values(
        BodyCase{"EmptyBody", HttpResponse::json(200, "")},
        BodyCase{"Html", HttpResponse{200, {{"Content-Type", "text/html"}}, "<html>maintenance</html>"}},
        BodyCase{"WithoutIphone", HttpResponse::json(200, R"({"mac":{"minimum":"1.0.0","latest":"1.2.0"}})")},
        BodyCase{"PackageWithoutSha256",
                 HttpResponse::json(200, R"({"mac":{"minimum":"1.0.0","latest":"1.2.0","package":{"version":"1.2.0",)"
                                         R"("url":"https://dl.example.com/a.zip"}},"iphone":{"minimum":"2.0.0","latest":"2.1.0"}})")},
        BodyCase{"NumberForLatest",
                 HttpResponse::json(200, R"({"mac":{"minimum":"1.0.0","latest":2},"iphone":{"minimum":"2.0.0","latest":"2.1.0"}})")},
        BodyCase{"NotHttp", HttpResponse::rawBytes("hello there\r\n\r\n")},
        BodyCase{"ClosedWithoutAnswer", HttpResponse::rawBytes("")},
        BodyCase{"DocumentCutShort",
                 HttpResponse::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(document.size() + 40)
                                        + "\r\n\r\n" + document)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPVersionSourceTest, AStalledServerGivesNoneAfterTheTimeout)
{
    server.respond("/v1/version", HttpResponse::stalled());
    // The clock starts before the fetch, so it covers the full call. The bound of 5000 ms is a
    // hundred times the 50 ms timeout, which leaves room for a slow machine.
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(fetch(std::chrono::milliseconds(50)), std::nullopt);
    EXPECT_LT(elapsed.elapsed(), 5000) << "the injected timeout, not the live one, ended the request";
    // The timeout can end the call while the request still waits in the server's queue on this thread.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.requests().size(), 1);
}

// A server that keeps the request alive with a byte now and then, each well within the wait for
// progress, still ends it by the request's deadline: the periodic checks are not held for minutes.
TEST(HTTPVersionSourceDeadline, ABodyThatTricklesEndsAtTheRequestsDeadline)
{
    // Announces 100000 bytes and then sends one space every 5 ms, which would take about 500
    // seconds. Spaces are legal in JSON after the brace, so nothing in the content gives a reason
    // to stop early.
    TestSupport::ScriptedAnswerServer server(
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{", " ",
         std::chrono::milliseconds(5)});
    QNetworkAccessManager session;
    HTTPVersionSource source(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.port())), &session,
                             std::chrono::milliseconds(200));
    // The outer optional tells whether the fetch has finished, and the inner one is its answer. A
    // plain optional could not tell "still waiting" from "finished with none". Shared ownership
    // keeps the target alive for the coroutine if the test returns first.
    auto result = std::make_shared<std::optional<std::optional<VersionResponse>>>();
    // The lambda captures nothing and takes its inputs as parameters, because parameters are kept
    // in the coroutine's frame while captures would die with the temporary lambda at the first
    // suspension.
    [](HTTPVersionSource& asking, std::shared_ptr<std::optional<std::optional<VersionResponse>>> into) -> QCoro::Task<> {
        *into = co_await asking.fetch();
    }(source, result);
    // The trickle alone would take over eight minutes.
    TestSupport::turnEventLoopUntil([&] { return result->has_value(); }, std::chrono::seconds(10));
    ASSERT_TRUE(result->has_value()) << "still waiting; the server wrote " << server.bytesWritten() << " bytes";
    EXPECT_EQ(**result, std::nullopt);
}

// Nothing listens on this port, so the connection itself fails and no HTTP status exists to judge.
TEST_F(HTTPVersionSourceTest, ARefusedConnectionGivesNone)
{
    QUrl closed = server.url();
    closed.setPort(HttpServer::closedPort());
    EXPECT_EQ(fetchFrom(closed), std::nullopt);
}

// The target of the redirect would answer with a valid document, so a source that followed it
// would return a value. The empty request list confirms that the second address was never asked.
TEST_F(HTTPVersionSourceTest, ARedirectIsNotFollowed)
{
    server.respond("/v1/version", HttpResponse{302, {{"Location", server.url(QStringLiteral("/elsewhere")).toEncoded()}}, {}});
    server.respond("/elsewhere", HttpResponse::json(200, document));
    EXPECT_EQ(fetch(), std::nullopt);
    EXPECT_TRUE(server.requestsFor("/elsewhere").isEmpty());
}

// The server speaks plain HTTP, so the TLS handshake can't complete and no request is ever
// recorded.
TEST_F(HTTPVersionSourceTest, TlsToAPlainServerGivesNone)
{
    QUrl https = server.url();
    https.setScheme(QStringLiteral("https"));
    EXPECT_EQ(fetchFrom(https, std::chrono::milliseconds(2000)), std::nullopt);
    EXPECT_TRUE(server.requests().isEmpty());
}

// The answer is ready, and other tests fetch over plain HTTP from this same server by the address
// it reports. Just the host name differs here. Zero connections show that the refusal comes before
// a socket is opened, not after an exchange.
TEST_F(HTTPVersionSourceTest, PlainHttpToAHostByNameIsNeverSent)
{
    server.respond("/v1/version", HttpResponse::json(200, document));
    QUrl named = server.url();
    named.setHost(QStringLiteral("localhost"));
    EXPECT_EQ(fetchFrom(named), std::nullopt);
    EXPECT_EQ(server.connectionCount(), 0);
}

// The session is destroyed between building the source and fetching, so the source has to notice
// that it is gone and finish with none.
TEST_F(HTTPVersionSourceTest, WithoutASessionGivesNone)
{
    server.respond("/v1/version", HttpResponse::json(200, document));
    auto gone = std::make_unique<QNetworkAccessManager>();
    HTTPVersionSource source(server.url(), gone.get());
    gone.reset();
    EXPECT_EQ(TestSupport::waitFor(source.fetch()), std::nullopt);
    EXPECT_TRUE(server.requests().isEmpty());
}

// The source is destroyed while its task is pending. The fetch must therefore keep its own copy of
// whatever it needs after the first suspension and not read the source's members.
TEST_F(HTTPVersionSourceTest, AFetchOutlivesItsSource)
{
    server.respond("/v1/version", HttpResponse::json(200, document));
    auto source = std::make_unique<HTTPVersionSource>(server.url(), &session);
    QCoro::Task<std::optional<VersionResponse>> pending = source->fetch();
    source.reset();
    EXPECT_EQ(TestSupport::waitFor(std::move(pending)), decoded);
}

// A copy uses the same session object, not a new one, and fetches from the same base.
TEST_F(HTTPVersionSourceTest, CopiesFetchAlike)
{
    server.respond("/v1/version", HttpResponse::json(200, document));
    const HTTPVersionSource original(server.url(), &session);
    HTTPVersionSource copy = original;
    EXPECT_EQ(copy.baseURL(), server.url());
    EXPECT_EQ(copy.session(), &session);
    EXPECT_EQ(TestSupport::waitFor(copy.fetch()), decoded);
}

// A server on a thread of its own that answers with a chunked body that never ends, as fast as the
// client takes it in, and counts what the client took.
class EndlessChunkedServer final : public QThread {
public:
    // Waits until the thread is listening, so port() is already valid when the constructor
    // returns.
    EndlessChunkedServer()
    {
        start();
        m_ready.acquire();
    }
    // Ends the event loop and then waits for run() to return, since the thread uses the members
    // until that moment.
    ~EndlessChunkedServer() override
    {
        quit();
        wait();
    }
    quint16 port() const { return m_port; }
    // Read on the test's thread while the server's thread may still be adding to it, hence the
    // atomic.
    qint64 delivered() const { return m_delivered; }

protected:
    // The server and its sockets are created here, not in the constructor, so that they belong to
    // this thread and its event loop delivers their signals.
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        // The chunk size line is hexadecimal: 10000 is 65536, the 64 * 1024 spaces that follow.
        // The two must change together or the framing breaks.
        const QByteArray chunk = "10000\r\n" + QByteArray(64 * 1024, ' ') + "\r\n";
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            QTcpSocket* socket = server.nextPendingConnection();
            const auto more = [this, socket, chunk] {
                // Tops the queue up to 256 KiB and no further. A chunk with its framing is 65545
                // bytes, so four fill an empty queue. The state check matters: once the client has
                // hung up, writes no longer grow the queue, and the loop would not end.
                while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 256 * 1024)
                    socket->write(chunk);
            };
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, more] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
                more();
            });
            // Each time the system accepts bytes, they are counted and the queue is refilled, so
            // the sending keeps pace with the client. The count includes the header and the chunk
            // framing.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, more](qint64 written) {
                m_delivered += written;
                more();
            });
        });
        // Released after the port is stored and the connection handler is in place, which is what
        // the constructor waits for.
        m_ready.release();
        exec();
    }

private:
    QSemaphore m_ready;
    std::atomic<quint16> m_port = 0;
    std::atomic<qint64> m_delivered = 0;
};

// An answer that never ends is cut once it passes the cap, as it arrives: what the server got to send
// by then is about the cap, not whatever it could push while the check waited its turn.
TEST_F(HTTPVersionSourceTest, AnEndlessChunkedAnswerIsCutAtTheCap)
{
    EndlessChunkedServer endless;
    // A timeout would give none as well, so this result alone doesn't show that the cap worked.
    // The byte count below does.
    EXPECT_EQ(fetchFrom(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(endless.port()))), std::nullopt);
    const qint64 delivered = endless.delivered();
    // Twice the cap plus 4 MiB leaves room for data that the server has handed over but that still
    // sits in socket buffers.
    EXPECT_LT(delivered, 2 * Platform::Network::maxServiceBodyBytes + 4 * 1024 * 1024)
        << "the server delivered " << delivered << " bytes before the answer was cut";
}

} // namespace
