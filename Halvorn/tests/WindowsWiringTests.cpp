/*
 * Runs the shell's windows over a live model and a real UpdateController, and checks what the main
 * window, the panel and Settings show about updates. A test changes the model's state, lets the
 * event loop turn and then looks for widgets by their accessibility identifiers. Opened addresses
 * are caught by a script that stands in for xdg-open. Scheduled work runs on a virtual clock, and
 * the windows are taken down before the model they were installed on.
 */
#include <HalvornShell/Windows.h>

#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/gate/GateScreens.h>
#include <HalvornMacUI/app/HalvornScenes.h>
#include <HalvornMacUI/settings/SettingsView.h>
#include <HalvornMacUITesting/FinishedLiveParts.h>
#include <HalvornMacUITesting/OurWindows.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUpdater/UpdateController.h>
#include <HalvornUpdaterTesting/ControllerFixture.h>
#include <PlatformDesktop/LifeCycle.h>
#include <PlatformDesktop/StatusItem.h>
#include <PlatformDesktop/Windows.h>
#include <TestSupport/EventLoop.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>

using namespace Halvorn;

namespace {

// The virtual scheduler and the model's start date both take this value, so the two agree on the
// time from the first moment.
const Platform::Date wiringStart(1'774'440'000.0);

// A recording xdg-open first on PATH while the value lives: what the desktop was asked to open.
class WiringOpener {
public:
    // The old PATH is kept in m_path before the script's folder is put in front of it. A program
    // looked up by name finds this xdg-open first, while all other commands are still found in the
    // folders behind it.
    WiringOpener() : m_path(qgetenv("PATH"))
    {
        const QString bin = QDir(m_dir.path()).filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        m_log = QDir(m_dir.path()).filePath(QStringLiteral("opened.log"));
        QFile script(bin + QStringLiteral("/xdg-open"));
        script.open(QIODevice::WriteOnly);
        // The script appends its first argument as one line, so the log keeps the addresses in the
        // order they were opened. The log does not exist until the first call.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(m_log).toUtf8());
        script.close();
        // Without the execute permission the search along PATH would pass over the script.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", bin.toLocal8Bit() + ':' + m_path);
    }
    ~WiringOpener() { qputenv("PATH", m_path); }

    // The addresses opened so far, once at least `count` were, or after a minute.
    QStringList opened(int count) const
    {
        // A log that is not there yet counts as no addresses, so the wait can begin before the
        // script has ever run.
        const auto read = [this] {
            QFile file(m_log);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                                  : QStringList();
        };
        // The script runs in a process of its own and may write after the click has returned,
        // hence the wait. When the wait runs out, the list is still read and returned, so the
        // caller's comparison shows what did arrive.
        TestSupport::turnEventLoopUntil([&] { return read().size() >= count; }, std::chrono::seconds(60));
        return read();
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    QString m_log;
};

// A live model with setup finished and the real updater over the updater's test folders, and the
// windows exactly as the entry installs them.
class WindowsWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral("config")).toUtf8());
        // Written before the model is made, so that the windows are those of a finished setup.
        defaults.set(QStringLiteral("onboardingFinished"), Platform::PlistValue(true));
        LiveParts parts = Testing::finishedLiveParts(QStringLiteral("1.0.0"), defaults);
        parts.scheduler = timers;
        // The controller replaces the updater that finishedLiveParts supplied. This has to come
        // before the parts are moved into the model.
        parts.updater = std::make_shared<UpdateController>(updates.parts());
        AppModel::Options options;
        options.startDate = wiringStart;
        options.scheduler = timers;
        model = std::make_unique<AppModel>(std::move(parts), nullptr, options);
        scenes = installWindows(lifeCycle, registry, *model);
    }

    void TearDown() override
    {
        // The windows go first because they were installed with a reference to the model. The
        // QPointer turns null if the object has already been deleted, and deleting null does
        // nothing.
        delete scenes.data();
        Testing::deleteOurWindows();
        // The engine start reads the contacts on a worker thread.
        QThreadPool::globalInstance()->waitForDone();
        // What the worker threads posted is delivered while the model is still alive.
        QCoreApplication::processEvents();
        model.reset();
        // Plain processEvents leaves deleteLater objects waiting when no event loop is running, so
        // their deletion is asked for by name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Null when the scenes are gone, are of another type or have no status item; showsIn and
    // moveLineButton both take a null window as showing nothing.
    QWidget* panel() const
    {
        auto* installed = dynamic_cast<HalvornScenes*>(scenes.data());
        return installed && installed->statusItem() ? installed->statusItem()->panel() : nullptr;
    }
    QWidget* openMain()
    {
        registry.open(QStringLiteral("main"));
        QCoreApplication::processEvents();
        return Platform::Desktop::findWindow(QStringLiteral("main"), false);
    }
    static bool showsIn(QWidget* window, const char* identifier)
    {
        if (!window)
            return false;
        QWidget* found = window->findChild<QWidget*>(QString::fromLatin1(identifier));
        // isVisibleTo asks whether the widget would show if `window` did, so a panel that is not
        // open can be checked too.
        return found && found->isVisibleTo(window);
    }
    // The button of the move line that shows in `window`, if one does.
    static QAbstractButton* moveLineButton(QWidget* window)
    {
        if (!window)
            return nullptr;
        // Several move lines may carry the same identifier, so the hidden ones are passed over
        // instead of taking the first match.
        for (QWidget* line : window->findChildren<QWidget*>(QString::fromLatin1(UI::AXID::updateMoveLine)))
            if (line->isVisibleTo(window))
                return line->findChild<QAbstractButton*>();
        return nullptr;
    }
    QString bundleFolderURL() const
    {
        return QUrl::fromLocalFile(QFileInfo(updates.bundleURL).absolutePath()).toString(QUrl::FullyEncoded);
    }

    QTemporaryDir home;
    UpdaterTest::ControllerFixture updates;
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    std::shared_ptr<Platform::VirtualScheduler> timers = std::make_shared<Platform::VirtualScheduler>(wiringStart);
    // Needs the QApplication that the test program's main creates; a plain QCoreApplication would
    // make the cast null.
    Platform::Desktop::LifeCycle lifeCycle{*qobject_cast<QApplication*>(QCoreApplication::instance())};
    Platform::Desktop::WindowRegistry registry;
    std::unique_ptr<AppModel> model;
    QPointer<QObject> scenes;
};

