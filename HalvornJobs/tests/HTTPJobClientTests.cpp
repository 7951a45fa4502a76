/*
 * Exercises the HTTP job client from outside, against a local test server. A typical test plants
 * an answer with respond, runs one call through outcomeOf, which turns the result or the thrown
 * JobError into a plain value, and then looks at what the server recorded. The answer must be
 * planted before the call is awaited, and the recorded requests are read after it has ended. The
 * fixture's server, network session and token store are shared by the clients a test creates, so a
 * change to the token store reaches a client that already exists.
 */
#include "HalvornJobs/HTTPJobClient.h"
#include "HalvornJobs/MemoryTokenStore.h"
#include "HalvornJobs/WireCoding.h"

#include "TestSupport/Coro.h"
#include "TestSupport/HttpServer.h"
#include "TestSupport/Oracle.h"
#include "WireTestValues.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Halvorn;
using TestSupport::HttpResponse;
using TestSupport::HttpServer;
using Code = JobError::Code;

namespace {

// The counts 1 to 5 differ from one another, so two usage fields swapped in decoding would show
// when the plan test compares them with Usage{"m", 1, 2, 3, 4, 5}. The tests insert this text at
// the %1 of a larger body.
constexpr const char* smallUsageJson =
    R"({"model":"m","inputTokens":1,"outputTokens":2,"cacheReadTokens":3,"cacheWriteTokens":4,"costMicros":5})";

// The outcome of one call: the answer, or the code of the one JobError it threw.
template <class Answer>
struct Outcome {
    // After outcomeOf returns, exactly one of the two fields holds a value. Comparing error with
    // nullopt therefore also says that the call succeeded.
    std::optional<Answer> answer;
    std::optional<Code> error;
};

// Takes the task by value and moves it into waitFor, which gives back the answer or rethrows what
// the task threw. An exception other than JobError is not caught here, so it escapes and fails the
// calling test instead of being counted as an ordinary outcome.
template <class Answer>
Outcome<Answer> outcomeOf(QCoro::Task<Answer> task)
{
    Outcome<Answer> outcome;
    try {
        outcome.answer = TestSupport::waitFor(std::move(task));
    } catch (const JobError& error) {
        outcome.error = error.code();
    }
    return outcome;
}

// Each test gets a fresh fixture, so planted answers, recorded requests and the saved token do not
// carry over from one test to the next.
class HTTPJobClientTest : public ::testing::Test {
protected:
    // The version text given here is what the header tests expect back as Halvorn-Version. The ten
    // second default leaves normal calls ample time; tests that expect a stall or a broken
    // connection pass a shorter limit. The client gets the address of session, so it must not
    // outlive the fixture.
    HTTPJobClient clientAt(const QUrl& base, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return HTTPJobClient(base, tokens, QStringLiteral("1.4.2"), &session, timeout);
    }
    HTTPJobClient client(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return clientAt(server.url(QStringLiteral("/")), timeout);
    }

    // Members are destroyed in reverse order, so the session goes before the server it talks to.
    HttpServer server;
    QNetworkAccessManager session;
    // Shared with the clients, which is how a test can save or remove a token after a client was
    // built. The seed is the value expected after "Bearer" in the header tests.
    std::shared_ptr<MemoryTokenStore> tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("tok-123"));
};

// --- status table

struct StatusCase {
    const char* name;
    int status;
    QByteArray body;
    std::optional<Code> expected; // none: the answer decodes
};

