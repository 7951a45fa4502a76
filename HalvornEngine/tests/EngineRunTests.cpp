/*
 * Runs the whole engine against files in a temporary home folder, fake contacts and calendar, and
 * a local HTTP backend. EngineWorld owns all of these; a test writes messages, sets the clock
 * through runAt, lets one run finish and then reads the backend's requests, the store's records,
 * the log and the analytics events. The clock stands still during a run, so expected times are
 * exact. Later tests disturb a run: refused requests, a locked store, an exception, a killed
 * process and a coordinator destroyed half way. For the killed process this same executable is
 * started again and takes the child role before main.
 */
#include <HalvornEngine/EngineCoordinator.h>
#include <HalvornEngineTesting/JobBackend.h>
#include <HalvornFixtures/ChatDBBuilder.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornFixtures/MailTreeBuilder.h>
#include <HalvornJobs/HTTPJobClient.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornJobs/WireCoding.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/StoreMeta.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformLog/CapturedLog.h>
#include <PlatformStore/Container.h>

#include "EngineTesting.h"
#include "LocalStoreWatch.h"

#include <TestSupport/Coro.h>
#include <TestSupport/EventLoop.h>
#include <TestSupport/HttpServer.h>
#include <TestSupport/Oracle.h>
#include <TestSupport/WriteLock.h>

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QProcessEnvironment>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace Halvorn;
using Platform::Date;
using TestSupport::HttpRequest;
using TestSupport::HttpResponse;

// Static objects of one file are built from top to bottom. The kill child runs inside the
// initialiser of isKillChild, so this zone and the dates below must stay above it.
const QTimeZone berlin("Europe/Berlin");

// The result is dereferenced unchecked, so pass only a local time that exists on that day.
Date berlinTime(QDate day, int hour, int minute)
{
    return *CalendarDay::wallTime(day, hour, minute, berlin);
}

const QDate friday(2025, 10, 24);
// Summer time ends on the Sunday between the two days: Friday is at UTC+2 and this Monday at
// UTC+1, so times must be built from local days and not by adding 72 hours.
const QDate runWeekMonday(2025, 10, 27);

struct Message {
    QString text;
    Date at;
    // Index into the two handles of writeMessages, so only 0 and 1 are valid.
    int chat = 0;
};

// The order of the members matters. They are built from top to bottom, so the home folder, the
// server and the session exist before what is made from them, and destroyed from bottom to top, so
// the coordinator goes before the stores and fakes it refers to.
class EngineWorld {
public:
    // With a backend URL and a home folder, the files of another world are used as they are and its
    // backend is asked: the child of the kill test.
    explicit EngineWorld(std::optional<QUrl> backend = std::nullopt, std::optional<QString> homePath = std::nullopt)
        : homeDir(homePath ? QDir(*homePath) : QDir(ownHome.path()))
        , client(backend.value_or(server.url(QStringLiteral("/"))),
                 std::make_shared<MemoryTokenStore>(QStringLiteral("token")), QStringLiteral("1.0.0"), &session)
    {
        // A child must find the files as its parent wrote them, so only a world with its own home
        // prepares one.
        if (!homePath) {
            homeDir.mkpath(QStringLiteral("Library/Messages"));
            writeMail();
        }
        open();
    }

    // A new process on the same files.
    void open()
    {
        // Users go before what they use: the coordinator holds a reference to the local store and
        // works on the container's context. Resetting first also closes the old files before they
        // are opened again, whereas a plain assignment would open the new container while the old
        // one still exists.
        coordinator.reset();
        local.reset();
        container.reset();
        // The busy timeout is read here and nowhere else, so a test that changes it has to call
        // open() again.
        container = Platform::Store::Container::open(HalvornStore::schema(),
                                                     {QStringLiteral("Halvorn"), false,
                                                      homeDir.filePath(QStringLiteral("Halvorn.store")), storeBusyTimeout});
        local = std::make_unique<LocalStore>(homeDir.filePath(QStringLiteral("local.sqlite")));
        // Settings are fetched through a function, so a changed world.settings needs no reopening.
        // The clock, the defaults, the sink and the fakes live on across open(); only the stores
        // and the coordinator are new.
        coordinator = std::make_unique<EngineCoordinator>(
            *local, MessagesReader::forHome(homeDir.path()), MailReader::forHome(homeDir.path()), contacts, calendar, client,
            container->mainContext(), clock, [this] { return settings; }, sink, defaults, berlin);
    }

    void addMessage(const QString& text, Date at, int chat = 0)
    {
        messages.push_back({text, at, chat});
        writeMessages();
    }

    // The builder writes a new file from scratch: every message so far, in order.
    void writeMessages()
    {
        // SQLite keeps recent writes in the -wal file beside a database and its index in -shm.
        // Leftovers of the old database must not be found beside the new one.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(homeDir.filePath(QStringLiteral("Library/Messages/chat.db") + suffix));
        ChatDBBuilder builder;
        const QStringList handles{QStringLiteral("+4915112345678"), QStringLiteral("+4915187654321")};
        // Filled in the order of the handles, so one index finds both the chat and the sender of a
        // message.
        std::vector<qint64> chats;
        for (const QString& handle : handles)
            chats.push_back(builder.addChat(QStringLiteral("iMessage;-;") + handle, std::nullopt, {handle}));
        for (const Message& m : messages)
            builder.addMessage(chats[size_t(m.chat)], {}, handles[m.chat], m.text, std::nullopt, false,
                               QStringLiteral("iMessage"), m.at, 0, 0);
        builder.write(homeDir.filePath(QStringLiteral("Library/Messages")), 0);
    }

