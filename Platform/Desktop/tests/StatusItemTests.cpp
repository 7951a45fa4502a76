#include "PlatformDesktop/StatusItem.h"

#include <QSystemTrayIcon>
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

} // namespace
