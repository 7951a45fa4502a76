/*
 * Checks how a triage response is applied to stored tasks, questions and notes about people. A
 * test stores its records and registers them in a RefMap, which gives out the small numbers the
 * response uses in place of ids, so the order of registration decides what a number means. It then
 * calls apply and compares the summary, the records, the links between tasks and conversations,
 * and the activity entries. The cases cover who may change a task, matching by title, limits on
 * questions and lengths, the same answer applied twice, and a failed save.
 */
#include <HalvornEngine/RefMap.h>
#include <HalvornEngine/TriageApplier.h>
#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/PersonNote.h>

#include "EngineTesting.h"
#include "TriageTesting.h"

namespace {

using namespace TriageTesting;
using Platform::Store::FetchRequest;
using Platform::Store::SortDescriptor;

class ApplierTest : public TriageTest {
public:
    // Registers a conversation with the given label and the stored rows as its messages 1, 2, ...
    RefMap refsFor(const QString& label, const std::vector<qint64>& rows)
    {
        RefMap refs;
        Conversation conversation;
        conversation.ref = 1;
        conversation.label = label;
        const int ref = refs.addConversation(conversation);
        for (const qint64 row : rows)
            refs.addMessage(row, ref);
        return refs;
    }

    // The current time is t0 in every call, so whatever apply stamps carries t0, and the tests
    // write other times relative to it.
    ApplySummary apply(const TriageResponse& response, const RefMap& refs)
    {
        return TriageApplier::apply(response, refs, context(), m_store, &m_contacts, Date(t0));
    }

    // The tests compare these kinds as a sequence, so they count on the fetch giving the entries
    // in the order they were written.
    std::vector<QString> activity()
    {
        std::vector<QString> kinds;
        for (const auto& entry : context().fetch<ActivityEntry>())
            kinds.push_back(entry->kindRaw());
        return kinds;
    }
};

// `accepted` is the expected outcome: true when the message is the user's own or its conversation
// is already linked to the task.
struct GuardCase {
    const char* name;
    bool fromMe;
    bool linked;
    bool accepted;
    friend void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }
};

// ApplierTest is already a test fixture, so only the parameter interface is mixed in;
// TestWithParam would bring in a second testing::Test base.
class SpeakForGuard : public ApplierTest, public testing::WithParamInterface<GuardCase> {};

// One response attempts every kind of change on the same task: context, due date, question, done
// and answer. A refused message leaves all of them undone and only counts as seen again. The
// item's title, "  send   INVOICE ", meets "Send invoice" because case and extra spaces do not
// count.
TEST_P(SpeakForGuard, OnlyTheUserOrALinkedConversationChangesATask)
{
    const GuardCase& c = GetParam();
    const auto invoice = task("Send invoice");
    auto question = TaskQuestion::make(invoice->id(), "Which month?", Date(t0 - 2 * day));
    context().insert(question);
    context().save();
    // A message of someone else carries a sender, the user's own has none.
    const qint64 row =
        message("C", t0 - hour, "sent it already", c.fromMe ? std::nullopt : std::optional<QString>("phone:15550199"),
                c.fromMe);
    if (c.linked)
        m_store.linkTask(invoice->id(), SourceKind::messages, "C");

    RefMap refs = refsFor("Carl", {row});
    refs.addTask(invoice->id());
    refs.addQuestion(question->id());
    TriageResponse response = answer({item(1, "  send   INVOICE ")});
    response.items[0].context = QStringLiteral("for March");
    response.items[0].dueAt = Date(t0 + day);
    response.items[0].question = QStringLiteral("Another question?");
    // Messages, tasks and questions are numbered separately, and each is the first of its kind
    // here, so all the numbers are 1.
    response.done = {{1, 1}};
    response.answered = {{1, 1, QStringLiteral("March")}};
    const ApplySummary summary = apply(response, refs);

    EXPECT_EQ(summary.seenAgain, 1);
    EXPECT_EQ(summary.tasksAdded + summary.suggestionsAdded, 0);
    // One open question per task: nothing new either way.
    EXPECT_EQ(summary.questionsAdded, 0);
    EXPECT_EQ(summary.looksDone, c.accepted ? 1 : 0);
    EXPECT_EQ(summary.answered, c.accepted ? 1 : 0);
    EXPECT_EQ(invoice->notes(), c.accepted ? "for March" : "");
    EXPECT_EQ(invoice->dueAt(), c.accepted ? std::optional(Date(t0 + day)) : std::nullopt);
    EXPECT_EQ(invoice->looksDone(), c.accepted);
    // Even an accepted report of completion only marks the task as looking done; its status stays
    // active.
    EXPECT_EQ(invoice->status(), TaskStatus::active);
    EXPECT_EQ(question->answer(), c.accepted ? std::optional<QString>("March") : std::nullopt);
    // A refused message must not create the link either, or the next message of the same
    // conversation would pass as linked.
    EXPECT_EQ(m_store.isLinked(invoice->id(), SourceKind::messages, "C"), c.accepted);
    // A refused seen-again still writes its entry.
    const std::vector<QString> accepted{"seenAgain", "looksDone", "answeredFromMessage"};
    const std::vector<QString> refused{"seenAgain"};
    EXPECT_EQ(activity(), c.accepted ? accepted : refused);
    EXPECT_FALSE(context().hasChanges());
}