    // The clock has to be set first, because the run starts as soon as runOnce is called.
    void runAt(Date at)
    {
        clock.setNow(at);
        TestSupport::waitFor(coordinator->runOnce());
    }

    // The context the coordinator works in too, so a test sees the run's records here, including
    // changes not yet saved.
    Platform::Store::Context& context() { return container->mainContext(); }
    // Null as long as no status record exists.
    std::shared_ptr<MacStatus> status() { return MacStatus::newest(context()); }
    template <class T>
    int count(const Platform::Store::Predicate& predicate = {})
    {
        return context().fetchCount<T>(predicate);
    }

    // Must stay above homeDir, which the constructor sets from this folder's path. The folder is
    // removed together with the world.
    QTemporaryDir ownHome;
    // Set before open().
    std::chrono::milliseconds storeBusyTimeout = std::chrono::seconds(5);
    QDir homeDir;
    // Every message since the world was made. A test with many can fill this directly and call
    // writeMessages once, instead of rewriting the file for each of them.
    std::vector<Message> messages;
    Testing::JobBackend backend;
    // Short name for the backend's own server; it has to be declared before client, whose URL is
    // taken from it.
    TestSupport::HttpServer& server = backend.server;
    QNetworkAccessManager session;
    HTTPJobClient client;
    // One meeting from 10:00 to 11:00 on each of the two days, which the plans have to keep clear
    // of.
    FakeCalendar calendar{{}, {{QStringLiteral("work"), {berlinTime(friday, 10, 0), berlinTime(friday, 11, 0)}},
                               {QStringLiteral("work"), {berlinTime(runWeekMonday, 10, 0), berlinTime(runWeekMonday, 11, 0)}}}};
    // Only the sender of chat 0 has a name; chat 1 stays a bare number.
    FakeContacts contacts{{{QStringLiteral("+4915112345678"), QStringLiteral("Anna")}}};
    FixedClock clock{berlinTime(friday, 4, 0)};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    EngineSettings settings;
    std::shared_ptr<Platform::Store::Container> container;
    std::unique_ptr<LocalStore> local;
    std::unique_ptr<EngineCoordinator> coordinator;

private:
    // One mail, older than every run. It makes no task, but it is one more item in local.sqlite,
    // which explains the odd totals of 17 and 7 further down.
    void writeMail()
    {
        MailTreeBuilder mail(10);
        const qint64 inbox = mail.addMailbox(QStringLiteral("imap://me@example.org/INBOX"));
        mail.addMessage(1, inbox, QStringLiteral("Bob <bob@example.org>"), QStringLiteral("Lunch"),
                        berlinTime(friday, 3, 0), QStringLiteral("See you"), 1, 1,
                        MailFile{MailFile::Whole{QStringLiteral("See you at noon."), {}}});
        mail.write(homeDir.path());
    }
};

// Counts since the world was made, so the expectations of a test are running totals.
int planRequests(const EngineWorld& world)
{
    return int(world.server.requestsFor("/v1/plan").size());
}

// Needs at least one plan request, as the last element of an empty list must not be read. Assert
// the count before calling it.
PlanMode lastPlanMode(const EngineWorld& world)
{
    return WireCoding::decode<PlanRequest>(world.server.requestsFor("/v1/plan").constLast().body).mode;
}

