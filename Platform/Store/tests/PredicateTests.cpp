/*
 * Puts each condition and sort order through both ways a fetch can be answered, by the database
 * and by evaluation in memory, and expects the same titles in the same order. Every test starts
 * with a fresh in-memory container holding five fixed notes. A clean context leads to the
 * database, and one whose notes all have unsaved writes leads to memory. Results without a sort
 * order come in insertion order, so the order of the add() calls is part of the expectations.
 */
#include "TestRecords.h"

#include <gtest/gtest.h>

using namespace Platform::Store;
using StoreTest::Note;

namespace {

// Fixed so that a condition can name it. Only "alpha" carries it; "gamma" gets a random one, which
// tells a present ref from an equal one.
const QUuid refA = QUuid::fromString(QStringLiteral("6F0B0C1E-2A3B-4C5D-8E9F-0A1B2C3D4E5F"));

struct PredicateCase {
    const char* name;
    // A function, so the condition is built while the test runs and not while the table of cases
    // is made.
    std::function<Predicate()> predicate;
    QStringList expected;
};

class NotesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Context& context = container->mainContext();
        add(context, QStringLiteral("alpha"), 1, QStringLiteral("x"), 10, true, 50.0, refA);
        // The note without any optional value, which decides the cases about absence.
        add(context, QStringLiteral("beta"), 2, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt);
        // Due at exactly 150, with the next note at 150.25, so the pair tells > from >= and shows
        // whether fractions survive storage.
        add(context, QStringLiteral("gamma"), 3, QStringLiteral("y"), 30, false, 150.0, QUuid::createUuid());
        add(context, QString::fromUtf8("\xF0\x9F\x98\x80smile"), 4, QStringLiteral("x"), 40, true, 150.25,
            std::nullopt);
        // Empty comment, zero minutes and date zero are present values and must not be taken for
        // absent ones.
        add(context, QString::fromUtf8("\xEF\xBF\xBD"), 5, QString(), 0, false, 0.0, std::nullopt);
        // The tests fetch through new contexts, which see these notes only once they are saved.
        context.save();
    }

    static void add(Context& context, const QString& title, qint64 rank, std::optional<QString> comment,
                    std::optional<qint64> minutes, bool done, std::optional<double> due, std::optional<QUuid> ref)
    {
        auto note = Note::make(title, rank);
        note->setComment(comment);
        note->setMinutes(minutes);
        note->setDone(done);
        // Without a date, dueAt stays at its default, which is absent.
        if (due)
            note->setDueAt(Platform::Date(*due));
        note->setRef(ref);
        context.insert(note);
    }

    std::shared_ptr<Container> container = StoreTest::openInMemory();
};

class PredicateTest : public NotesFixture, public ::testing::WithParamInterface<PredicateCase> {};

TEST_P(PredicateTest, DatabaseAndMemoryGiveTheSameAnswer)
{
    const PredicateCase& c = GetParam();
    const Predicate predicate = c.predicate();

    // Clean context: the database evaluates the condition.
    const auto clean = container->makeContext();
    EXPECT_EQ(StoreTest::titles(clean->fetch<Note>(FetchRequest{predicate, {}, {}})), c.expected);
    // The count is a separate request and has to agree with the fetched list.
    EXPECT_EQ(clean->fetchCount<Note>(predicate), c.expected.size());

    // A condition the database cannot read is evaluated in memory on loaded rows.
    const auto custom = Predicate::matching([predicate](const Record& r) { return predicate.matches(r); });
    // The wrapper calls the same predicate, so only the place of evaluation differs, not the
    // answer.
    EXPECT_EQ(StoreTest::titles(clean->fetch<Note>(FetchRequest{custom, {}, {}})), c.expected);
    // So is one that joins a readable condition with one that is not.
    const auto mixed = predicate && Predicate::matching([](const Record&) { return true; });
    // The added half is true for every record, so it changes how the condition is evaluated but
    // not which notes match.
    EXPECT_EQ(StoreTest::titles(clean->fetch<Note>(FetchRequest{mixed, {}, {}})), c.expected);
    EXPECT_EQ(clean->fetchCount<Note>(mixed), c.expected.size());

    // Every record with unsaved writes: each one is evaluated in memory.
    const auto dirty = container->makeContext();
    // Writing back the same rank marks the note as changed without altering any answer.
    for (const auto& note : dirty->fetch<Note>())
        note->setRank(note->rank());
    EXPECT_EQ(StoreTest::titles(dirty->fetch<Note>(FetchRequest{predicate, {}, {}})), c.expected);
}

