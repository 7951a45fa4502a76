/*
 * Follows a request from the phone through a shared test cloud to the Mac's model, into a run that
 * plans against the loopback backend, and back to the phone as an outcome. Timers run on one
 * virtual clock, while store saves, network replies and the runs themselves finish in real time,
 * so the tests alternate between moving the clock and turning the event loop. Each test starts the
 * phone's sync first, then calls startMac(), then moves on with advanceTo(). Run starts are
 * compared as seconds after 10:00, so 1210 is 10:20:10.
 */
#include "WindowFlowSupport.h"

#include <HalvornEngine/Clock.h>
#include <HalvornEngine/PlanRunner.h>
#include <HalvornEngineTesting/JobBackend.h>
#include <HalvornFixtures/ChatDBBuilder.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/MailTreeBuilder.h>
#include <HalvornJobs/HTTPJobClient.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornJobs/WireCoding.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/main/MainWindow.h>
#include <HalvornMacUITesting/FinishedLiveParts.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornSync/CloudKitSync.h>
#include <HalvornSync/SyncCore.h>
#include <HalvornSyncTesting/CloudWorld.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <HalvornUI/components/AXID.h>
#include <PlatformCloud/CloudDatabase.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>
#include <PlatformViewTesting/Harness.h>
#include <TestSupport/Coro.h>
#include <TestSupport/EventLoop.h>

#include <QSignalSpy>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <coroutine>
#include <utility>

using namespace Halvorn;
using Platform::Date;