TEST(EngineRun, FromFridayNightToMondayMorning)
{
    EngineWorld world;
    // Has to exist before the first run, since the test counts the runFinished lines of all runs
    // at its end.
    Platform::CapturedLog log;

    // 04:59: triage runs, but no morning plan before 05:00 and nothing active for today.
    world.addMessage(QStringLiteral("Maybe: Water the plants"), berlinTime(friday, 4, 30));
    world.runAt(berlinTime(friday, 4, 59));
    EXPECT_EQ(world.server.requestsFor("/v1/triage").size(), 1);
    EXPECT_EQ(planRequests(world), 0);
    // The day key stays unset, which leaves the morning plan open for the 07:00 run.
    EXPECT_FALSE(world.defaults.string(EngineCoordinator::morningPlanDayKey));
    EXPECT_EQ(world.count<TaskItem>(TaskItem::Key::statusRaw == "suggested"), 1);
    EXPECT_EQ(world.sink->identified(), QStringList{"anon-42"});

    // The morning run: tasks, a question, the plan of the day clear of the meeting.
    world.addMessage(QStringLiteral("Task: Send the report"), berlinTime(friday, 6, 50));
    world.addMessage(QStringLiteral("Ask: Book the venue"), berlinTime(friday, 6, 55));
    world.runAt(berlinTime(friday, 7, 0));
    ASSERT_EQ(planRequests(world), 1);
    EXPECT_EQ(lastPlanMode(world), PlanMode::morning);
    EXPECT_EQ(world.defaults.string(EngineCoordinator::morningPlanDayKey), "2025-10-24");
    // The "Task:" and the "Ask:" message each make an active task, and "Ask:" adds the question.
    // The suggestion from 04:59 is not among them.
    EXPECT_EQ(world.count<TaskItem>(TaskItem::Key::statusRaw == "active"), 2);
    EXPECT_EQ(world.count<TaskQuestion>(), 1);
    EXPECT_GE(world.count<ActivityEntry>(ActivityEntry::Key::kindRaw == "planMade"), 1);
    const auto fridaySlots = world.context().fetch<PlanSlot>({.predicate = PlanSlot::Key::day == "2025-10-24"});
    ASSERT_EQ(fridaySlots.size(), 2u);
    for (const auto& slot : fridaySlots) {
        // Touching the meeting is allowed: a slot may end at 10:00 sharp or start at 11:00 sharp.
        EXPECT_TRUE(slot->end() <= berlinTime(friday, 10, 0) || slot->start() >= berlinTime(friday, 11, 0));
        EXPECT_FALSE(slot->label().isEmpty());
    }
    auto status = world.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->messagesHealth(), ReaderHealth::ok);
    EXPECT_EQ(status->mailHealth(), ReaderHealth::ok);
    EXPECT_FALSE(status->blocker());
    EXPECT_EQ(status->failedRunsInARow(), 0);
    EXPECT_EQ(status->lastRunAt(), berlinTime(friday, 7, 0));
    EXPECT_EQ(status->analyticsID(), "anon-42");
    EXPECT_FALSE(world.coordinator->lastFailure());

    // A message adding a task for today: a re-plan.
    world.addMessage(QStringLiteral("Task: Call the plumber"), berlinTime(friday, 7, 20));
    // The day key already names this Friday, so the mode is replan and not morning. Half an hour
    // has passed since the last plan, longer than the 900 s cooldown.
    world.runAt(berlinTime(friday, 7, 30));
    ASSERT_EQ(planRequests(world), 2);
    EXPECT_EQ(lastPlanMode(world), PlanMode::replan);

    // Three runs the backend cannot answer, then it is back.
    world.addMessage(QStringLiteral("Task: Pay the invoice"), berlinTime(friday, 8, 0));
    world.backend.triageStatus = 503;
    // The runs are at 08:10, 08:20 and 08:30. Each raises the count of failures, but the blocker
    // has to appear with the third and not before. None of them asks for a plan, as the total goes
    // from 2 to 3 only after the recovery.
    for (int run = 1; run <= 3; ++run) {
        world.runAt(berlinTime(friday, 8, 0).addingSeconds(run * 600));
        EXPECT_EQ(world.coordinator->lastFailure(), FailureCode::unavailable);
        EXPECT_EQ(world.status()->failedRunsInARow(), run);
        EXPECT_EQ(world.status()->blocker() == Blocker::backendUnreachable, run == 3);
    }
    world.backend.triageStatus = 200;
    world.runAt(berlinTime(friday, 9, 0));
    // One good run clears both the count and the blocker.
    EXPECT_FALSE(world.coordinator->lastFailure());
    EXPECT_EQ(world.status()->failedRunsInARow(), 0);
    EXPECT_FALSE(world.status()->blocker());
    ASSERT_EQ(planRequests(world), 3) << "the new task for today was planned again";

    // A phone re-plan within 900 s of that plan waits for the cooldown.
    const Date lastCall = Date(*world.defaults.doubleValue("lastPlanCallAt"));
    // A second context on the same container plays the sync from the phone. It has to be saved
    // before the main context can find the request.
    auto phone = world.container->makeContext(QStringLiteral("sync"));
    phone->insert(PendingAction::make(PendingKind::replan, std::nullopt, berlinTime(friday, 9, 5)));
    phone->save();
    world.runAt(berlinTime(friday, 9, 6));
    EXPECT_EQ(planRequests(world), 3);
    // The end of the wait is known in two places: the coordinator holds it for itself, and the
    // status record shows it in the store.
    EXPECT_EQ(world.coordinator->deferredUntil(), lastCall.addingSeconds(900));
    EXPECT_EQ(world.status()->replanAt(), lastCall.addingSeconds(900));
    // Exactly 900 s after the call the wait is over, so the limit itself counts as late enough.
    // The request that was put off is now settled and gives the one outcome.
    world.runAt(lastCall.addingSeconds(900));
    EXPECT_EQ(planRequests(world), 4);
    EXPECT_EQ(world.coordinator->lastOutcomes().size(), 1);
    EXPECT_FALSE(world.status()->replanAt());

    // Monday: a new day, a new morning plan.
    world.runAt(berlinTime(runWeekMonday, 7, 0));
    ASSERT_EQ(planRequests(world), 5);
    EXPECT_EQ(lastPlanMode(world), PlanMode::morning);
    EXPECT_EQ(world.defaults.string(EngineCoordinator::morningPlanDayKey), "2025-10-27");

    QStringList finished;
    for (const QString& line : log.messages()) {
        if (line.startsWith("runFinished"))
            finished.append(line);
    }
    // The runs were at 04:59, 07:00 and 07:30, the three failed ones, 09:00, 09:06, the end of the
    // cooldown and Monday: ten, each with one closing line, whether it failed, waited or
    // succeeded.
    EXPECT_EQ(finished.size(), 10);
}