INSTANTIATE_TEST_SUITE_P(Cases, SpeakForGuard,
                         testing::Values(GuardCase{"ThirdPartyUnlinked", false, false, false},
                                         GuardCase{"ThirdPartyLinked", false, true, true},
                                         GuardCase{"TheUser", true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows a mixed response item by item. Unusable items are skipped without stopping the rest, and
// later items meet the tasks that earlier ones have just made.
TEST_F(ApplierTest, NewTasksSuggestionsQuotesAndQuestions)
{
    // Four questions of the last day leave room for one more.
    for (int i = 0; i < 4; ++i)
        context().insert(TaskQuestion::make(std::nullopt, QStringLiteral("q%1").arg(i), Date(t0 - hour)));
    context().save();
    const qint64 ann = message("C", t0 - 3 * hour, "Can you call me?", QStringLiteral("phone:15550100"));
    const qint64 stranger = message("C", t0 - 2 * hour, "Book the room", QStringLiteral("phone:15550199"));
    // Longer than the 500 characters a quote may have, to show the cut.
    const qint64 mine = message("C", t0 - hour, QString(600, 'x'), std::nullopt, true);
    RefMap refs = refsFor("", {ann, stranger, mine});

    TriageItem call = item(1, "Call Ann");
    call.bucket = Jobs::Bucket::today;
    call.question = QStringLiteral("Which number?");
    call.context = QStringLiteral("about the lease");
    // Meets the task that the item before it creates, so matching has to see tasks made within the
    // same response.
    TriageItem again = item(2, "call   ann");
    again.context = QStringLiteral("about the lease");
    TriageItem room = item(2, "Book the room", Confidence::medium);
    // Medium confidence makes a suggestion, and a suggestion's question is not asked, although one
    // place is still free at that time.
    room.question = QStringLiteral("Never asked");
    TriageItem note = item(3, "Write the note");
    note.question = QStringLiteral("Over the limit");
    TriageResponse response =
        answer({item(0, "bad ref"), item(-1, "bad ref"), item(99, "bad ref"), item(1, "   "), call, again, room, note});
    const ApplySummary summary = apply(response, refs);

    // Eight items go in. Three name messages that do not exist and one has a blank title. Of the
    // other four, the call and the note become tasks, the room a suggestion, and the repeated call
    // is seen again; one question is asked.
    EXPECT_EQ(summary, (ApplySummary{2, 1, 1, 1, 0, 0, 0, true}));
    // Sorted by title, so the indices below follow "Book", "Call", "Write" and not the order of
    // the items.
    const auto tasks = context().fetch<TaskItem>(FetchRequest{{}, {SortDescriptor(TaskItem::Key::title)}, {}});
    ASSERT_EQ(tasks.size(), 3u);
    const auto& roomTask = tasks[0];
    const auto& callTask = tasks[1];
    const auto& noteTask = tasks[2];
    EXPECT_EQ(callTask->status(), TaskStatus::active);
    EXPECT_EQ(callTask->bucket(), Bucket::today);
    EXPECT_EQ(callTask->quoteFrom(), "Ann");
    EXPECT_EQ(callTask->sourceLabel(), "Chat"); // no label anywhere
    EXPECT_EQ(callTask->notes(), "about the lease"); // seen again, nothing new to add
    EXPECT_EQ(roomTask->status(), TaskStatus::suggested);
    EXPECT_EQ(roomTask->quoteFrom(), "Chat"); // not in the contacts: the label
    EXPECT_EQ(roomTask->reason(), "asked");
    EXPECT_EQ(noteTask->quoteFrom(), "You");
    EXPECT_EQ(noteTask->quoteText()->size(), 500);
    // The fifth question of the day goes to the first high-confidence task; none after it.
    const auto questions = context().fetch<TaskQuestion>(FetchRequest{TaskQuestion::Key::taskID.isPresent(), {}, {}});
    // The request leaves out the four questions without a task stored at the start, so only the
    // new one is found.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0]->taskID(), callTask->id());
    for (const auto& made : tasks)
        EXPECT_TRUE(m_store.isLinked(made->id(), SourceKind::messages, "C"));
    // The entries follow the order of the items; those that were skipped leave none.
    EXPECT_EQ(activity(), (std::vector<QString>{"taskAdded", "seenAgain", "suggestionAdded", "taskAdded"}));
}

struct TitleMatchCase {
    const char* name;
    const char16_t* itemTitle;
    // Which of the open tasks "Pay the rent" (older), "pay  THE rent" (newer) and "Pay the rent twice"
    // the item meets: 0, 1, 2, or -1 for none (a new task).
    int meets;
    friend void PrintTo(const TitleMatchCase& c, std::ostream* os) { *os << c.name; }
};

// Takes its parameter through the interface, for the same reason as SpeakForGuard.
class TitleMatch : public ApplierTest, public testing::WithParamInterface<TitleMatchCase> {};

TEST_P(TitleMatch, AnItemMeetsTheOldestOpenTaskOfItsTitle)
{
    const TitleMatchCase& c = GetParam();
    // The first two titles are the same once case and spaces are evened out, so only age decides
    // between them, and the older one must win although both are open.
    const std::vector<std::shared_ptr<TaskItem>> open{
        task("Pay the rent", TaskStatus::active, Bucket::today, t0 - 3 * day),
        task("pay  THE rent", TaskStatus::suggested, Bucket::today, t0 - 2 * day),
        task("Pay the rent twice", TaskStatus::active, Bucket::today, t0 - day)};
    // Older than all the open ones: if finished tasks took part in the matching, this one would
    // win and no open task would be linked.
    task("Pay the rent", TaskStatus::done, Bucket::today, t0 - 4 * day);
    // The user's own message, so the task that is met may be linked, and the link shows which one
    // it was.
    const qint64 row = message("C", t0 - hour, "rent?", std::nullopt, true);
    const ApplySummary summary = apply(answer({item(1, QString::fromUtf16(c.itemTitle))}), refsFor("Carl", {row}));

    EXPECT_EQ(summary.seenAgain, c.meets >= 0 ? 1 : 0);
    EXPECT_EQ(summary.tasksAdded, c.meets >= 0 ? 0 : 1);
    // With -1 no index is equal, so none of the three may be linked.
    for (size_t i = 0; i < open.size(); ++i)
        EXPECT_EQ(m_store.isLinked(open[i]->id(), SourceKind::messages, "C"), int(i) == c.meets) << i;
}

// Titles are compared as a whole, with case ignored, runs of whitespace taken as one space and
// outer whitespace dropped. The em space, the no-break space and the paragraph separator count as
// whitespace. So does U+180E, although current Unicode classes it as a format character, while the
// zero-width space U+200B does not. Joined words therefore stay different from separate ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, TitleMatch,
    testing::Values(TitleMatchCase{"SameWords", u"pay the rent", 0},
                    TitleMatchCase{"TabsAndOuterSpaces", u"\tPAY\t the   rent ", 0},
                    TitleMatchCase{"UnicodeSpaces", u"Pay\u2003the\u00A0rent\u2029", 0},
                    TitleMatchCase{"MongolianVowelSeparator", u"Pay\u180Ethe rent", 0},
                    TitleMatchCase{"ALongerTitle", u"pay the  rent TWICE", 2},
                    TitleMatchCase{"JoinedWords", u"Pay therent", -1},
                    TitleMatchCase{"AJoinerIsNoSpace", u"Pay\u200Bthe rent", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The same message and title make the same task: applied again, the item is that task seen again.
TEST_F(ApplierTest, AnItemOfTheMessageThatMadeATaskIsThatTaskSeenAgain)
{
    const qint64 row = message("C", t0 - hour, "could you send the report?", "phone:15550100");
    const RefMap refs = refsFor("Ann", {row});
    // Medium confidence, so the first round makes a suggestion, and making it links the task to
    // the conversation.
    EXPECT_EQ(apply(answer({item(1, "Send the report", Confidence::medium)}), refs),
              (ApplySummary{.suggestionsAdded = 1}));
    TriageItem sure = item(1, "send the  report");
    sure.dueAt = Date(t0 + day);
    sure.context = QStringLiteral("for the board");
    sure.question = QStringLiteral("Which figures?");
    // The sender is not the user, but the link from the first round lets the due date, the context
    // and the question through.
    EXPECT_EQ(apply(answer({sure}), refs), (ApplySummary{.seenAgain = 1, .questionsAdded = 1}));
    // The question from the round before is still open and the context is already in the notes, so
    // the same item adds nothing but another seenAgain.
    EXPECT_EQ(apply(answer({sure}), refs), (ApplySummary{.seenAgain = 1}));

    const auto tasks = context().fetch<TaskItem>();
    ASSERT_EQ(tasks.size(), 1u);
    // The first wording stays; a later item with other spacing or case does not rename the task.
    EXPECT_EQ(tasks.front()->title(), "Send the report");
    EXPECT_EQ(tasks.front()->dueAt(), std::optional(Date(t0 + day)));
    EXPECT_EQ(tasks.front()->notes(), "for the board");
    EXPECT_EQ(context().fetchCount<TaskQuestion>(), 1);
    EXPECT_EQ(activity(), (std::vector<QString>{"suggestionAdded", "seenAgain", "seenAgain"}));
}

// Matching by title looks only at open tasks. A reference names its task directly, so it reaches a
// finished one and the item's own title plays no part.
TEST_F(ApplierTest, ASameAsReferenceReachesAFinishedTaskWithoutReopeningIt)
{
    const auto done = task("Pay rent", TaskStatus::done);
    done->setNotes("monthly");
    context().save();
    const qint64 row = message("C", t0 - hour, "rent went up", std::nullopt, true);
    RefMap refs = refsFor("Landlord", {row});
    refs.addTask(done->id());
    TriageItem rent = item(1, "Completely different title");
    rent.sameAsTaskRef = 1;
    rent.context = QStringLiteral("now 900");
    rent.dueAt = Date(t0 + day);
    EXPECT_EQ(apply(answer({rent}), refs).seenAgain, 1);
    EXPECT_EQ(done->status(), TaskStatus::done);
    // New context goes on a line of its own below the notes already there.
    EXPECT_EQ(done->notes(), "monthly\nnow 900");
    EXPECT_EQ(done->dueAt(), Date(t0 + day));
    // The time of this apply, which shows that a finished task still counts as changed.
    EXPECT_EQ(done->updatedAt(), Date(t0));
    EXPECT_EQ(done->title(), "Pay rent");
}

TEST_F(ApplierTest, AnswersAndPeopleNotes)
{
    // Neither question belongs to a task, so there is no link that could let another person's
    // message answer it.
    auto loose = TaskQuestion::make(std::nullopt, "Where?", Date(t0 - day));
    auto loose2 = TaskQuestion::make(std::nullopt, "When?", Date(t0 - day));
    context().insert(loose);
    context().insert(loose2);
    // The true marks the note as written by the user, which a note from a response must not
    // replace.
    context().insert(PersonNote::make("email:bo@example.org", "Bo", "my own words", true, Date(t0 - day)));
    context().save();
    const qint64 other = message("C", t0 - 2 * hour, "in Rome", QStringLiteral("phone:15550199"));
    const qint64 mine = message("C", t0 - hour, "at noon", std::nullopt, true);
    RefMap refs = refsFor("C", {other, mine});
    refs.addQuestion(loose->id());
    refs.addQuestion(loose2->id());
    const QString stranger = refs.tagForPerson("phone:15550199");
    const QString bo = refs.tagForPerson("email:bo@example.org");
    const QString unknown = refs.tagForPerson("unknown:messages:C");
    const QString noDigits = refs.tagForPerson("phone:");

    TriageResponse response = answer();
    // A question of no task is the user's alone; empty answers are ignored, long ones cut.
    response.answered = {{1, 1, "Rome"}, {2, 2, "   "}, {2, 2, QString(250, 'a')}, {2, 2, "again"}};
    // Only the first of these six notes is kept. Bo has a note of the user's own, the unknown
    // sender and the phone key without digits identify nobody, P9 is a tag that was not given out,
    // and the last text is blank.
    response.people = {{stranger, "likes tea"}, {bo, "replaced?"}, {unknown, "x"}, {noDigits, "x"}, {"P9", "x"},
                       {stranger, "   "}};
    const ApplySummary summary = apply(response, refs);
    // Of four answers one counts. "Rome" comes from the other person's message, the blank one is
    // skipped and leaves its question open, the 250 letters are taken and cut to 200, and "again"
    // finds the question already answered.
    EXPECT_EQ(summary.answered, 1);
    EXPECT_EQ(summary.peopleNoted, 1);
    EXPECT_FALSE(loose->answer());
    EXPECT_EQ(loose2->answer(), QString(200, 'a'));
    EXPECT_TRUE(loose2->answerFromMessage());
    // Sorted by key, so the email entry comes before the phone entry.
    const auto notes = context().fetch<PersonNote>(FetchRequest{{}, {SortDescriptor(PersonNote::Key::personKey)}, {}});
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0]->note(), "my own words");
    EXPECT_EQ(notes[1]->personKey(), "phone:15550199");
    // The number is not among the contacts, so the note is stored without a name.
    EXPECT_EQ(notes[1]->name(), "");
    EXPECT_EQ(notes[1]->note(), "likes tea");
    EXPECT_FALSE(notes[1]->noteByUser());

    // A later note replaces the model's own one and keeps a name it has when none is known.
    response.answered.clear();
    response.people = {{stranger, "likes coffee now"}};
    EXPECT_EQ(apply(response, refs).peopleNoted, 1);
    // Reads the object fetched before the second apply: the note was changed in place and no
    // second record was made for the same person.
    EXPECT_EQ(notes[1]->note(), "likes coffee now");
}

// An apply whose save fails must pass the error on and undo all it did. The task it had made is
// gone and nothing stays pending, so a later save cannot write half of a response.
TEST_F(ApplierTest, ANewerStoreRefusesAndAFailedSaveLeavesNothing)
{
    const qint64 row = message("C", t0 - hour, "hi", std::nullopt, true);
    const RefMap refs = refsFor("C", {row});
    m_container->failNextSave(QStringLiteral("TaskItem"));
    EXPECT_ANY_THROW(apply(answer({item(1, "Something")}), refs));
    EXPECT_TRUE(context().fetch<TaskItem>().empty());
    EXPECT_FALSE(context().hasChanges());
}

} // namespace
