// The setup window over a home of 100,000 messages and 20,000 mails (four in five with a message file),
// probed by the system probe with the privacy statement acknowledged:
// - a re-check when the application becomes active, while the step stays: the main thread's time
//   (the signal, the model's re-check and the queue until it is quiet) against the probe alone (the
//   flow's first unsatisfied step and, on the mail step, the mail health the model also asks), at most
//   1.2x; and the paint events inside the window during it, which stay at 0 when the page is kept;
// - opening the window against a bare widget with the same rail and the page's texts in QLabels, at
//   most 2x.
// Each figure is the fastest of its rounds; both sides are measured in the same rounds.

#include "BenchSQLite.h"
#include "BenchWidgets.h"

#include <HalvornFixtures/ChatDBBuilder.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornFixtures/MailTreeBuilder.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/setup/OnboardingFlow.h>
#include <HalvornMacUI/setup/OnboardingView.h>
#include <HalvornMacUI/setup/SetupPages.h>
#include <HalvornMacUI/setup/SetupRail.h>
#include <HalvornMacUI/setup/SystemOnboardingProbe.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornSystem/SystemPermissions.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformDesktop/LifeCycle.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

namespace {

using namespace Halvorn;

constexpr int setupMessageCount = 100000;
constexpr int setupMailCount = 20000;
// The dates of messages and mails count back from this instant, and the probe, the clock and the
// scheduler are set to it, so their ages do not depend on the day of the run.
constexpr double setupNow = 1800000000;

// Written once to memory: the fixture writers commit row by row.
const QString& setupHome()
{
    // Must be declared before path, whose initialiser writes into it. Both are static, so the home
    // is built on the first call, shared by both benchmarks and removed when the program ends.
    static QTemporaryDir dir(QStringLiteral("/dev/shm/halvorn-setup-bench-XXXXXX"));
    static const QString path = [] {
        ChatDBBuilder chats;
        std::vector<qint64> chatIDs;
        for (int c = 0; c < 500; ++c)
            chatIDs.push_back(chats.addChat(QStringLiteral("iMessage;-;+1555%1").arg(c, 6, 10, QLatin1Char('0')),
                                            std::nullopt, {QStringLiteral("+1555%1").arg(c, 6, 10, QLatin1Char('0'))}));
        for (int i = 0; i < setupMessageCount; ++i) {
            const qint64 chat = chatIDs[static_cast<size_t>(i) % chatIDs.size()];
            // Message i goes to chat i % 500, so each chat gets 200. The handle is looked up at
            // chat - 1, which relies on ids counting up from 1 and on one new handle per chat. The
            // dates run from 100,000 seconds before setupNow to one second before it.
            chats.addMessage(chat, {}, chats.handles()[static_cast<int>(chat - 1)],
                             QStringLiteral("Could you send the numbers for the review by Friday? #%1").arg(i),
                             std::nullopt, i % 4 == 0, "iMessage", Platform::Date(setupNow - (setupMessageCount - i)), 0, 0);
        }
        QDir().mkpath(dir.filePath("Library/Messages"));
        chats.write(dir.filePath("Library/Messages"), 0);

        MailTreeBuilder mails(10);
        const qint64 inbox = mails.addMailbox("imap://me@imap.example.org/INBOX");
        for (int i = 1; i <= setupMailCount; ++i) {
            // i / 3 goes into both the subject and the argument after the text, so mails 3, 4 and
            // 5 share Status 1. Every fifth mail has its file missing: 4,000 of the 20,000.
            mails.addMessage(i, inbox, QStringLiteral("person%1@example.org").arg(i % 97),
                             QStringLiteral("Status %1").arg(i / 3), Platform::Date(setupNow - (setupMailCount - i)),
                             QString("Could you send the numbers?"), i / 3, i,
                             i % 5 == 0 ? MailFile::missing() : MailFile::whole("Could you send the numbers for the review?"));
        }
        mails.write(dir.path());
        return dir.path();
    }();
    return path;
}

void settleSetup()
{
    // Handling events can post new ones, so the turns are repeated to follow such a chain a few
    // steps. They do not wait, so a timer not yet due stays pending.
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A live model still in setup, its probe the system's over the home; the privacy statement is read,
// contacts and calendars are not granted, so the step stays put however often it is asked.
struct SetupWorld {
    // Members are destroyed from the last to the first: the model goes before the probe and the
    // scheduler, and the folder with the permission files goes last.
    QTemporaryDir permissionRoot;
    std::shared_ptr<Platform::VirtualScheduler> timers = std::make_shared<Platform::VirtualScheduler>(Platform::Date(setupNow));
    std::shared_ptr<SystemOnboardingProbe> probe;
    std::unique_ptr<AppModel> model;

    SetupWorld()
    {
        // The contact and event stores point into a fresh temporary folder, so the answers do not
        // depend on the contacts and calendars of the machine.
        auto permissions = std::make_shared<SystemPermissions>(
            Platform::ContactStore::Configuration{permissionRoot.filePath("contacts"), permissionRoot.filePath("c.json")},
            Platform::EventStore::Configuration{{permissionRoot.filePath("calendars")}, permissionRoot.filePath("e.json"), {}});
        probe = std::make_shared<SystemOnboardingProbe>(setupHome(), permissions, [] { return false; },
                                                        [] { return Platform::Date(setupNow); });
        LiveParts parts;
        parts.baseURL = QUrl(QStringLiteral("https://api.example.test/"));
        parts.appVersion = QStringLiteral("1.2.3");
        parts.tokens = std::make_shared<MemoryTokenStore>();
        parts.jobClient = std::make_shared<FakeJobClient>();
        parts.container = [] { return HalvornStore::makeContainer(true); };
        // The store is in memory, like the defaults below, and registering the login item is an
        // empty function, so these leave nothing behind for the next run.
        parts.localStore = [] { return std::make_shared<LocalStore>(QStringLiteral(":memory:")); };
        parts.probe = probe;
        parts.defaults = Platform::UserDefaults::inMemory();
        parts.calendar = std::make_shared<FakeCalendar>(QList<CalendarInfo>{}, QList<FakeEvent>{});
        parts.contacts = [] { return std::make_shared<FakeContacts>(); };
        parts.registerLoginItem = [] {};
        parts.scheduler = timers;
        AppModel::Options options;
        options.clock = std::make_shared<FixedClock>(Platform::Date(setupNow));
        options.startDate = Platform::Date(setupNow);
        options.scheduler = timers;
        model = std::make_unique<AppModel>(parts, nullptr, options);
        model->acknowledgePrivacy();
        model->refreshOnboardingStep();
        // A mail download reading still in flight could end inside the first measured round. The
        // wait sleeps until an event comes instead of spinning.
        while (model->mailDownloadReadingInFlight())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        settleSetup();
    }
};

// Counts the paint events of one widget and everything inside it.
class PaintCounter final : public QObject {
public:
    // A filter on the application sees the events of every widget, so widgets added while counting
    // need no filter of their own. The root must outlive the counter, since paint events are
    // tested against it.
    explicit PaintCounter(QWidget* root) : m_root(root) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // isAncestorOf is false for the widget itself, so the root is compared separately. It also
        // stops at window borders, so a popup with its own window is not counted.
        if (event->type() == QEvent::Paint)
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && (widget == m_root || m_root->isAncestorOf(widget)))
                ++m_count;
        return false;
    }

private:
    QWidget* m_root;
    int m_count = 0;
};

