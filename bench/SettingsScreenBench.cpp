// The settings screen. Typing 300 characters into About me stores every keystroke: the whole typing
// must cost at most twice 300 saves of the settings alone, and the longest hold of the main thread
// for one keystroke is reported (goal: under 16 ms). Showing the screen with 60 conversations and 50
// calendars must cost at most twice reading the two lists plus a plain form of the same switches.
// The screen goes through the model's own operations (write-through, both list reads) over a local
// store holding those conversations, so that the reads it pays are the ones the baseline pays.
// The toolkit's own text editor, typed into the same way and saving the same settings at every
// keystroke, is measured beside them: it is the least any screen built on that editor can cost.

#include "BenchWidgets.h"

#include <HalvornEngine/SettingsStore.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/setup/DemoProbe.h>
#include <HalvornMacUI/setup/OnboardingProbe.h>
#include <HalvornMacUI/settings/SettingsView.h>
#include <HalvornModel/AppFolders.h>
#include <HalvornModel/HalvornStore.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/Typography.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace Halvorn;
using Platform::Date;

namespace {

const Date benchNow(1'774'440'000.0);

QList<CalendarInfo> fiftyCalendarInfo()
{
    QList<CalendarInfo> calendars;
    for (int i = 0; i < 50; ++i)
        calendars.push_back({QStringLiteral("calendar-%1").arg(i), QStringLiteral("Calendar number %1").arg(i)});
    return calendars;
}

class BenchGrantedProbe final : public OnboardingProbe {
public:
    bool hasFullDiskAccess() const override { return true; }
    ReaderHealth mailHealth() const override { return ReaderHealth::ok; }
    std::optional<MailDownloadProgress> mailDownload() const override { return std::nullopt; }
    const PermissionProbe& permissions() const override { return m_granted; }
    bool hasICloud() const override { return true; }

private:
    DemoProbe::Granted m_granted;
};

// A live model over fakes with its settings in a real suite file, and a local store with 60 recent
// conversations (ten items each in the last two weeks, and as many older ones the read must pass
// over); the calendar source lists 50 calendars.
struct BenchWorld {
    QTemporaryDir dataHome;
    QTemporaryDir configHome;
    std::shared_ptr<LocalStore> local;
    std::shared_ptr<FakeCalendar> calendar;
    std::unique_ptr<AppModel> model;

    BenchWorld()
    {
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        local = std::make_shared<LocalStore>(dataHome.filePath(QStringLiteral("local.sqlite")));
        std::vector<StoredItem> items;
        for (int conversation = 0; conversation < 60; ++conversation) {
            for (int k = 0; k < 20; ++k) {
                StoredItem item;
                item.source = conversation % 2 ? SourceKind::mail : SourceKind::messages;
                item.extID = QStringLiteral("item-%1-%2").arg(conversation).arg(k);
                item.convID = QStringLiteral("conversation-%1").arg(conversation);
                item.convLabel = QStringLiteral("Conversation with person %1").arg(conversation);
                item.participants = 2;
                // Ten in the last two weeks, ten in the month before them.
                item.at = benchNow.addingSeconds(-(k < 10 ? 3600.0 * (conversation + 24 * k)
                                                          : 1'300'000.0 + 86400.0 * k));
                item.text = QStringLiteral("A message of some length about the week ahead, number %1").arg(k);
                items.push_back(item);
            }
        }
        local->insertItems(items, benchNow);
        calendar = std::make_shared<FakeCalendar>(fiftyCalendarInfo(), QList<FakeEvent>{});
        LiveParts parts;
        parts.baseURL = QUrl(QStringLiteral("https://api.example.test/"));
        parts.appVersion = QStringLiteral("1.2.3");
        parts.tokens = std::make_shared<MemoryTokenStore>();
        parts.jobClient = std::make_shared<FakeJobClient>();
        parts.container = [] { return HalvornStore::makeContainer(true); };
        parts.localStore = [this] { return local; };
        parts.probe = std::make_shared<BenchGrantedProbe>();
        parts.defaults = Platform::UserDefaults::standard(appFolders());
        parts.calendar = calendar;
        parts.contacts = [] { return std::make_shared<FakeContacts>(); };
        parts.scheduler = std::make_shared<Platform::VirtualScheduler>(benchNow);
        AppModel::Options options;
        options.clock = std::make_shared<FixedClock>(benchNow);
        options.startDate = benchNow;
        options.scheduler = parts.scheduler;
        model = std::make_unique<AppModel>(parts, nullptr, options);
    }
};

std::unique_ptr<QWidget> benchHost(QWidget* content)
{
    auto host = std::make_unique<QWidget>();
    host->setAttribute(Qt::WA_DontShowOnScreen);
    host->resize(760, 900);
    (new QVBoxLayout(host.get()))->addWidget(content);
    host->show();
    QCoreApplication::processEvents();
    return host;
}

const QString typed = QString(300, QLatin1Char('a'));

void BM_AboutMeTyping(benchmark::State& state)
{
    BenchWorld world;
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EngineSettings empty = world.model->settings();
        empty.aboutMe.clear();
        world.model->settingsStore().save(empty);
        world.model->setSettings(world.model->settingsStore().load());
        auto* view = new SettingsView(*world.model);
        auto host = benchHost(view);
        QPlainTextEdit* editor = view->findChild<AboutMeField*>()->editor();
        editor->setFocus();
        state.ResumeTiming();
        for (const QChar c : typed) {
            QElapsedTimer hold;
            hold.start();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(editor, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(editor, &release);
            QCoreApplication::processEvents();
            longest = std::max(longest, hold.nsecsElapsed() / 1e6);
        }
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
    state.counters["longestKeystrokeMs"] = longest;
}
BENCHMARK(BM_AboutMeTyping)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ToolkitEditorTypingWithSaves(benchmark::State& state)
{
    BenchWorld world;
    for (auto _ : state) {
        state.PauseTiming();
        auto* editor = new QPlainTextEdit;
        editor->setFont(Platform::View::font(editor, Platform::View::TextStyle::body));
        editor->setFixedHeight(90);
        auto host = benchHost(editor);
        editor->setFocus();
        EngineSettings settings = world.model->settings();
        state.ResumeTiming();
        for (const QChar c : typed) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(editor, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(editor, &release);
            settings.aboutMe = editor->toPlainText();
            world.model->settingsStore().save(settings);
            QCoreApplication::processEvents();
        }
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ToolkitEditorTypingWithSaves)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveAlone300(benchmark::State& state)
{
    BenchWorld world;
    for (auto _ : state) {
        EngineSettings settings = world.model->settings();
        for (int i = 1; i <= 300; ++i) {
            settings.aboutMe = typed.left(i);
            world.model->settingsStore().save(settings);
        }
    }
}
BENCHMARK(BM_SaveAlone300)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ShowScreen(benchmark::State& state)
{
    BenchWorld world;
    for (auto _ : state) {
        auto* view = new SettingsView(*world.model);
        auto host = benchHost(view);
        if (view->conversations().size() != 60)
            state.SkipWithError("the screen did not list the 60 conversations");
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShowScreen)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two list reads (the local store's query and the calendar source) and a plain form of the same
// switches.
void BM_ListsAndPlainForm(benchmark::State& state)
{
    BenchWorld world;
    for (auto _ : state) {
        const auto conversations = world.local->conversationLabels(benchNow.addingSeconds(-1209600), 60);
        const auto calendars = world.calendar->calendars();
        if (conversations.size() != 60)
            state.SkipWithError("the store did not give the 60 conversations");
        auto* form = new QWidget;
        auto* layout = new QFormLayout(form);
        for (const auto& conversation : conversations)
            layout->addRow(conversation.label, new QCheckBox);
        for (const auto& calendar : calendars)
            layout->addRow(calendar.title, new QCheckBox);
        auto host = benchHost(form);
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListsAndPlainForm)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

HALVORN_BENCHMARK_MAIN_WITH_WIDGETS(Platform::View::Symbols::installIconTheme())
