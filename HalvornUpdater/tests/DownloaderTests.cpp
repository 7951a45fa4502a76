/*
 * Downloads from a local HTTP server and checks the file on disk as well as the result. The
 * fixture puts an old archive at the destination first, so a test can tell a replaced file from an
 * untouched one. Server answers are registered before fetch, which blocks until the download's
 * coroutine has ended. Failing answers come from a table run under tight limits; redirects and
 * refused URLs have tests of their own.
 */
#include <HalvornUpdater/URLSessionDownloader.h>

#include <HalvornUpdaterTesting/UpdaterFixtures.h>

#include <TestSupport/Coro.h>
#include <TestSupport/HttpServer.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Halvorn;
using TestSupport::HttpResponse;
using TestSupport::HttpServer;

namespace {

class Download : public ::testing::Test {
protected:
    void SetUp() override
    {
        destination = dir.filePath(QStringLiteral("update.zip"));
        UpdaterTest::writeFile(destination, "old archive");
    }

    bool fetch(const QUrl& url, URLSessionDownloader::Limits limits = {})
    {
        URLSessionDownloader downloader(limits);
        return TestSupport::waitFor(downloader.download(url, destination));
    }

    static HttpResponse redirectTo(const QByteArray& location)
    {
        HttpResponse response;
        response.status = 302;
        response.headers = {{"Location", location}, {"Set-Cookie", "session=abc; Path=/"}};
        return response;
    }

    // Hidden entries are listed too, so a temporary file whose name starts with a dot would show
    // up.
    QStringList leftovers() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    QString destination;
    HttpServer server;
};

TEST_F(Download, A200ReplacesTheOldFileAndLeavesNoTemporaryFile)
{
    const QByteArray body(3 << 20, 'z');
    server.respond("/u.zip", HttpResponse{200, {}, body});
    EXPECT_TRUE(fetch(server.url(QStringLiteral("/u.zip"))));
    EXPECT_EQ(UpdaterTest::readFile(destination), body);
    EXPECT_EQ(leftovers(), QStringList{QStringLiteral("update.zip")});
}

struct FailureCase {
    const char* name;
    HttpResponse response;
};

class DownloadFailure : public Download, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailure, KeepsTheOldFile)
{
    server.respond("/u.zip", GetParam().response);
    URLSessionDownloader::Limits limits;
    // Short enough that the stalled answer ends quickly instead of running into the default
    // timeout.
    limits.requestTimeout = std::chrono::milliseconds(50);
    limits.maxBytes = 1000;
    EXPECT_FALSE(fetch(server.url(QStringLiteral("/u.zip")), limits));
    EXPECT_EQ(UpdaterTest::readFile(destination), "old archive");
    EXPECT_EQ(leftovers(), QStringList{QStringLiteral("update.zip")});
}

// The cap is 1000 bytes, so the body of 1001 is over it by one. The raw answers reach cases a
// well-formed response cannot: 9 bytes sent where 500 were declared, and 5000 bytes with no
// declared length, where only counting what arrives reveals the excess.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadFailure,
    ::testing::Values(FailureCase{"notFound", HttpResponse{404, {}, "missing"}},
                      FailureCase{"serverError", HttpResponse{500, {}, "broken"}},
                      FailureCase{"droppedConnection",
                                  HttpResponse::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\nonly part")},
                      FailureCase{"stall", HttpResponse::stalled()},
                      FailureCase{"declaredAboveTheCap", HttpResponse{200, {}, QByteArray(1001, 'x')}},
                      FailureCase{"undeclaredAboveTheCap",
                                  HttpResponse::rawBytes("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
                                                         + QByteArray(5000, 'x'))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, FollowsFiveRedirectsOnTheSameOriginWithoutCookies)
{
    // Registers /r0 to /r4, each pointing to the next; /r5 ends the chain after five redirects.
    for (int i = 0; i < 5; ++i)
        server.respond("/r" + QByteArray::number(i), redirectTo("/r" + QByteArray::number(i + 1)));
    server.respond("/r5", HttpResponse{200, {}, "new archive"});
    EXPECT_TRUE(fetch(server.url(QStringLiteral("/r0"))));
    EXPECT_EQ(UpdaterTest::readFile(destination), "new archive");
    // Each redirect set a cookie for the whole site, so a client that stored it would send it on
    // the next hop.
    for (const auto& request : server.requests())
        EXPECT_FALSE(request.header("Cookie").has_value()) << request.target.toStdString();

    // A sixth is one too many.
    UpdaterTest::writeFile(destination, "old archive");
    // The same chain with 4 as the last limit: the fifth redirect goes over it, while the 1 GiB
    // cap stays out of play.
    EXPECT_FALSE(fetch(server.url(QStringLiteral("/r0")), {std::chrono::seconds(60), std::chrono::seconds(60),
                                                           qint64(1) << 30, 4}));
    EXPECT_EQ(UpdaterTest::readFile(destination), "old archive");
}

TEST_F(Download, RefusesRedirectsToAnotherOriginAndUnsafeURLs)
{
    HttpServer other;
    other.respond("/u.zip", HttpResponse{200, {}, "elsewhere"});
    server.respond("/otherPort", redirectTo(other.url(QStringLiteral("/u.zip")).toEncoded()));
    // Keeps this server's port, so only the host name differs.
    server.respond("/otherHost",
                   redirectTo("http://localhost:" + QByteArray::number(server.port()) + "/u.zip"));
    server.respond("/u.zip", HttpResponse{200, {}, "same"});
    EXPECT_FALSE(fetch(server.url(QStringLiteral("/otherPort"))));
    EXPECT_FALSE(fetch(server.url(QStringLiteral("/otherHost"))));
    // The refusal has to come before any connection, not after the answer has been read.
    EXPECT_TRUE(other.requests().isEmpty());

    // The path itself answers 200, so only the user name can make this fail.
    QUrl withUser = server.url(QStringLiteral("/u.zip"));
    withUser.setUserName(QStringLiteral("ann"));
    EXPECT_FALSE(fetch(withUser));
    EXPECT_FALSE(fetch(QUrl(QStringLiteral("http://downloads.halvorn.app/u.zip"))));
    EXPECT_FALSE(fetch(QUrl(QStringLiteral("ftp://127.0.0.1/u.zip"))));
    EXPECT_EQ(UpdaterTest::readFile(destination), "old archive");
}

} // namespace
