/*
 * Checks that both paths follow the environment at the time of the call: one object is asked first
 * with the two XDG variables set, then with them unset, when the defaults under the home directory
 * apply.
 */
#include <PlatformFoundation/ApplicationFolders.h>

#include <QDir>

#include <gtest/gtest.h>

namespace {

// The folders follow the base directories as they are when asked, and carry the application's name.
TEST(ApplicationFolders, LieUnderTheDataAndConfigHomesWithTheApplicationsName)
{
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", "/tmp/app-data");
    qputenv("XDG_CONFIG_HOME", "/tmp/app-config");
    const Platform::ApplicationFolders folders(QStringLiteral("Some App"));
    EXPECT_EQ(folders.dataPath(QStringLiteral("calendars")), QStringLiteral("/tmp/app-data/Some App/calendars"));
    EXPECT_EQ(folders.configPath(QStringLiteral("access.json")), QStringLiteral("/tmp/app-config/Some App/access.json"));
    // The same object must now answer differently, which it could not do had it fixed its paths at
    // construction.
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(folders.dataPath(QStringLiteral("x")), QDir::homePath() + QStringLiteral("/.local/share/Some App/x"));
    EXPECT_EQ(folders.configPath(QStringLiteral("x")), QDir::homePath() + QStringLiteral("/.config/Some App/x"));
    qputenv("XDG_DATA_HOME", data);
    qputenv("XDG_CONFIG_HOME", config);
}

} // namespace
