#include "PlatformDesktop/LifeCycle.h"
#include "PlatformDesktop/Windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace Platform::Desktop;

namespace {

TEST(WindowIds, MatchTheExactIdOrTheIdFollowedByAHyphen)
{
    struct Row {
        const char* actual;
        const char* wanted;
        bool matches;
    };
    for (const Row& row : {Row{"main", "main", true}, Row{"main-2", "main", true}, Row{"main-", "main", true},
                           Row{"mainX", "main", false}, Row{"mai", "main", false}, Row{"onboarding", "main", false},
                           Row{"", "main", false}, Row{"main", "", false}})
        EXPECT_EQ(windowIdMatches(QString::fromLatin1(row.actual), QString::fromLatin1(row.wanted)), row.matches)
            << row.actual << " / " << row.wanted;
}

class Registry : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (QWidget* window : QApplication::topLevelWidgets())
            delete window;
    }
    WindowRegistry registry;
    int made = 0;
    QWidget* make()
    {
        ++made;
        return new QWidget;
    }
};

TEST_F(Registry, OpensOnceFindsClosesAndBringsToFront)
{
    registry.setFactory(QStringLiteral("main"), [this] { return make(); });
    EXPECT_EQ(registry.open(QStringLiteral("settings")), nullptr);

    QWidget* main = registry.open(QStringLiteral("main"));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(windowId(main), QStringLiteral("main"));
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(registry.open(QStringLiteral("main")), main);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(findWindow(QStringLiteral("main")), main);

    auto* second = new QWidget;
    setWindowId(second, QStringLiteral("main-2"));
    second->show();
    auto* panel = new QWidget;
    setWindowId(panel, QStringLiteral("panel"));
    panel->show();
    registry.setPanel(panel);
    EXPECT_EQ(registry.visibleWindowsOtherThanPanel().size(), 2);

    main->hide();
    EXPECT_EQ(registry.show(QStringLiteral("main")), main);
    EXPECT_TRUE(main->isVisible());

    QSignalSpy closing(&WindowEvents::instance(), &WindowEvents::windowAboutToClose);
    EXPECT_EQ(registry.close(QStringLiteral("main")), 2);
    EXPECT_FALSE(main->isVisible());
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(closing.size(), 2);
    EXPECT_EQ(findWindow(QStringLiteral("main")), nullptr);
    // Either window of the kind, in the application's order, which Qt does not fix.
    const QWidget* hidden = findWindow(QStringLiteral("main"), false);
    EXPECT_TRUE(hidden == main || hidden == second);
    EXPECT_TRUE(registry.visibleWindowsOtherThanPanel().isEmpty());
    // A closed window is shown again, not made again.
    EXPECT_EQ(registry.open(QStringLiteral("main")), main);
    EXPECT_EQ(made, 1);
}

// A window that refuses its close (it asks first, or hides to the status item itself) stays open and
// must not be counted as closed.
TEST_F(Registry, AClosingIsToldOnlyWhenTheWindowAcceptedIt)
{
    class Refusing : public QWidget {
    public:
        bool refuse = true;

    protected:
        void closeEvent(QCloseEvent* event) override
        {
            if (refuse)
                event->ignore();
            else
                event->accept();
        }
    };
    auto* window = new Refusing;
    setWindowId(window, QStringLiteral("main"));
    window->show();
    QSignalSpy closing(&WindowEvents::instance(), &WindowEvents::windowAboutToClose);
    EXPECT_EQ(registry.close(QStringLiteral("main")), 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(closing.size(), 0);

    // Hidden later without a close, it is not told as closed either.
    QCoreApplication::processEvents();
    window->hide();
    window->show();
    EXPECT_EQ(closing.size(), 0);

    window->refuse = false;
    EXPECT_EQ(registry.close(QStringLiteral("main")), 1);
    ASSERT_EQ(closing.size(), 1);
    EXPECT_EQ(closing.at(0).at(0).toString(), QStringLiteral("main"));
}

TEST_F(Registry, TellsWhichWindowBecameActive)
{
    QSignalSpy activated(&WindowEvents::instance(), &WindowEvents::windowActivated);
    auto* window = new QWidget;
    setWindowId(window, QStringLiteral("onboarding"));
    bringToFront(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 2000));
    ASSERT_FALSE(activated.isEmpty());
    EXPECT_EQ(activated.last().at(0).toString(), QStringLiteral("onboarding"));
}