// Joins the fixture with a parameter, so each row of the table runs as its own test with its own
// server and request count.
class MapsStatus : public HTTPJobClientTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(MapsStatus, ToTheAnswerOrOneJobError)
{
    // The answer is planted for the one path that me() asks for; the status and body of the row
    // are all that varies.
    server.respond("/v1/me", HttpResponse::json(GetParam().status, GetParam().body));
    const auto outcome = outcomeOf(client().me());
    // Both sides are optionals. For a row that should succeed both are empty, so an unexpected
    // JobError fails here as well as a wrong code.
    EXPECT_EQ(outcome.error, GetParam().expected);
    if (!GetParam().expected) {
        // Comparing the optional itself with the value makes a missing answer a failed check, not
        // a read of an empty optional.
        EXPECT_EQ(outcome.answer, MeResponse{"u-1"});
    }
    // Holds for the rows that callers might think worth repeating too, such as 429 and 503: one
    // call gives one request.
    EXPECT_EQ(server.requests().size(), 1) << "the client never retries";
}

// The id has to stay the same as in the MeResponse{"u-1"} that the tests compare with.
const QByteArray meBody = R"({"analyticsID":"u-1"})";

// The rows pin when the body matters. Any 2xx row must also decode, so 204 without a body is
// unavailable. 401 ignores its body. 422 is decided by the exact code word: "refused" gives
// refused, while "REFUSED" or no JSON gives rejected. 504 is timeout only with the code "timeout",
// and the same body under 503 stays unavailable. The other 4xx rows are rejected, except 426 and
// 429. A 300 is unavailable even with a decodable body. Row names become test names, so they must
// be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    StatusTable, MapsStatus,
    ::testing::Values(
        StatusCase{"Ok", 200, meBody, std::nullopt}, StatusCase{"Created", 201, meBody, std::nullopt},
        StatusCase{"EndOfSuccessRange", 299, meBody, std::nullopt},
        StatusCase{"OkWithEmptyBody", 200, "", Code::unavailable},
        StatusCase{"OkWithText", 200, "<html>hello</html>", Code::unavailable},
        StatusCase{"OkWithWrongShape", 200, R"({"analyticsID":42})", Code::unavailable},
        StatusCase{"NoContent", 204, "", Code::unavailable},
        StatusCase{"UnauthorizedWithoutBody", 401, "", Code::unauthorized},
        StatusCase{"UnauthorizedWithBody", 401, R"({"code":"unauthorized"})", Code::unauthorized},
        StatusCase{"UnprocessableRefused", 422, R"({"code":"refused","reason":"no"})", Code::refused},
        StatusCase{"UnprocessableBadOutput", 422, R"({"code":"bad_output"})", Code::badOutput},
        StatusCase{"UnprocessableBadRequest", 422, R"({"code":"bad_request"})", Code::rejected},
        StatusCase{"UnprocessableTimeout", 422, R"({"code":"timeout"})", Code::rejected},
        StatusCase{"UnprocessableCodeInCapitals", 422, R"({"code":"REFUSED"})", Code::rejected},
        StatusCase{"UnprocessableWithoutBody", 422, "", Code::rejected},
        StatusCase{"UnprocessableWithGarbage", 422, "refused", Code::rejected},
        StatusCase{"UpgradeRequired", 426, R"({"code":"update_required"})", Code::updateRequired},
        StatusCase{"TooManyRequests", 429, "", Code::unavailable},
        StatusCase{"TooManyRequestsRateLimited", 429, R"({"code":"rate_limited"})", Code::unavailable},
        StatusCase{"GatewayTimeoutOfTheJob", 504, R"({"code":"timeout"})", Code::timeout},
        StatusCase{"GatewayTimeoutWithoutBody", 504, "", Code::unavailable},
        StatusCase{"GatewayTimeoutOtherCode", 504, R"({"code":"bad_output"})", Code::unavailable},
        StatusCase{"BadRequest", 400, R"({"code":"bad_request"})", Code::rejected},
        StatusCase{"Forbidden", 403, "", Code::rejected}, StatusCase{"NotFound", 404, "", Code::rejected},
        StatusCase{"ProxyAuthenticationRequired", 407, "", Code::rejected},
        StatusCase{"Teapot", 418, "", Code::rejected}, StatusCase{"EndOfClientRange", 499, "", Code::rejected},
        StatusCase{"InternalServerError", 500, "", Code::unavailable},
        StatusCase{"BadGateway", 502, "", Code::unavailable},
        StatusCase{"ServiceUnavailable", 503, R"({"code":"timeout"})", Code::unavailable},
        StatusCase{"HttpVersionNotSupported", 505, "", Code::unavailable},
        StatusCase{"EndOfServerRange", 599, "", Code::unavailable},
        StatusCase{"NotModified", 304, "", Code::unavailable},
        StatusCase{"MultipleChoices", 300, meBody, Code::unavailable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPJobClientTest, DecodesTheTriageAndPlanAnswers)
{
    // The planted item leaves out the optional fields, such as a due date, and must decode all the
    // same.
    server.respond("/v1/triage",
                   HttpResponse::json(200, QStringLiteral(R"({"items":[{"msgRef":1,"title":"Call Ana","confidence":"high",)"
                                                          R"("bucket":"today","reason":"asked"}],"done":[],"answered":[],)"
                                                          R"("people":[],"needMore":[1],"usage":%1})")
                                               .arg(QLatin1String(smallUsageJson))
                                               .toUtf8()));
    server.respond("/v1/plan", HttpResponse::json(200, QStringLiteral(R"({"tasks":[],"slots":[],"travel":[],"usage":%1})")
                                                           .arg(QLatin1String(smallUsageJson))
                                                           .toUtf8()));
    const auto triage = outcomeOf(client().triage(WireTestValues::fullTriageRequest()));
    // ASSERT stops the test here, since the next lines read through the optional. The message
    // names the error code when there is one.
    ASSERT_TRUE(triage.answer) << (triage.error ? Platform::rawName(*triage.error).data() : "");
    EXPECT_EQ(triage.answer->items.at(0).title, "Call Ana");
    EXPECT_EQ(triage.answer->needMore, std::vector<qint64>{1});
    const auto plan = outcomeOf(client().plan(WireTestValues::fullPlanRequest()));
    ASSERT_TRUE(plan.answer);
    EXPECT_EQ(plan.answer->usage, (Usage{"m", 1, 2, 3, 4, 5}));
}

// HTTP treats 1xx as interim, so the network layer may go on waiting for a final status. The short
// timeout bounds that wait, and both ways of ending must give the same code.
TEST_F(HTTPJobClientTest, AStatusBelowTheSuccessRangeIsUnavailable)
{
    server.respond("/v1/me", HttpResponse{199, {{"Content-Length", "0"}}, {}});
    EXPECT_EQ(outcomeOf(client(std::chrono::milliseconds(500)).me()).error, Code::unavailable);
}

TEST_F(HTTPJobClientTest, DecodesACompressedAnswer)
{
    // Python makes the gzip bytes, so the test does not depend on a compressor of its own. The
    // script reads meBody from standard input.
    const auto gzipped = TestSupport::python("import gzip, sys\nsys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))",
                                             {}, meBody);
    ASSERT_EQ(gzipped.exitCode, 0);
    // Built field by field because the answer needs a Content-Encoding header beside its type. The
    // network layer has to unpack the body before the client decodes it.
    server.respond("/v1/me", HttpResponse{200, {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}}, gzipped.out});
    EXPECT_EQ(outcomeOf(client().me()).answer, MeResponse{"u-1"});
}

