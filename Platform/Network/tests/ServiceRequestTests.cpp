/*
 * Checks the URL policy and the joining of paths on fixed strings, and the body cap on real
 * replies from a test HTTP server. Two tables drive the parameterised suites, each row carrying
 * its name and the expected outcome. The cap case waits in an event loop until the reply has
 * finished and then compares the guard's verdict with the row.
 */
#include "PlatformNetwork/ServiceRequest.h"

#include <TestSupport/HttpServer.h>

#include <QEventLoop>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace {

struct UrlCase {
    // Becomes part of the test's name, where gtest accepts just letters, digits and underscores.
    const char* name;
    const char* url;
    bool accepted;
};

class BaseURLPolicy : public ::testing::TestWithParam<UrlCase> {};

TEST_P(BaseURLPolicy, AllowsCleartextOnlyToLoopback)
{
    EXPECT_EQ(Platform::Network::acceptsServiceURL(QUrl(QString::fromLatin1(GetParam().url))), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    BaseURL, BaseURLPolicy,
    ::testing::Values(UrlCase{"Https", "https://api.example.com/api", true},
                      UrlCase{"HttpsToAnAddress", "https://203.0.113.7", true},
                      UrlCase{"HttpLoopback", "http://127.0.0.1:8080", true},
                      UrlCase{"HttpAnywhereInLoopbackNet", "http://127.9.9.9", true},
                      UrlCase{"HttpIpv6Loopback", "http://[::1]:8080/api", true},
                      UrlCase{"HttpToANamedHost", "http://api.example.com", false},
                      UrlCase{"HttpToLocalhostByName", "http://localhost:8080", false},
                      UrlCase{"HttpToThePrivateNet", "http://10.0.0.1", false},
                      UrlCase{"OtherScheme", "ftp://127.0.0.1", false}, UrlCase{"File", "file:///tmp/api", false},
                      UrlCase{"NoHost", "https://", false}, UrlCase{"NotAUrl", "api", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Endpoint, JoinsWithExactlyOneSlashAndKeepsThePrefix)
{
    using Platform::Network::endpoint;
    // A base with no path, one ending in a slash and one ending without: the slash is added for
    // the first and third and not doubled for the second.
    EXPECT_EQ(endpoint(QUrl(QStringLiteral("https://api.example.com")), QStringLiteral("v1/me")),
              QUrl(QStringLiteral("https://api.example.com/v1/me")));
    EXPECT_EQ(endpoint(QUrl(QStringLiteral("https://api.example.com/base/")), QStringLiteral("v1/me")),
              QUrl(QStringLiteral("https://api.example.com/base/v1/me")));
    EXPECT_EQ(endpoint(QUrl(QStringLiteral("https://api.example.com/base")), QStringLiteral("v1/me")),
              QUrl(QStringLiteral("https://api.example.com/base/v1/me")));
}

} // namespace

namespace {

struct BodyCase {
    const char* name;
    qint64 bodyBytes;
    bool announced; // Content-Length given; otherwise the body ends when the connection closes
    bool tooLarge;
};

class BodyCap : public ::testing::TestWithParam<BodyCase> {};

// With this cap the guard's read buffer is min(65537, 65536) = 65536 bytes, so the largest body
// below cannot fit in it and has to be taken in piece by piece.
constexpr qint64 testCap = 64 * 1024;

TEST_P(BodyCap, RefusesABodyBeyondTheCapWhileItStreams)
{
    TestSupport::HttpServer server;
    const QByteArray body(GetParam().bodyBytes, 'x');
    // The raw answer carries no Content-Length, which leaves the guard nothing to go by but the
    // bytes it has counted.
    if (GetParam().announced)
        server.respond("/reply", TestSupport::HttpResponse::json(200, body));
    else
        server.respond("/reply", TestSupport::HttpResponse::rawBytes("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body));

    QNetworkAccessManager session;
    const Platform::Network::ReplyGuard reply(
        session.get(Platform::Network::serviceRequest(server.url(QStringLiteral("/reply")), std::chrono::seconds(10))),
        testCap);
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that finished before the connection was made would leave the loop waiting forever.
    // An aborted reply emits finished too, so refused bodies also end the wait.
    if (!reply.get()->isFinished())
        loop.exec();

    EXPECT_EQ(reply.bodyTooLarge(), GetParam().tooLarge);
    // A refused reply ends in an abort and its buffer is cleared, so error and content are
    // compared for the accepted rows alone.
    if (!GetParam().tooLarge) {
        EXPECT_EQ(reply.get()->error(), QNetworkReply::NoError);
        EXPECT_EQ(reply.body(), body);
    }
}

// The rows sit close to both sides of the limit: 65536 bytes pass and 65537 are refused. The
// streamed one of 40 * 65536 = 2621440 bytes must be refused without any announced length.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BodyCap,
    ::testing::Values(BodyCase{"AtTheCap", testCap, true, false}, BodyCase{"AnnouncedBeyond", testCap + 1, true, true},
                      BodyCase{"StreamedBeyond", 40 * testCap, false, true},
                      BodyCase{"StreamedWithin", testCap - 1, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