TEST(EngineRun, ANewerStoreBlocksTheRunAndGetsNoNewRecord)
{
    EngineWorld world;
    world.context().insert(StoreMeta::make(3));
    world.context().save();
    Platform::CapturedLog log;
    world.runAt(berlinTime(friday, 7, 0));
    // Without a status record the blocked run must not make one, so there is nothing in the store
    // to show the block. It ends after two log lines, with no request sent and no failure noted.
    EXPECT_EQ(world.count<MacStatus>(), 0);
    EXPECT_TRUE(world.server.requests().isEmpty());
    ASSERT_EQ(log.messages().size(), 2);
    EXPECT_EQ(log.messages()[0].trimmed(), "runStarted");
    EXPECT_EQ(log.messages()[1].trimmed(), "syncBlocked");
    EXPECT_FALSE(world.coordinator->lastFailure());

    // With a record already there, the same block is written into it: the blocker and the time of
    // the update are set and the planned re-plan is cleared. The last run time stays empty,
    // because a blocked run does not count as one.
    auto existing = MacStatus::make(QStringLiteral("anon"), berlinTime(friday, 6, 0));
    existing->setReplanAt(berlinTime(friday, 8, 0));
    world.context().insert(existing);
    world.context().save();
    world.runAt(berlinTime(friday, 7, 30));
    EXPECT_EQ(existing->blocker(), Blocker::updateRequired);
    EXPECT_FALSE(existing->replanAt());
    EXPECT_EQ(existing->updatedAt(), berlinTime(friday, 7, 30));
    EXPECT_FALSE(existing->lastRunAt());
}

// Which failure a run reports when several steps fail. Every row runs the Friday morning with a phone
// answer to a live question waiting, so the phone-request step asks for a refine plan of its own.
struct PrecedenceRow {
    const char* name;
    std::vector<int> planStatuses; // the first plan requests' statuses; later ones are answered
    bool usageRefused;             // local.sqlite refuses usage rows: triage and plan report a local failure
    std::optional<FailureCode> failure;
    // 2 means that the morning plan and the refine plan for the phone's answer were both asked
    // for; 1 means that the run never got to the second.
    int planRequests;
    bool answerSettled; // the phone's answer was stamped
    bool deferredByBackOff;
};

void PrintTo(const PrecedenceRow& row, std::ostream* os)
{
    *os << row.name;
}

// The status decides how far a run gets. A 503 to the morning plan ends it at once, so the phone's
// answer stays open. A 422 starts a back-off of an hour: the run goes on to the phone step, which
// sends nothing and only passes on the end of the wait, and the plan's failure is reported even
// when the local store fails too. A local failure alone stops no step, so both plans are made and
// the answer is settled.
const PrecedenceRow precedenceRows[] = {
    {"PlanFailureWithoutBackOffEndsTheRunBeforeThePhone", {503}, false, FailureCode::unavailable, 1, false, false},
    {"PhonePlanFailureAfterASucceededPlan", {200, 503}, false, FailureCode::unavailable, 2, false, false},
    {"BackedOffPlanFailureIsCarriedPastThePhone", {422}, false, FailureCode::badOutput, 1, false, true},
    {"CarriedPlanFailureWinsOverALocalStoreFailure", {422}, true, FailureCode::badOutput, 1, false, true},
    {"LocalStoreFailureAlone", {}, true, FailureCode::storeFailed, 2, true, false},
    {"NothingFails", {}, false, std::nullopt, 2, true, false},
};

class FailurePrecedence : public ::testing::TestWithParam<PrecedenceRow> {};

