/*
 * Runs the analytics sink against a local HTTP server and checks what arrives there. The tests
 * cover the body and id of each post, a server that fails or stays silent, the limit on unanswered
 * posts, and the rule for endpoints. Since posts leave from the sink's own thread, a test waits
 * for the server's request count before it reads the bodies.
 */
#include <HalvornShell/HttpAnalyticsSink.h>
#include <TestSupport/HttpServer.h>
#include <TestSupport/Oracle.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <thread>

using namespace Halvorn;
using TestSupport::HttpResponse;
using TestSupport::HttpServer;

namespace {

// What python's json makes of the bodies, one line per request: event, distinct id, properties.
QStringList decodedBodies(const HttpServer& server)
{
    QByteArray input;
    // The sink writes compact JSON, which holds no raw line break, so one body is exactly one line
    // for the script.
    for (const auto& request : server.requestsFor("/capture/"))
        input += request.body + '\n';
    // A second JSON parser reads the bodies, independent of Qt's; sorted keys make the printed
    // properties comparable as text. A wrong project key fails the assert and shows up as a
    // non-zero exit code.
    const auto result = TestSupport::python(QStringLiteral(R"(
import json, sys
for line in sys.stdin.read().splitlines():
    body = json.loads(line)
    assert body['api_key'] == 'key-123', body
    print(body['event'], body['distinct_id'], json.dumps(body['properties'], sort_keys=True), sep='|')
)"),
                                            {}, input);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Empty parts are skipped so that no output gives an empty list, not a list with one empty
    // line.
    return QString::fromUtf8(result.out).trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(HttpAnalyticsSink, PostsEventsFromAnyThreadUnderTheAnonymousIdUntilIdentified)
{
    HttpServer server;
    HttpAnalyticsSink sink(server.url(QStringLiteral("/")), QStringLiteral("key-123"));
    const QString anonymous = sink.distinctId();
    EXPECT_FALSE(anonymous.isEmpty());

    // Tracked from a plain std::thread without an event loop, to show that the caller needs none.
    std::thread worker([&sink] { sink.track(AnalyticsEvent::PlanRun{3}); });
    worker.join();
    // Waiting after each call fixes the order of arrival, on which the line numbers below depend.
    ASSERT_TRUE(server.waitForRequests(1));
    sink.identify(QStringLiteral("user-7"));
    ASSERT_TRUE(server.waitForRequests(2));
    sink.track(AnalyticsEvent::UserAction{UserAction::questionAnswered});
    ASSERT_TRUE(server.waitForRequests(3));

    const QStringList lines = decodedBodies(server);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("plan_run|") + anonymous + QStringLiteral("|{\"slots\": 3}"));
    // The identify post carries the new id as its own and the anonymous one as a property, which
    // links the two.
    EXPECT_EQ(lines[1], QStringLiteral("$identify|user-7|{\"$anon_distinct_id\": \"") + anonymous + QStringLiteral("\"}"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("user_action|user-7|"))) << lines[2].toStdString();
    EXPECT_EQ(server.requests()[0].method, QByteArray("POST"));
    EXPECT_EQ(server.requests()[0].header("content-type"), QByteArray("application/json"));
}

// The name becomes the suffix of the test's name; the response is given to the first request
// alone.
struct SlowServerCase {
    const char* name;
    HttpResponse first;
};

class HttpAnalyticsSinkSlowServer : public ::testing::TestWithParam<SlowServerCase> {};

TEST_P(HttpAnalyticsSinkSlowServer, HoldsNothingUp)
{
    HttpServer server;
    server.respondOnce("/capture/", GetParam().first);
    HttpAnalyticsSink sink(server.url(QStringLiteral("/")), QStringLiteral("key-123"));
    sink.track(AnalyticsEvent::PlanRun{1});
    // The first post must have arrived before the second is sent, or the prepared answer could go
    // to the wrong one.
    ASSERT_TRUE(server.waitForRequests(1));
    // Neither the failed nor the unanswered post stands in the way of the next event.
    sink.track(AnalyticsEvent::PlanRun{2});
    ASSERT_TRUE(server.waitForRequests(2));
    const QStringList lines = decodedBodies(server);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("{\"slots\": 2}"))) << lines[1].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Answers, HttpAnalyticsSinkSlowServer,
                         ::testing::Values(SlowServerCase{"serverError", HttpResponse::json(500, "{}")},
                                           SlowServerCase{"stall", HttpResponse::stalled()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpAnalyticsSink, DropsEventsWhileEveryPlaceIsTaken)
{
    HttpServer server;
    // With every answer stalled, each post keeps its place for the 30 seconds of the timeout, far
    // longer than this test needs.
    server.respond("/capture/", HttpResponse::stalled());
    HttpAnalyticsSink sink(server.url(QStringLiteral("/")), QStringLiteral("key-123"));
    // Seven events for four places: the first four are posted and the other three are dropped
    // inside track.
    for (int i = 0; i < HttpAnalyticsSink::maxInFlight + 3; ++i)
        sink.track(AnalyticsEvent::PlanRun{i});
    ASSERT_TRUE(server.waitForRequests(HttpAnalyticsSink::maxInFlight));
    // Passes when the wait for a fifth request runs out; a queued event would have no free place
    // in this time, so it is the count at the server that is held to four.
    EXPECT_FALSE(server.waitForRequests(HttpAnalyticsSink::maxInFlight + 1, std::chrono::milliseconds(100)));
}

struct EndpointCase {
    const char* url;
    bool accepted;
};

class AnalyticsEndpointRule : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(AnalyticsEndpointRule, HttpsOrLoopbackHttp)
{
    EXPECT_EQ(isAcceptableAnalyticsEndpoint(QUrl(QString::fromUtf8(GetParam().url))), GetParam().accepted);
}

// The pairs differ in one point each: http passes for a loopback host but not for a named one,
// https fails once it carries a user name or has no host, and another scheme fails outright.
INSTANTIATE_TEST_SUITE_P(Urls, AnalyticsEndpointRule,
                         ::testing::Values(EndpointCase{"https://analytics.example.com", true},
                                           EndpointCase{"http://127.0.0.1:8080", true},
                                           EndpointCase{"http://localhost:8080/", true},
                                           EndpointCase{"http://[::1]:9/", true},
                                           EndpointCase{"http://analytics.example.com", false},
                                           EndpointCase{"ftp://analytics.example.com", false},
                                           EndpointCase{"https://user:pw@analytics.example.com", false},
                                           EndpointCase{"https://", false}));

} // namespace
