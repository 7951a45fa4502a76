#pragma once

#include <HalvornUpdater/UpdateController.h>

#include <HalvornUpdaterTesting/UpdaterFixtures.h>

#include <HalvornTelemetry/RecordingSink.h>

#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <deque>

namespace UpdaterTest {

// Copies a prepared archive instead of downloading; answers false when told to.
class CopyingDownloader final : public Halvorn::UpdateDownloading {
public:
    QCoro::Task<bool> download(QUrl from, QString to) override;

    QString archive;
    bool succeeds = true;
    QList<QUrl> requested;
};

class ScriptedSignature final : public Halvorn::SignatureChecking {
public:
    bool isValid(const QString&) const override { return valid; }
    std::atomic<bool> valid{true};
};

// Fake parts over real folders: <tmp>/home/Applications/Halvorn.app (1.0.0) is installed, the staging
// root is <tmp>/home/.cache/com.halvorn.mac/Updates, and a signed-looking 1.0.1 lies zipped and ready.
class ControllerFixture {
public:
    ControllerFixture();
    // Ends a confirmation sleep still waiting on the gate, so that no coroutine outlives the test.
    ~ControllerFixture();

    Halvorn::UpdateParts parts();
    Halvorn::UpdatePackage offer(const QString& version = QStringLiteral("1.0.1")) const;
    Halvorn::AppVersionInfo info(const std::optional<Halvorn::UpdatePackage>& package) const;
    // Makes `version`'s archive (a bundle of that version) the one the downloader hands out.
    void prepareArchive(const QString& version);
    std::vector<Halvorn::AnalyticsEvent> events() const { return sink->events(); }
    void releaseSleep();

    QTemporaryDir dir;
    QString home, root, installed;
    std::shared_ptr<CopyingDownloader> downloader = std::make_shared<CopyingDownloader>();
    std::shared_ptr<ScriptedSignature> signature = std::make_shared<ScriptedSignature>();
    std::shared_ptr<Halvorn::RecordingSink> sink = std::make_shared<Halvorn::RecordingSink>();
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    std::optional<Halvorn::UpdateBlockReason> blockReason;
    std::deque<std::optional<qint32>> swapResults; // scripted; a real exchange for none or when empty
    QList<std::pair<QString, QString>> swaps;
    bool launchFails = false;
    QList<Halvorn::UpdateHelper::Arguments> launches;
    bool otherInstance = false;
    int otherInstanceAsked = 0;
    int terminated = 0;
    QStringList relaunched;
    Platform::Date now = Platform::Date(1'700'000'000);
    QTimer sleepGate;
    QList<double> sleeps;
    QString runningVersion = QStringLiteral("1.0.0");
    QString bundleURL;
    QString archiveSha;
};

} // namespace UpdaterTest