INSTANTIATE_TEST_SUITE_P(Rows, FailurePrecedence, ::testing::ValuesIn(precedenceRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FailurePrecedence, OneFailurePerRunByTheOrderOfItsSteps)
{
    const PrecedenceRow& row = GetParam();
    EngineWorld world;
    const Date morning = berlinTime(friday, 7, 0);
    auto task = TaskItem::make(QStringLiteral("Book the venue"), TaskStatus::active, Bucket::today, TaskSource::manual,
                               std::nullopt, morning.addingSeconds(-3600));
    auto question = TaskQuestion::make(task->id(), QStringLiteral("Which day?"), morning.addingSeconds(-3600));
    // An answered question of an active task is what makes the phone request below worth a plan.
    question->setAnswer(QStringLiteral("Tuesday"));
    world.context().insert(task);
    world.context().insert(question);
    auto answer = PendingAction::make(PendingKind::answer, question->id(), morning.addingSeconds(-600));
    world.context().insert(answer);
    world.context().save();
    // Queued one by one, the answers are used up in order; after that the backend's normal plan
    // handler takes over. The 200 is an empty plan, which counts as a success without slots.
    for (const int status : row.planStatuses) {
        if (status == 422)
            world.server.respondOnce("/v1/plan", HttpResponse::json(422, R"({"code":"bad_output"})"));
        else if (status != 200)
            world.server.respondOnce("/v1/plan", HttpResponse::json(status, "{}"));
        else
            world.server.respondOnce("/v1/plan", HttpResponse::json(200, WireCoding::encode(PlanResponse{})));
    }
    if (row.usageRefused) {
        // The trigger refuses inserts into usage alone, so reading and the marks in the other
        // tables go on working. The table has to exist already, which is why this comes after the
        // world has opened its stores.
        const auto refused = TestSupport::sqlite(world.homeDir.filePath("local.sqlite"),
                                                 "CREATE TRIGGER refuse_usage BEFORE INSERT ON usage "
                                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        // Without the trigger the row would test an ordinary run, so a failed setup stops here.
        ASSERT_EQ(refused.exitCode, 0) << refused.err.constData();
    }

    world.runAt(morning);

    EXPECT_EQ(world.coordinator->lastFailure(), row.failure);
    EXPECT_EQ(planRequests(world), row.planRequests);
    // The test and the run share one context, so the object made above shows the run's stamp
    // without being fetched again.
    EXPECT_EQ(answer->processedAt().has_value(), row.answerSettled);
    EXPECT_EQ(world.coordinator->lastOutcomes().contains(answer->id()), row.answerSettled);
    // The plan back-off's end, which only the phone-request step hands on.
    EXPECT_EQ(world.coordinator->deferredUntil(),
              row.deferredByBackOff ? std::optional(morning.addingSeconds(3600)) : std::nullopt);
    // Analytics must tell the same story as the coordinator: exactly one event with the same code
    // for a failed run, and none for a good one. Comparing whole lists also catches a second
    // report.
    std::vector<FailureCode> reported;
    for (const AnalyticsEvent& event : world.sink->events()) {
        if (const auto* failed = std::get_if<AnalyticsEvent::RunFailed>(&event.eventCase()))
            reported.push_back(failed->code);
    }
    EXPECT_EQ(reported, row.failure ? std::vector{*row.failure} : std::vector<FailureCode>{});
}

// Set only in the environment of the child. Its mere presence decides the role; its value is the
// home folder and the port, joined by '|'.
constexpr const char* killChildVariable = "HALVORN_ENGINE_KILL_CHILD";

// The child role of the kill test: the test executable started again with the home folder and the
// parent's port in killChildVariable. It runs once against the parent's backend, which never answers
// the second triage request, and is killed while it waits.
[[noreturn]] void runUntilKilled(const QString& setting)
{
    // QCoreApplication keeps references to argc and argv, so they have to live as long as the app
    // does.
    int argc = 1;
    char name[] = "engine-kill-child";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QStringList parts = setting.split(QLatin1Char('|'));
    QUrl backend;
    backend.setScheme(QStringLiteral("http"));
    backend.setHost(QStringLiteral("127.0.0.1"));
    backend.setPort(parts.at(1).toInt());
    backend.setPath(QStringLiteral("/"));
    // Uses the parent's files and backend. The child's own server is built as well, but no request
    // goes to it.
    EngineWorld world(backend, parts.at(0));
    world.clock.setNow(berlinTime(friday, 7, 0));
    QCoro::waitFor(world.coordinator->runOnce());
    // Leaves without destructors and with a normal exit, which the parent tells apart from a kill
    // by its check for CrashExit.
    std::_Exit(3); // the run was meant never to end
}

// Runs while static objects are built, before GoogleTest can start any test. With the variable set
// it does not return, so in a process that reaches its tests the value is false.
const bool isKillChild = [] {
    const QByteArray setting = qgetenv(killChildVariable);
    if (!setting.isEmpty())
        runUntilKilled(QString::fromLocal8Bit(setting));
    return false;
}();

QStringList newMessageTexts(const HttpRequest& request)
{
    QStringList texts;
    for (const WireConversation& conversation : WireCoding::decode<TriageRequest>(request.body).conversations) {
        for (const WireMessage& message : conversation.messages)
            texts.append(message.text);
    }
    return texts;
}

TEST(EngineRun, AKilledRunLeavesNothingToBeSentOrAppliedTwice)
{
    ASSERT_FALSE(isKillChild);
    EngineWorld world;
    // Two chats of long messages: more than one batch's worth, so the run sends two triage requests.
    for (int chat = 0; chat < 2; ++chat) {
        // A text is 15 characters plus 880 dots, so the sixteen come to 14,320 characters. The
        // numbers make each one unique, which lets the test recognise a message in a request and a
        // title in the store. Chat 0 covers 06:00 to 06:07 and chat 1 06:10 to 06:17.
        for (int i = 0; i < 8; ++i) {
            world.messages.push_back({QStringLiteral("Task: Item %1-%2 ").arg(chat).arg(i) + QString(880, QLatin1Char('.')),
                                      berlinTime(friday, 6, 0).addingSeconds(chat * 600 + i * 60), chat});
        }
    }
    world.writeMessages();
    world.backend.stallTriageRequest = 2;
    world.coordinator.reset(); // the child owns the files while it runs

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Built on the parent's environment, so the child still finds its libraries.
    environment.insert(QString::fromLatin1(killChildVariable),
                       world.homeDir.path() + QLatin1Char('|') + QString::number(world.server.port()));
    child.setProcessEnvironment(environment);
    child.setProgram(QCoreApplication::applicationFilePath());
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    // The three are the account request and two triage requests. The second triage request is sent
    // only after the first was answered, so at this point the child has the first answer and waits
    // for the next.
    ASSERT_TRUE(world.server.waitForRequests(3, std::chrono::seconds(30))) << child.readAllStandardError().toStdString();
    const auto firstBatch = world.server.requestsFor("/v1/triage");
    ASSERT_EQ(firstBatch.size(), 2);
    // On Unix this is SIGKILL: no destructor and no closing of files, only what was already
    // committed remains.
    child.kill();
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // Texts of the one request that got its answer. Those of the second may be sent again, because
    // nothing came back for them.
    const QStringList answered = newMessageTexts(firstBatch[0]);
    ASSERT_FALSE(answered.isEmpty());
    world.backend.stallTriageRequest.reset();
    // Opens the stores again as the child left them, with a new coordinator that has nothing but
    // these files to go by.
    world.open();
    world.runAt(berlinTime(friday, 7, 10));
    EXPECT_FALSE(world.coordinator->lastFailure());
    const auto requests = world.server.requestsFor("/v1/triage");
    ASSERT_GT(requests.size(), 2);
    // Requests 0 and 1 were the child's; those from index 2 on come from the new run.
    for (qsizetype i = 2; i < requests.size(); ++i) {
        for (const QString& text : newMessageTexts(requests[i]))
            EXPECT_FALSE(answered.contains(text)) << "sent again: " << text.left(20).toStdString();
    }

    const auto outcomes = TestSupport::sqlite(world.homeDir.filePath("local.sqlite"),
                                              "SELECT triage, count(*) FROM items GROUP BY triage;");
    // A single group means that no item is left in another state, which would add a line to the
    // output.
    EXPECT_EQ(outcomes.out.trimmed(), "applied|17") << "the 16 messages and the one mail";
    const auto titles = TestSupport::sqlite(world.homeDir.filePath("Halvorn.store"),
                                            "SELECT count(*), count(DISTINCT title) FROM TaskItem;");
    // Equal numbers show that no title was stored twice, so the first answer was not applied
    // again.
    EXPECT_EQ(titles.out.trimmed(), "16|16");
}

// Every synced commit of a run waits for the disk while the window goes on: the main thread turns its
// event loop during each of them, from the pages of ingest to the usage and marks of every answer, and
// the app store's saves of the answers, the plan and the status record.
TEST(EngineRun, NoCommitOfARunHoldsTheMainThread)
{
    ASSERT_FALSE(isKillChild);
    EngineWorld world;
    // The messages alternate between the two chats, so the answers cover more than one
    // conversation.
    for (int i = 0; i < 6; ++i)
        world.messages.push_back({QStringLiteral("Task: Call %1").arg(i), berlinTime(friday, 3, i), i % 2});
    world.writeMessages();

    // Created after the world has opened its files, so the commits it counts are those of the run
    // and not of the setup.
    LocalStoreWatching::LocalStoreWatch watch;
    world.runAt(berlinTime(friday, 7, 0));
    EXPECT_FALSE(world.coordinator->lastFailure());
    EXPECT_EQ(world.count<TaskItem>(), 6);
    // At least the messages, the mail, a usage and the marks.
    EXPECT_GE(watch.count(LocalStoreWatching::LocalStoreWatch::commit), 4u);
    EXPECT_EQ(watch.commitsHoldingTheMainThread(), 0);
    // The answer, the plan and the status record at least.
    EXPECT_GE(watch.storeCommits(), 3u);
    EXPECT_EQ(watch.storeCommitsHoldingTheMainThread(), 0);
    const auto outcomes =
        TestSupport::sqlite(world.homeDir.filePath("local.sqlite"), "SELECT triage, count(*) FROM items GROUP BY triage;");
    EXPECT_EQ(outcomes.out.trimmed(), "applied|7");
}

// A save of the run fails while another program holds the store's lock past the wait; the user ticked
// a task done while that save was on its way. The run gives up its own changes only: the tick stays,
// and lands once the lock is gone.
enum class FailingSave { theStatus, anAnswer };

class RunSaveFailure : public testing::TestWithParam<FailingSave> {};

INSTANTIATE_TEST_SUITE_P(Saves, RunSaveFailure, testing::Values(FailingSave::theStatus, FailingSave::anAnswer),
                         [](const auto& info) { return info.param == FailingSave::theStatus ? "theStatus" : "anAnswer"; });

TEST_P(RunSaveFailure, KeepsATickMadeWhileItWasOnItsWay)
{
    ASSERT_FALSE(isKillChild);
    EngineWorld world;
    // Short enough that the blocked save gives up soon instead of after five seconds. The
    // reopening is what makes it count.
    world.storeBusyTimeout = std::chrono::milliseconds(400);
    world.open();
    // Gets the account and the waiting mail out of the way, so that the status record is the only
    // thing the next run has to save, unless a message is added below. Before 05:00 no morning
    // plan comes between either.
    world.runAt(berlinTime(friday, 4, 30));
    const auto task = TaskItem::make(QStringLiteral("Water the plants"), TaskStatus::active, Bucket::today,
                                     TaskSource::manual, std::nullopt, berlinTime(friday, 4, 30));
    world.context().insert(task);
    // Saved before the lock is taken: the task itself must be in the store, and only the tick is
    // in question.
    world.context().save();
    if (GetParam() == FailingSave::anAnswer)
        world.addMessage(QStringLiteral("Task: Send the report"), berlinTime(friday, 4, 40));

    const QString storePath = world.homeDir.filePath(QStringLiteral("Halvorn.store"));
    // Held in an optional so that it can be released in the middle of the test by reset().
    std::optional<TestSupport::WriteLock> lock(std::in_place, storePath);
    const Date tick = berlinTime(friday, 4, 50);
    world.clock.setNow(tick);
    // Started but not waited for, so the test can act while the run is under way.
    QCoro::Task<> running = world.coordinator->runOnce();
    // The context holds changes only while a save of the run is on its way.
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&world] { return world.context().hasChanges(); }));
    // Changes the same context the run is saving, which is the point of the test: undoing
    // everything in it after the failed save would take the tick along.
    TaskActions::markDone(*task, tick);
    TestSupport::waitFor(std::move(running));

    EXPECT_EQ(task->status(), TaskStatus::done);
    EXPECT_EQ(task->doneAt(), std::optional(tick));
    // The task must still belong to the context. If it had been detached, its tick could not be
    // saved later.
    EXPECT_EQ(task->context(), &world.context());
    lock.reset();
    world.runAt(berlinTime(friday, 4, 55));
    EXPECT_FALSE(world.context().hasChanges());
    const QString taskRow = QStringLiteral("SELECT statusRaw FROM TaskItem WHERE title = 'Water the plants';");
    // Read from the file by SQLite itself, so this shows what was stored and not what the context
    // remembers.
    EXPECT_EQ(TestSupport::sqlite(storePath, taskRow).out.trimmed(), "done");
    EXPECT_EQ(world.status()->lastRunAt(), std::optional(berlinTime(friday, 4, 55)));
}

