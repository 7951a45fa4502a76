#include <HalvornMacUI/app/QuitGuard.h>
#include <HalvornShell/HalvornApp.h>
#include <PlatformDesktop/LifeCycle.h>

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

TEST(UpdaterTerminate, QuitsWithoutEverAskingTheUser)
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    Platform::Desktop::LifeCycle lifeCycle(*application);
    int asked = 0;
    int requests = 0;
    // Setup is finished, so a quit by the user would be confirmed.
    lifeCycle.setShouldTerminate([&](std::optional<Platform::Desktop::SystemQuit> reason) {
        ++requests;
        return QuitGuard::shouldTerminate(true, reason, [&asked] {
            ++asked;
            return false;
        });
    });
    const std::function<void()> terminate = HalvornApp::updaterTerminate(lifeCycle);
    terminate(); // before the event loop runs, as a rollback at launch does
    EXPECT_EQ(requests, 0) << "the quit is queued";
    // A guard against a quit that never comes: the loop would otherwise run for ever. It ends with the
    // test, so that it never ends the event loop of a later one.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, application, [] { QCoreApplication::exit(7); });
    guard.start(10'000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(QuitGuard::quitWithoutAsking());
}

TEST(UpdaterTerminate, EndsTheEventLoopEvenWhenTheQuitIsRefused)
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    Platform::Desktop::LifeCycle lifeCycle(*application);
    int requests = 0;
    lifeCycle.setShouldTerminate([&](std::optional<Platform::Desktop::SystemQuit>) {
        ++requests;
        return false;
    });
    HalvornApp::updaterTerminate(lifeCycle)();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, application, [] { QCoreApplication::exit(7); });
    guard.start(10'000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(requests, 1);
}

} // namespace
