#include "PlatformCloud/KeySource.h"

#include <TestSupport/SecretServiceTest.h>
#include <gtest/gtest.h>

using namespace Platform::Cloud;

TEST(MemoryKeySource, MakesOneRandomKeyAndKeepsIt)
{
    MemoryKeySource first;
    MemoryKeySource second;
    const QByteArray key = first.key();
    EXPECT_EQ(key.size(), KeySource::keySize);
    EXPECT_EQ(first.key(), key);
    EXPECT_NE(second.key(), key);
    EXPECT_EQ(MemoryKeySource(key).key(), key);
}

namespace {

class KeychainKeySourceTest : public TestSupport::SecretServiceTest {};

} // namespace

TEST_F(KeychainKeySourceTest, MakesTheKeyOnceAndFindsItAgainInANewProcessLife)
{
    KeychainKeySource first(service, QStringLiteral("cloud"));
    const QByteArray key = first.key();
    ASSERT_EQ(key.size(), KeySource::keySize);
    EXPECT_EQ(first.key(), key);

    // A fresh source, as after a restart, must read the stored key rather than make a new one.
    KeychainKeySource again(service, QStringLiteral("cloud"));
    EXPECT_EQ(again.key(), key);

    const auto stored = TestSupport::secretTool({QStringLiteral("lookup"), QStringLiteral("service"), service,
                                                 QStringLiteral("account"), QStringLiteral("cloud")});
    EXPECT_EQ(stored.out, key);
}

TEST_F(KeychainKeySourceTest, RefusesAndKeepsAStoredKeyOfTheWrongSize)
{
    ASSERT_EQ(TestSupport::secretTool({QStringLiteral("store"), QStringLiteral("--label"), QStringLiteral("k"),
                                       QStringLiteral("service"), service, QStringLiteral("account"),
                                       QStringLiteral("cloud")},
                                      "short")
                  .exitCode,
              0);
    KeychainKeySource source(service, QStringLiteral("cloud"));
    EXPECT_THROW(source.key(), std::runtime_error);
    const auto stored = TestSupport::secretTool({QStringLiteral("lookup"), QStringLiteral("service"), service,
                                                 QStringLiteral("account"), QStringLiteral("cloud")});
    EXPECT_EQ(stored.out, "short");
}