TEST_F(WindowsWiring, ARequiredUpdateOnItsWayShowsUpdatingInTheMainWindowAndThePanel)
{
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    ASSERT_NE(panel(), nullptr);
    // The verdict alone must not bring up the updating text; it takes a phase in which an update
    // is under way.
    model->setVersionVerdict(VersionVerdict::updateRequired(QUrl(QStringLiteral("https://halvorn.app/download"))));
    QCoreApplication::processEvents();
    EXPECT_FALSE(showsIn(main, UI::AXID::updateUpdatingText)) << "nothing is on its way yet";

    const std::pair<const char*, UpdatePhase> onItsWay[] = {{"downloading", UpdatePhase::downloading(QStringLiteral("2.0.0"))},
                                                            {"installing", UpdatePhase::installing()}};
    for (const auto& [name, phase] : onItsWay) {
        model->setUpdatePhase(phase);
        QCoreApplication::processEvents();
        EXPECT_TRUE(showsIn(main, UI::AXID::updateUpdatingText)) << "main window, " << name;
        EXPECT_TRUE(showsIn(panel(), UI::AXID::updateUpdatingText)) << "panel, " << name;
    }
    // Giving up has to take the text away again in both places, although the verdict still
    // requires an update.
    model->setUpdatePhase(UpdatePhase::gaveUp(QStringLiteral("2.0.0")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(showsIn(main, UI::AXID::updateUpdatingText)) << "the download button is back";
    EXPECT_FALSE(showsIn(panel(), UI::AXID::updateUpdatingText));
}

TEST_F(WindowsWiring, OutsideApplicationsThePanelAndSettingsShowTheMoveLineAndRevealTheBundle)
{
    const WiringOpener opener;
    model->setInstallBlock(UpdateBlockReason::outsideApplications);
    auto* installed = dynamic_cast<HalvornScenes*>(scenes.data());
    ASSERT_TRUE(installed && installed->statusItem());
    installed->statusItem()->showPanel();
    QCoreApplication::processEvents();
    QAbstractButton* reveal = moveLineButton(panel());
    ASSERT_NE(reveal, nullptr) << "the panel shows no move line";
    reveal->click();
    EXPECT_EQ(opener.opened(1), QStringList{bundleFolderURL()}) << "the panel's Show in Finder";

    // The route names the window to open, and the window is opened only afterwards.
    ASSERT_EQ(model->routeToSettings(), QStringLiteral("main"));
    QWidget* main = openMain();
    ASSERT_NE(main, nullptr);
    QCoreApplication::processEvents();
    auto* settings = main->findChild<SettingsView*>();
    ASSERT_NE(settings, nullptr);
    // The search starts at the Settings view, so a move line elsewhere in the main window cannot
    // satisfy it.
    QAbstractButton* settingsReveal = moveLineButton(settings);
    ASSERT_NE(settingsReveal, nullptr) << "Settings shows no move line";
    settingsReveal->click();
    // The log is never emptied, so the panel's address from before is still the first of the two.
    EXPECT_EQ(opener.opened(2), (QStringList{bundleFolderURL(), bundleFolderURL()})) << "Settings' Show in Finder";
}

} // namespace