// A client that breaks its promise once: its first account request throws something other than a
// JobError. Everything else goes to the world's backend.
class StrayExceptionClient final : public JobClient {
public:
    // Keeps a reference only, so the world's client has to outlive this object.
    explicit StrayExceptionClient(JobClient& backend) : m_backend(backend) {}
    QCoro::Task<TriageResponse> triage(TriageRequest request) override { return m_backend.triage(std::move(request)); }
    QCoro::Task<PlanResponse> plan(PlanRequest request) override { return m_backend.plan(std::move(request)); }
    QCoro::Task<MeResponse> me() override
    {
        // std::exchange reads the flag and clears it in one step: the first call throws and later
        // ones reach the backend.
        if (std::exchange(m_throws, false))
            return thrown();
        return m_backend.me();
    }

private:
    // The co_return after the throw is what makes this a coroutine. The exception is therefore
    // kept in the task and comes out where the engine awaits it; without that line it would leave
    // the call to me() directly.
    static QCoro::Task<MeResponse> thrown()
    {
        throw std::runtime_error("out of the blue");
        co_return MeResponse{};
    }

    JobClient& m_backend;
    bool m_throws = true;
};

// The same parts as in EngineWorld::open() with another client, so a change to the coordinator's
// constructor has to be made in both. The world and the client must outlive the result.
std::unique_ptr<EngineCoordinator> coordinatorWith(EngineWorld& world, JobClient& client)
{
    return std::make_unique<EngineCoordinator>(*world.local, MessagesReader::forHome(world.homeDir.path()),
                                               MailReader::forHome(world.homeDir.path()), world.contacts, world.calendar,
                                               client, world.context(), world.clock,
                                               [&world] { return world.settings; }, world.sink, world.defaults, berlin);
}