// Negation is an exact complement, unlike plain SQL, where NOT over NULL stays NULL. Minutes are
// 10, absent, 30, 40 and 0: "less than 20" takes 10 and 0, and its negation takes 30, 40 and the
// absent one. In AndOr, the ranks give 1, 2 and 5, then done == false drops "alpha" and leaves 2
// and 5. A default Predicate matches everything, so its negation matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Conditions, PredicateTest,
    ::testing::Values(
        PredicateCase{"EqualText", [] { return Note::Key::title == QStringLiteral("beta"); }, {"beta"}},
        PredicateCase{"NotEqualIncludesAbsent",
                      [] { return Note::Key::comment != QStringLiteral("x"); },
                      {"beta", "gamma", QString::fromUtf8("\xEF\xBF\xBD")}},
        PredicateCase{"EqualNeverMatchesAbsent", [] { return Note::Key::comment == QString(); },
                      {QString::fromUtf8("\xEF\xBF\xBD")}},
        PredicateCase{"LessExcludesAbsent", [] { return Note::Key::minutes < 20; },
                      {"alpha", QString::fromUtf8("\xEF\xBF\xBD")}},
        PredicateCase{"NegatedLessIncludesAbsent", [] { return !(Note::Key::minutes < 20); },
                      {"beta", "gamma", QString::fromUtf8("\xF0\x9F\x98\x80smile")}},
        PredicateCase{"Absent", [] { return Note::Key::dueAt.isAbsent(); }, {"beta"}},
        PredicateCase{"Present", [] { return Note::Key::ref.isPresent(); }, {"alpha", "gamma"}},
        PredicateCase{"DateFractionCounts", [] { return Note::Key::dueAt > Platform::Date(150.0); },
                      {QString::fromUtf8("\xF0\x9F\x98\x80smile")}},
        PredicateCase{"DateAtOrAfter", [] { return Note::Key::dueAt >= Platform::Date(150.0); },
                      {"gamma", QString::fromUtf8("\xF0\x9F\x98\x80smile")}},
        PredicateCase{"Boolean", [] { return Note::Key::done == true; },
                      {"alpha", QString::fromUtf8("\xF0\x9F\x98\x80smile")}},
        PredicateCase{"Uuid", [] { return Note::Key::ref == refA; }, {"alpha"}},
        PredicateCase{"AndOr",
                      [] { return (Note::Key::rank <= 2 || Note::Key::rank == 5) && Note::Key::done == false; },
                      {"beta", QString::fromUtf8("\xEF\xBF\xBD")}},
        // U+1F600 sorts after U+FFFD by code point although its UTF-16 form starts lower.
        PredicateCase{"TextOrderIsCodePointOrder",
                      [] { return Note::Key::title > QString::fromUtf8("\xEF\xBF\xBD"); },
                      {QString::fromUtf8("\xF0\x9F\x98\x80smile")}},
        PredicateCase{"ComparingWithAbsentAsksForAbsence",
                      [] {
                          // Value{} stands for absence. A plain SQL comparison with NULL would
                          // match no row, but here "beta", which has no date, must be found.
                          return Predicate::compare(Note::entity(), Note::FieldIndex::dueAt, Comparison::equal, Value{});
                      },
                      {"beta"}},
        PredicateCase{"OrderingAgainstAbsentMatchesNothing",
                      [] {
                          // Nothing is ordered before an absent value, not even another absent
                          // one, so "beta" is left out too.
                          return Predicate::compare(Note::entity(), Note::FieldIndex::dueAt, Comparison::less, Value{});
                      },
                      {}},
        PredicateCase{"NegatedEverything", [] { return !Predicate(); }, {}}),
    [](const ::testing::TestParamInfo<PredicateCase>& info) { return std::string(info.param.name); });

struct SortCase {
    const char* name;
    // The first descriptor decides, and later ones only break its ties.
    std::vector<SortDescriptor> sortBy;
    QStringList expected;
};

class SortTest : public NotesFixture, public ::testing::WithParamInterface<SortCase> {};

TEST_P(SortTest, DatabaseAndMemorySortAlike)
{
    const SortCase& c = GetParam();
    const auto clean = container->makeContext();
    // The empty predicate lets all five notes through, so order is the only thing tested.
    EXPECT_EQ(StoreTest::titles(clean->fetch<Note>(FetchRequest{{}, c.sortBy, {}})), c.expected);
    const auto dirty = container->makeContext();
    // Moves the sorting into memory, as in the predicate test, without changing a sort key.
    for (const auto& note : dirty->fetch<Note>())
        note->setRank(note->rank());
    EXPECT_EQ(StoreTest::titles(dirty->fetch<Note>(FetchRequest{{}, c.sortBy, {}})), c.expected);
}

// An absent value sorts below every present one: first ascending, last descending, and apart from
// an empty text. Comments descending give "y", "x", "x", empty, absent. The two "x" notes keep
// insertion order, "alpha" before the smile, because descending does not reverse ties. With two
// keys, the done notes come first by rank 4, 1, then the others by 5, 3, 2.
INSTANTIATE_TEST_SUITE_P(
    Orders, SortTest,
    ::testing::Values(
        SortCase{"TitleAscending",
                 {SortDescriptor(Note::Key::title)},
                 {"alpha", "beta", "gamma", QString::fromUtf8("\xEF\xBF\xBD"),
                  QString::fromUtf8("\xF0\x9F\x98\x80smile")}},
        SortCase{"AbsentFirstAscending",
                 {SortDescriptor(Note::Key::dueAt)},
                 {"beta", QString::fromUtf8("\xEF\xBF\xBD"), "alpha", "gamma",
                  QString::fromUtf8("\xF0\x9F\x98\x80smile")}},
        SortCase{"AbsentLastDescendingTiesInStoreOrder",
                 {SortDescriptor(Note::Key::comment, SortOrder::descending)},
                 {"gamma", "alpha", QString::fromUtf8("\xF0\x9F\x98\x80smile"), QString::fromUtf8("\xEF\xBF\xBD"),
                  "beta"}},
        SortCase{"TwoKeys",
                 {SortDescriptor(Note::Key::done, SortOrder::descending),
                  SortDescriptor(Note::Key::rank, SortOrder::descending)},
                 {QString::fromUtf8("\xF0\x9F\x98\x80smile"), "alpha", QString::fromUtf8("\xEF\xBF\xBD"), "gamma",
                  "beta"}}),
    [](const ::testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

} // namespace