namespace {

const QTimeZone phoneFlowZone("Europe/Berlin");
// A Monday in March, before the clocks change.
const QDate phoneFlowMonday(2026, 3, 16);

// The seconds are added to the wall time, so phoneFlowAt(10, 20, 9) is nine seconds after 10:20.
// The optional result is dereferenced directly, so hour and minute must name a time that exists on
// that day.
Date phoneFlowAt(int hour, int minute, int second = 0)
{
    return CalendarDay::wallTime(phoneFlowMonday, hour, minute, phoneFlowZone)->addingSeconds(second);
}

// The model's clock is the cloud's virtual time, so that sync, the scheduler and the engine agree on now.
class PhoneFlowClock final : public Clock {
public:
    explicit PhoneFlowClock(std::shared_ptr<Platform::VirtualScheduler> timers) : m_timers(std::move(timers)) {}
    Date now() const override { return m_timers->now(); }

private:
    std::shared_ptr<Platform::VirtualScheduler> m_timers;
};

// The real job client with a gate before every plan call, for a run held while requests arrive.
class PhoneFlowJobClient final : public JobClient {
public:
    explicit PhoneFlowJobClient(std::shared_ptr<JobClient> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<TriageResponse> triage(TriageRequest request) override { return m_inner->triage(std::move(request)); }
    QCoro::Task<MeResponse> me() override { return m_inner->me(); }
    // A call made while the gate is closed parks here, before the inner client is reached, so the
    // backend has not seen the request yet. triage() and me() are never held.
    QCoro::Task<PlanResponse> plan(PlanRequest request) override
    {
        if (closed) {
            PhoneFlowGate wait{this};
            co_await wait;
        }
        co_return co_await m_inner->plan(std::move(request));
    }
    // The flag is cleared first, so that a plan call made by a resumed waiter passes straight
    // through. The list is emptied before the loop because resume() runs the waiting code right
    // here, and that code could otherwise change the list being walked.
    void open()
    {
        closed = false;
        for (const std::coroutine_handle<> waiter : std::exchange(waiters, {}))
            waiter.resume();
    }

    bool closed = false;
    std::vector<std::coroutine_handle<>> waiters;

private:
    struct PhoneFlowGate {
        PhoneFlowJobClient* client;
        bool await_ready() const noexcept { return !client->closed; }
        // The handle does not own the coroutine, so a parked call must still be alive when open()
        // resumes it.
        void await_suspend(std::coroutine_handle<> waiter) { client->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    std::shared_ptr<JobClient> m_inner;
};

// Handles what is already queued and never waits. Several passes are made because handling one
// event can post others.
void phoneFlowDrain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The Mac and the phone, one cloud, the loopback backend and one virtual clock on a Monday morning in
// Berlin: a live model on stores in files under a home with a Messages database and a Mail folder, a
// work calendar busy from 10:00 to 11:00 and setup finished.
class PhoneRequestFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(home.isValid());
        const QDir homeDir(home.path());
        // Sends data and config paths that follow the XDG variables into the temporary home. The
        // variables belong to the whole process, so they are set before the parts and the model
        // are made.
        qputenv("XDG_DATA_HOME", homeDir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", homeDir.filePath(QStringLiteral("config")).toUtf8());
        writeMessages();
        writeMail();
        defaults.set(QStringLiteral("onboardingFinished"), true);

        parts = Testing::finishedLiveParts(QStringLiteral("1.2.3"), defaults);
        parts.baseURL = backend.server.url(QStringLiteral("/"));
        parts.tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("device-token"));
        // The gate wraps the real HTTP client. It is also kept in the fixture under its own type,
        // so that a test can close and open it.
        jobs = std::make_shared<PhoneFlowJobClient>(
            std::make_shared<HTTPJobClient>(parts.baseURL, parts.tokens, parts.appVersion, &session));
        parts.jobClient = jobs;
        parts.container = [] { return HalvornStore::makeContainer(false); };
        // The directory is captured by value because the factory can be called after SetUp has
        // returned and its local is gone.
        parts.localStore = [homeDir] {
            return std::make_shared<LocalStore>(homeDir.filePath(QStringLiteral("local.sqlite")));
        };
        // The meeting covers the first hour after the model starts, so both the first run and a
        // re-plan at 10:20 have to plan around it.
        parts.calendar = std::make_shared<FakeCalendar>(
            QList<CalendarInfo>{{QStringLiteral("work"), QStringLiteral("Work")}},
            QList<FakeEvent>{{QStringLiteral("work"), {phoneFlowAt(10, 0), phoneFlowAt(11, 0)}}});
        parts.messages = MessagesReader::forHome(home.path());
        parts.mail = MailReader::forHome(home.path());
        parts.contacts = [] {
            return std::make_shared<FakeContacts>(
                QList<std::pair<QString, QString>>{{QStringLiteral("+4915112345678"), QStringLiteral("Anna")}});
        };
        // The core and the cloud sync share one state path and the virtual clock. The database
        // returned here is the connection whose change notices startMac() wires up.
        parts.sync = [this, homeDir](const std::shared_ptr<Platform::Store::Container>& container) {
            const QString state = homeDir.filePath(QStringLiteral("Halvorn.sync"));
            auto core = std::make_shared<SyncCore>(container, SyncRole::mac, state, [this] { return timers->now(); });
            auto database = cloud.connect();
            return SyncParts{core, CloudKitSync::make(database, timers, state, core), database};
        };
        parts.scheduler = timers;
    }

    // Both messages are dated before 10:00, so the first run can read them. Later tests rely on
    // that run leaving exactly one TaskQuestion, so another message added here may change what
    // they find.
    void writeMessages()
    {
        const QString folder = QDir(home.path()).filePath(QStringLiteral("Library/Messages"));
        ASSERT_TRUE(QDir().mkpath(folder));
        ChatDBBuilder builder;
        const QString anna = QStringLiteral("+4915112345678");
        const qint64 chat = builder.addChat(QStringLiteral("iMessage;-;") + anna, std::nullopt, {anna});
        builder.addMessage(chat, {}, anna, QStringLiteral("Task: Send the report"), std::nullopt, false,
                           QStringLiteral("iMessage"), phoneFlowAt(9, 40), 0, 0);
        builder.addMessage(chat, {}, anna, QStringLiteral("Ask: Book the venue"), std::nullopt, false,
                           QStringLiteral("iMessage"), phoneFlowAt(9, 45), 0, 0);
        chatDB = builder.write(folder, 0);
    }

    void writeMail()
    {
        MailTreeBuilder mail(10);
        const qint64 inbox = mail.addMailbox(QStringLiteral("imap://me@example.org/INBOX"));
        mail.addMessage(1, inbox, QStringLiteral("Bob <bob@example.org>"), QStringLiteral("Lunch"), phoneFlowAt(8, 0),
                        QStringLiteral("See you"), 1, 1, MailFile{MailFile::Whole{QStringLiteral("See you at noon."), {}}});
        mail.write(home.path());
    }

    // Starts the model and its first run at 10:00, with the change notice of its cloud connection
    // wired to the push fetch as the application's delegate wires it at finished launching.
    void startMac()
    {
        AppModel::Options options;
        options.clock = clock;
        options.startDate = timers->now();
        options.scheduler = timers;
        model = std::make_unique<AppModel>(parts, sink, options);
        ASSERT_NE(model->cloudDatabase(), nullptr);
        // The model is the context object of the connection, so Qt drops the connection when the
        // model is destroyed and the captured pointer is not used after that.
        QObject::connect(model->cloudDatabase().get(), &Platform::Cloud::CloudDatabase::changeNoticed, model.get(),
                         [m = model.get()] { m->fetchOnPush(); });
        // Connected before the event loop is turned below, so the first run is recorded as well,
        // as 0. The signal can also come with no start time, which is skipped.
        QObject::connect(model.get(), &AppModel::lastRunStartedAtChanged, model.get(), [this] {
            if (!model->lastRunStartedAt())
                return;
            runStarts.push_back(model->lastRunStartedAt()->secondsSince(phoneFlowAt(10, 0)));
        });
        // The wait for a run count of 1 comes first because finishRun() alone would succeed at
        // once if no run had begun.
        ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return model->scheduler() != nullptr && model->runCount() == 1; }));
        ASSERT_TRUE(finishRun());
    }

    // The run in progress ends in real time; sync and the backend take no virtual time.
    bool finishRun()
    {
        // True at once when nothing is running, false if the run has not ended when the wait gives
        // up.
        return TestSupport::turnEventLoopUntil([&] {
            // Drained before the check, so that a run whose start is still queued gets the chance
            // to begin.
            phoneFlowDrain();
            return !model->isRunning();
        });
    }

    // Moves virtual time on a second at a time, letting every run that falls due end before going on.
    void advanceTo(Date target)
    {
        // Lets work queued at the current time take effect before the clock moves.
        phoneFlowDrain();
        while (timers->now() < target) {
            // The last step is cut short to land exactly on the target. With steps of at most a
            // second, a run due at 10:20:10 has ended before the clock shows 10:20:11. A target
            // that is not in the future moves nothing.
            timers->advance(std::min(1.0, target.secondsSince(timers->now())));
            phoneFlowDrain();
            ASSERT_TRUE(finishRun());
        }
    }

    // The phone asks for a re-plan and sends it; the Mac has heard of it once its fetch saw the request.
    std::shared_ptr<PendingAction> phoneAsksForReplan()
    {
        // Stamped with the virtual now, from which the handled seconds are later counted.
        auto request = PendingAction::make(PendingKind::replan, std::nullopt, timers->now());
        phone.container->mainContext().insert(request);
        phone.save();
        TestSupport::waitFor(phone.coordinator->send());
        // Only the event loop turns here, so hearing of the request costs no virtual time. The
        // check is not fatal because the function still has to return the request.
        EXPECT_TRUE(TestSupport::turnEventLoopUntil([&] { return model->replanWaiting(); })) << "the Mac never heard of the request";
        return request;
    }

    // Needed before a test looks at the phone's store for what the Mac has sent back.
    void phoneFetches() { TestSupport::waitFor(phone.coordinator->fetch(SyncReason::push)); }

    std::shared_ptr<PendingAction> onPhone(const QUuid& id)
    {
        // The entity name and the cast must name the same type, since the cast itself checks
        // nothing. A request the phone doesn't have comes back as null, which the tests assert
        // against.
        return std::static_pointer_cast<PendingAction>(
            SyncCore::findModel(QStringLiteral("PendingAction"), id, phone.container->mainContext()));
    }

    // Seconds between a phone request and the run that handled it, in the order the events were
    // recorded. Requests made on the Mac leave no entry.
    std::vector<qint64> handledSeconds() const
    {
        std::vector<qint64> seconds;
        for (const AnalyticsEvent& event : sink->events())
            if (const auto* handled = std::get_if<AnalyticsEvent::PhoneRequestHandled>(&event.eventCase()))
                seconds.push_back(handled->seconds);
        return seconds;
    }

    // Read from the requests that reached the backend, so a call still parked at the gate is not
    // in the list.
    std::vector<PlanMode> planModes() const
    {
        std::vector<PlanMode> modes;
        for (const auto& request : backend.server.requestsFor("/v1/plan"))
            modes.push_back(WireCoding::decode<PlanRequest>(request.body).mode);
        return modes;
    }

    // The last plan call's time as the engine stored it.
    std::optional<Date> lastPlanCallAt() const
    {
        // Empty until a plan call has been stored. The value is a number of seconds since 1970.
        const auto stored = defaults.value(QString::fromLatin1(PlanRunner::lastPlanCallKey));
        if (!stored || !stored->isNumber())
            return std::nullopt;
        return Date::fromSecondsSince1970(*stored->toDouble());
    }

    // Windows format in Berlin time and British English, from before anything is made until the end.
    TestSupportMac::FlowBerlinLocale locale;
    // The order of the members from here on matters, as some initializers use earlier members: the
    // phone needs the home and the cloud, the timers need the cloud, and the clock needs the
    // timers. Destruction runs the other way, so the model goes before the parts, the backend and
    // the cloud it works with.
    QTemporaryDir home;
    std::shared_ptr<ChatDBFixture> chatDB;
    SyncTest::CloudFixture cloud;
    // Moves the cloud's own scheduler to 10:00 and then shares it, so the phone, created further
    // down, already starts at that time.
    std::shared_ptr<Platform::VirtualScheduler> timers = [this] {
        cloud.scheduler->advance(phoneFlowAt(10, 0).secondsSince(cloud.scheduler->now()));
        return cloud.scheduler;
    }();
    std::shared_ptr<PhoneFlowClock> clock = std::make_shared<PhoneFlowClock>(timers);
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    Testing::JobBackend backend;
    // The job client holds a plain pointer to this, so it is declared before the members that keep
    // the client alive.
    QNetworkAccessManager session;
    std::shared_ptr<PhoneFlowJobClient> jobs;
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    LiveParts parts;
    // The phone keeps its sync state in a file of its own, apart from the Mac's Halvorn.sync in
    // the same home.
    SyncTest::Side phone{cloud, SyncRole::phone, QDir(home.path()).filePath(QStringLiteral("phone.sync"))};
    std::unique_ptr<AppModel> model;
    // Every run's start, in seconds after 10:00.
    std::vector<double> runStarts;
};

