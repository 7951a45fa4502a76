/*
 * Checks that the two token stores keep one token, replace it on save and report none after
 * remove. The memory store is tested alone and from several threads. The keychain store runs
 * against a Secret Service, where secretTool and secretItemCount plant or inspect items without
 * going through the store. The last test runs in a child process that has no such service.
 */
#include "HalvornJobs/KeychainTokenStore.h"
#include "HalvornJobs/MemoryTokenStore.h"

#include <PlatformKeychain/Keychain.h>

#include "TestSupport/SecretServiceTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

using namespace Halvorn;
using TestSupport::secretItemCount;
using TestSupport::secretTool;

namespace {

TEST(MemoryTokenStore, HoldsWhatWasLastSavedUntilRemoved)
{
    MemoryTokenStore store(QStringLiteral("seed"));
    EXPECT_EQ(store.load(), QStringLiteral("seed"));
    store.save(QStringLiteral("next"));
    EXPECT_EQ(store.load(), QStringLiteral("next"));
    store.remove();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(MemoryTokenStore().load(), std::nullopt);
}

// The checks inside the threads concern whole values; a data race would show as a garbled token, a
// crash or a sanitizer report.
TEST(MemoryTokenStore, TakesCallsFromSeveralThreads)
{
    MemoryTokenStore store;
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&store, i] {
            for (int round = 0; round < 500; ++round) {
                store.save(QStringLiteral("token-%1").arg(i));
                // Another thread may have removed the token since the save, so an empty result is
                // allowed. A token that is there may come from any of the four writers.
                if (const auto token = store.load()) {
                    EXPECT_TRUE(token->startsWith(QLatin1String("token-")));
                }
                if (round % 50 == 0)
                    store.remove();
            }
        });
    }
    // The threads hold a reference to store, so they must be joined before it goes out of scope.
    for (std::thread& writer : writers)
        writer.join();
}

class KeychainTokenStoreTest : public TestSupport::SecretServiceTest {
protected:
    // Uses the service name of the base fixture, which is constructed before this member.
    KeychainTokenStore store{service, QStringLiteral("device")};

    int itemCount() const { return secretItemCount({"service", service, "account", "device"}); }
};

TEST_F(KeychainTokenStoreTest, AFreshKeychainHasNoToken)
{
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST_F(KeychainTokenStoreTest, KeepsOneItemWithTheLastSavedToken)
{
    store.save(QStringLiteral("tök€n-1"));
    // The second save must replace the item, not add one beside it. The non-ASCII letter shows
    // that the token is stored as UTF-8.
    store.save(QStringLiteral("tök€n-2"));
    EXPECT_EQ(store.load(), QStringLiteral("tök€n-2"));
    EXPECT_EQ(itemCount(), 1);
    EXPECT_EQ(secretTool({"lookup", "service", service, "account", "device"}).out, QStringLiteral("tök€n-2").toUtf8());
}

TEST_F(KeychainTokenStoreTest, SavesAgainAfterRemoveAndRemovesQuietlyWhenEmpty)
{
    store.save(QStringLiteral("a"));
    store.remove();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_NO_THROW(store.remove());
    store.save(QStringLiteral("b"));
    EXPECT_EQ(store.load(), QStringLiteral("b"));
}

TEST_F(KeychainTokenStoreTest, BytesThatAreNotUtf8ReadAsNoToken)
{
    // Planted from outside because save takes a QString. The bytes ff and fe do not occur in
    // UTF-8, and the count proves that the item exists, so the empty result comes from reading it.
    ASSERT_EQ(secretTool({"store", "--label", "bad", "service", service, "account", "device"}, "tok\xff\xfe").exitCode, 0);
    ASSERT_EQ(itemCount(), 1);
    EXPECT_EQ(store.load(), std::nullopt);
}

TEST_F(KeychainTokenStoreTest, StoresWithOtherNamesDoNotSeeEachOther)
{
    KeychainTokenStore otherAccount(service, QStringLiteral("laptop"));
    KeychainTokenStore otherService(service + QStringLiteral(".other"), QStringLiteral("device"));
    store.save(QStringLiteral("mine"));
    EXPECT_EQ(otherAccount.load(), std::nullopt);
    EXPECT_EQ(otherService.load(), std::nullopt);
    otherService.save(QStringLiteral("theirs"));
    EXPECT_EQ(store.load(), QStringLiteral("mine"));
    // This item lies under a different service name than the fixture's, so the test removes it
    // itself.
    otherService.remove();
}

TEST_F(KeychainTokenStoreTest, TheDefaultNamesReadTheDeviceTokenItem)
{
    // Spelled out here so that a change of the default names, which would lose sight of tokens
    // already stored, fails the test.
    const QStringList names{"service", "com.halvorn.device-token", "account", "device"};
    ASSERT_EQ(secretTool(QStringList{"store", "--label", "device token"} + names, "planted").exitCode, 0);
    EXPECT_EQ(KeychainTokenStore().load(), QStringLiteral("planted"));
    KeychainTokenStore().remove();
    EXPECT_EQ(secretItemCount(names), 0);
}

// Without a Secret Service the token is kept nowhere: a fresh process (the bus connection is made once per
// process) sees load give nothing, save fail with the keychain's status and remove stay quiet.
TEST(KeychainTokenStoreWithoutSecretServiceDeathTest, KeepsTheTokenNowhere)
{
    // This style starts the test program anew for the child. A plain fork could inherit a bus
    // connection that is already open.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The environment must be changed before the store is first used. Faults add up as bits in the
    // exit code: 1 for a token found, 2 for a save that succeeded, 4 for the wrong status, 8 for a
    // remove that threw. An exit code of 10 would thus mean 2 and 8.
    EXPECT_EXIT(
        {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halvorn-test-bus");
            qunsetenv("DISPLAY");
            KeychainTokenStore store(QStringLiteral("test.halvorn.nobus"), QStringLiteral("device"));
            int code = store.load() ? 1 : 0;
            try {
                store.save(QStringLiteral("secret"));
                code |= 2;
            } catch (const TokenStoreError& error) {
                if (error.status() != Platform::KeychainStatus::notAvailable)
                    code |= 4;
            }
            try {
                store.remove();
            } catch (...) {
                code |= 8;
            }
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
