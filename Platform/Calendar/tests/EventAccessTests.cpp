/*
 * Checks how an EventStore decides on access to its folders, and where its standard configuration
 * puts the calendars and the saved answer.
 */
#include "PlatformCalendar/EventStore.h"

#include <TestSupport/AccessAnswer.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Platform {
namespace {

std::optional<bool> requestFullAccess(const EventStore& store)
{
    return TestSupport::accessAnswer([&](AccessCompletion done) { store.requestFullAccessToEvents(std::move(done)); });
}

TEST(EventAccess, EventStoreAsksAboutItsOwnFolders)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The calendars folder does not exist yet, so the request below is refused, and that refusal
    // becomes the store's status.
    const EventStore store({{root.filePath(QStringLiteral("calendars"))}, root.filePath(QStringLiteral("access.json")), {}});
    EXPECT_EQ(store.authorizationStatus(), AuthorizationStatus::notDetermined);
    EXPECT_EQ(requestFullAccess(store), false);
    EXPECT_EQ(store.authorizationStatus(), AuthorizationStatus::denied);

    // A refusal is not final: once the folder exists, asking the same store again gives access.
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("calendars"))));
    EXPECT_EQ(requestFullAccess(store), true);
    EXPECT_EQ(store.authorizationStatus(), AuthorizationStatus::authorized);
}

TEST(StandardLocations, FollowTheXdgFoldersAndTheApplicationsName)
{
    // The old values are kept and put back at the end. The checks use EXPECT rather than ASSERT,
    // so a failed one still reaches the lines that restore them.
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", "/tmp/calendar-data");
    qputenv("XDG_CONFIG_HOME", "/tmp/calendar-config");
    const auto standard = EventStore::Configuration::standard(ApplicationFolders(QStringLiteral("Planner")));
    EXPECT_EQ(standard.folders, QStringList{QStringLiteral("/tmp/calendar-data/Planner/calendars")});
    EXPECT_EQ(standard.authorizationFile, QStringLiteral("/tmp/calendar-config/Planner/calendar-access.json"));
    qputenv("XDG_DATA_HOME", data);
    qputenv("XDG_CONFIG_HOME", config);
}

} // namespace
} // namespace Platform
