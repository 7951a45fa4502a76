#include "HalvornModel/HalvornStore.h"
#include "HalvornModel/PendingAction.h"
#include "HalvornModel/StoreMeta.h"
#include "HalvornModel/TaskActions.h"
#include "HalvornModel/TaskItem.h"
#include "HalvornModel/TaskQuestion.h"

#include <PlatformStore/Container.h>
#include <PlatformStore/StoreError.h>
#include <TestSupport/CommitThreads.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Halvorn;
using Platform::Date;
using Platform::Store::Container;
using Platform::Store::Context;
using Platform::Store::StoreError;

namespace {

const Date created(1'741'000'000);
const Date now(1'741'300'000.5);

// An in-memory store with one saved task and question, counting every save of any context.
class TaskActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(container.get(), &Container::didSave, [this] { ++saves; });
        task = TaskItem::make(QStringLiteral("Call the bank"), TaskStatus::active, Bucket::now, TaskSource::messages,
                              Date(1'741'500'000), created);
        question = TaskQuestion::make(task->id(), QStringLiteral("Which account?"), created);
        context().insert(task);
        context().insert(question);
        context().save();
        saves = 0;
    }
    void TearDown() override { TaskActions::setSaveFailureReporter({}); }

    Context& context() { return container->mainContext(); }

    // What another context reads from the store: only what was saved.
    std::shared_ptr<TaskItem> storedTask()
    {
        auto tasks = reader->fetch<TaskItem>({TaskItem::Key::id == task->id()});
        return tasks.empty() ? nullptr : tasks.front();
    }

    void makeStoreNewer()
    {
        context().insert(StoreMeta::make(3));
        context().save();
        saves = 0;
    }

    std::shared_ptr<Container> container = HalvornStore::makeContainer(true);
    std::unique_ptr<Context> reader = container->makeContext(QStringLiteral("reader"));
    std::shared_ptr<TaskItem> task;
    std::shared_ptr<TaskQuestion> question;
    int saves = 0;
};

// The system time read by an operation without `now` lies between two readings around the call.
struct WallWindow {
    Date before = Date::wallNow();
    bool contains(Date stamped) const { return before <= stamped && stamped <= Date::wallNow(); }
};

struct TaskCase {
    const char* name;
    std::function<void(TaskItem&)> prepare;
    std::function<void(TaskItem&)> act;
    std::function<void(const TaskItem&)> expect;
    // Whether updatedAt is `now` (else the system time of the call).
    bool stampsNow;
};

class TaskActionOnStoredTask : public TaskActionsTest, public ::testing::WithParamInterface<TaskCase> {};

} // namespace

TEST_P(TaskActionOnStoredTask, ChangesTheFieldsStampsAndSaves)
{
    const TaskCase& c = GetParam();
    if (c.prepare) {
        c.prepare(*task);
        context().save();
        saves = 0;
    }
    const WallWindow window;
    c.act(*task);
    if (c.stampsNow)
        EXPECT_EQ(task->updatedAt(), now);
    else
        EXPECT_TRUE(window.contains(task->updatedAt()));
    EXPECT_EQ(task->createdAt(), created);
    c.expect(*task);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(context().hasChanges());
    const auto stored = storedTask();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->values(), task->values()) << "everything changed was saved";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, TaskActionOnStoredTask,
    ::testing::Values(
        TaskCase{"MarkDone", {}, [](TaskItem& t) { TaskActions::markDone(t, now); },
                 [](const TaskItem& t) {
                     EXPECT_EQ(t.statusRaw(), QStringLiteral("done"));
                     EXPECT_EQ(t.doneAt(), now);
                 },
                 true},
        TaskCase{"MarkDoneAgainReplacesDoneAt",
                 [](TaskItem& t) {
                     t.setStatusRaw(QStringLiteral("done"));
                     t.setDoneAt(created);
                 },
                 [](TaskItem& t) { TaskActions::markDone(t, now); },
                 [](const TaskItem& t) { EXPECT_EQ(t.doneAt(), now); }, true},
        TaskCase{"MarkDoneOnADismissedTask", [](TaskItem& t) { t.setStatusRaw(QStringLiteral("dismissed")); },
                 [](TaskItem& t) { TaskActions::markDone(t, now); },
                 [](const TaskItem& t) { EXPECT_EQ(t.statusRaw(), QStringLiteral("done")); }, true},
        TaskCase{"ReopenClearsDoneAt",
                 [](TaskItem& t) {
                     t.setStatusRaw(QStringLiteral("done"));
                     t.setDoneAt(created);
                 },
                 [](TaskItem& t) { TaskActions::reopen(t); },
                 [](const TaskItem& t) {
                     EXPECT_EQ(t.statusRaw(), QStringLiteral("active"));
                     EXPECT_FALSE(t.doneAt());
                 },
                 false},
        TaskCase{"ReopenADismissedTask", [](TaskItem& t) { t.setStatusRaw(QStringLiteral("dismissed")); },
                 [](TaskItem& t) { TaskActions::reopen(t); },
                 [](const TaskItem& t) {
                     EXPECT_EQ(t.statusRaw(), QStringLiteral("active"));
                     EXPECT_FALSE(t.doneAt());
                 },
                 false},
        TaskCase{"DismissADoneTask",
                 [](TaskItem& t) {
                     t.setStatusRaw(QStringLiteral("done"));
                     t.setDoneAt(created);
                 },
                 [](TaskItem& t) { TaskActions::dismiss(t); },
                 [](const TaskItem& t) {
                     EXPECT_EQ(t.statusRaw(), QStringLiteral("dismissed"));
                     EXPECT_EQ(t.doneAt(), created);
                 },
                 false},
        TaskCase{"AcceptSuggestion", [](TaskItem& t) { t.setStatusRaw(QStringLiteral("suggested")); },
                 [](TaskItem& t) { TaskActions::acceptSuggestion(t); },
                 [](const TaskItem& t) { EXPECT_EQ(t.statusRaw(), QStringLiteral("active")); }, false},
        TaskCase{"AcceptOnAnActiveTaskOnlyStamps", {}, [](TaskItem& t) { TaskActions::acceptSuggestion(t); },
                 [](const TaskItem& t) { EXPECT_EQ(t.statusRaw(), QStringLiteral("active")); }, false},
        TaskCase{"AcceptOnADismissedTaskKeepsItDismissed",
                 [](TaskItem& t) { t.setStatusRaw(QStringLiteral("dismissed")); },
                 [](TaskItem& t) { TaskActions::acceptSuggestion(t); },
                 [](const TaskItem& t) { EXPECT_EQ(t.statusRaw(), QStringLiteral("dismissed")); }, false},
        TaskCase{"CloseLooksDone", [](TaskItem& t) { t.setLooksDone(true); },
                 [](TaskItem& t) { TaskActions::closeLooksDone(t, now); },
                 [](const TaskItem& t) {
                     EXPECT_EQ(t.statusRaw(), QStringLiteral("done"));
                     EXPECT_EQ(t.doneAt(), now);
                     EXPECT_FALSE(t.looksDone());
                 },
                 true},
        TaskCase{"KeepOpen", [](TaskItem& t) { t.setLooksDone(true); },
                 [](TaskItem& t) { TaskActions::keepOpen(t); },
                 [](const TaskItem& t) {
                     EXPECT_FALSE(t.looksDone());
                     EXPECT_EQ(t.statusRaw(), QStringLiteral("active"));
                 },
                 false},
        TaskCase{"RenameClipsToTheTitleLimit", {},
                 [](TaskItem& t) { TaskActions::rename(t, QStringLiteral("  ") + QString(130, u'x')); },
                 [](const TaskItem& t) { EXPECT_EQ(t.title(), QString(120, u'x')); }, false},
        TaskCase{"RenameWithOnlyWhiteSpaceStoresAnEmptyTitle", {},
                 [](TaskItem& t) { TaskActions::rename(t, QStringLiteral(" \n\t ")); },
                 [](const TaskItem& t) { EXPECT_EQ(t.title(), QString()); }, false},
        TaskCase{"DeferToTomorrowKeepsBucketStatusAndDueDate", {},
                 [](TaskItem& t) { TaskActions::deferToTomorrow(t, now, QTimeZone("Europe/Berlin")); },
                 [](const TaskItem& t) {
                     EXPECT_TRUE(t.notBefore());
                     EXPECT_EQ(t.bucketRaw(), QStringLiteral("now"));
                     EXPECT_EQ(t.statusRaw(), QStringLiteral("active"));
                     EXPECT_EQ(t.dueAt(), Date(1'741'500'000));
                 },
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskActionsTest, SkipQuestionClosesItAndTouchesNothingElse)
{
    auto before = question->values();
    TaskActions::skipQuestion(*question);
    EXPECT_TRUE(question->closed());
    before[TaskQuestion::FieldIndex::closed] = Platform::Store::Value(true);
    EXPECT_EQ(question->values(), before);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(context().hasChanges());
}

TEST_F(TaskActionsTest, AnswerQuestionRecordsTheAnswerAndInsertsARequestWithoutSaving)
{
    const auto request = TaskActions::answerQuestion(*question, QString(250, u'a'), context(), now);
    ASSERT_TRUE(request);
    EXPECT_EQ(question->answer(), QString(200, u'a'));
    EXPECT_EQ(question->answeredAt(), now);
    EXPECT_FALSE(question->answerFromMessage());
    EXPECT_FALSE(question->closed());
    EXPECT_EQ(request->kindRaw(), QStringLiteral("answer"));
    EXPECT_EQ(request->questionID(), question->id());
    EXPECT_EQ(request->createdAt(), now);
    EXPECT_FALSE(request->processedAt());
    EXPECT_EQ(request->context(), &context());
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(context().hasChanges());
}

TEST_F(TaskActionsTest, AnswerFromAMessageIsOverwrittenByTheUsersAnswer)
{
    question->setAnswerFromMessage(true);
    question->setClosed(true);
    TaskActions::answerQuestion(*question, QStringLiteral("  The joint one "), context(), now);
    EXPECT_EQ(question->answer(), QStringLiteral("The joint one"));
    EXPECT_FALSE(question->answerFromMessage());
    EXPECT_TRUE(question->closed()) << "answering leaves closed as it is";
}

TEST_F(TaskActionsTest, RequestReplanInsertsAnOpenReplanWithoutSaving)
{
    const auto request = TaskActions::requestReplan(context(), now);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kindRaw(), QStringLiteral("replan"));
    EXPECT_FALSE(request->questionID());
    EXPECT_EQ(request->createdAt(), now);
    EXPECT_EQ(request->context(), &context());
    EXPECT_EQ(saves, 0);
}

TEST_F(TaskActionsTest, AddTaskInsertsAndSavesAManualTaskForToday)
{
    const auto added = TaskActions::addTask(QStringLiteral(" Book flights "), Date(1'742'000'000), context(), now);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->context(), &context());
    EXPECT_EQ(saves, 1);
    const auto stored = reader->fetch<TaskItem>({TaskItem::Key::id == added->id()});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front()->title(), QStringLiteral("Book flights"));
    EXPECT_EQ(stored.front()->statusRaw(), QStringLiteral("active"));
    EXPECT_EQ(stored.front()->bucketRaw(), QStringLiteral("today"));
    EXPECT_EQ(stored.front()->sourceRaw(), QStringLiteral("manual"));
    EXPECT_EQ(stored.front()->dueAt(), Date(1'742'000'000));
    EXPECT_EQ(stored.front()->createdAt(), now);
    EXPECT_EQ(stored.front()->updatedAt(), now);
}

TEST_F(TaskActionsTest, WritingWhatIsAlreadyStoredDoesNotSave)
{
    TaskActions::markDone(*task, now);
    TaskActions::skipQuestion(*question);
    ASSERT_EQ(saves, 2);
    TaskActions::markDone(*task, now);
    TaskActions::skipQuestion(*question);
    EXPECT_EQ(saves, 2);
}

TEST_F(TaskActionsTest, NewerStoreFormatMakesEveryOperationANoOp)
{
    makeStoreNewer();
    task->setLooksDone(true);
    task->setStatusRaw(QStringLiteral("suggested"));
    context().save();
    saves = 0;
    const auto taskBefore = task->values();
    const auto questionBefore = question->values();
    const int tasksBefore = context().fetchCount<TaskItem>();

    TaskActions::markDone(*task, now);
    TaskActions::reopen(*task);
    TaskActions::dismiss(*task);
    TaskActions::acceptSuggestion(*task);
    TaskActions::closeLooksDone(*task, now);
    TaskActions::keepOpen(*task);
    TaskActions::deferToTomorrow(*task, now, QTimeZone("Europe/Berlin"));
    TaskActions::rename(*task, QStringLiteral("Other"));
    TaskActions::skipQuestion(*question);
    EXPECT_FALSE(TaskActions::answerQuestion(*question, QStringLiteral("Yes"), context(), now));
    EXPECT_FALSE(TaskActions::requestReplan(context(), now));
    const auto added = TaskActions::addTask(QStringLiteral("New"), std::nullopt, context(), now);

    EXPECT_EQ(task->values(), taskBefore);
    EXPECT_EQ(question->values(), questionBefore);
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(context().fetchCount<TaskItem>(), tasksBefore);
    EXPECT_EQ(context().fetchCount<PendingAction>(), 0);

    ASSERT_TRUE(added) << "addTask still returns its task";
    EXPECT_EQ(added->context(), nullptr);
    EXPECT_EQ(added->title(), QStringLiteral("New"));
    EXPECT_EQ(added->statusRaw(), QStringLiteral("active"));
    EXPECT_EQ(added->bucketRaw(), QStringLiteral("today"));
    EXPECT_EQ(added->sourceRaw(), QStringLiteral("manual"));
    EXPECT_FALSE(added->dueAt());
    EXPECT_EQ(added->createdAt(), now);
    EXPECT_EQ(added->updatedAt(), now);
}

TEST_F(TaskActionsTest, RecordsInNoContextAreChangedWithoutTheCheck)
{
    makeStoreNewer();
    const auto loose = TaskItem::make(QStringLiteral("Loose"), TaskStatus::active, Bucket::today, TaskSource::manual,
                                      std::nullopt, created);
    const auto looseQuestion = TaskQuestion::make(std::nullopt, QStringLiteral("Why?"), created);
    TaskActions::markDone(*loose, now);
    TaskActions::skipQuestion(*looseQuestion);
    EXPECT_EQ(loose->statusRaw(), QStringLiteral("done"));
    EXPECT_EQ(loose->doneAt(), now);
    EXPECT_TRUE(looseQuestion->closed());
    EXPECT_EQ(saves, 0);
}

TEST_F(TaskActionsTest, FailedSaveKeepsTheChangeReportsOnceAndThrowsNothing)
{
    std::vector<StoreError::Code> reported;
    TaskActions::setSaveFailureReporter([&reported](const StoreError& error) { reported.push_back(error.code()); });
    container->failNextSave(QStringLiteral("TaskItem"));

    EXPECT_NO_THROW(TaskActions::markDone(*task, now));

    EXPECT_EQ(reported, std::vector<StoreError::Code>{StoreError::Code::injectedFailure});
    EXPECT_EQ(task->statusRaw(), QStringLiteral("done")) << "nothing rolled back";
    EXPECT_EQ(task->doneAt(), now);
    EXPECT_TRUE(context().hasChanges());
    EXPECT_EQ(storedTask()->statusRaw(), QStringLiteral("active"));

    context().save();
    EXPECT_EQ(storedTask()->statusRaw(), QStringLiteral("done")) << "a later save still writes the change";
    EXPECT_EQ(reported.size(), 1u);
}

TEST_F(TaskActionsTest, FailedSaveWithoutReporterIsStillSilentForTheCaller)
{
    container->failNextSave(QStringLiteral("TaskItem"));
    EXPECT_NO_THROW(TaskActions::addTask(QStringLiteral("Later"), std::nullopt, context(), now));
    EXPECT_TRUE(context().hasChanges());
}

TEST_F(TaskActionsTest, RemovedReporterHearsNothing)
{
    int calls = 0;
    TaskActions::setSaveFailureReporter([&calls](const StoreError&) { ++calls; });
    TaskActions::setSaveFailureReporter({});
    container->failNextSave(QStringLiteral("TaskItem"));
    TaskActions::dismiss(*task);
    EXPECT_EQ(calls, 0);
}

namespace {

struct DeferCase {
    const char* name;
    const char* zone;
    const char* now;
    const char* notBefore;
};

class DeferToTomorrow : public TaskActionsTest, public ::testing::WithParamInterface<DeferCase> {};

Date utc(const char* iso)
{
    return Date::fromQDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate));
}

} // namespace

TEST_P(DeferToTomorrow, PutsTheTaskOffUntilTheNextDayBegins)
{
    const DeferCase& c = GetParam();
    const Date at = utc(c.now);
    TaskActions::deferToTomorrow(*task, at, QTimeZone(QByteArray(c.zone)));
    EXPECT_EQ(task->notBefore(), utc(c.notBefore));
    EXPECT_EQ(task->updatedAt(), at);
    EXPECT_TRUE(task->isDeferred(at));
    EXPECT_EQ(saves, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, DeferToTomorrow,
    ::testing::Values(
        DeferCase{"HalfPastElevenAtNight", "Europe/Berlin", "2025-03-07T22:30:00Z", "2025-03-07T23:00:00Z"},
        DeferCase{"IntoTheShortDay", "Europe/Berlin", "2025-03-29T22:30:00Z", "2025-03-29T23:00:00Z"},
        DeferCase{"OutOfTheShortDay", "Europe/Berlin", "2025-03-30T08:00:00Z", "2025-03-30T22:00:00Z"},
        DeferCase{"IntoTheLongDay", "America/New_York", "2025-11-02T03:30:00Z", "2025-11-02T04:00:00Z"},
        DeferCase{"OutOfTheLongDay", "America/New_York", "2025-11-03T04:30:00Z", "2025-11-03T05:00:00Z"},
        DeferCase{"IntoADayWhoseMidnightIsSkipped", "America/Sao_Paulo", "2018-11-04T02:30:00Z",
                  "2018-11-04T03:00:00Z"},
        DeferCase{"OutOfADayWhoseMidnightIsSkipped", "America/Sao_Paulo", "2018-11-04T03:30:00Z",
                  "2018-11-05T02:00:00Z"},
        DeferCase{"IntoBeirutsSkippedMidnight", "Asia/Beirut", "2025-03-29T21:30:00Z", "2025-03-29T22:00:00Z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskActionsTest, DeferWithoutANextDayDoesNothingAndDoesNotAskTheStore)
{
    const auto before = task->values();
    container->failNextFetch(QStringLiteral("StoreMeta"));
    TaskActions::deferToTomorrow(*task, Date(std::nan("")), QTimeZone("Europe/Berlin"));
    EXPECT_EQ(task->values(), before);
    EXPECT_EQ(saves, 0);
    EXPECT_THROW(context().fetch<StoreMeta>(), StoreError) << "the store format was not consulted";
}

namespace {

// Connections to files named actions.store count their commits from the start.
TestSupport::CommitThreads& actionCommits = TestSupport::CommitThreads::watching("actions.store");

// A store on disk: the action's save waits for the disk off the main thread.
class TaskActionsOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        context().insert(task);
        context().save();
    }
    void TearDown() override { TaskActions::setSaveFailureReporter({}); }

    Context& context() { return container->mainContext(); }
    std::shared_ptr<TaskItem> storedTask()
    {
        auto tasks = reader->fetch<TaskItem>({TaskItem::Key::id == task->id()});
        return tasks.empty() ? nullptr : tasks.front();
    }
    // Turns the event loop until the condition holds, within a bound: the save lands in real time.
    static bool turnUntil(const std::function<bool()>& condition)
    {
        QElapsedTimer waited;
        waited.start();
        while (!condition() && waited.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return condition();
    }

    QTemporaryDir dir;
    std::shared_ptr<Container> container = Container::open(
        HalvornStore::schema(),
        Platform::Store::Configuration{QStringLiteral("Halvorn"), false, dir.filePath(QStringLiteral("actions.store"))});
    std::unique_ptr<Context> reader = container->makeContext(QStringLiteral("reader"));
    std::shared_ptr<TaskItem> task = TaskItem::make(QStringLiteral("Call the bank"), TaskStatus::active, Bucket::now,
                                                    TaskSource::messages, std::nullopt, created);
};

TEST_F(TaskActionsOnDisk, TheSaveOfAnActionCommitsOffTheMainThreadWhileTheContextShowsTheChange)
{
    int saves = 0;
    QObject::connect(container.get(), &Container::didSave, [&saves] { ++saves; });
    const int onMainBefore = actionCommits.onMain();
    const int elsewhereBefore = actionCommits.elsewhere();

    TaskActions::markDone(*task, now);
    EXPECT_EQ(context().fetch<TaskItem>({TaskItem::Key::id == task->id()}).front()->statusRaw(), QStringLiteral("done"));
    TaskActions::rename(*task, QStringLiteral("Call the bank again"));
    EXPECT_EQ(task->title(), QStringLiteral("Call the bank again"));

    ASSERT_TRUE(turnUntil([&] { return !context().hasChanges() && saves == 2; }));
    EXPECT_EQ(actionCommits.onMain(), onMainBefore);
    EXPECT_EQ(actionCommits.elsewhere(), elsewhereBefore + 2);
    ASSERT_NE(storedTask(), nullptr);
    EXPECT_EQ(storedTask()->statusRaw(), QStringLiteral("done"));
    EXPECT_EQ(storedTask()->title(), QStringLiteral("Call the bank again"));
}

TEST_F(TaskActionsOnDisk, AFailedSaveReachesTheReporterAndKeepsTheChange)
{
    std::vector<StoreError::Code> reported;
    TaskActions::setSaveFailureReporter([&reported](const StoreError& error) { reported.push_back(error.code()); });
    container->failNextSave(QStringLiteral("TaskItem"));

    EXPECT_NO_THROW(TaskActions::dismiss(*task));
    ASSERT_TRUE(turnUntil([&] { return !reported.empty(); }));
    EXPECT_EQ(reported, std::vector<StoreError::Code>{StoreError::Code::injectedFailure});
    EXPECT_EQ(task->statusRaw(), QStringLiteral("dismissed"));
    EXPECT_TRUE(context().hasChanges());
    EXPECT_EQ(storedTask()->statusRaw(), QStringLiteral("active"));

    context().save();
    EXPECT_EQ(storedTask()->statusRaw(), QStringLiteral("dismissed"));
}

} // namespace
