/*
 * Checks how a defaults store is turned into a cloud location, a file or a server, and how the
 * sign-in, password and user record name that belong to it are kept and forgotten. Some cases read
 * a property list written by Python, so that reading is held to a format produced outside this
 * code; the others set the same keys in an in-memory store. Tests that expect a file path first
 * move XDG_CONFIG_HOME and XDG_DATA_HOME into a temporary folder, because the default database
 * lies under the data home. The password tests store through the account calls and look in the
 * Secret Service separately to see what is really there.
 */
#include "PlatformCloud/CloudAccount.h"

#include <TestSupport/Oracle.h>
#include <TestSupport/SecretServiceTest.h>

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Platform::UserDefaults;
using Platform::Cloud::CloudLocation;
namespace CloudAccount = Platform::Cloud::CloudAccount;

// The application whose folders hold its suites and its default cloud database.
const Platform::ApplicationFolders folders(QStringLiteral("Planner"));

// A temporary configuration and data home, restored afterwards.
class Homes {
public:
    // The old values are taken in the initializer list, before the body overwrites them. The
    // environment belongs to the whole process, so a test must create its Homes before it asks for
    // any path.
    Homes() : m_config(qgetenv("XDG_CONFIG_HOME")), m_data(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", QDir(m_dir.path()).filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", QDir(m_dir.path()).filePath(QStringLiteral("data")).toLocal8Bit());
    }
    ~Homes()
    {
        // A variable that was not set was read as empty and is put back as empty, which the XDG
        // rules treat like an unset one.
        qputenv("XDG_CONFIG_HOME", m_config);
        qputenv("XDG_DATA_HOME", m_data);
    }
    // Joins names and creates nothing, which is why the Python script has to make the folder of
    // its file itself.
    QString path(const QString& relative) const { return QDir(m_dir.path()).filePath(relative); }

private:
    // Members are destroyed after the destructor's body has run, so the variables point away from
    // this folder before it is deleted.
    QTemporaryDir m_dir;
    QByteArray m_config;
    QByteArray m_data;
};

// One stored value and the outcome it must give. The name also becomes part of the suite's name,
// so two cases must not share one.
struct AccountCase {
    const char* name;
    // A python expression for the stored value; empty: the key is not stored.
    const char* stored;
    // Expected file location: "default", "stored", or "" for signed out.
    const char* expected;
};

class CloudAccountFromSuiteFile : public ::testing::TestWithParam<AccountCase> {};

// The order matters: the property list is complete on disk before the suite is opened, so the
// values can come only from the file. The suite's path is built by hand here, which also pins down
// that a suite lies at config/Planner/<suite>.plist.
TEST_P(CloudAccountFromSuiteFile, ReadsTheLocationThePythonWrittenSuiteHolds)
{
    const Homes homes;
    // Each case has a suite of its own: handles on one suite share their values for the process.
    const QString suite = QStringLiteral("cloud-account-") + QString::fromLatin1(GetParam().name);
    const QString file = homes.path(QStringLiteral("config/Planner/") + suite + QStringLiteral(".plist"));
    const QString storedPath = homes.path(QStringLiteral("elsewhere/My Cloud.sqlite"));
    // OtherKey is written in each case, so "absent" means a readable file without the path key and
    // not a missing or empty file. The expression is evaluated with stored_path as its one given
    // name: "stored_path" stores the absolute path, "7" stores an integer.
    const auto written = TestSupport::python(QStringLiteral(R"(
import os, plistlib, sys
path, stored_path, expression = sys.argv[1:4]
values = {'OtherKey': True}
if expression:
    values['CloudDatabasePath'] = eval(expression, {'stored_path': stored_path})
os.makedirs(os.path.dirname(path), exist_ok=True)
with open(path, 'wb') as f:
    plistlib.dump(values, f, fmt=plistlib.FMT_BINARY)
)"),
                                             {file, storedPath, QString::fromLatin1(GetParam().stored)});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();

    const auto defaults = UserDefaults::suite(folders, suite);
    ASSERT_TRUE(defaults.has_value());
    const auto location = CloudAccount::configuredLocation(*defaults, folders);
    const QString expected = QString::fromLatin1(GetParam().expected);
    // Signed out has to show in both calls: no location, and isSignedIn false. The checks after
    // this would dereference an empty optional.
    if (expected.isEmpty()) {
        EXPECT_FALSE(location.has_value());
        EXPECT_FALSE(CloudAccount::isSignedIn(*defaults, folders));
        return;
    }
    ASSERT_TRUE(location.has_value());
    EXPECT_TRUE(CloudAccount::isSignedIn(*defaults, folders));
    EXPECT_FALSE(location->isMemory());
    EXPECT_EQ(location->pathOrName(),
              expected == u"default" ? homes.path(QStringLiteral("data/Planner/CloudDatabase.sqlite")) : storedPath);
}

