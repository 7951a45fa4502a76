#include "PlatformCalendar/EventStore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace Platform {
namespace {

// The answer of a request for full access; none when it never came.
std::optional<bool> requestFullAccess(const EventStore& store)
{
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = promise->get_future();
    store.requestFullAccessToEvents([promise](bool granted, std::optional<StoreError>) { promise->set_value(granted); });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return std::nullopt;
    QThreadPool::globalInstance()->waitForDone();
    return answer.get();
}

TEST(EventAccess, EventStoreAsksAboutItsOwnFolders)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const EventStore store({{root.filePath(QStringLiteral("calendars"))}, root.filePath(QStringLiteral("access.json")), {}});
    EXPECT_EQ(store.authorizationStatus(), AuthorizationStatus::notDetermined);
    EXPECT_EQ(requestFullAccess(store), false);
    EXPECT_EQ(store.authorizationStatus(), AuthorizationStatus::denied);

    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("calendars"))));
    EXPECT_EQ(requestFullAccess(store), true);
    EXPECT_EQ(store.authorizationStatus(), AuthorizationStatus::authorized);
}

TEST(StandardLocations, FollowTheXdgFoldersAndTheApplicationsName)
{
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
