/*
 * Provides a ready-made environment for plan runner tests: a store, a local database in a
 * temporary directory, in-memory defaults, a clock that tests set by hand and a calendar that
 * counts queries. Building a PlanWorld wires all of these into one runner; tests then add tasks,
 * move the clock and run it. The job client comes from outside and must outlive the world.
 */
#pragma once

#include <HalvornEngine/PlanRunner.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornJobs/JobClient.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformStore/Container.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace PlanTesting {

// The trailing Z in the text makes the result UTC. A malformed string fails the test but does not
// stop it, since gtest's fatal assertions cannot be used in a function that returns a value.
inline Platform::Date utc(const char* iso)
{
    const QDateTime parsed = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    EXPECT_TRUE(parsed.isValid()) << iso;
    return Platform::Date::fromQDateTime(parsed);
}

// A calendar that counts how often it was asked, around a fake one.
class CountingCalendar final : public Halvorn::CalendarSource {
public:
    explicit CountingCalendar(QList<Halvorn::FakeEvent> events) : m_inner({}, std::move(events)) {}
    QList<Halvorn::CalendarInfo> calendars() const override { return m_inner.calendars(); }
    QList<Halvorn::DateInterval> busy(const Halvorn::DateInterval& window,
                                      const std::optional<QSet<QString>>& calendarIDs) const override
    {
        ++asked;
        return m_inner.busy(window, calendarIDs);
    }
    // Mutable because busy() is const in the interface. Only busy() counts; listing the calendars
    // does not.
    mutable int asked = 0;

private:
    Halvorn::FakeCalendar m_inner;
};

// The store, local store, defaults and clock a plan runner works on, in Berlin.
struct PlanWorld {
    explicit PlanWorld(Halvorn::JobClient& client, const char* now = "2025-10-20T05:00:00Z",
                       QList<Halvorn::FakeEvent> events = {})
        : container(Halvorn::HalvornStore::makeContainer(true))
        , local(std::make_unique<Halvorn::LocalStore>(dir.filePath(QStringLiteral("local.sqlite"))))
        , defaults(Platform::UserDefaults::inMemory())
        , clock(utc(now))
        , calendar(std::move(events))
        , zone("Europe/Berlin")
        , runner(client, calendar, context(), clock, Halvorn::EngineSettings{}, local.get(), zone, defaults)
    {
    }

    Platform::Store::Context& context() { return container->mainContext(); }

    // Creation time is one day before the clock's current time plus the offset in seconds, so a
    // larger offset means a newer task. The task is only inserted; saving is left to the caller.
    std::shared_ptr<Halvorn::TaskItem> addTask(const QString& title, Halvorn::Bucket bucket = Halvorn::Bucket::today,
                                               std::optional<Platform::Date> dueAt = std::nullopt,
                                               double createdOffset = 0)
    {
        auto task = Halvorn::TaskItem::make(title, Halvorn::TaskStatus::active, bucket, Halvorn::TaskSource::manual,
                                            dueAt, clock.now().addingSeconds(-86400 + createdOffset));
        context().insert(task);
        return task;
    }

    // Members are built in the order declared here, whatever the constructor's list says. The
    // directory has to exist before the local store opens its file in it, and the runner comes
    // last because it is given the context, the clock, the calendar and a raw pointer to the local
    // store. Destruction runs in reverse, so the runner goes first.
    QTemporaryDir dir;
    std::shared_ptr<Platform::Store::Container> container;
    std::unique_ptr<Halvorn::LocalStore> local;
    Platform::UserDefaults defaults;
    Halvorn::FixedClock clock;
    CountingCalendar calendar;
    QTimeZone zone;
    Halvorn::PlanRunner runner;
};

} // namespace PlanTesting
