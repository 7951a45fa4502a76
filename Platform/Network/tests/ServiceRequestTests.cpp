#include "PlatformNetwork/ServiceRequest.h"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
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
    EXPECT_EQ(endpoint(QUrl(QStringLiteral("https://api.example.com")), QStringLiteral("v1/me")),
              QUrl(QStringLiteral("https://api.example.com/v1/me")));
    EXPECT_EQ(endpoint(QUrl(QStringLiteral("https://api.example.com/base/")), QStringLiteral("v1/me")),
              QUrl(QStringLiteral("https://api.example.com/base/v1/me")));
    EXPECT_EQ(endpoint(QUrl(QStringLiteral("https://api.example.com/base")), QStringLiteral("v1/me")),
              QUrl(QStringLiteral("https://api.example.com/base/v1/me")));
}

} // namespace