// Adding the content to the layout makes it a child of the host, so dropping the returned pointer
// deletes both. The queue is settled before the return, so showing and laying out are part of a
// caller's timing.
std::unique_ptr<QWidget> setupHost(QWidget* content)
{
    auto host = std::make_unique<QWidget>();
    host->setAttribute(Qt::WA_DontShowOnScreen);
    (new QVBoxLayout(host.get()))->addWidget(content);
    host->layout()->setContentsMargins(0, 0, 0, 0);
    host->show();
    settleSetup();
    return host;
}

// Every text the page shows, in the order the page holds them.
QStringList pageTexts(QWidget* page)
{
    QStringList texts;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts << label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts << button->text();
        else if (auto* text = qobject_cast<Platform::View::TextView*>(widget))
            texts << text->text();
    }
    // Removes empty strings, such as the text of a label that holds a picture, so the bare window
    // gets no empty labels.
    texts.removeAll(QString());
    return texts;
}

// Start value for the minima: the first round is always smaller and replaces it.
constexpr double setupNone = std::numeric_limits<double>::infinity();

void RecheckAgainstTheProbe(benchmark::State& state)
{
    SetupWorld world;
    Platform::Desktop::LifeCycle lifeCycle(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    OnboardingHooks hooks;
    hooks.lifeCycle = &lifeCycle;
    auto* view = new OnboardingView(*world.model, std::nullopt, hooks);
    auto host = setupHost(view);
    // Remembered before the rounds; the check after them compares the page by pointer, so a
    // rebuilt page is noticed even when the step is the same.
    const std::optional<OnboardingStep> step = view->shownStep();
    SetupPage* const page = view->page();
    double recheck = setupNone, probeAlone = setupNone;
    int paints = 0;
    for (auto _ : state) {
        {
            // The block ends the counter before the probe is timed, so its filter weighs on the
            // re-check's side alone.
            PaintCounter counter(view);
            QElapsedTimer timer;
            timer.start();
            // Slots connected directly run inside the emit; what they queue runs in settleSetup,
            // so both fall within the time.
            emit lifeCycle.applicationBecameActive();
            settleSetup();
            recheck = std::min(recheck, timer.nsecsElapsed() / 1e9);
            paints += counter.count();
        }
        QElapsedTimer timer;
        timer.start();
        const std::optional<OnboardingStep> next = OnboardingFlow{true}.firstUnsatisfiedStep(*world.probe);
        if (next == OnboardingStep::mail)
            benchmark::DoNotOptimize(world.probe->mailHealth());
        probeAlone = std::min(probeAlone, timer.nsecsElapsed() / 1e9);
        if (next != step)
            state.SkipWithError("the probe's step differs from the shown one");
    }
    if (view->shownStep() != step || view->page() != page)
        state.SkipWithError("the step or its page changed during the re-checks");
    // Each minimum may come from a different round, while paints is the sum over all rounds: one
    // repaint per round would give 10. Times of 0.012 s and 0.010 s give 12 ms, 10 ms and a ratio
    // of 1.2.
    state.counters["recheck_ms"] = recheck * 1e3;
    state.counters["probe_ms"] = probeAlone * 1e3;
    state.counters["ratio"] = recheck / probeAlone;
    state.counters["paints"] = paints;
    std::fprintf(stderr, "re-check on activation (step %d): %.2f ms vs the probe alone %.2f ms (%.2fx, bar 1.2x); %d paint events in the window\n",
                 step ? stepNumber(*step) : 0, recheck * 1e3, probeAlone * 1e3, recheck / probeAlone, paints);
}
BENCHMARK(RecheckAgainstTheProbe)->Unit(benchmark::kMillisecond)->Iterations(10);

void OpeningAgainstLabels(benchmark::State& state)
{
    SetupWorld world;
    const std::optional<OnboardingStep> step = world.model->onboardingStep();
    QStringList texts;
    {
        // Opened once before the timing to collect the texts; the host is gone again before the
        // first round.
        auto* view = new OnboardingView(*world.model, std::nullopt);
        auto host = setupHost(view);
        texts = pageTexts(view->page());
    }
    double opening = setupNone, bare = setupNone;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Building, showing, settling and deleting the window all count, as they do for the bare
        // widget below.
        setupHost(new OnboardingView(*world.model, std::nullopt)).reset();
        opening = std::min(opening, timer.nsecsElapsed() / 1e9);
        timer.restart();
        {
            auto* widget = new QWidget;
            widget->setFixedWidth(OnboardingView::windowWidth);
            widget->setMinimumHeight(OnboardingView::minimumHeight);
            auto* row = new QHBoxLayout(widget);
            row->addWidget(new SetupRail(step));
            auto* column = new QVBoxLayout;
            for (const QString& text : texts) {
                auto* label = new QLabel(text);
                label->setWordWrap(true);
                column->addWidget(label);
            }
            // The labels had no parent until now; attaching the column makes them children of the
            // widget, so they are deleted with it. Stretch 1 gives the column the width the rail
            // leaves.
            row->addLayout(column, 1);
            setupHost(widget).reset();
        }
        bare = std::min(bare, timer.nsecsElapsed() / 1e9);
    }
    state.counters["opening_ms"] = opening * 1e3;
    state.counters["bare_ms"] = bare * 1e3;
    state.counters["ratio"] = opening / bare;
    std::fprintf(stderr, "opening the setup window (%lld texts): %.2f ms vs rail and labels %.2f ms (%.2fx, bar 2x)\n",
                 static_cast<long long>(texts.size()), opening * 1e3, bare * 1e3, opening / bare);
}
BENCHMARK(OpeningAgainstLabels)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

HALVORN_BENCHMARK_MAIN_WITH_WIDGETS(Platform::View::Symbols::installIconTheme())
