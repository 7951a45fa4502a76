#include "DemoModelHome.h"

#include <HalvornMacUI/GateScreens.h>
#include <HalvornMacUI/MainWindow.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/HalvornRoute.h>
#include <HalvornUI/review/ReviewQueue.h>
#include <HalvornUI/effects/RewardFeedback.h>
#include <HalvornUI/components/StatusBanner.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QAbstractButton>
#include <QListWidget>
#include <gtest/gtest.h>

#include <time.h>

using namespace Halvorn;
using Platform::Date;
using Platform::View::Testing::Harness;

namespace {

const QTimeZone windowZone("Europe/Berlin");

Date berlinAt(int day, int hour, int minute)
{
    return *CalendarDay::wallTime(QDate(2026, 3, day), hour, minute, windowZone);
}

// Berlin time and British English for what the window formats, put back afterwards.
struct WindowBerlinLocale {
    QByteArray oldTZ = qgetenv("TZ");
    QLocale oldLocale;
    WindowBerlinLocale()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QLocale::setDefault(QLocale(QStringLiteral("en_GB")));
    }
    ~WindowBerlinLocale()
    {
        if (oldTZ.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTZ);
        tzset();
        QLocale::setDefault(oldLocale);
    }
};

const QString settingsButtonId = QString::fromLatin1(UI::AXID::sidebarSettingsButton);
const QString statusLineId = QString::fromLatin1(UI::AXID::sidebarStatus);

// A demo model at 09:50 in Berlin on Wednesday 4 March 2026, with a window harness on the same clock.
class MainWindowFlow : public ::testing::Test {
protected:
    MainWindowFlow() : home(berlinAt(4, 9, 50)), harness(berlinAt(4, 9, 50), QSize(1000, 720)) {}

    void SetUp() override
    {
        model = home.start();
        ASSERT_TRUE(model->isDemo());
    }
    void TearDown() override
    {
        // Windows go before the model they show.
        for (QWidget* window : harness.root()->findChildren<MainWindow*>(Qt::FindDirectChildrenOnly))
            delete window;
        model.reset();
    }

    MainWindow* open(MainWindowHooks hooks = {}, SidebarItem initial = SidebarItem::now)
    {
        auto* window = new MainWindow(*model, initial, std::move(hooks));
        harness.setContent(window);
        harness.settle();
        return window;
    }
    Platform::Store::Context& context() { return model->container()->mainContext(); }
    // The row the list highlights; none when no row is.
    static std::optional<QString> highlighted(const MainWindow* window)
    {
        const QList<QListWidgetItem*> selected = window->content()->sidebar()->list()->selectedItems();
        if (selected.isEmpty())
            return std::nullopt;
        return selected.front()->text();
    }
    // Makes `status` the store's only status record.
    void replaceStatus(const std::shared_ptr<MacStatus>& status)
    {
        for (const auto& old : context().fetch<MacStatus>())
            context().remove(old);
        context().insert(status);
        context().save();
    }
    int reviewQueueNow()
    {
        return static_cast<int>(UI::ReviewQueue::load(context(), harness.scheduler().now()).size());
    }

    WindowBerlinLocale locale;
    TestSupportMac::DemoModelHome home;
    Harness harness;
    std::unique_ptr<AppModel> model;
};

TEST_F(MainWindowFlow, TheRootTitlesAndFurnishesTheWindow)
{
    MainWindow* window = open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Halvorn (demo)"));
    EXPECT_EQ(window->minimumSize(), QSize(780, 560));
    EXPECT_TRUE(Platform::View::Environment::value(window, UI::rewardEffects));
    EXPECT_EQ(Platform::View::Environment::value(window, UI::modelContext).data(), &context());
    const UI::ProblemFix fix = Platform::View::Environment::value(window, UI::problemFix);
    ASSERT_TRUE(fix);
    EXPECT_FALSE(fix(UI::StatusBanner::Problem{QStringLiteral("failedRuns"), QStringLiteral("x"), false}));
    EXPECT_EQ(window->content()->selection(), SidebarItem::now);
    EXPECT_EQ(highlighted(window), QStringLiteral("Now"));
    const QListWidget* list = window->content()->sidebar()->list();
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Now"));
    EXPECT_EQ(list->item(3)->text(), QStringLiteral("Activity"));
    EXPECT_GE(window->content()->sidebar()->minimumWidth(), 170);
}

TEST_F(MainWindowFlow, ARequestMadeBeforeTheWindowOpensIsAppliedAndCleared)
{
    model->setRequestedSidebarItem(SidebarItem::review);
    MainWindow* window = open();
    EXPECT_EQ(window->content()->selection(), SidebarItem::review);
    EXPECT_EQ(highlighted(window), QStringLiteral("Review"));
    EXPECT_FALSE(model->requestedSidebarItem().has_value());
}

