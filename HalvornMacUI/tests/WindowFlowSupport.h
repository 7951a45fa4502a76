#pragma once

#include "DemoModelHome.h"

#include <HalvornEngine/Clock.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/setup/DemoProbe.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/MacStatus.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>
#include <PlatformView/UiScheduler.h>

#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>

#include <time.h>

namespace Halvorn::TestSupportMac {

inline Platform::Date flowBerlinAt(int day, int hour, int minute, int second = 0)
{
    return CalendarDay::wallTime(QDate(2026, 3, day), hour, minute, QTimeZone("Europe/Berlin"))->addingSeconds(second);
}

// Berlin time and British English for what the windows format, put back afterwards.
struct FlowBerlinLocale {
    QByteArray oldTZ = qgetenv("TZ");
    QLocale oldLocale;
    FlowBerlinLocale()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QLocale::setDefault(QLocale(QStringLiteral("en_GB")));
    }
    ~FlowBerlinLocale()
    {
        if (oldTZ.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTZ);
        tzset();
        QLocale::setDefault(oldLocale);
    }
};

// The model's clock on the interface's virtual time, so that the windows' cool-downs follow the
// harness.
class InterfaceClock final : public Clock {
public:
    Platform::Date now() const override { return Platform::View::uiScheduler().now(); }
};

// A live model whose local item store cannot open: it publishes a startup problem and runs nothing.
// Setup counts as finished so that nothing waits on a step.
class ProblemModelHome {
public:
    explicit ProblemModelHome(Platform::Date start) : m_start(start)
    {
        EXPECT_TRUE(m_dataHome.isValid() && m_configHome.isValid());
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
    }

    std::unique_ptr<AppModel> start() const
    {
        LiveParts parts;
        parts.baseURL = QUrl(QStringLiteral("https://api.example.test/"));
        parts.appVersion = QStringLiteral("1.2.3");
        parts.tokens = std::make_shared<MemoryTokenStore>();
        parts.jobClient = std::make_shared<FakeJobClient>();
        parts.container = [] { return HalvornStore::makeContainer(true); };
        parts.localStore = [] { return std::shared_ptr<LocalStore>(); };
        parts.probe = std::make_shared<DemoProbe>();
        parts.calendar = std::make_shared<FakeCalendar>(QList<CalendarInfo>{}, QList<FakeEvent>{});
        parts.scheduler = m_timers;
        AppModel::Options options;
        options.clock = std::make_shared<InterfaceClock>();
        options.startDate = m_start;
        options.scheduler = m_timers;
        auto model = std::make_unique<AppModel>(parts, nullptr, options);
        model->setOnboardingStep(std::nullopt);
        return model;
    }

private:
    Platform::Date m_start;
    QTemporaryDir m_dataHome;
    QTemporaryDir m_configHome;
    std::shared_ptr<Platform::VirtualScheduler> m_timers = std::make_shared<Platform::VirtualScheduler>(m_start);
};

// Makes `status` the store's only status record; none leaves the store without one.
inline void replaceStatusRecords(Platform::Store::Context& context, const std::shared_ptr<MacStatus>& status)
{
    for (const auto& old : context.fetch<MacStatus>())
        context.remove(old);
    if (status)
        context.insert(status);
    context.save();
}

// A status written at `now` whose last run was twenty minutes earlier, with both readers as given.
inline std::shared_ptr<MacStatus> statusRecord(Platform::Date now, ReaderHealth messages = ReaderHealth::ok,
                                               ReaderHealth mail = ReaderHealth::ok)
{
    auto status = MacStatus::make(QStringLiteral("analytics"), now);
    status->setMessagesHealth(messages);
    status->setMailHealth(mail);
    status->setLastRunAt(now.addingSeconds(-20 * 60));
    return status;
}

} // namespace Halvorn::TestSupportMac