TEST_F(HTTPJobClientTest, AnEnumerationWordOutsideTheWireFailsTheAnswer)
{
    // "sure" is the one fault in this body. The item is not skipped and the rest kept: the whole
    // answer fails, with the same code as a body that is no JSON.
    server.respond("/v1/triage", HttpResponse::json(200, QStringLiteral(R"({"items":[{"msgRef":1,"title":"t","confidence":"sure",)"
                                                                        R"("bucket":"today","reason":"r"}],"done":[],"answered":[],)"
                                                                        R"("people":[],"needMore":[],"usage":%1})")
                                                             .arg(QLatin1String(smallUsageJson))
                                                             .toUtf8()));
    EXPECT_EQ(outcomeOf(client().triage(WireTestValues::bareTriageRequest())).error, Code::unavailable);
}

// --- the request on the wire

TEST_F(HTTPJobClientTest, MeSendsAGetWithoutBodyOrContentType)
{
    server.respond("/v1/me", HttpResponse::json(200, meBody));
    // The outcome is dropped on purpose; this test is about the request the server saw.
    outcomeOf(client().me());
    ASSERT_EQ(server.requests().size(), 1);
    const TestSupport::HttpRequest& request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/me");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Halvorn-Version"), "1.4.2");
    // header gives an optional, so nullopt means the header was absent, not empty.
    EXPECT_EQ(request.header("Content-Type"), std::nullopt);
    EXPECT_TRUE(request.body.isEmpty());
}