TEST_F(Registry, BringsAMinimisedWindowBack)
{
    auto* window = new QWidget;
    setWindowId(window, QStringLiteral("main"));
    bringToFront(window);
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    bringToFront(window);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
}

// A window opened with placeInsideScreen lies inside its screen's free room, frame and title bar
// counted, also when its minimum is as large as that room or larger (a 1024 by 600 screen with a panel
// leaves less height than the main window's usual minimum): the minimum gives way where it does not
// fit, and only there.
TEST(Placement, KeepsTheWindowAndItsFrameInsideTheScreensRoom)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect room = screen->availableGeometry();
    ASSERT_FALSE(room.isEmpty());
    struct Row {
        const char* name;
        QSize minimum;
        // Whether each side of the minimum is kept: it fits the room with any frame.
        bool keepsWidth;
        bool keepsHeight;
    };
    const QSize small(room.width() / 2, room.height() / 2);
    for (const Row& row : {Row{"fits", small, true, true}, Row{"asTallAsTheRoom", QSize(small.width(), room.height()), true, false},
                           Row{"tallerThanTheRoom", QSize(small.width(), room.height() + 40), true, false},
                           Row{"widerThanTheRoom", QSize(room.width() + 40, small.height()), false, true}}) {
        SCOPED_TRACE(row.name);
        auto window = std::make_unique<QWidget>();
        window->setMinimumSize(row.minimum);
        placeInsideScreen(window.get(), room.size() + QSize(200, 200));
        window->show();
        // The frame is known once the window manager has drawn it; the window is fitted again then.
        const auto framedInside = [&] {
            return window->frameGeometry() != window->geometry() && room.contains(window->frameGeometry());
        };
        EXPECT_TRUE(QTest::qWaitFor(framedInside, 5000))
            << window->frameGeometry().x() << "," << window->frameGeometry().y() << " " << window->frameGeometry().width()
            << "x" << window->frameGeometry().height() << " in " << room.width() << "x" << room.height();
        EXPECT_EQ(window->minimumWidth() == row.minimum.width(), row.keepsWidth);
        EXPECT_EQ(window->minimumHeight() == row.minimum.height(), row.keepsHeight);
        EXPECT_GE(window->width(), window->minimumWidth());
        EXPECT_GE(window->height(), window->minimumHeight());
    }
}

TEST(LifeCycle, KeepsRunningWithoutWindowsAndAsksTheHookWithTheReason)
{
    auto& application = *qobject_cast<QApplication*>(QCoreApplication::instance());
    LifeCycle lifeCycle(application);
    EXPECT_FALSE(application.quitOnLastWindowClosed());
    std::vector<std::optional<SystemQuit>> asked;
    lifeCycle.setShouldTerminate([&](std::optional<SystemQuit> reason) {
        asked.push_back(reason);
        return false;
    });
    EXPECT_FALSE(lifeCycle.requestQuit());
    EXPECT_FALSE(lifeCycle.requestQuit(SystemQuit::sessionEnd));
    EXPECT_EQ(asked, (std::vector<std::optional<SystemQuit>>{std::nullopt, SystemQuit::sessionEnd}));

    // A user quit asked while the question is open is not asked again; the system's still is.
    asked.clear();
    lifeCycle.setShouldTerminate([&](std::optional<SystemQuit> reason) {
        asked.push_back(reason);
        if (!reason) {
            EXPECT_FALSE(lifeCycle.requestQuit());
            EXPECT_FALSE(lifeCycle.requestQuit(SystemQuit::terminateSignal));
        }
        return false;
    });
    lifeCycle.requestQuit();
    EXPECT_EQ(asked, (std::vector<std::optional<SystemQuit>>{std::nullopt, SystemQuit::terminateSignal}));
}

} // namespace
