#include "PlatformDesktop/StatusItem.h"

#include <QAccessible>
#include <QApplication>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace Platform::Desktop;

namespace {

// Offscreen there is no tray host: the panel must still be reachable.
TEST(StatusItem, WithoutATrayThePanelOpensAsASmallNormalWindow)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    QWidget panel;
    panel.resize(320, 200);
    StatusItem item(QIcon(), QStringLiteral("Halvorn"), &panel);
    EXPECT_FALSE(panel.isVisible());
    item.show();
    EXPECT_FALSE(item.usesTray());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.isWindow());
    EXPECT_EQ(panel.windowType(), Qt::Window);
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("Halvorn"));
    EXPECT_EQ(panel.accessibleName(), QStringLiteral("Halvorn"));

    // Closed by the user, it comes back through the demo hook and through a click.
    panel.close();
    EXPECT_FALSE(panel.isVisible());
    item.showPanel();
    EXPECT_TRUE(panel.isVisible());
    panel.close();
    item.click();
    EXPECT_TRUE(panel.isVisible());
    // Without a tray a click never hides the only way in.
    item.click();
    EXPECT_TRUE(panel.isVisible());
}

// A reopen request (a second launch) brings the panel back where it is the only way in, and leaves a
// panel that shows where it is.
TEST(StatusItem, WithoutATrayAReopenRequestShowsThePanelAgain)
{
    QWidget panel;
    panel.resize(320, 200);
    StatusItem item(QIcon(), QStringLiteral("Halvorn"), &panel);
    item.show();
    ASSERT_FALSE(item.usesTray());
    panel.hide();
    item.reopen();
    EXPECT_TRUE(panel.isVisible());
    item.reopen();
    EXPECT_TRUE(panel.isVisible());
}

// Whether the application's accessibility root (what a screen reader's bridge lists) holds `window`.
bool listedByTheApplication(QWidget* window)
{
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; application && i < application->childCount(); ++i)
        if (QAccessibleInterface* child = application->child(i); child && child->object() == window)
            return true;
    return false;
}

// Under a tray the panel is a frameless tool window: a window of the application that screen readers
// list (a popup is left out of their tree), that goes away when it loses the focus or on Escape.
TEST(StatusItem, UnderATrayThePanelIsAListedToolWindowThatClosesOnEscapeAndFocusLoss)
{
    QWidget panel;
    panel.resize(320, 200);
    StatusItem item(QIcon(), QStringLiteral("Halvorn"), &panel);
    item.setOpeningGrace(0);
    item.show(true);
    ASSERT_TRUE(item.usesTray());
    EXPECT_FALSE(panel.isVisible()) << "under a tray the icon opens it";
    EXPECT_EQ(panel.windowType(), Qt::Tool);
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));

    item.showPanel();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_TRUE(listedByTheApplication(&panel));
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible()) << "Escape";

    item.click();
    ASSERT_TRUE(panel.isVisible());
    QApplication::setActiveWindow(&panel);
    ASSERT_TRUE(panel.isActiveWindow());
    QWidget elsewhere;
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    EXPECT_FALSE(panel.isVisible()) << "the focus went elsewhere";

    item.click();
    EXPECT_TRUE(panel.isVisible());
    item.click();
    EXPECT_FALSE(panel.isVisible()) << "a click on the icon closes it again";
}

// The click on the icon that opens the panel may still move the focus a moment later (the tray host
// takes it): a focus loss that soon gives the focus back to the panel instead of closing it.
TEST(StatusItem, AFocusLossWhileThePanelOpensGivesItTheFocusBack)
{
    QWidget panel;
    panel.resize(320, 200);
    StatusItem item(QIcon(), QStringLiteral("Halvorn"), &panel);
    item.setOpeningGrace(60'000);
    item.show(true);
    item.click();
    QApplication::setActiveWindow(&panel);
    QWidget elsewhere;
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    QApplication::processEvents();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.isActiveWindow());
}

// Without a tray the panel is the application's small window: Escape and another window leave it be.
TEST(StatusItem, WithoutATrayThePanelStaysThroughEscapeAndFocusLoss)
{
    QWidget panel;
    panel.resize(320, 200);
    StatusItem item(QIcon(), QStringLiteral("Halvorn"), &panel);
    item.show(false);
    ASSERT_TRUE(panel.isVisible());
    EXPECT_TRUE(listedByTheApplication(&panel));
    QTest::keyClick(&panel, Qt::Key_Escape);
    QWidget elsewhere;
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    EXPECT_TRUE(panel.isVisible());
}

// Where the panel opens for its icon: the body centred under the icon, above it from a tray at the
// bottom, kept inside the screen's free area; a panel's room round its body (its shadow) lies outside
// all of that.
struct PlacementCase {
    const char* name;
    QRect anchor;
    QSize size;
    QMargins around;
    QPoint topLeft;
};

class PanelPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(PanelPlacement, PutsTheBodyUnderTheIconInsideTheScreen)
{
    const PlacementCase& c = GetParam();
    const QRect area(0, 30, 1280, 770);
    const QPoint topLeft = panelTopLeft(c.anchor, c.size, c.around, area);
    EXPECT_EQ(topLeft, c.topLeft);
    const QRect body = QRect(topLeft, c.size).marginsRemoved(c.around);
    EXPECT_TRUE(area.contains(body)) << body.x() << "," << body.y() << " " << body.width() << "x" << body.height();
    EXPECT_FALSE(body.intersects(c.anchor));
}

INSTANTIATE_TEST_SUITE_P(
    StatusItem, PanelPlacement,
    // The icon in a bar above the free area; the body starts where the area does.
    testing::Values(PlacementCase{"underTheIcon", QRect(600, 4, 24, 24), QSize(320, 400), {}, QPoint(451, 30)},
                    PlacementCase{"underTheIconWithAShadow", QRect(600, 4, 24, 24), QSize(352, 432), QMargins(16, 16, 16, 16),
                                  QPoint(451 - 16, 30 - 16)},
                    PlacementCase{"atTheRightEdge", QRect(1250, 4, 24, 24), QSize(320, 400), {}, QPoint(1279 - 320, 30)},
                    PlacementCase{"atTheRightEdgeWithAShadow", QRect(1250, 4, 24, 24), QSize(352, 432), QMargins(16, 16, 16, 16),
                                  QPoint(1279 - 320 - 16, 30 - 16)},
                    PlacementCase{"aboveATrayAtTheBottom", QRect(600, 770, 24, 24), QSize(320, 400), {}, QPoint(451, 770 - 400 - 1)},
                    PlacementCase{"aboveATrayAtTheBottomWithAShadow", QRect(600, 770, 24, 24), QSize(352, 432),
                                  QMargins(16, 16, 16, 16), QPoint(451 - 16, 770 - 400 - 1 - 16)}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

} // namespace