TEST(EngineRun, AStrayExceptionEndsTheRunWithALineAndLeavesTheEngineReady)
{
    EngineWorld world;
    StrayExceptionClient client(world.client);
    world.coordinator = coordinatorWith(world, client);
    world.addMessage(QStringLiteral("Task: Send the report"), berlinTime(friday, 4, 30));
    Platform::CapturedLog log;

    EXPECT_NO_THROW(world.runAt(berlinTime(friday, 4, 40)));
    // The account is asked for before triage, so the exception leaves the message unsent for the
    // next run.
    EXPECT_TRUE(world.server.requestsFor("/v1/triage").isEmpty());
    ASSERT_EQ(log.messages().size(), 2);
    // The first line is the start of the run. An exception is closed with the usual line too,
    // marked as unexpected.
    EXPECT_EQ(log.messages()[1].trimmed(), "runFinished failed=1 unexpected=1");

    // Shows that the engine does not still believe a run is going on: the second run sends the
    // message and makes its task.
    world.runAt(berlinTime(friday, 4, 50));
    EXPECT_EQ(world.server.requestsFor("/v1/triage").size(), 1);
    EXPECT_EQ(world.count<TaskItem>(TaskItem::Key::statusRaw == "active"), 1);
    // The client is declared after the world and destroyed before it, so the coordinator that
    // refers to it has to go first.
    world.coordinator.reset();
}

// Where a run waits when its coordinator is destroyed.
enum class Waiting { forTheAccount, forATurnBetweenSources, forTriage, forThePlan, forThePhonesPlan };

struct OrphanRow {
    const char* name;
    Waiting waiting;
};

void PrintTo(const OrphanRow& row, std::ostream* os)
{
    *os << row.name;
}

class OrphanedRun : public ::testing::TestWithParam<OrphanRow> {};

INSTANTIATE_TEST_SUITE_P(Rows, OrphanedRun,
                         ::testing::Values(OrphanRow{"WaitingForTheAccount", Waiting::forTheAccount},
                                           OrphanRow{"WaitingForATurnBetweenSources", Waiting::forATurnBetweenSources},
                                           OrphanRow{"WaitingForTriage", Waiting::forTriage},
                                           OrphanRow{"WaitingForThePlan", Waiting::forThePlan},
                                           OrphanRow{"WaitingForThePhonesPlan", Waiting::forThePhonesPlan}),
                         [](const auto& info) { return std::string(info.param.name); });

