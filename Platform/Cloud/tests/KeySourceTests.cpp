/*
 * Checks that a cloud key is made once, kept, and shared by processes that use the same keychain
 * item. Some tests run against a secret service and inspect the stored item with a separate tool;
 * others hand the key source a scripted keychain, so that a failed load or a lost race comes at a
 * chosen moment. The race test starts this same program four times: the variable it sets sends
 * each child through the static initialiser below, which prints the key for the parent to compare.
 */
#include "PlatformCloud/KeySource.h"
#include "PlatformCloud/CloudError.h"

#include <PlatformKeychain/Keychain.h>
#include <TestSupport/SecretServiceTest.h>
#include <TestSupport/Thrown.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>

using namespace Platform::Cloud;

namespace {

// The other processes of the start-up race are this program, started with HALVORN_KEY_CHILD naming
// the keychain service; each prints the key it ended with and exits before any test runs.
[[maybe_unused]] const bool keyChildDone = [] {
    // An unset variable and an empty one both give an empty array, so an ordinary test run returns
    // here and goes on to main.
    const QByteArray service = qgetenv("HALVORN_KEY_CHILD");
    if (service.isEmpty())
        return false;
    try {
        KeychainKeySource source(QString::fromUtf8(service), QStringLiteral("cloud"));
        // Hex keeps the raw bytes printable. No newline or other text may follow, because the
        // parent takes the whole output as the key.
        const QByteArray hex = source.key().toHex();
        std::fwrite(hex.constData(), 1, static_cast<size_t>(hex.size()), stdout);
        std::fflush(stdout);
        std::exit(0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::exit(1);
    }
}();

// A keychain that answers from a script of outcomes, so each kind of failure can come first.
struct FakeKeychain {
    // fail throws, absent reports no item even if stored holds one, and present hands out stored,
    // which is empty until a key is put there.
    enum class Answer { fail, absent, present };
    // Used up from the front, one answer per load; once none are left, a load counts as present.
    std::deque<Answer> loads;
    std::optional<QByteArray> stored;
    int adds = 0;

    // The functions capture this, so the FakeKeychain must outlive the source built on them;
    // declaring it before the source ensures that.
    KeyStorage storage()
    {
        return KeyStorage{
            [this](const QString&, const QString&) -> std::optional<QByteArray> {
                const Answer answer = loads.empty() ? Answer::present : loads.front();
                if (!loads.empty())
                    loads.pop_front();
                if (answer == Answer::fail)
                    throw Platform::KeychainError(Platform::KeychainStatus::interactionNotAllowed);
                return answer == Answer::absent ? std::nullopt : stored;
            },
            [this](const QString&, const QString&, const QByteArray& key) {
                ++adds;
                // The first key stays: a later add changes nothing and returns the key already
                // there, which tells the losing process what to use.
                if (!stored)
                    stored = key;
                return *stored;
            }};
    }
};

} // namespace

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

// Tests with a scripted keychain need another suite name, since GoogleTest does not let TEST and
// TEST_F share one.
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
    // Without this item the source would find nothing and make a key, so a failed store has to
    // stop the test.
    ASSERT_EQ(TestSupport::secretTool({QStringLiteral("store"), QStringLiteral("--label"), QStringLiteral("k"),
                                       QStringLiteral("service"), service, QStringLiteral("account"),
                                       QStringLiteral("cloud")},
                                      "short")
                  .exitCode,
              0);
    KeychainKeySource source(service, QStringLiteral("cloud"));
    const auto error = TestSupport::thrownBy<CloudError>([&] { source.key(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), CloudErrorCode::internalError);
    const auto stored = TestSupport::secretTool({QStringLiteral("lookup"), QStringLiteral("service"), service,
                                                 QStringLiteral("account"), QStringLiteral("cloud")});
    EXPECT_EQ(stored.out, "short");
}

TEST(KeychainKeySourceFailures, AFailedLoadMakesNoKeyAndTheNextCallFindsTheStoredOne)
{
    FakeKeychain keychain;
    keychain.stored = QByteArray(KeySource::keySize, 'k');
    keychain.loads = {FakeKeychain::Answer::fail, FakeKeychain::Answer::present};
    KeychainKeySource source(QStringLiteral("svc"), QStringLiteral("cloud"), keychain.storage());
    // This call uses up the fail answer; the next one gets present, so an error must neither count
    // as absence nor be remembered.
    EXPECT_THROW(source.key(), Platform::KeychainError);
    EXPECT_EQ(keychain.adds, 0);
    EXPECT_EQ(source.key(), QByteArray(KeySource::keySize, 'k'));
    EXPECT_EQ(keychain.stored, QByteArray(KeySource::keySize, 'k'));
}

TEST(KeychainKeySourceFailures, AKeyAddedMeanwhileByAnotherProcessIsTheOneKept)
{
    FakeKeychain keychain;
    // Answering absent while stored is already filled puts the source in the gap between its own
    // load and the other process's add.
    keychain.loads = {FakeKeychain::Answer::absent};
    keychain.stored = QByteArray(KeySource::keySize, 'o'); // added by the other process after our load
    KeychainKeySource source(QStringLiteral("svc"), QStringLiteral("cloud"), keychain.storage());
    EXPECT_EQ(source.key(), QByteArray(KeySource::keySize, 'o'));
    EXPECT_EQ(keychain.adds, 1);
    EXPECT_EQ(keychain.stored, QByteArray(KeySource::keySize, 'o'));
}

TEST(KeychainKeySourceFailures, MakesAKeyOnlyWhenNoneIsStored)
{
    FakeKeychain keychain;
    keychain.loads = {FakeKeychain::Answer::absent};
    KeychainKeySource source(QStringLiteral("svc"), QStringLiteral("cloud"), keychain.storage());
    const QByteArray key = source.key();
    EXPECT_EQ(key.size(), KeySource::keySize);
    EXPECT_EQ(keychain.stored, key);
    EXPECT_EQ(source.key(), key);
    EXPECT_EQ(keychain.adds, 1);
}

TEST_F(KeychainKeySourceTest, ProcessesStartingTogetherEndWithOneKey)
{
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < 4; ++i) {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HALVORN_KEY_CHILD"), service);
        child->setProcessEnvironment(environment);
        // start does not wait for the child to finish, so the four overlap; waiting here instead
        // of in the second loop would run them one after another.
        child->start(QCoreApplication::applicationFilePath(), {});
        children.push_back(std::move(child));
    }
    QSet<QByteArray> keys;
    for (auto& child : children) {
        ASSERT_TRUE(child->waitForFinished(30000));
        ASSERT_EQ(child->exitCode(), 0) << child->readAllStandardError().toStdString();
        keys.insert(child->readAllStandardOutput());
    }
    ASSERT_EQ(keys.size(), 1);
    // Four empty outputs would also collapse into one set entry; the length, two hex digits per
    // key byte, rules that out.
    EXPECT_EQ(keys.begin()->size(), KeySource::keySize * 2);
    EXPECT_EQ(TestSupport::secretItemCount({"service", service, "account", "cloud"}), 1);
    KeychainKeySource again(service, QStringLiteral("cloud"));
    EXPECT_EQ(again.key().toHex(), *keys.begin());
}