TEST_F(PhoneRequestFlow, ThePhonesReplanIsPlannedAroundTheMeetingAndSeenOnThePhone)
{
    TestSupport::waitFor(phone.coordinator->start());
    startMac();
    EXPECT_EQ(runStarts, std::vector<double>{0});
    ASSERT_EQ(planModes(), std::vector<PlanMode>{PlanMode::morning});

    // 10:20: the phone asks; the Mac hears the notice, fetches and runs ten seconds later.
    advanceTo(phoneFlowAt(10, 20));
    const std::shared_ptr<PendingAction> request = phoneAsksForReplan();
    EXPECT_EQ(timers->now(), phoneFlowAt(10, 20)) << "hearing takes no time";
    EXPECT_EQ(model->replanButtonTitle(), QStringLiteral("Replanning\u2026"));
    // One second short of the ten that a request waits before its run.
    advanceTo(phoneFlowAt(10, 20, 9));
    EXPECT_EQ(runStarts.size(), 1u) << "the debounce holds the run back";
    advanceTo(phoneFlowAt(10, 21));
    // 20 minutes are 1200 seconds, and the ten seconds of waiting make 1210.
    EXPECT_EQ(runStarts, (std::vector<double>{0, 1210}));
    EXPECT_EQ(planModes(), (std::vector<PlanMode>{PlanMode::morning, PlanMode::replan}));
    const PlanRequest asked = WireCoding::decode<PlanRequest>(backend.server.requestsFor("/v1/plan").constLast().body);
    // The meeting is sent whole, from 10:00, although the run starts in the middle of it.
    EXPECT_EQ(asked.busy, (std::vector<WireInterval>{{phoneFlowAt(10, 0), phoneFlowAt(11, 0)}}));
    EXPECT_EQ(handledSeconds(), std::vector<qint64>{10}) << "one event, ten seconds after the request";
    EXPECT_FALSE(model->replanWaiting());
    // The plan call at 10:20:10 starts a cool-down of 15 minutes, which ends at 10:35:10. At 10:21
    // there are 14 minutes and 10 seconds left, shown as 15.
    EXPECT_EQ(model->replanButtonTitle(), QStringLiteral("Replan (in 15 min)"));

    // The run sent what it did: the phone sees its request planned and today's plan clear of the meeting.
    advanceTo(phoneFlowAt(10, 21, 5));
    phoneFetches();
    const std::shared_ptr<PendingAction> seen = onPhone(request->id());
    ASSERT_NE(seen, nullptr);
    // The time on the request is that of the run's start, not of the later save or send.
    EXPECT_EQ(seen->processedAt(), phoneFlowAt(10, 20, 10));
    EXPECT_EQ(seen->outcome(), RequestOutcome::planned);
    const auto planned = phone.container->mainContext().fetch<PlanSlot>(
        {.predicate = PlanSlot::Key::day == phoneFlowMonday.toString(Qt::ISODate)});
    // Without this an empty plan would pass the loop below unchecked.
    ASSERT_FALSE(planned.empty());
    for (const auto& slot : planned) {
        // Together with the next check this means 11:00 or later for each slot, as one that starts
        // after 10:20:10 can't have ended by 10:00.
        EXPECT_TRUE(slot->end() <= phoneFlowAt(10, 0) || slot->start() >= phoneFlowAt(11, 0))
            << slot->label().toStdString() << " overlaps the meeting";
        EXPECT_GE(slot->start(), phoneFlowAt(10, 20, 10)) << "the re-plan covers the rest of the day only";
    }

    // The Now screen as the user sees it after the re-plan.
    for (const auto scheme : {Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark}) {
        Platform::View::Testing::Harness pictured(timers->now(), QSize(1000, 680));
        pictured.setEnvironment(Platform::View::colorScheme, scheme);
        pictured.setContent(new MainWindow(*model, SidebarItem::now));
        pictured.settle();
        const QString name = QStringLiteral("phone-replan-now-%1")
                                 .arg(scheme == Platform::View::ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
        EXPECT_FALSE(QImage(pictured.render(name, scheme)).isNull());
    }
}

TEST_F(PhoneRequestFlow, OwnRequestsAreNotCountedAndARequestInsideTheCoolDownWaitsForIt)
{
    TestSupport::waitFor(phone.coordinator->start());
    startMac();
    advanceTo(phoneFlowAt(10, 20));
    phoneAsksForReplan();
    // Past 10:35:10, where the cool-down of the first re-plan ends, so the Mac's own re-plan below
    // is not put off.
    advanceTo(phoneFlowAt(10, 40));
    ASSERT_EQ(runStarts, (std::vector<double>{0, 1210}));

    // 10:40: the Mac's own re-plan runs ten seconds later and is no phone request.
    model->replanNow();
    advanceTo(phoneFlowAt(10, 41));
    EXPECT_EQ(runStarts, (std::vector<double>{0, 1210, 2410}));
    EXPECT_EQ(planModes().size(), 3u);
    EXPECT_EQ(handledSeconds(), std::vector<qint64>{10}) << "only the phone's earlier request";
    // The next cool-down counts from this call and so lasts until 10:55:10.
    ASSERT_EQ(lastPlanCallAt(), phoneFlowAt(10, 40, 10));

    // 10:45: the phone asks again inside the cool-down; the run ten seconds later puts it off until the
    // cool-down is over and it is planned then.
    advanceTo(phoneFlowAt(10, 45));
    const std::shared_ptr<PendingAction> second = phoneAsksForReplan();
    advanceTo(phoneFlowAt(10, 46));
    // 2710 is 10:45:10: the run does take place, but it leaves the request waiting instead of
    // planning it.
    EXPECT_EQ(runStarts, (std::vector<double>{0, 1210, 2410, 2710}));
    EXPECT_EQ(planModes().size(), 3u) << "no plan call inside the cool-down";
    EXPECT_TRUE(model->replanWaiting());
    // One second before the cool-down ends there must be no fifth run.
    advanceTo(phoneFlowAt(10, 55, 9));
    EXPECT_EQ(runStarts.size(), 4u);
    advanceTo(phoneFlowAt(10, 56));
    EXPECT_EQ(runStarts, (std::vector<double>{0, 1210, 2410, 2710, 3310}));
    EXPECT_EQ(planModes(), (std::vector<PlanMode>{PlanMode::morning, PlanMode::replan, PlanMode::replan, PlanMode::replan}));
    // The second request was made at 10:45 and planned at 10:55:10, which is 610 seconds. The run
    // at 10:45:10 that put it off recorded nothing.
    EXPECT_EQ(handledSeconds(), (std::vector<qint64>{10, 610}));
    advanceTo(phoneFlowAt(10, 56, 5));
    phoneFetches();
    const std::shared_ptr<PendingAction> seen = onPhone(second->id());
    ASSERT_NE(seen, nullptr);
    // The request carries the time of the run that planned it, not of the one that put it off.
    EXPECT_EQ(seen->processedAt(), phoneFlowAt(10, 55, 10));
    EXPECT_EQ(seen->outcome(), RequestOutcome::planned);
}

TEST_F(PhoneRequestFlow, AQuestionAnsweredInTheMainWindowRunsTenSecondsLaterAsTheMacsOwn)
{
    TestSupport::waitFor(phone.coordinator->start());
    startMac();
    // The question comes from the first run and is what the review page needs for an answer to be
    // given.
    ASSERT_EQ(model->container()->mainContext().fetchCount<TaskQuestion>(), 1);
    advanceTo(phoneFlowAt(10, 30));
    // Taken before the answer, so that the check below counts only the plan calls that follow it.
    const int plansBefore = int(planModes().size());

    Platform::View::Testing::Harness harness(timers->now(), QSize(1000, 680));
    harness.setContent(new MainWindow(*model, SidebarItem::review));
    harness.settle();
    harness.type(QString::fromLatin1(UI::AXID::reviewAnswerField), QStringLiteral("Friday suits"));
    // Set up before the click, so that a save landing while the window settles is not missed. The
    // loop below ends when the main context has nothing left to save, or when 30 seconds pass
    // without a save.
    QSignalSpy saved(model->container().get(), &Platform::Store::Container::didSave);
    harness.click(QString::fromLatin1(UI::AXID::reviewSendButton));
    harness.settle();
    // The answer's save lands from the store's writer thread, in real time.
    while (model->container()->mainContext().hasChanges() && saved.wait(30000)) {
    }

    // The answer is stored as soon as its save lands, and remembered as this Mac's own.
    const std::unique_ptr<Platform::Store::Context> reader = model->container()->makeContext();
    // Read through a context of its own, so what is found is what the store holds and not just an
    // object in the main context.
    const auto stored = reader->fetch<PendingAction>(
        {.predicate = PendingAction::Key::kindRaw == Platform::rawValue(PendingKind::answer)});
    ASSERT_EQ(stored.size(), 1u);
    // The model recognises its own requests by id, and the last check of this test relies on that.
    EXPECT_TRUE(model->ownPending().contains(stored[0]->id()));

    advanceTo(phoneFlowAt(10, 30, 9));
    EXPECT_EQ(runStarts, std::vector<double>{0});
    advanceTo(phoneFlowAt(10, 35));
    // 30 minutes and ten seconds after 10:00.
    EXPECT_EQ(runStarts, (std::vector<double>{0, 1810}));
    EXPECT_EQ(int(planModes().size()), plansBefore + 1);
    // An answer leads to a refine call, where a request for a re-plan leads to a replan call.
    EXPECT_EQ(planModes().back(), PlanMode::refine);
    const std::unique_ptr<Platform::Store::Context> after = model->container()->makeContext();
    const auto handled = after->fetch<PendingAction>({.predicate = PendingAction::Key::id == stored[0]->id()});
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0]->outcome(), RequestOutcome::planned);
    EXPECT_TRUE(handledSeconds().empty()) << "an answer given on this Mac is no phone request";
}

