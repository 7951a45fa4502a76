#pragma once

// What the demo's acceptance tests share: the demo model as the application starts it, on the harness's
// virtual clock, in Berlin with British English and a configuration home of its own.

#include "LiveWorld.h"

#include <HalvornMacUI/model/AppModel.h>
#include <PlatformViewTesting/Harness.h>

#include <QApplication>
#include <QLocale>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <time.h>

namespace Halvorn::Acceptance {

// The demo's morning: a Wednesday in March, before the clocks change.
inline Platform::Date demoWorldMorning()
{
    return *CalendarDay::wallTime(QDate(2026, 3, 4), 9, 50, liveWorldZone);
}

// Berlin, British English and the given configuration home for as long as this lives.
class DemoWorldPlace {
public:
    explicit DemoWorldPlace(const QString& configHome)
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QLocale::setDefault(QLocale(QStringLiteral("en_GB")));
        qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
    }
    ~DemoWorldPlace()
    {
        qunsetenv("TZ");
        tzset();
        QLocale::setDefault(QLocale::c());
    }
    DemoWorldPlace(const DemoWorldPlace&) = delete;
    DemoWorldPlace& operator=(const DemoWorldPlace&) = delete;
};

// The model's options: one clock for the model and the windows, the harness's, which outlives the model.
inline AppModel::Options demoWorldOptions(Platform::View::Testing::Harness& harness, const QString& temporaryFolder)
{
    AppModel::Options options;
    options.startDate = harness.scheduler().now();
    options.clock = std::make_shared<LiveWorldClock>(harness.scheduler());
    options.scheduler = std::shared_ptr<Platform::VirtualScheduler>(std::shared_ptr<void>(), &harness.scheduler());
    options.demoTemporaryFolder = temporaryFolder;
    return options;
}

// Every window but the harness's own. A window takes its own top-level children (menus, popups) with
// it: only those still alive go.
inline void closeDemoWorldWindows(const Platform::View::Testing::Harness& harness)
{
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != harness.root())
            windows.push_back(window);
    for (const QPointer<QWidget>& window : windows)
        delete window.data();
}

} // namespace Halvorn::Acceptance
