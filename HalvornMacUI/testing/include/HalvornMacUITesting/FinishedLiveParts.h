#pragma once

#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornMacUI/model/LiveParts.h>
#include <HalvornMacUI/setup/DemoProbe.h>
#include <HalvornModel/HalvornStore.h>
#include <PlatformDefaults/UserDefaults.h>

#include <QUrl>

namespace Halvorn::Testing {

// The live parts of a user whose setup passes every check: stores in memory, a job client that answers
// from fixtures, no calendars or contacts, and no login item. Sync and the scheduler are the test's;
// a test puts its own part in the place of any other it needs to be different.
inline LiveParts finishedLiveParts(const QString& appVersion,
                                   const Platform::UserDefaults& defaults = Platform::UserDefaults::inMemory())
{
    LiveParts parts;
    parts.baseURL = QUrl(QStringLiteral("https://api.example.test/"));
    parts.appVersion = appVersion;
    parts.tokens = std::make_shared<MemoryTokenStore>();
    parts.jobClient = std::make_shared<FakeJobClient>();
    parts.container = [] { return HalvornStore::makeContainer(true); };
    parts.localStore = [] { return std::make_shared<LocalStore>(QStringLiteral(":memory:")); };
    parts.probe = std::make_shared<DemoProbe>();
    parts.defaults = defaults;
    parts.calendar = std::make_shared<FakeCalendar>(QList<CalendarInfo>{}, QList<FakeEvent>{});
    parts.contacts = [] { return std::make_shared<FakeContacts>(); };
    parts.registerLoginItem = [] {};
    return parts;
}

} // namespace Halvorn::Testing