TEST_F(PhoneRequestFlow, AnAnswerFromThePhoneDuringARunGetsOneRunAfterIt)
{
    TestSupport::waitFor(phone.coordinator->start());
    startMac();
    // Brings the question made by the first run to the phone, which can't answer it otherwise.
    phoneFetches();
    advanceTo(phoneFlowAt(10, 20));
    phoneAsksForReplan();
    // Closed only now, since the morning plan in startMac() had to get through, and before the run
    // that falls due at 10:20:10.
    jobs->closed = true;
    advanceTo(phoneFlowAt(10, 20, 9));
    // The last second is moved by hand. advanceTo() would wait for the run to end, which it can't
    // do while the gate is closed.
    timers->advance(1);
    // The run is known to be held only once its plan call is parked in the list.
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return !jobs->waiters.empty(); })) << "the run never asked for its plan";
    ASSERT_TRUE(model->isRunning());

    // While the run waits for its plan the phone answers the question; the Mac fetches it at once.
    const auto questions = phone.container->mainContext().fetch<TaskQuestion>({});
    ASSERT_EQ(questions.size(), 1u);
    // Stamped 10:20:10, the same virtual second in which the held run started.
    const std::shared_ptr<PendingAction> answer = TaskActions::answerQuestion(
        *questions[0], QStringLiteral("Friday"), phone.container->mainContext(), timers->now());
    ASSERT_NE(answer, nullptr);
    phone.save();
    TestSupport::waitFor(phone.coordinator->send());
    const std::unique_ptr<Platform::Store::Context> reader = model->container()->makeContext();
    // Polls the Mac's store by id, because the model's own state already shows a waiting re-plan
    // and would not tell the answer apart.
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] {
        return reader->fetchCount<PendingAction>(PendingAction::Key::id == answer->id()) == 1;
    })) << "the Mac never fetched the answer";
    // Gives the model the chance to react to the answer while the run is still held.
    phoneFlowDrain();

    // The gate has to open before finishRun(), or the run could not end.
    jobs->open();
    ASSERT_TRUE(finishRun());
    EXPECT_EQ(runStarts, (std::vector<double>{0, 1210}));
    EXPECT_EQ(handledSeconds(), std::vector<qint64>{10}) << "the run handled only the re-plan it had read";
    // The held run took no virtual time and ended at 10:20:10. The ten seconds count from there,
    // so 10:20:19 is one second too early.
    advanceTo(phoneFlowAt(10, 20, 19));
    EXPECT_EQ(runStarts.size(), 2u);
    advanceTo(phoneFlowAt(10, 25));
    EXPECT_EQ(runStarts, (std::vector<double>{0, 1210, 1220})) << "one run, ten seconds after the first ended";
    // This call comes ten seconds after the previous one, well inside the 15 minutes that put off
    // a re-plan in the test above. An answer is not held back by them.
    EXPECT_EQ(planModes().back(), PlanMode::refine);
    // The re-plan waited from 10:20:00 to 10:20:10 and the answer from 10:20:10 to 10:20:20, so
    // both show 10.
    EXPECT_EQ(handledSeconds(), (std::vector<qint64>{10, 10}));
    advanceTo(phoneFlowAt(10, 25, 5));
    phoneFetches();
    const std::shared_ptr<PendingAction> seen = onPhone(answer->id());
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->processedAt(), phoneFlowAt(10, 20, 20));
    EXPECT_EQ(seen->outcome(), RequestOutcome::planned);
}

