/*
 * Checks that a window of the demo application still draws its text uncut when the text grows and
 * the window stays small. The fixture builds a demo model and its scenes on the harness's clock,
 * and each parameter picks a main window place or the panel together with a text size. The test
 * finds that window, sets the size on it, lets the harness settle, saves a picture and then
 * collects the text faults. Settling has to come before measuring, because the checks look at the
 * layout as it stands at that moment.
 */
#include "DemoWorld.h"
#include "../../../HalvornMacUI/tests/TextFit.h"

#include <HalvornEngine/Clock.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/app/HalvornScenes.h>
#include <HalvornMacUI/main/MainWindow.h>
#include <HalvornMacUI/panel/MenuBarContent.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/TaskRow.h>
#include <PlatformDesktop/Windows.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>
#include <PlatformViewTesting/TextChecks.h>

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QLocale>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <time.h>

using namespace Halvorn;
using namespace Halvorn::Acceptance;
using Platform::Date;
using Platform::View::TypeSize;
using Platform::View::Testing::Harness;

namespace {

// One window of the demo as the application opens it: the main window on a place in its smallest
// size, or the panel, at a text size.
struct TextFitCase {
    const char* name;
    std::optional<SidebarItem> place; // none: the panel
    TypeSize size;
};

class TextFitAcceptance : public ::testing::TestWithParam<TextFitCase> {
protected:
    void SetUp() override
    {
        // A failure here skips the test body but not TearDown, which then meets a null scenes
        // pointer, a null model and an empty place; deleting or resetting those does nothing.
        ASSERT_TRUE(configHome.isValid() && temp.isValid());
        place.emplace(configHome.path());
        model = std::make_unique<AppModel>(AppModel::DemoSetup{}, nullptr, demoWorldOptions(harness, temp.path()));
        scenes = new HalvornScenes(*model, registry, HalvornScenes::Options{}, &registry);
        scenes->launch();
        harness.settle();
    }
    void TearDown() override
    {
        // The scenes were built on references to the model and the registry, so they go first,
        // then the windows, then the model; the place, set up before the model, is released last.
        delete scenes.data();
        closeDemoWorldWindows(harness);
        model.reset();
        place.reset();
    }

    QTemporaryDir configHome;
    QTemporaryDir temp;
    std::optional<DemoWorldPlace> place;
    // Declared before the model, whose options are made from it, so it is also destroyed after the
    // model.
    Harness harness{demoWorldMorning(), QSize(1000, 720)};
    Platform::Desktop::WindowRegistry registry;
    std::unique_ptr<AppModel> model;
    // Turns null by itself if the scenes are destroyed elsewhere, so the delete in TearDown cannot
    // hit a dangling pointer.
    QPointer<HalvornScenes> scenes;
};

// Every text of the window whole, inside its widget and clear of the others.
TEST_P(TextFitAcceptance, NoTextIsCutOrOverAnother)
{
    const TextFitCase& c = GetParam();
    QWidget* window = nullptr;
    if (c.place) {
        model->routeToSidebarItem(*c.place);
        window = Platform::Desktop::findWindow(QStringLiteral("main"), false);
        // Also stops the test when no window was found, and makes the static_cast below valid.
        ASSERT_NE(dynamic_cast<MainWindow*>(window), nullptr);
        Platform::View::Environment::set(window, Platform::View::typeSize, c.size);
        window->resize(780, 560);
        window->show();
        harness.settle();
        // Qt enlarges a resize that falls below a widget's minimum size, so without this check the
        // texts could be judged in a roomier window than intended.
        ASSERT_EQ(window->size(), QSize(780, 560));
        const auto* main = static_cast<MainWindow*>(window);
        ASSERT_NE(main->content()->sidebar(), nullptr);
        EXPECT_EQ(main->content()->selection(), c.place);
        // If the size did not reach the sidebar's font, the accessibility cases would pass while
        // measuring smaller text.
        EXPECT_NEAR(main->content()->sidebar()->list()->font().pointSizeF(),
                    Platform::View::pointSize(Platform::View::TextStyle::body, c.size), 0.01) << "the text size reached the window";
    } else {
        auto* panel = dynamic_cast<MenuBarContent*>(Platform::Desktop::findWindow(QStringLiteral("panel"), false));
        ASSERT_NE(panel, nullptr);
        Platform::View::Environment::set(panel, Platform::View::typeSize, c.size);
        panel->show();
        harness.settle();
        // The height hint is read only after the panel has settled at the new text size; the width
        // stays fixed, so larger text can only make the panel taller. The second settle lays it
        // out at that height.
        panel->resize(MenuBarContent::panelWidth, panel->sizeHint().height());
        harness.settle();
        window = panel;
    }
    const QDir folder(Harness::screenshotDirectory() + QStringLiteral("/acceptance"));
    folder.mkpath(QStringLiteral("."));
    // Saved before the text checks, so a failing case leaves its picture too: nowDefault gives
    // textfit-nowDefault.png.
    EXPECT_TRUE(window->grab().save(folder.filePath(QStringLiteral("textfit-%1.png").arg(QString::fromLatin1(c.name)))));
    // A window that drew next to nothing would have no faults to report and would pass.
    ASSERT_GT(Platform::View::Testing::drawnTexts(window).size(), 5u);
    std::string report;
    // Faults are joined, one per line, so a single failure message lists them all.
    for (const std::string& fault : Platform::View::Testing::textFaults(window, TestSupportMac::designedCuts()))
        report += fault + "\n";
    EXPECT_EQ(report, "");
}

// The now and tasks places and the panel run at large and both accessibility sizes, the other
// places only at the two accessibility sizes. The name becomes the test's suffix and part of the
// picture's file name, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Windows, TextFitAcceptance,
    ::testing::Values(TextFitCase{"nowDefault", SidebarItem::now, TypeSize::large},
                      TextFitCase{"nowAccessibility3", SidebarItem::now, TypeSize::accessibility3},
                      TextFitCase{"reviewAccessibility3", SidebarItem::review, TypeSize::accessibility3},
                      TextFitCase{"tasksDefault", SidebarItem::tasks, TypeSize::large},
                      TextFitCase{"tasksAccessibility3", SidebarItem::tasks, TypeSize::accessibility3},
                      TextFitCase{"activityAccessibility3", SidebarItem::activity, TypeSize::accessibility3},
                      TextFitCase{"settingsAccessibility3", SidebarItem::settings, TypeSize::accessibility3},
                      TextFitCase{"nowAccessibility5", SidebarItem::now, TypeSize::accessibility5},
                      TextFitCase{"reviewAccessibility5", SidebarItem::review, TypeSize::accessibility5},
                      TextFitCase{"tasksAccessibility5", SidebarItem::tasks, TypeSize::accessibility5},
                      TextFitCase{"activityAccessibility5", SidebarItem::activity, TypeSize::accessibility5},
                      TextFitCase{"settingsAccessibility5", SidebarItem::settings, TypeSize::accessibility5},
                      TextFitCase{"panelDefault", std::nullopt, TypeSize::large},
                      TextFitCase{"panelAccessibility3", std::nullopt, TypeSize::accessibility3},
                      TextFitCase{"panelAccessibility5", std::nullopt, TypeSize::accessibility5}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