TEST_F(HTTPJobClientTest, JobsPostTheEncodedRequestWithAllFourHeadersInOrder)
{
    const TriageRequest triage = WireTestValues::fullTriageRequest();
    const PlanRequest plan = WireTestValues::fullPlanRequest();
    outcomeOf(client().triage(triage));
    outcomeOf(client().plan(plan));
    ASSERT_EQ(server.requests().size(), 2);
    // Encoding the same values a second time gives the expected bodies. That works because the
    // encoder writes the same bytes for the same value, which the golden encoding tests check.
    const QList<std::pair<QByteArray, QByteArray>> expectedBodies{{"/v1/triage", WireCoding::encode(triage)},
                                                                  {"/v1/plan", WireCoding::encode(plan)}};
    for (qsizetype i = 0; i < 2; ++i) {
        const TestSupport::HttpRequest& request = server.requests().at(i);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, expectedBodies[i].first);
        EXPECT_EQ(request.body, expectedBodies[i].second);
        // Keeps the client's own headers in the order they arrived and passes over those the
        // network layer adds, such as Host. Comparing the list checks order and values together,
        // and would also show a header sent twice.
        QList<QByteArray> ours;
        for (const auto& [name, value] : request.headers) {
            if (QList<QByteArray>{"Authorization", "Accept", "Halvorn-Version", "Content-Type"}.contains(name))
                ours.append(name + ": " + value);
        }
        EXPECT_EQ(ours, (QList<QByteArray>{"Authorization: Bearer tok-123", "Accept: application/json",
                                           "Halvorn-Version: 1.4.2", "Content-Type: application/json"}));
    }
    // A second, independent JSON parser reads the body. The encoder writes the slash as \/, and
    // this shows that other readers still get Europe/Berlin.
    const auto parsed = TestSupport::python("import json, sys\nprint(json.load(sys.stdin)['timeZone'])", {},
                                            server.requests().at(0).body);
    EXPECT_EQ(parsed.out.trimmed(), "Europe/Berlin");
}

struct BaseCase {
    const char* name;
    const char* basePath;
    const char* requested;
};

// No answer is planted for these rows. The server records the request whatever it replies, and the
// outcome is not looked at.
class JoinsPath : public HTTPJobClientTest, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(JoinsPath, AsOneMorePathComponent)
{
    outcomeOf(clientAt(server.url(QString::fromLatin1(GetParam().basePath))).plan(WireTestValues::barePlanRequest()));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().at(0).target, GetParam().requested);
}