TEST_F(MainWindowFlow, ATaskRequestGoesToNowWithThatTaskAndLeavingNowEmptiesThePath)
{
    MainWindow* window = open({}, SidebarItem::review);
    const QUuid id = QUuid::createUuid();
    model->setRequestedTaskID(id);
    harness.settle();
    EXPECT_EQ(window->content()->selection(), SidebarItem::now);
    ASSERT_EQ(window->content()->nowPath().size(), 1u);
    EXPECT_EQ(window->content()->nowPath().front(), UI::HalvornRoute::task(id));
    EXPECT_FALSE(model->requestedTaskID().has_value());

    window->content()->sidebar()->list()->setCurrentRow(2); // Tasks, as a click picks it
    EXPECT_EQ(window->content()->selection(), SidebarItem::tasks);
    window->content()->sidebar()->list()->setCurrentRow(0);
    EXPECT_EQ(window->content()->selection(), SidebarItem::now);
    EXPECT_TRUE(window->content()->nowPath().empty());
}

TEST_F(MainWindowFlow, SettingsFromTheFooterHighlightsNoRow)
{
    MainWindow* window = open();
    harness.click(settingsButtonId);
    EXPECT_EQ(window->content()->selection(), SidebarItem::settings);
    EXPECT_FALSE(highlighted(window).has_value());
    EXPECT_TRUE(window->content()->sidebar()->footer()->settingsButton()->isChecked());
    window->content()->sidebar()->list()->setCurrentRow(1);
    EXPECT_EQ(window->content()->selection(), SidebarItem::review);
    EXPECT_FALSE(window->content()->sidebar()->footer()->settingsButton()->isChecked());
}

TEST_F(MainWindowFlow, TheReviewBadgeFollowsTheStore)
{
    MainWindow* window = open();
    const int waiting = reviewQueueNow();
    ASSERT_GT(waiting, 0) << "the demo has items to review";
    EXPECT_EQ(window->content()->sidebar()->reviewCount(), waiting);

    std::shared_ptr<TaskQuestion> waitingQuestion;
    for (const auto& question : context().fetch<TaskQuestion>())
        if (!question->closed() && !question->answer())
            waitingQuestion = question;
    ASSERT_TRUE(waitingQuestion);
    waitingQuestion->setAnswer(QStringLiteral("Thursday works"));
    waitingQuestion->setAnsweredAt(harness.scheduler().now());
    context().save();
    harness.settle();
    ASSERT_EQ(reviewQueueNow(), waiting - 1);
    EXPECT_EQ(window->content()->sidebar()->reviewCount(), waiting - 1);
}

TEST_F(MainWindowFlow, TheFooterTakesTheDayFormAtTheFirstTickAfterMidnight)
{
    // A clean status written just now, whose last run was at 23:50.
    Harness late(berlinAt(4, 23, 55), QSize(1000, 720));
    auto status = MacStatus::make(QStringLiteral("analytics"), berlinAt(4, 23, 55));
    status->setMessagesHealth(ReaderHealth::ok);
    status->setMailHealth(ReaderHealth::ok);
    status->setLastRunAt(berlinAt(4, 23, 50));
    replaceStatus(status);
    auto* window = new MainWindow(*model, SidebarItem::now);
    late.setContent(window);
    late.settle();
    const SidebarFooter* footer = window->content()->sidebar()->footer();
    EXPECT_EQ(footer->status().text, QStringLiteral("Updated 23:50"));
    late.advance(4 * 60 + 59);
    EXPECT_EQ(footer->status().text, QStringLiteral("Updated 23:50")) << "still the same day";
    late.advance(2);
    EXPECT_EQ(footer->status().text, QStringLiteral("Updated 4 Mar at 23:50"));
    EXPECT_EQ(footer->status().dot, SidebarStatus::Dot::green);
    delete window;
}

TEST_F(MainWindowFlow, TheAmberLineIsAButtonThatOpensSettings)
{
    auto status = MacStatus::make(QStringLiteral("analytics"), berlinAt(4, 9, 50));
    status->setMessagesHealth(ReaderHealth::notSetUp);
    status->setMailHealth(ReaderHealth::ok);
    status->setLastRunAt(berlinAt(4, 9, 30));
    replaceStatus(status);
    MainWindow* window = open();
    QWidget* line = harness.find(statusLineId);
    ASSERT_NE(qobject_cast<QAbstractButton*>(line), nullptr);
    EXPECT_EQ(line->accessibleName(), QStringLiteral("Needs attention"));
    harness.click(statusLineId);
    EXPECT_EQ(window->content()->selection(), SidebarItem::settings);
    EXPECT_FALSE(highlighted(window).has_value());

    model->setIsRunning(true);
    harness.settle();
    EXPECT_EQ(qobject_cast<QAbstractButton*>(harness.find(statusLineId)), nullptr) << "running: text only";
}

