#pragma once

#include <HalvornEngine/Clock.h>
#include <HalvornMacUI/model/AppModel.h>
#include <PlatformFoundation/Scheduler.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace Halvorn::TestSupportMac {

// A demo model in folders of its own: a private config home for its defaults suite and a temporary
// folder for its sample data, with virtual time from `start`.
class DemoModelHome {
public:
    explicit DemoModelHome(Platform::Date start) : m_start(start)
    {
        EXPECT_TRUE(m_configHome.isValid() && m_temp.isValid());
        qputenv("XDG_CONFIG_HOME", m_configHome.path().toUtf8());
        m_timers = std::make_shared<Platform::VirtualScheduler>(start);
    }

    // `clock` is the model's own (none: the system clock).
    std::unique_ptr<AppModel> start(std::shared_ptr<Clock> clock = nullptr) const
    {
        AppModel::Options options;
        options.clock = std::move(clock);
        options.startDate = m_start;
        options.scheduler = m_timers;
        options.demoTemporaryFolder = m_temp.path();
        auto model = std::make_unique<AppModel>(AppModel::DemoSetup{}, nullptr, options);
        // The model reads the sample Mail data once on a worker as it starts. Tests begin once that
        // reading is published, so that it cannot overwrite what a test sets afterwards.
        while (model->mailDownloadReadingInFlight())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // The reading's watcher goes with deleteLater; a test that runs no event loop after this would
        // end with it still waiting, which the leak check reports.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return model;
    }

    const std::shared_ptr<Platform::VirtualScheduler>& timers() const { return m_timers; }

private:
    Platform::Date m_start;
    QTemporaryDir m_configHome;
    QTemporaryDir m_temp;
    std::shared_ptr<Platform::VirtualScheduler> m_timers;
};

} // namespace Halvorn::TestSupportMac