// A missing key and a value that is not a string both fall back to the default file. A string that
// is no absolute path, '' or 'cloud.sqlite', means signed out instead; it is neither resolved
// against a folder nor replaced by the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudAccountFromSuiteFile,
    ::testing::Values(AccountCase{"absent", "", "default"}, AccountCase{"path", "stored_path", "stored"},
                      AccountCase{"empty", "''", ""}, AccountCase{"relative", "'cloud.sqlite'", ""},
                      AccountCase{"number", "7", "default"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloudAccount, TheDefaultLocationFollowsTheDataHome)
{
    const Homes homes;
    // The folders object is a constant made before this test changed the environment, so the match
    // shows that the data home is looked up at the call and not remembered from construction.
    EXPECT_EQ(CloudAccount::defaultDatabasePath(folders), homes.path(QStringLiteral("data/Planner/CloudDatabase.sqlite")));
    UserDefaults memory = UserDefaults::inMemory();
    EXPECT_EQ(CloudAccount::configuredLocation(memory, folders),
              CloudLocation::file(homes.path(QStringLiteral("data/Planner/CloudDatabase.sqlite"))));
    // The same store was signed in by default a moment ago. An empty string under the key is what
    // signs it out; removing the key would bring the default file back.
    memory.set(QString::fromLatin1(CloudAccount::locationKey), Platform::PlistValue(QString()));
    EXPECT_FALSE(CloudAccount::isSignedIn(memory, folders));
}

struct ServerAccountCase {
    const char* name;
    const char* url;
    const char* user;
    const char* database;
    // The location expected: none when signed out.
    std::optional<CloudLocation> expected;
};

class CloudAccountOnAServer : public ::testing::TestWithParam<ServerAccountCase> {};

// The file key is set in each case, so a signed-out result also shows that an unusable server does
// not fall back to the file.
TEST_P(CloudAccountOnAServer, IsReadFromTheDefaultsAndWinsOverTheFile)
{
    const Homes homes;
    const ServerAccountCase& c = GetParam();
    UserDefaults memory = UserDefaults::inMemory();
    memory.set(QString::fromLatin1(CloudAccount::locationKey), Platform::PlistValue(homes.path(QStringLiteral("cloud.sqlite"))));
    memory.set(QString::fromLatin1(CloudAccount::serverURLKey), Platform::PlistValue(QString::fromUtf8(c.url)));
    // An empty string in the case means the key is left out altogether, not stored as an empty
    // value.
    if (*c.user)
        memory.set(QString::fromLatin1(CloudAccount::serverUserKey), Platform::PlistValue(QString::fromUtf8(c.user)));
    if (*c.database)
        memory.set(QString::fromLatin1(CloudAccount::serverDatabaseKey), Platform::PlistValue(QString::fromUtf8(c.database)));
    EXPECT_EQ(CloudAccount::configuredLocation(memory, folders), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudAccountOnAServer,
    ::testing::Values(
        ServerAccountCase{"Https", "https://sync.example.net/couch", "alice", "",
                          CloudLocation::server(QUrl(QStringLiteral("https://sync.example.net/couch")), QStringLiteral("alice"),
                                                QStringLiteral("userdb-616c696365"))},
        ServerAccountCase{"NamedDatabase", "https://sync.example.net", "alice", "tasks",
                          CloudLocation::server(QUrl(QStringLiteral("https://sync.example.net")), QStringLiteral("alice"),
                                                QStringLiteral("tasks"))},
        ServerAccountCase{"PlainHttpOnThisComputer", "http://127.0.0.1:5984", "alice", "",
                          CloudLocation::server(QUrl(QStringLiteral("http://127.0.0.1:5984")), QStringLiteral("alice"))},
        ServerAccountCase{"PlainHttpElsewhere", "http://sync.example.net", "alice", "", std::nullopt},
        ServerAccountCase{"NoUser", "https://sync.example.net", "", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty URL counts as no server, unlike the refused URLs above, which sign out. The stored user
// name alone changes nothing, and with no path stored the default file is the answer.
TEST(CloudAccount, AnEmptyServerURLLeavesTheFile)
{
    const Homes homes;
    UserDefaults memory = UserDefaults::inMemory();
    memory.set(QString::fromLatin1(CloudAccount::serverURLKey), Platform::PlistValue(QString()));
    memory.set(QString::fromLatin1(CloudAccount::serverUserKey), Platform::PlistValue(QStringLiteral("alice")));
    EXPECT_EQ(CloudAccount::configuredLocation(memory, folders),
              CloudLocation::file(homes.path(QStringLiteral("data/Planner/CloudDatabase.sqlite"))));
}

class CloudAccountPassword : public TestSupport::SecretServiceTest {};

TEST_F(CloudAccountPassword, IsKeptInTheSecretServiceUnderTheUserAndOrigin)
{
    // A user of this test's own, so that parallel runs never share the item.
    const QString user = service;
    const CloudLocation location = CloudLocation::server(QUrl(QStringLiteral("https://sync.example.net:6984/couch")), user);
    const QString account = user + QStringLiteral("@https://sync.example.net:6984");
    EXPECT_EQ(CloudAccount::serverPasswordAccount(location), account);
    EXPECT_EQ(CloudAccount::serverPassword(location), std::nullopt);

    CloudAccount::saveServerPassword(location, QStringLiteral("first"));
    // Saving twice must replace the item, not add a second one. The accented letter checks that
    // the password is stored as UTF-8, since the lookup below compares raw bytes.
    CloudAccount::saveServerPassword(location, QStringLiteral("sécond"));
    const auto stored = TestSupport::secretTool({QStringLiteral("lookup"), QStringLiteral("service"),
                                                 QString::fromLatin1(CloudAccount::serverPasswordService),
                                                 QStringLiteral("account"), account});
    EXPECT_EQ(stored.out, QStringLiteral("sécond").toUtf8());
    EXPECT_EQ(CloudAccount::serverPassword(location), QStringLiteral("sécond"));

    CloudAccount::forgetServerPassword(location);
    // Counting items catches a leftover that a lookup returning a single value could hide.
    EXPECT_EQ(TestSupport::secretItemCount({"service", QString::fromLatin1(CloudAccount::serverPasswordService),
                                            "account", account}),
              0);
    EXPECT_EQ(CloudAccount::serverPassword(location), std::nullopt);
}

// A sign-in kept over another server's forgets the other's password; a sign-out forgets every trace.
TEST_F(CloudAccountPassword, AKeptSignInReplacesTheOtherServersAndASignOutForgetsIt)
{
    const QString user = service;
    const CloudLocation first = CloudLocation::server(QUrl(QStringLiteral("https://one.example.net")), user);
    const CloudLocation second = CloudLocation::server(QUrl(QStringLiteral("https://two.example.net:6984")), user);
    const auto itemsOf = [](const CloudLocation& location) {
        return TestSupport::secretItemCount({"service", QString::fromLatin1(CloudAccount::serverPasswordService),
                                             "account", CloudAccount::serverPasswordAccount(location)});
    };
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    CloudAccount::keepServerSignIn(defaults, first, QStringLiteral("one"), QStringLiteral("_1"));
    EXPECT_EQ(itemsOf(first), 1);
    // The application's name plays no part here: a server location does not depend on the folders
    // that give the default file.
    EXPECT_EQ(CloudAccount::configuredLocation(defaults, Platform::ApplicationFolders(QStringLiteral("Halvorn"))), first);

    // The second sign-in goes into the same defaults, and this is how the first server is known:
    // its password has to be removed before or while its URL is overwritten, as the account name
    // is built from that URL.
    CloudAccount::keepServerSignIn(defaults, second, QStringLiteral("two"), QStringLiteral("_2"));
    EXPECT_EQ(itemsOf(first), 0) << "the replaced server's password stayed in the keyring";
    EXPECT_EQ(itemsOf(second), 1);
    EXPECT_EQ(defaults.string(QString::fromLatin1(CloudAccount::serverURLKey)), second.pathOrName());
    EXPECT_EQ(CloudAccount::knownUserRecordName(defaults, second), QStringLiteral("_2"));

    CloudAccount::forgetServerSignIn(defaults);
    EXPECT_EQ(itemsOf(second), 0);
    // The keys must be gone, not merely empty, so value() is asked for presence instead of
    // comparing strings.
    for (const char* key : {CloudAccount::serverURLKey, CloudAccount::serverUserKey, CloudAccount::serverAccountKey})
        EXPECT_FALSE(defaults.value(QString::fromLatin1(key)).has_value()) << key;
}

} // namespace

namespace {

struct KnownNameCase {
    const char* name;
    CloudLocation asked;
    bool known;
};

class CloudAccountKnownName : public ::testing::TestWithParam<KnownNameCase> {};

} // namespace

// The name is kept together with the location it came from, and a question about another location
// gets nothing. Handing out a name learned elsewhere would take one account for another.
TEST_P(CloudAccountKnownName, IsGivenOnlyForTheServerUserAndDatabaseItWasLearnedFrom)
{
    const CloudLocation learned =
        CloudLocation::server(QUrl(QStringLiteral("https://sync.example.org/couch")), QStringLiteral("ana"));
    UserDefaults defaults = UserDefaults::inMemory();
    EXPECT_EQ(CloudAccount::knownUserRecordName(defaults, learned), std::nullopt);
    CloudAccount::keepUserRecordName(defaults, learned, QStringLiteral("_0123"));
    EXPECT_EQ(CloudAccount::knownUserRecordName(defaults, GetParam().asked),
              GetParam().known ? std::optional<QString>(QStringLiteral("_0123")) : std::nullopt);
}

// Each refused case differs from the learned location in one part: user, host or database. The
// last is a file, which has no server at all. "otherDatabase" names its database, while the
// learned location uses the one derived from the user.
INSTANTIATE_TEST_SUITE_P(
    Locations, CloudAccountKnownName,
    ::testing::Values(
        KnownNameCase{"same", CloudLocation::server(QUrl(QStringLiteral("https://sync.example.org/couch")), QStringLiteral("ana")),
                      true},
        KnownNameCase{"otherUser",
                      CloudLocation::server(QUrl(QStringLiteral("https://sync.example.org/couch")), QStringLiteral("bo")), false},
        KnownNameCase{"otherServer",
                      CloudLocation::server(QUrl(QStringLiteral("https://other.example.org/couch")), QStringLiteral("ana")),
                      false},
        KnownNameCase{"otherDatabase",
                      CloudLocation::server(QUrl(QStringLiteral("https://sync.example.org/couch")), QStringLiteral("ana"),
                                            QStringLiteral("shared")),
                      false},
        KnownNameCase{"file", CloudLocation::file(QStringLiteral("/tmp/cloud.sqlite")), false}),
    [](const auto& info) { return std::string(info.param.name); });