TEST_F(MainWindowFlow, TheGateStandsAloneAndRequestsWaitUntilItGoes)
{
    bool gated = true;
    MainWindowHooks hooks;
    hooks.gate = [&gated](std::optional<Blocker>) -> std::optional<MacGate> {
        if (!gated)
            return std::nullopt;
        return MacGate::updateRequired(QUrl(QStringLiteral("https://halvorn.example/download")));
    };
    MainWindow* window = open(hooks);
    ASSERT_NE(window->content()->gateScreen(), nullptr);
    EXPECT_EQ(window->content()->sidebar(), nullptr);
    EXPECT_FALSE(harness.exists(settingsButtonId));
    auto* download = qobject_cast<QAbstractButton*>(harness.find(QString::fromLatin1(UI::AXID::updateRequiredButton)));
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->text(), QStringLiteral("Download update"));

    model->setRequestedSidebarItem(SidebarItem::activity);
    harness.settle();
    EXPECT_EQ(model->requestedSidebarItem(), SidebarItem::activity) << "held while the gate shows";

    gated = false;
    model->setVersionVerdict(VersionVerdict::current());
    model->setVersionVerdict(VersionVerdict::updateAvailable(std::nullopt));
    harness.settle();
    ASSERT_NE(window->content()->sidebar(), nullptr);
    EXPECT_EQ(window->content()->gateScreen(), nullptr);
    EXPECT_EQ(window->content()->selection(), SidebarItem::activity);
    EXPECT_FALSE(model->requestedSidebarItem().has_value());
}

TEST_F(MainWindowFlow, TheGateShowsTheInstallWhileItRuns)
{
    bool installing = false;
    MainWindowHooks hooks;
    hooks.gate = [](std::optional<Blocker>) { return std::optional(MacGate::updateRequired(std::nullopt)); };
    hooks.isInstallingRequiredUpdate = [&installing] { return installing; };
    MainWindow* window = open(hooks);
    EXPECT_FALSE(harness.exists(QString::fromLatin1(UI::AXID::updateRequiredButton))) << "no address: no button";
    EXPECT_FALSE(harness.exists(QString::fromLatin1(UI::AXID::updateUpdatingText)));
    installing = true;
    model->setUpdatePhase(UpdatePhase::downloading(QStringLiteral("2.5.0")));
    harness.settle();
    EXPECT_TRUE(window->content()->gateScreen()->showsUpdating());
    EXPECT_TRUE(harness.exists(QString::fromLatin1(UI::AXID::updateUpdatingText)));
}

TEST_F(MainWindowFlow, PicturesOfTheWindowAndEachFooterState)
{
    using Platform::View::ColorScheme;
    using Platform::View::TypeSize;
    const auto nameOf = [](const char* what, TypeSize size, ColorScheme scheme) {
        return QStringLiteral("macui-%1-%2-%3")
            .arg(QString::fromLatin1(what), size == TypeSize::large ? QStringLiteral("default") : QStringLiteral("ax3"),
                 scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
    };
    auto status = MacStatus::make(QStringLiteral("analytics"), berlinAt(4, 9, 50));
    status->setMessagesHealth(ReaderHealth::ok);
    status->setMailHealth(ReaderHealth::ok);
    status->setLastRunAt(berlinAt(4, 9, 30));
    replaceStatus(status);
    for (const TypeSize size : {TypeSize::large, TypeSize::accessibility3}) {
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            for (const QSize windowSize : {QSize(780, 560), QSize(1400, 900)}) {
                Harness pictured(berlinAt(4, 9, 50), windowSize);
                pictured.setEnvironment(Platform::View::typeSize, size);
                pictured.setEnvironment(Platform::View::colorScheme, scheme);
                pictured.setContent(new MainWindow(*model, SidebarItem::review));
                pictured.settle();
                const QString what = QStringLiteral("main-%1x%2").arg(windowSize.width()).arg(windowSize.height());
                EXPECT_FALSE(QImage(pictured.render(nameOf(what.toLatin1().constData(), size, scheme), scheme)).isNull());
            }
            const std::vector<std::pair<const char*, SidebarStatus>> states{
                {"footer-red", {SidebarStatus::Dot::red, QStringLiteral("Can't open its data"), false}},
                {"footer-running", {SidebarStatus::Dot::grey, QStringLiteral("Looking for new messages\u2026"), false}},
                {"footer-amber", {SidebarStatus::Dot::amber, QStringLiteral("Needs attention"), true}},
                {"footer-green", {SidebarStatus::Dot::green, QStringLiteral("Updated 4 Mar at 23:50"), false}},
                {"footer-none", {SidebarStatus::Dot::grey, QStringLiteral("Not updated yet"), false}},
            };
            for (const auto& [what, footerStatus] : states) {
                Harness pictured(berlinAt(4, 9, 50), QSize(200, 100));
                pictured.setEnvironment(Platform::View::typeSize, size);
                pictured.setEnvironment(Platform::View::colorScheme, scheme);
                auto* footer = new SidebarFooter([] {});
                footer->setStatus(footerStatus);
                footer->setSettingsSelected(std::string_view(what) == "footer-amber");
                pictured.setContent(footer);
                pictured.settle();
                EXPECT_FALSE(QImage(pictured.render(nameOf(what, size, scheme), scheme)).isNull());
            }
        }
    }
}

} // namespace
