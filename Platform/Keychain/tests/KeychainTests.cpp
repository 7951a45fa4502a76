#include "PlatformKeychain/Keychain.h"

#include "TestSupport/Oracle.h"

#include <QUuid>
#include <gtest/gtest.h>

#include <cstdlib>

using Platform::Keychain;
using Platform::KeychainError;
namespace KeychainStatus = Platform::KeychainStatus;

namespace {

// secret-tool talks to the same Secret Service without our code, so it both plants items for us to read
// and checks what we wrote.
TestSupport::ProcessResult secretTool(const QStringList& args, const QByteArray& input = {})
{
    return TestSupport::run(QStringLiteral("secret-tool"), args, input);
}

int itemCount(const QString& service, const QString& account)
{
    const auto found = secretTool({"search", "--all", "service", service, "account", account});
    return static_cast<int>(found.out.count("\n[/") + (found.out.startsWith("[/") ? 1 : 0));
}

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        try {
            Keychain::save(service, QStringLiteral("probe"), "probe");
            Keychain::remove(service, QStringLiteral("probe"));
        } catch (const KeychainError& error) {
            if (qEnvironmentVariable("HALVORN_IN_TEST_SESSION") == QLatin1String("1"))
                FAIL() << "no Secret Service answers inside the test session: " << error.what();
            GTEST_SKIP() << "no Secret Service on this bus; run under scripts/with-test-session.sh";
        }
    }

    void TearDown() override
    {
        for (const QString& account : {QStringLiteral("device"), QStringLiteral("other")})
            secretTool({"clear", "service", service, "account", account});
        secretTool({"clear", "service", otherService, "account", "device"});
    }

    // Tests of one run share the keyring with each other and with parallel runs.
    const QString service = QStringLiteral("test.keychain.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString otherService = service + QStringLiteral(".other");
};

TEST_F(KeychainTest, MissingItemLoadsAsNothing)
{
    EXPECT_EQ(Keychain::load(service, "device"), std::nullopt);
}

TEST_F(KeychainTest, SavedSecretIsReadBackAndVisibleToOtherClients)
{
    Keychain::save(service, "device", "token-1");
    EXPECT_EQ(Keychain::load(service, "device"), QByteArray("token-1"));
    EXPECT_EQ(secretTool({"lookup", "service", service, "account", "device"}).out, "token-1");
}

TEST_F(KeychainTest, SecondSaveReplacesTheItemInPlace)
{
    Keychain::save(service, "device", "first");
    Keychain::save(service, "device", "second");
    EXPECT_EQ(Keychain::load(service, "device"), QByteArray("second"));
    EXPECT_EQ(itemCount(service, "device"), 1);
}

TEST_F(KeychainTest, ReadsAndReplacesAnItemWrittenByAnotherClient)
{
    ASSERT_EQ(secretTool({"store", "--label", "planted", "service", service, "account", "device"}, "planted").exitCode, 0);
    EXPECT_EQ(Keychain::load(service, "device"), QByteArray("planted"));
    Keychain::save(service, "device", "ours");
    EXPECT_EQ(itemCount(service, "device"), 1);
    EXPECT_EQ(secretTool({"lookup", "service", service, "account", "device"}).out, "ours");
}

TEST_F(KeychainTest, SaveLeavesOneItemWhereOthersLeftSeveral)
{
    for (const char* extra : {"1", "2"}) {
        ASSERT_EQ(secretTool({"store", "--label", "dup", "service", service, "account", "device", "extra", extra},
                             "old").exitCode,
                  0);
    }
    ASSERT_EQ(itemCount(service, "device"), 2);
    Keychain::save(service, "device", "new");
    EXPECT_EQ(itemCount(service, "device"), 1);
    EXPECT_EQ(Keychain::load(service, "device"), QByteArray("new"));
}

TEST_F(KeychainTest, RemoveDeletesTheItemAndSaveAddsItAgain)
{
    Keychain::save(service, "device", "one");
    Keychain::remove(service, "device");
    EXPECT_EQ(Keychain::load(service, "device"), std::nullopt);
    EXPECT_EQ(itemCount(service, "device"), 0);
    Keychain::save(service, "device", "two");
    EXPECT_EQ(Keychain::load(service, "device"), QByteArray("two"));
}

TEST_F(KeychainTest, RemovingAMissingItemIsNoError)
{
    EXPECT_NO_THROW(Keychain::remove(service, "device"));
}

TEST_F(KeychainTest, ServiceAndAccountBothNameTheItem)
{
    Keychain::save(service, "device", "a");
    Keychain::save(service, "other", "b");
    Keychain::save(otherService, "device", "c");
    EXPECT_EQ(Keychain::load(service, "device"), QByteArray("a"));
    EXPECT_EQ(Keychain::load(service, "other"), QByteArray("b"));
    EXPECT_EQ(Keychain::load(otherService, "device"), QByteArray("c"));
    Keychain::remove(service, "device");
    EXPECT_EQ(Keychain::load(service, "other"), QByteArray("b"));
}

TEST_F(KeychainTest, KeepsEveryByteOfABinarySecret)
{
    const QByteArray secret("\x00\xff\xfe\x01 end", 8);
    Keychain::save(service, "device", secret);
    EXPECT_EQ(Keychain::load(service, "device"), secret);
}

// With no Secret Service on the bus nothing may be kept anywhere else. The case runs in a fresh process
// (gtest re-executes the binary) because the bus connection is made once per process.
TEST(KeychainWithoutSecretServiceDeathTest, LoadFindsNothingAndSaveAndRemoveFail)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halvorn-test-bus");
            qunsetenv("DISPLAY");
            int code = 0;
            if (Keychain::load("test.keychain.nobus", "device"))
                code |= 1;
            try {
                Keychain::save("test.keychain.nobus", "device", "secret");
                code |= 2;
            } catch (const KeychainError& error) {
                if (error.status() != KeychainStatus::notAvailable)
                    code |= 4;
            }
            try {
                Keychain::remove("test.keychain.nobus", "device");
                code |= 8;
            } catch (const KeychainError&) {
            }
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
