#include "PlatformCloud/CloudAccount.h"

#include <TestSupport/Oracle.h>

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
    Homes() : m_config(qgetenv("XDG_CONFIG_HOME")), m_data(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", QDir(m_dir.path()).filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", QDir(m_dir.path()).filePath(QStringLiteral("data")).toLocal8Bit());
    }
    ~Homes()
    {
        qputenv("XDG_CONFIG_HOME", m_config);
        qputenv("XDG_DATA_HOME", m_data);
    }
    QString path(const QString& relative) const { return QDir(m_dir.path()).filePath(relative); }

private:
    QTemporaryDir m_dir;
    QByteArray m_config;
    QByteArray m_data;
};

struct AccountCase {
    const char* name;
    // A python expression for the stored value; empty: the key is not stored.
    const char* stored;
    // Expected file location: "default", "stored", or "" for signed out.
    const char* expected;
};

class CloudAccountFromSuiteFile : public ::testing::TestWithParam<AccountCase> {};

TEST_P(CloudAccountFromSuiteFile, ReadsTheLocationThePythonWrittenSuiteHolds)
{
    const Homes homes;
    // Each case has a suite of its own: handles on one suite share their values for the process.
    const QString suite = QStringLiteral("cloud-account-") + QString::fromLatin1(GetParam().name);
    const QString file = homes.path(QStringLiteral("config/Planner/") + suite + QStringLiteral(".plist"));
    const QString storedPath = homes.path(QStringLiteral("elsewhere/My Cloud.sqlite"));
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

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudAccountFromSuiteFile,
    ::testing::Values(AccountCase{"absent", "", "default"}, AccountCase{"path", "stored_path", "stored"},
                      AccountCase{"empty", "''", ""}, AccountCase{"relative", "'cloud.sqlite'", ""},
                      AccountCase{"number", "7", "default"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CloudAccount, TheDefaultLocationFollowsTheDataHome)
{
    const Homes homes;
    EXPECT_EQ(CloudAccount::defaultDatabasePath(folders), homes.path(QStringLiteral("data/Planner/CloudDatabase.sqlite")));
    UserDefaults memory = UserDefaults::inMemory();
    EXPECT_EQ(CloudAccount::configuredLocation(memory, folders),
              CloudLocation::file(homes.path(QStringLiteral("data/Planner/CloudDatabase.sqlite"))));
    memory.set(QString::fromLatin1(CloudAccount::locationKey), Platform::PlistValue(QString()));
    EXPECT_FALSE(CloudAccount::isSignedIn(memory, folders));
}

} // namespace