// Takes the run by value, so the task lives in this coroutine's frame until it has ended. The flag
// is set only if the run ends without an exception, and it must outlive the coroutine.
QCoro::Task<> noteTheEnd(QCoro::Task<> run, bool* ended)
{
    co_await std::move(run);
    *ended = true;
}

// The owner's mistake the coordinator's rule forbids: a build with checks stops at it, so only a
// build without them can show that the orphaned run then ends quietly.
TEST_P(OrphanedRun, EndsQuietlyAtItsNextResume)
{
#ifndef NDEBUG
    GTEST_SKIP() << "a build with checks stops at a coordinator destroyed during a run";
#endif
    const OrphanRow& row = GetParam();
    EngineWorld world;
    const Date morning = berlinTime(friday, 7, 0);
    world.addMessage(QStringLiteral("Task: Send the report"), morning.addingSeconds(-600));
    if (row.waiting == Waiting::forThePhonesPlan) {
        // An answer to a live question: the phone-request step asks for a plan of its own.
        auto task = TaskItem::make(QStringLiteral("Book the venue"), TaskStatus::active, Bucket::today,
                                   TaskSource::manual, std::nullopt, morning.addingSeconds(-3600));
        auto question = TaskQuestion::make(task->id(), QStringLiteral("Which day?"), morning.addingSeconds(-3600));
        question->setAnswer(QStringLiteral("Tuesday"));
        world.context().insert(task);
        world.context().insert(question);
        world.context().insert(PendingAction::make(PendingKind::answer, question->id(), morning.addingSeconds(-600)));
        world.context().save();
    }
    // Stays at -1 if the coordinator was never destroyed, and then the comparison at the end
    // cannot hold.
    qsizetype requestsAtTheEnd = -1;
    // Called inside a request handler, while the run waits for that very request. The coordinator
    // goes first and the answer is returned after it, so the run resumes on a good answer with its
    // owner gone.
    const auto destroyThenAnswer = [&world, &requestsAtTheEnd](HttpResponse answer) {
        world.coordinator.reset();
        requestsAtTheEnd = world.server.requests().size();
        return answer;
    };
    switch (row.waiting) {
    case Waiting::forTheAccount:
        world.server.handle("/v1/me", [&](const HttpRequest&) {
            return destroyThenAnswer(HttpResponse::json(200, R"({"analyticsID":"anon-42"})"));
        });
        break;
    case Waiting::forATurnBetweenSources:
        // Known to the analytics sink already, the run goes from its start straight to the messages.
        world.runAt(morning.addingSeconds(-1800));
        world.addMessage(QStringLiteral("Task: Call the plumber"), morning.addingSeconds(-300));
        break;
    case Waiting::forTriage:
        world.server.handle("/v1/triage", [&](const HttpRequest& request) {
            return destroyThenAnswer(HttpResponse::json(
                200, WireCoding::encode(Testing::backendTriageAnswer(WireCoding::decode<TriageRequest>(request.body)))));
        });
        break;
    case Waiting::forThePlan:
    case Waiting::forThePhonesPlan: {
        // The run's own plan is the first request and the one for the phone's answer the second.
        const qsizetype destroyAt = row.waiting == Waiting::forThePlan ? 1 : 2;
        // destroyAt is captured by value, because its block has ended by the time the handler is
        // called; the other names belong to the test body and outlive the run.
        world.server.handle("/v1/plan", [&, destroyAt](const HttpRequest& request) {
            HttpResponse answer =
                HttpResponse::json(200, WireCoding::encode(Testing::backendPlanAnswer(WireCoding::decode<PlanRequest>(request.body))));
            if (world.server.requestsFor("/v1/plan").size() == destroyAt)
                return destroyThenAnswer(std::move(answer));
            return answer;
        });
        break;
    }
    }

    Platform::CapturedLog log;
    world.clock.setNow(morning);
    bool ended = false;
    // A QCoro task starts at once, so when this returns the run has already gone as far as its
    // first wait.
    QCoro::Task<> watching = noteTheEnd(world.coordinator->runOnce(), &ended);
    if (row.waiting == Waiting::forATurnBetweenSources) {
        ASSERT_FALSE(ended) << "the run did not wait for its turn";
        // No request marks this place, so the test destroys the coordinator itself, before the
        // event loop turns again.
        world.coordinator.reset();
        requestsAtTheEnd = world.server.requests().size();
    }
    // With a time limit, a run that is never resumed fails the check below instead of hanging the
    // test.
    const QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!ended && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    ASSERT_TRUE(ended);
    EXPECT_FALSE(world.coordinator);
    EXPECT_EQ(world.server.requests().size(), requestsAtTheEnd) << "asked the backend after the end";
    for (const QString& line : log.messages())
        EXPECT_FALSE(line.startsWith(QStringLiteral("runFinished"))) << line.toStdString();
    const std::shared_ptr<MacStatus> status = world.status();
    // In the row with the earlier run a status record exists from 06:30, so the check is that it
    // does not carry this run's time, not that there is none.
    EXPECT_TRUE(!status || status->lastRunAt() != std::optional(morning)) << "the orphaned run was recorded";
}

} // namespace
