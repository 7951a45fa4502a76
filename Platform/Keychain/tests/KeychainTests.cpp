/*
 * Exercises the keychain's load, save, addIfAbsent and remove against a Secret Service and checks
 * results from two sides: through the keychain's own calls, and from outside through secretTool
 * lookups and item counts. An item is addressed by its "service" and "account" attributes, so the
 * cases plant items with the same pair from another client and expect the keychain to find them.
 * The fixture supplies the service name that most calls use. The last case needs no service at
 * all: it runs the calls in a child process whose bus address leads nowhere and reports through
 * the exit code.
 */
#include "PlatformKeychain/Keychain.h"

#include "TestSupport/SecretServiceTest.h"

#include <gtest/gtest.h>

#include <cstdlib>

using Platform::Keychain;
using Platform::KeychainError;
namespace KeychainStatus = Platform::KeychainStatus;

namespace {

using TestSupport::secretItemCount;
using TestSupport::secretTool;

class KeychainTest : public TestSupport::SecretServiceTest {
protected:
    // Counts by these two attributes alone, so items that carry a further one, such as "extra" in
    // a case below, are counted as well.
    int itemCount(const QString& account) const { return secretItemCount({"service", service, "account", account}); }
};

TEST_F(KeychainTest, MissingItemLoadsAsNothing)
{
    // An absent item gives an empty optional and no exception. The last case depends on this
    // difference, as an unreachable service has to throw there instead.
    EXPECT_EQ(Keychain::load(service, "device"), std::nullopt);
}

TEST_F(KeychainTest, SavedSecretIsReadBackAndVisibleToOtherClients)
{
    Keychain::save(service, "device", "token-1");
    EXPECT_EQ(Keychain::load(service, "device"), QByteArray("token-1"));
    // Asks as another client: a secret kept elsewhere or under other attribute names would fail
    // here even though load finds it.
    EXPECT_EQ(secretTool({"lookup", "service", service, "account", "device"}).out, "token-1");
}

TEST_F(KeychainTest, SecondSaveReplacesTheItemInPlace)
{
    Keychain::save(service, "device", "first");
    Keychain::save(service, "device", "second");
    EXPECT_EQ(Keychain::load(service, "device"), QByteArray("second"));
    // The load above cannot show a leftover, since a second matching item could sit beside the one
    // it returned.
    EXPECT_EQ(itemCount("device"), 1);
}

TEST_F(KeychainTest, ReadsAndReplacesAnItemWrittenByAnotherClient)
{
    // The second argument is the secret itself. ASSERT ends the case if planting fails, because
    // the checks below would then say nothing about a foreign item.
    ASSERT_EQ(secretTool({"store", "--label", "planted", "service", service, "account", "device"}, "planted").exitCode, 0);
    EXPECT_EQ(Keychain::load(service, "device"), QByteArray("planted"));
    Keychain::save(service, "device", "ours");
    EXPECT_EQ(itemCount("device"), 1);
    EXPECT_EQ(secretTool({"lookup", "service", service, "account", "device"}).out, "ours");
}

TEST_F(KeychainTest, SaveLeavesOneItemWhereOthersLeftSeveral)
{
    // The differing "extra" value keeps the second store from replacing the first, yet both items
    // still match a search for service and account.
    for (const char* extra : {"1", "2"}) {
        ASSERT_EQ(secretTool({"store", "--label", "dup", "service", service, "account", "device", "extra", extra},
                             "old").exitCode,
                  0);
    }
    ASSERT_EQ(itemCount("device"), 2);
    Keychain::save(service, "device", "new");
    // A save that updated one match and left the other alone would give 2 here, and a later load
    // might return "old".
    EXPECT_EQ(itemCount("device"), 1);
    EXPECT_EQ(Keychain::load(service, "device"), QByteArray("new"));
}

TEST_F(KeychainTest, RemoveDeletesTheItemAndSaveAddsItAgain)
{
    Keychain::save(service, "device", "one");
    Keychain::remove(service, "device");
    EXPECT_EQ(Keychain::load(service, "device"), std::nullopt);
    EXPECT_EQ(itemCount("device"), 0);
    Keychain::save(service, "device", "two");
    EXPECT_EQ(Keychain::load(service, "device"), QByteArray("two"));
}

TEST_F(KeychainTest, RemovingAMissingItemIsNoError)
{
    // A caller can remove without first checking that the item exists.
    EXPECT_NO_THROW(Keychain::remove(service, "device"));
}

TEST_F(KeychainTest, ServiceAndAccountBothNameTheItem)
{
    // The three items overlap in one name at a time: matching by service alone would mix up "a"
    // and "b", matching by account alone "a" and "c".
    const QString otherService = service + ".other";
    Keychain::save(service, "device", "a");
    Keychain::save(service, "other", "b");
    Keychain::save(otherService, "device", "c");
    EXPECT_EQ(Keychain::load(service, "device"), QByteArray("a"));
    EXPECT_EQ(Keychain::load(service, "other"), QByteArray("b"));
    EXPECT_EQ(Keychain::load(otherService, "device"), QByteArray("c"));
    Keychain::remove(service, "device");
    EXPECT_EQ(Keychain::load(service, "other"), QByteArray("b"));
    // This item lies outside the fixture's own service name, so the case removes it itself.
    Keychain::remove(otherService, "device");
}

TEST_F(KeychainTest, KeepsEveryByteOfABinarySecret)
{
    // The explicit length of 8 covers four escaped bytes and " end"; without it the constructor
    // would stop at the leading zero byte and yield an empty array. 0xff and 0xfe do not occur in
    // UTF-8, so a detour through a text type would alter the secret.
    const QByteArray secret("\x00\xff\xfe\x01 end", 8);
    Keychain::save(service, "device", secret);
    EXPECT_EQ(Keychain::load(service, "device"), secret);
}

TEST_F(KeychainTest, AddIfAbsentStoresOnlyWhereNothingIsStored)
{
    // The result is the secret that stands after the call, the given one or the one already there,
    // so a caller must go on with the result and not with its own argument.
    EXPECT_EQ(Keychain::addIfAbsent(service, "device", "mine"), QByteArray("mine"));
    EXPECT_EQ(itemCount("device"), 1);
    EXPECT_EQ(Keychain::addIfAbsent(service, "device", "later"), QByteArray("mine"));
    EXPECT_EQ(itemCount("device"), 1);
    EXPECT_EQ(secretTool({"lookup", "service", service, "account", "device"}).out, "mine");
}

TEST_F(KeychainTest, AddIfAbsentNeverReplacesAnItemOfAnotherClient)
{
    ASSERT_EQ(secretTool({"store", "--label", "planted", "service", service, "account", "device"}, "planted").exitCode, 0);
    EXPECT_EQ(Keychain::addIfAbsent(service, "device", "mine"), QByteArray("planted"));
    EXPECT_EQ(itemCount("device"), 1);
    EXPECT_EQ(secretTool({"lookup", "service", service, "account", "device"}).out, "planted");
}

// Two writers that both added leave two items; every reader must settle on the same one.
TEST_F(KeychainTest, WhereTwoItemsExistTheFirstCreatedIsTheOneRead)
{
    // The "writer" attribute makes the second store add an item, which gives the state that two
    // racing additions would leave.
    for (const char* which : {"first", "second"}) {
        ASSERT_EQ(secretTool({"store", "--label", "dup", "service", service, "account", "device", "writer", which},
                             which).exitCode,
                  0);
    }
    EXPECT_EQ(Keychain::load(service, "device"), QByteArray("first"));
    // Agrees with load on which item counts and does not tidy up: the number stays at 2, where a
    // save would bring it down to 1.
    EXPECT_EQ(Keychain::addIfAbsent(service, "device", "third"), QByteArray("first"));
    EXPECT_EQ(itemCount("device"), 2);
}

// With no Secret Service on the bus nothing may be kept anywhere else. The case runs in a fresh process
// (gtest re-executes the binary) because the bus connection is made once per process.
TEST(KeychainWithoutSecretServiceDeathTest, EveryCallFailsAsNotAvailableRatherThanFindingNothing)
{
    // Has to precede EXPECT_EXIT, which reads the flag. The default style forks and runs the block
    // directly, with whatever connection the parent had already made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each unwanted outcome sets its own bit, so the exit code tells which calls misbehaved: 10 =
    // 2 | 8 would mean that save and remove both returned normally. Load and save must also report
    // notAvailable, while for the other two any KeychainError will do.
    EXPECT_EXIT(
        {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halvorn-test-bus");
            qunsetenv("DISPLAY");
            int code = 0;
            try {
                // Returning at all is the failure here, since an empty optional would make a
                // missing service look like a missing secret.
                Keychain::load("test.keychain.nobus", "device");
                code |= 1;
            } catch (const KeychainError& error) {
                if (error.status() != KeychainStatus::notAvailable)
                    code |= 16;
            }
            try {
                Keychain::addIfAbsent("test.keychain.nobus", "device", "secret");
                code |= 32;
            } catch (const KeychainError&) {
            }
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