TEST_F(PhoneRequestFlow, TwoRequestsFiveSecondsApartAreHandledByOneRun)
{
    TestSupport::waitFor(phone.coordinator->start());
    startMac();
    // The phone needs the first run's question before it can answer it below.
    phoneFetches();
    advanceTo(phoneFlowAt(10, 20));
    const std::shared_ptr<PendingAction> replan = phoneAsksForReplan();

    advanceTo(phoneFlowAt(10, 20, 5));
    const auto questions = phone.container->mainContext().fetch<TaskQuestion>({});
    ASSERT_EQ(questions.size(), 1u);
    const std::shared_ptr<PendingAction> answer = TaskActions::answerQuestion(
        *questions[0], QStringLiteral("Friday"), phone.container->mainContext(), timers->now());
    ASSERT_NE(answer, nullptr);
    phone.save();
    TestSupport::waitFor(phone.coordinator->send());
    const std::unique_ptr<Platform::Store::Context> reader = model->container()->makeContext();
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] {
        return reader->fetchCount<PendingAction>(PendingAction::Key::id == answer->id()) == 1;
    })) << "the Mac never fetched the answer";

    // The second request must not have started a run early either.
    advanceTo(phoneFlowAt(10, 20, 9));
    EXPECT_EQ(runStarts, std::vector<double>{0});
    advanceTo(phoneFlowAt(10, 30));
    // The answer at 10:20:05 doesn't restart the wait; if it did, the run would start at 1215.
    EXPECT_EQ(runStarts, (std::vector<double>{0, 1210})) << "one run, ten seconds after the first request";
    // With a re-plan and an answer waiting together, the single call is made as refine.
    EXPECT_EQ(planModes(), (std::vector<PlanMode>{PlanMode::morning, PlanMode::refine}))
        << "one plan call, which also covers the re-plan";
    // Both are counted to 10:20:10, the re-plan from 10:20:00 and the answer from 10:20:05.
    EXPECT_EQ(handledSeconds(), (std::vector<qint64>{10, 5})) << "oldest first";
    advanceTo(phoneFlowAt(10, 30, 5));
    phoneFetches();
    // Both requests must come back with the same time and outcome, although only one plan call was
    // made for them.
    for (const auto& request : {replan, answer}) {
        const std::shared_ptr<PendingAction> seen = onPhone(request->id());
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->processedAt(), phoneFlowAt(10, 20, 10));
        EXPECT_EQ(seen->outcome(), RequestOutcome::planned);
    }
}

} // namespace
