#include "DemoWorld.h"

#include <HalvornEngine/Clock.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/app/HalvornScenes.h>
#include <HalvornMacUI/main/MainWindow.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/review/ReviewQueue.h>
#include <PlatformDesktop/Windows.h>
#include <PlatformLog/Logger.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>
#include <PlatformViewTesting/Harness.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <time.h>
#include <vector>

using namespace Halvorn;
using namespace Halvorn::Acceptance;
using Platform::Date;
using Platform::View::Testing::Harness;

namespace {

// The engine's log lines, caught from every thread for as long as this lives.
class DemoAcceptanceLog {
public:
    DemoAcceptanceLog()
    {
        m_previous = Platform::setLogCapture([this](const Platform::LogEntry& entry) {
            const std::lock_guard guard(m_lock);
            m_lines.push_back(entry.category + QLatin1String(": ") + entry.message);
        });
    }
    ~DemoAcceptanceLog() { Platform::setLogCapture(std::move(m_previous)); }

    std::vector<QString> linesStartingWith(const QString& prefix) const
    {
        const std::lock_guard guard(m_lock);
        std::vector<QString> found;
        std::copy_if(m_lines.begin(), m_lines.end(), std::back_inserter(found),
                     [&](const QString& line) { return line.startsWith(prefix); });
        return found;
    }

private:
    mutable std::mutex m_lock;
    std::vector<QString> m_lines;
    Platform::LogCaptureHook m_previous;
};

// The demo as the application starts it: the model on the harness's virtual clock, the scenes with the
// main window and the status item's panel (a window of its own offscreen, where there is no tray), in
// Berlin with British English and a configuration home of its own.
class DemoAcceptance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(configHome.isValid() && temp.isValid());
        place.emplace(configHome.path());
        model = std::make_unique<AppModel>(AppModel::DemoSetup{}, nullptr, demoWorldOptions(harness, temp.path()));
        scenes = new HalvornScenes(*model, registry, HalvornScenes::Options{}, &registry);
        scenes->launch();
        harness.searchAllWindows();
        harness.settle();
    }

    void TearDown() override
    {
        delete scenes.data();
        closeDemoWorldWindows(harness);
        model.reset();
        place.reset();
    }

    // The engine reads and triages on worker threads: the event loop runs, in real time, until `done`
    // holds (at most a minute), delivering what falls due now on the virtual clock after every turn.
    bool settleUntil(const std::function<bool()>& done)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > 60'000)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            harness.settle();
        }
        return true;
    }

    size_t finishedRuns() const { return log.linesStartingWith(QStringLiteral("engine: runFinished")).size(); }

    Platform::Store::Context& context() { return model->container()->mainContext(); }

    QTemporaryDir configHome;
    QTemporaryDir temp;
    std::optional<DemoWorldPlace> place;
    DemoAcceptanceLog log;
    Harness harness{demoWorldMorning(), QSize(1000, 720)};
    Platform::Desktop::WindowRegistry registry;
    std::unique_ptr<AppModel> model;
    QPointer<HalvornScenes> scenes;
};

TEST_F(DemoAcceptance, ShowsTheDayAndChecksAgainFiveMinutesLater)
{
    // The demo runs nothing at launch: its day is already there.
    auto* main = dynamic_cast<MainWindow*>(Platform::Desktop::findWindow(QStringLiteral("main"), false));
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Halvorn (demo)"));

    // Now lists tasks of the store, by their titles.
    std::set<QString> titles;
    for (const auto& task : context().fetch<TaskItem>())
        titles.insert(task->title());
    const std::vector<QWidget*> rows = harness.findAll(QString::fromLatin1(UI::AXID::nowTaskRow));
    ASSERT_FALSE(rows.empty());
    for (QWidget* row : rows)
        EXPECT_TRUE(titles.contains(row->accessibleName())) << row->accessibleName().toStdString();

    // The badge counts the review queue.
    const auto queue = UI::ReviewQueue::load(context(), harness.scheduler().now());
    ASSERT_NE(main->content()->sidebar(), nullptr);
    EXPECT_GT(queue.size(), 0u);
    EXPECT_EQ(main->content()->sidebar()->reviewCount(), static_cast<int>(queue.size()));

    // The status line names the run's time, in Berlin, as British English writes it.
    const QString status = harness.find(QString::fromLatin1(UI::AXID::sidebarStatus))->accessibleName();
    ASSERT_TRUE(model->lastRunStartedAt().has_value());
    const QString lastRun =
        QLocale().toString(model->lastRunStartedAt()->toQDateTime().toTimeZone(liveWorldZone).time(), QLocale::ShortFormat);
    EXPECT_EQ(status, QStringLiteral("Updated ") + lastRun);

    // Five minutes on, the panel's "Check now" runs the engine once, and it triages the sample day.
    harness.advance(300);
    auto* checkNow = qobject_cast<QAbstractButton*>(harness.find(QString::fromLatin1(UI::AXID::menuCheckNowButton)));
    ASSERT_NE(checkNow, nullptr);
    ASSERT_TRUE(checkNow->isEnabled()) << checkNow->text().toStdString();
    harness.click(checkNow);
    ASSERT_TRUE(settleUntil([&] { return finishedRuns() >= 1 && !model->isRunning(); })) << "the run asked for";
    harness.advance(1);
    const std::vector<QString> started = log.linesStartingWith(QStringLiteral("engine: runStarted"));
    EXPECT_EQ(started.size(), 1u);
    const std::vector<QString> finished = log.linesStartingWith(QStringLiteral("engine: runFinished"));
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished.back().contains(QStringLiteral(" sent=8 "))) << finished.back().toStdString();
}

} // namespace