// The base path is extended, not resolved as a relative link: resolving v1/plan against /api would
// replace the last component and give /v1/plan. A trailing slash must not lead to a double one,
// and an empty path still gets its leading slash.
INSTANTIATE_TEST_SUITE_P(BaseURL, JoinsPath,
                         ::testing::Values(BaseCase{"WithoutTrailingSlash", "/api", "/api/v1/plan"},
                                           BaseCase{"WithTrailingSlash", "/api/", "/api/v1/plan"},
                                           BaseCase{"Root", "", "/v1/plan"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- failures before any traffic

TEST_F(HTTPJobClientTest, WithoutATokenNothingIsSent)
{
    // The client looks for the token before it opens a connection, so the connection count stays
    // at zero, which is stronger than seeing no request.
    tokens->remove();
    EXPECT_EQ(outcomeOf(client().triage(WireTestValues::bareTriageRequest())).error, Code::unauthorized);
    EXPECT_EQ(outcomeOf(client().plan(WireTestValues::barePlanRequest())).error, Code::unauthorized);
    EXPECT_EQ(outcomeOf(client().me()).error, Code::unauthorized);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(HTTPJobClientTest, ReadsTheTokenAnewForEveryRequest)
{
    server.respond("/v1/me", HttpResponse::json(200, meBody));
    // One client serves the three calls. With a new client for each, a token cached at
    // construction would go unnoticed.
    HTTPJobClient shared = client();
    outcomeOf(shared.me());
    tokens->save(QStringLiteral("tok-456"));
    outcomeOf(shared.me());
    tokens->remove();
    // Fails before sending, so the server's count stays at the two earlier requests.
    EXPECT_EQ(outcomeOf(shared.me()).error, Code::unauthorized);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(server.requests().at(1).header("Authorization"), "Bearer tok-456");
}

TEST_F(HTTPJobClientTest, AnEmptyStoredTokenIsSentAsItIs)
{
    // A saved token without characters is still a token: the call goes out and succeeds, unlike
    // after remove, which gives unauthorized.
    tokens->save(QString());
    server.respond("/v1/me", HttpResponse::json(200, meBody));
    EXPECT_TRUE(outcomeOf(client().me()).answer);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer");
}

TEST_F(HTTPJobClientTest, ATokenThatWouldBreakTheHeaderIsNotSent)
{
    // A line break inside the value would end the Authorization line and start a second header.
    // The client treats such a token like a missing one and opens no connection.
    tokens->save(QStringLiteral("tok\r\nX-Injected: 1"));
    EXPECT_EQ(outcomeOf(client().me()).error, Code::unauthorized);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(HTTPJobClientTest, ARequestThatCannotBeEncodedIsRejectedUnsent)
{
    TriageRequest request = WireTestValues::bareTriageRequest();
    // A NaN date has no written form, so encoding throws. The client must turn that into a
    // JobError, because outcomeOf catches nothing else.
    request.now = Platform::Date(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(outcomeOf(client().triage(request)).error, Code::rejected);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(HTTPJobClientTest, PlainHttpToANamedHostIsNeverSent)
{
    QUrl byName = server.url(QStringLiteral("/"));
    // Only the host differs from the URL the other tests reach over plain HTTP, and the server is
    // listening. It is the client that stops the call, before connecting.
    byName.setHost(QStringLiteral("localhost"));
    EXPECT_EQ(outcomeOf(clientAt(byName).me()).error, Code::unavailable);
    EXPECT_EQ(server.connectionCount(), 0);
}

// --- failures of the connection

TEST_F(HTTPJobClientTest, AStalledServerIsUnavailableAfterTheTimeout)
{
    server.respond("/v1/triage", HttpResponse::stalled());
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(outcomeOf(client(std::chrono::milliseconds(50)).triage(WireTestValues::bareTriageRequest())).error,
              Code::unavailable);
    // The bound lies far above the 50 ms given to the client, to allow for a slow machine, and
    // below the ten second default, so it tells the two apart.
    EXPECT_LT(elapsed.elapsed(), 5000) << "the injected timeout, not the live one, ended the request";
    // The timeout can end the call while the request still waits in the server's queue on this thread.
    ASSERT_TRUE(server.waitForRequests(1));
    // Still one request after the timeout: a stalled call is not sent again.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(HTTPJobClientTest, ARefusedConnectionIsUnavailable)
{
    QUrl closed = server.url(QStringLiteral("/"));
    closed.setPort(HttpServer::closedPort());
    EXPECT_EQ(outcomeOf(clientAt(closed).me()).error, Code::unavailable);
}

struct BrokenCase {
    const char* name;
    // Sent as they are, status line included, which allows answers that HttpResponse::json could
    // not form.
    QByteArray raw;
};

class BrokenAnswer : public HTTPJobClientTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenAnswer, IsUnavailable)
{
    server.respond("/v1/me", HttpResponse::rawBytes(GetParam().raw));
    // The short timeout keeps a row from waiting the full ten seconds if the connection does not
    // end by itself.
    EXPECT_EQ(outcomeOf(client(std::chrono::milliseconds(500)).me()).error, Code::unavailable);
}

// In the two cut rows the bytes that do arrive are complete JSON: 21 of the promised 100 would
// decode as u-1, and the 504 body would mean timeout. Both must be unavailable, so the missing
// bytes outweigh what can be read.
INSTANTIATE_TEST_SUITE_P(
    Connection, BrokenAnswer,
    ::testing::Values(BrokenCase{"NotHttp", "hello there\r\n\r\n"}, BrokenCase{"ClosedWithoutAnswer", ""},
                      BrokenCase{"BodyCutShort", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"analyticsID\":\"u-1\"}"},
                      BrokenCase{"ErrorBodyCutShort",
                                 "HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 100\r\n\r\n{\"code\":\"timeout\"}"},
                      // A well-formed answer, but larger than any the backend sends.
                      BrokenCase{"BodyBeyondTheCap",
                                 [] {
                                     // The padding alone is 5 * 1024 * 1024 = 5242880 bytes. The
                                     // decoder ignores unknown keys such as pad, so the shape
                                     // gives no cause to refuse the body.
                                     const QByteArray body = "{\"analyticsID\":\"u-1\",\"pad\":\""
                                         + QByteArray(5 * 1024 * 1024, 'x') + "\"}";
                                     // The length is taken from the real body, so this row differs
                                     // from the cut ones: the framing is right and the size is the
                                     // point.
                                     return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                                         + "\r\n\r\n" + body;
                                 }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPJobClientTest, TlsToAPlainServerIsUnavailable)
{
    QUrl https = server.url(QStringLiteral("/"));
    // The server speaks no TLS, so the handshake cannot finish and no HTTP request reaches it. The
    // timeout bounds the wait if the server simply stays silent.
    https.setScheme(QStringLiteral("https"));
    EXPECT_EQ(outcomeOf(clientAt(https, std::chrono::milliseconds(2000)).me()).error, Code::unavailable);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HTTPJobClientTest, ARedirectIsNotFollowed)
{
    server.respond("/v1/me", HttpResponse{302, {{"Location", server.url(QStringLiteral("/elsewhere")).toEncoded()}}, {}});
    // A good answer waits at the target, so a client that followed the redirect would succeed and
    // fail this test.
    server.respond("/elsewhere", HttpResponse::json(200, meBody));
    EXPECT_EQ(outcomeOf(client().me()).error, Code::unavailable);
    EXPECT_TRUE(server.requestsFor("/elsewhere").isEmpty());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(JobErrorText, NamesTheCaseOnly)
{
    // STREQ compares the characters; EQ on two C strings would compare pointers.
    EXPECT_STREQ(JobError(Code::updateRequired).what(), "updateRequired");
}

// An unreadable body and an unknown code word both give nullopt instead of throwing, which leaves
// the caller free to go by the status alone.
TEST(ErrorCodeOfBody, IsNoneWhenTheBodyIsNoErrorResponse)
{
    EXPECT_EQ(HTTPJobClient::errorCode(R"({"code":"timeout"})"), ErrorCode::timeout);
    EXPECT_EQ(HTTPJobClient::errorCode(""), std::nullopt);
    EXPECT_EQ(HTTPJobClient::errorCode(R"({"code":"gone"})"), std::nullopt);
}

} // namespace
