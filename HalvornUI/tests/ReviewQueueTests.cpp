/*
 * Checks which questions and tasks wait for review, in what order, what happens when a read fails,
 * when the shared count is computed again and how progress is numbered. The tests are tables: a
 * case struct runs through one parameterised body, so a new rule usually means a new row. Records
 * are named in the rows and get repeatable ids from `idOf`, and their times are seconds relative
 * to `queueNow`. The selection cases hand plain lists to `ReviewQueue::items`, while the load and
 * shared-count cases save records in a store and read them back through its main context.
 */
#include "HalvornUI/review/ReviewQueue.h"

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>

#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::Date;

namespace {

// A fixed instant passed in as the current time, so the expected queues do not depend on the real
// clock.
const Date queueNow(1'000'000.0);

// A version 5 UUID is a hash of a namespace and a name, so the same name gives the same id
// wherever it is asked for. That lets a question point at a task by name, and lets `describe` find
// the name again by computing the id anew.
QUuid idOf(const char* name)
{
    return QUuid::createUuidV5(QUuid(), QString::fromUtf8(name));
}

struct QuestionSpec {
    const char* name;
    // `nullopt` makes a question with no task at all. A name that matches no task in the case
    // makes a question whose task cannot be found, which is a separate situation.
    std::optional<const char*> task;
    // Seconds relative to `queueNow`; negative values are older.
    double createdAt;
    QString text;
    bool closed = false;
    // An empty string is still an answer: the row with `QString()` here expects its question to be
    // gone from the queue, while `nullopt` leaves the question open.
    std::optional<QString> answer;
};

struct TaskSpec {
    const char* name;
    TaskStatus status;
    bool looksDone;
    double createdAt;
    QString title;
    // Seconds relative to `queueNow`, like `createdAt`. The end of a deferral is inclusive: with
    // 600 here and the queue asked at 600, the task is back, and a value of 0 is already due at
    // `queueNow`.
    std::optional<double> notBefore;
    // Another task's name when two tasks share an id.
    const char* idName = nullptr;
};

struct QueueCase {
    const char* name;
    std::vector<QuestionSpec> questions;
    std::vector<TaskSpec> tasks;
    std::vector<std::string> expected; // "q:name", "d:name" (looks done), "s:name" (suggestion)
    // Moves only the moment at which the queue is asked for; the records keep times counted from
    // `queueNow`.
    double at = 0; // seconds after `queueNow`
};

// googletest finds this overload through the argument's namespace and prints the case name instead
// of the struct's raw bytes.
void PrintTo(const QueueCase& c, std::ostream* os)
{
    *os << c.name;
}

// Turns a queue item back into the label used in `expected`. Questions are found by id, but tasks
// by the name kept in their reason, because twins share an id. An item that matches no spec ends
// in `?`, so it appears as a readable mismatch in the comparison.
std::string describe(const ReviewItem& item, const std::vector<QuestionSpec>& questions, const std::vector<TaskSpec>& tasks)
{
    if (item.kind() == ReviewItem::Kind::question) {
        for (const auto& q : questions) {
            if (idOf(q.name) == item.id())
                return std::string("q:") + q.name;
        }
        return "q:?";
    }
    // The prefix comes from the kind the queue chose, not from the spec. A suggested task that
    // also looks done therefore shows which group it landed in: the table expects `s:`.
    const char* prefix = item.kind() == ReviewItem::Kind::looksDone ? "d:" : "s:";
    for (const auto& t : tasks) {
        if (QString::fromUtf8(t.name) == item.task()->reason())
            return std::string(prefix) + t.name;
    }
    return std::string(prefix) + "?";
}

class ReviewQueueItems : public testing::TestWithParam<QueueCase> {};

TEST_P(ReviewQueueItems, SelectsAndOrders)
{
    const QueueCase& c = GetParam();
    std::vector<std::shared_ptr<TaskQuestion>> questions;
    for (const auto& spec : c.questions) {
        // Keeps "no task" apart from "a task with an unknown id": only a spec that names a task
        // gets an id here.
        auto question = TaskQuestion::make(spec.task ? std::optional<QUuid>(idOf(*spec.task)) : std::nullopt, spec.text,
                                           queueNow.addingSeconds(spec.createdAt));
        // `make` is given no id, so the one derived from the name is set afterwards; `describe`
        // relies on it.
        question->setId(idOf(spec.name));
        question->setText(spec.text);
        question->setClosed(spec.closed);
        question->setAnswer(spec.answer);
        questions.push_back(question);
    }
    std::vector<std::shared_ptr<TaskItem>> tasks;
    for (const auto& spec : c.tasks) {
        auto task = TaskItem::make(spec.title, spec.status, Bucket::today, TaskSource::messages, std::nullopt,
                                   queueNow.addingSeconds(spec.createdAt));
        // Twins take the id of the task named in `idName` but are still told apart by their own
        // name below.
        task->setId(idOf(spec.idName ? spec.idName : spec.name));
        task->setTitle(spec.title);
        task->setLooksDone(spec.looksDone);
        // The name travels in a field the queue never reads, so duplicated ids stay apart here.
        task->setReason(QString::fromUtf8(spec.name));
        if (spec.notBefore)
            task->setNotBefore(queueNow.addingSeconds(*spec.notBefore));
        tasks.push_back(task);
    }

    // Both lists go in exactly as the case wrote them. Their order matters: it breaks ties between
    // equal time and text, and it decides which of two twins speaks for a question.
    const auto queue = ReviewQueue::items(questions, tasks, queueNow.addingSeconds(c.at));

    std::vector<std::string> got;
    for (const auto& item : queue)
        got.push_back(describe(item, c.questions, c.tasks));
    EXPECT_EQ(got, c.expected);
    // Holds for the items of any case: an item carries one record, of the type its kind announces,
    // and has that record's id. The `ASSERT` lines stop the test before a missing record would be
    // dereferenced.
    for (const auto& item : queue) {
        if (item.kind() == ReviewItem::Kind::question) {
            ASSERT_TRUE(item.questionRecord());
            EXPECT_EQ(item.id(), item.questionRecord()->id());
            EXPECT_FALSE(item.task());
        } else {
            ASSERT_TRUE(item.task());
            EXPECT_EQ(item.id(), item.task()->id());
            EXPECT_FALSE(item.questionRecord());
        }
    }
}

using S = TaskStatus;
// Two spellings of é: the single code point U+00E9, and `e` followed by the combining accent
// U+0301. Unicode treats them as equivalent, while a plain `QString` comparison sees different
// strings.
const QString composedE = QStringLiteral("\u00e9");
const QString decomposedE = QStringLiteral("e\u0301");

// Sorting the stored units as they are would give other orders in two rows. `e` U+0301 `b` starts
// with U+0065 and would precede é `a`; once composed, both start with é and `a` beats `b`. U+1F600
// is stored as D83D DE00, which sorts before FFFD by units, yet its code point is larger, so it
// goes last. In the twin rows the task listed first decides for the question: a done one hides it,
// an active one keeps it, while the twins themselves are still judged one by one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReviewQueueItems,
    testing::Values(
        QueueCase{"nothing", {}, {}, {}},
        QueueCase{"answeredEvenEmptyAndClosedQuestionsWaitNoMore",
                  {{"empty", std::nullopt, 1, "a", false, QString()}, {"closed", std::nullopt, 2, "b", true},
                   {"open", std::nullopt, 3, "c"}},
                  {},
                  {"q:open"}},
        QueueCase{"questionsWithoutTaskOrWithAnUnknownTaskWait",
                  {{"unknown", "missing", 2, "a"}, {"loose", std::nullopt, 1, "b"}},
                  {},
                  {"q:loose", "q:unknown"}},
        QueueCase{"questionsOfDoneDismissedOrDeferredTasksWait",
                  {{"ofDone", "done", 1, "a"}, {"ofDismissed", "dismissed", 2, "b"}, {"ofDeferred", "later", 3, "c"},
                   {"ofSuggested", "suggested", 4, "d"}, {"ofActive", "active", 5, "e"}},
                  {{"done", S::done, false, 0, "t1"}, {"dismissed", S::dismissed, false, 0, "t2"},
                   {"later", S::active, false, 0, "t3", 600}, {"suggested", S::suggested, false, 0, "t4"},
                   {"active", S::active, false, 0, "t5"}},
                  {"q:ofSuggested", "q:ofActive", "s:suggested"}},
        QueueCase{"aDeferralThatHasPassedBringsTheQuestionAndTaskBack",
                  {{"ofDeferred", "later", 3, "c"}},
                  {{"later", S::suggested, false, 0, "t3", 600}},
                  {"q:ofDeferred", "s:later"},
                  600},
        QueueCase{"questionsThenLooksDoneThenSuggestionsWhateverTheirAge",
                  {{"newQuestion", std::nullopt, 500, "q"}},
                  {{"oldSuggestion", S::suggested, false, -500, "s"}, {"newDone", S::active, true, 400, "d2"},
                   {"oldDone", S::active, true, -400, "d1"}, {"plainActive", S::active, false, -600, "a"},
                   {"finished", S::done, true, -700, "f"}, {"suggestedLooksDone", S::suggested, true, -300, "sd"}},
                  {"q:newQuestion", "d:oldDone", "d:newDone", "s:oldSuggestion", "s:suggestedLooksDone"}},
        QueueCase{"deferredTasksAreLeftOutWhateverTheirStatus",
                  {},
                  {{"deferredDone", S::active, true, 0, "a", 1}, {"deferredSuggestion", S::suggested, false, 0, "b", 1},
                   {"dueNow", S::suggested, false, 0, "c", 0}},
                  {"s:dueNow"}},
        QueueCase{"sameInstantOrdersByTextThenKeepsInputOrder",
                  {{"b", std::nullopt, 1, "Beta"}, {"a", std::nullopt, 1, "Alpha"}, {"a2", std::nullopt, 1, "Alpha"}},
                  {{"tb", S::suggested, false, 1, "Beta"}, {"ta", S::suggested, false, 1, "Alpha"},
                   {"ta2", S::suggested, false, 1, "Alpha"}},
                  {"q:a", "q:a2", "q:b", "s:ta", "s:ta2", "s:tb"}},
        QueueCase{"composedAndDecomposedTextAreEqual",
                  {{"decomposed", std::nullopt, 1, decomposedE}, {"composed", std::nullopt, 1, composedE}},
                  {{"tcomposed", S::suggested, false, 1, composedE}, {"tdecomposed", S::suggested, false, 1, decomposedE}},
                  {"q:decomposed", "q:composed", "s:tcomposed", "s:tdecomposed"}},
        QueueCase{"composedFormDecidesBeforeCodePoints",
                  {{"decomposedB", std::nullopt, 1, decomposedE + "b"}, {"composedA", std::nullopt, 1, composedE + "a"}},
                  {},
                  {"q:composedA", "q:decomposedB"}},
        QueueCase{"codePointsNotUtf16Units",
                  {{"emoji", std::nullopt, 1, QStringLiteral("\U0001F600")},
                   {"replacement", std::nullopt, 1, QStringLiteral("\uFFFD")}},
                  {{"temoji", S::suggested, false, 1, QStringLiteral("\U0001F600")},
                   {"treplacement", S::suggested, false, 1, QStringLiteral("\uFFFD")}},
                  {"q:replacement", "q:emoji", "s:treplacement", "s:temoji"}},
        QueueCase{"theFirstOfTwoTasksWithOneIdDecidesForItsQuestions",
                  {{"ofTwin", "twin", 1, "q"}},
                  {{"twinDone", S::done, false, 0, "a", std::nullopt, "twin"},
                   {"twinSuggested", S::suggested, false, 0, "b", std::nullopt, "twin"},
                   {"twinLooksDone", S::active, true, 0, "c", std::nullopt, "twin"}},
                  {"d:twinLooksDone", "s:twinSuggested"}},
        QueueCase{"theFirstTwinBeingOpenKeepsTheQuestion",
                  {{"ofTwin", "twin", 1, "q"}},
                  {{"twinActive", S::active, false, 0, "a", std::nullopt, "twin"},
                   {"twinDone", S::done, false, 0, "b", std::nullopt, "twin"}},
                  {"q:ofTwin"}}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Failing { none, tasks, questions };

struct LoadCase {
    const char* name;
    Failing failing;
    // Kinds are enough to tell the items apart, since the store holds a single question and a
    // single suggestion.
    std::vector<ReviewItem::Kind> expected;
};

class ReviewQueueLoad : public testing::TestWithParam<LoadCase> {};

// With the tasks unreadable, the question's task is simply unknown, and a question with an unknown
// task waits; the suggestion is lost with the tasks. With the questions unreadable, the suggestion
// still comes through. One failure must not empty the whole queue.
TEST_P(ReviewQueueLoad, EachFailedFetchCountsAsEmptyOnItsOwn)
{
    const LoadCase& c = GetParam();
    auto container = HalvornStore::makeContainer(true);
    auto& context = container->mainContext();
    // The question's task is done, so it waits only when the tasks cannot be read.
    auto done = TaskItem::make("Send the deck", TaskStatus::done, Bucket::today, TaskSource::mail, std::nullopt, queueNow);
    auto suggestion = TaskItem::make("Book the room", TaskStatus::suggested, Bucket::today, TaskSource::mail, std::nullopt, queueNow);
    auto question = TaskQuestion::make(done->id(), "Which deck?", queueNow);
    context.insert(done);
    context.insert(suggestion);
    context.insert(question);
    context.save();
    // Armed after the save and just before `load`, so that the fetch inside `load` is the one that
    // fails.
    if (c.failing == Failing::tasks)
        container->failNextFetch(QStringLiteral("TaskItem"));
    if (c.failing == Failing::questions)
        container->failNextFetch(QStringLiteral("TaskQuestion"));

    std::vector<ReviewItem::Kind> kinds;
    for (const auto& item : ReviewQueue::load(context, queueNow))
        kinds.push_back(item.kind());
    EXPECT_EQ(kinds, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReviewQueueLoad,
                         testing::Values(LoadCase{"bothRead", Failing::none, {ReviewItem::Kind::suggestion}},
                                         LoadCase{"tasksFail", Failing::tasks, {ReviewItem::Kind::question}},
                                         LoadCase{"questionsFail", Failing::questions, {ReviewItem::Kind::suggestion}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The count several windows share: a store holding a suggestion with a question on it and an active
// task that looks done but is deferred for 90 s, counted once at `queueNow`; then one step, and the
// count asked again. Only a change in the store, other records or a deferral ending in between
// computes the queue again.
struct SharedStore {
    // Members are built in the order they are declared: `context` needs `container`, and
    // `question` takes the id of `suggestion`, so these lines cannot change places freely.
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    std::shared_ptr<TaskItem> suggestion =
        TaskItem::make("Book the room", TaskStatus::suggested, Bucket::today, TaskSource::mail, std::nullopt, queueNow);
    std::shared_ptr<TaskItem> deferred =
        TaskItem::make("Send the deck", TaskStatus::active, Bucket::today, TaskSource::mail, std::nullopt, queueNow);
    std::shared_ptr<TaskQuestion> question = TaskQuestion::make(suggestion->id(), "Which room?", queueNow);

    SharedStore()
    {
        // While deferred, this task is left out and the count is 2: the question and the
        // suggestion. From 90 s on it joins as a looks-done item and the count is 3.
        deferred->setLooksDone(true);
        deferred->setNotBefore(queueNow.addingSeconds(90));
        context.insert(suggestion);
        context.insert(deferred);
        context.insert(question);
        context.save();
    }
    // Fetches both lists again for each call, as separate callers would, so reuse of a count
    // cannot rest on being handed the same list objects.
    std::size_t count(Date at) { return ReviewQueue::sharedCount(context, context.fetch<TaskQuestion>(), context.fetch<TaskItem>(), at); }
};

struct SharedCountCase {
    const char* name;
    // Acts on a store that has already been counted once and returns the last count it asked for.
    std::function<std::size_t(SharedStore&)> step;
    std::size_t expected;
    // Computations during the step alone; the first count in the test body is not included.
    quint64 computed;
};

void PrintTo(const SharedCountCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReviewQueueSharedCount : public testing::TestWithParam<SharedCountCase> {};

TEST_P(ReviewQueueSharedCount, ComputesAgainOnlyWhenTheQueueMayDiffer)
{
    const SharedCountCase& c = GetParam();
    SharedStore store;
    // This first count fills what later calls may reuse. Without it, the rows that expect 0
    // computations would compute once.
    ASSERT_EQ(store.count(queueNow), 2u);
    // The number keeps running from one test to the next, so only the difference over the step
    // means anything.
    const quint64 before = ReviewQueue::computations();
    EXPECT_EQ(c.step(store), c.expected);
    EXPECT_EQ(ReviewQueue::computations() - before, c.computed);
}

// A count stays good for a span of time, not just one moment. At 89 s it is reused, at 90 s the
// deferral has ended and it is computed once. Going to 120 s and back to 30 s costs two
// computations, as the deferral's end is crossed in both directions; an hour earlier costs none,
// as no deferral ends in between. With only the deferred task listed, the question's own task is
// unknown, so the question alone counts: 1. Another store computes again even though its answer is
// also 2.
INSTANTIATE_TEST_SUITE_P(
    Steps, ReviewQueueSharedCount,
    testing::Values(
        SharedCountCase{"theSameMoment", [](SharedStore& s) { return s.count(queueNow); }, 2, 0},
        SharedCountCase{"aLaterMomentBeforeTheDeferralEnds", [](SharedStore& s) { return s.count(queueNow.addingSeconds(89)); }, 2, 0},
        SharedCountCase{"anEarlierMoment", [](SharedStore& s) { return s.count(queueNow.addingSeconds(-3600)); }, 2, 0},
        SharedCountCase{"theMomentTheDeferralEnds", [](SharedStore& s) { return s.count(queueNow.addingSeconds(90)); }, 3, 1},
        SharedCountCase{"backBeforeItAfterCountingPastIt",
                        [](SharedStore& s) {
                            s.count(queueNow.addingSeconds(120));
                            return s.count(queueNow.addingSeconds(30));
                        },
                        2, 2},
        SharedCountCase{"aFieldWrittenAndNotSaved",
                        [](SharedStore& s) {
                            s.deferred->setNotBefore(std::nullopt);
                            return s.count(queueNow);
                        },
                        3, 1},
        SharedCountCase{"aSaveMergedFromAnotherContext",
                        [](SharedStore& s) {
                            const auto sync = s.container->makeContext(QStringLiteral("sync"));
                            for (const auto& question : sync->fetch<TaskQuestion>())
                                question->setClosed(true);
                            sync->save();
                            return s.count(queueNow);
                        },
                        1, 1},
        SharedCountCase{"listsOfOtherRecords",
                        [](SharedStore& s) {
                            return ReviewQueue::sharedCount(s.context, s.context.fetch<TaskQuestion>(), {s.deferred}, queueNow);
                        },
                        1, 1},
        SharedCountCase{"anotherStoreWithTheSameRecords",
                        [](SharedStore&) {
                            SharedStore other;
                            return other.count(queueNow);
                        },
                        2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProgressCase {
    int decided;
    int remaining;
    std::optional<ReviewProgress> expected;
};

class ReviewProgressMake : public testing::TestWithParam<ProgressCase> {};

TEST_P(ReviewProgressMake, CountsDecidedAndCurrent)
{
    const ProgressCase& c = GetParam();
    EXPECT_EQ(ReviewProgress::make(c.decided, c.remaining), c.expected);
}

// The fields are total, current and text. With 2 decided and 3 left, the total is 2 + 3 = 5 and
// the current one is number 3. A negative `decided` counts as 0, so -2 with 3 left gives "1 of 3".
// With nothing left, or less than nothing, there is no progress to show.
INSTANTIATE_TEST_SUITE_P(Cases, ReviewProgressMake,
                         testing::Values(ProgressCase{0, 1, ReviewProgress{1, 1, "1 of 1"}},
                                         ProgressCase{4, 1, ReviewProgress{5, 5, "5 of 5"}},
                                         ProgressCase{1, 0, std::nullopt}, ProgressCase{0, -1, std::nullopt},
                                         ProgressCase{-2, 3, ReviewProgress{3, 1, "1 of 3"}},
                                         ProgressCase{2, 3, ReviewProgress{5, 3, "3 of 5"}}));

} // namespace
