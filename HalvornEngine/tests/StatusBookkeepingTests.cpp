/*
 * Checks the bookkeeping that turns the outcomes of runs into a status record with a count of
 * failed runs in a row and a blocker. Books gives each test a model store, a local store and user
 * defaults of its own, and the rules draw on all three: the record, the failure streaks of other
 * jobs and the flag for a required update. The table test feeds a series of outcomes to
 * updateBlocker on one record. The others cover finding or creating that record, marking and
 * clearing a blocker, and what is left after a fetch or a save fails.
 */
#include <HalvornEngine/StatusBookkeeping.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/StoreMeta.h>
#include <PlatformLog/CapturedLog.h>
#include <PlatformStore/Container.h>

#include "EngineTesting.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace Halvorn;
using Platform::Date;

// A fixed instant that the tests pass as the current time, so dates can be compared exactly.
const Date start(1'761'300'000);

// The members are built in this order and destroyed in reverse: the directory must exist before
// the database file in it, and books, which is given the context, the defaults and the local
// store, comes last.
struct Books {
    QTemporaryDir dir;
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    LocalStore local{dir.filePath(QStringLiteral("local.sqlite"))};
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    StatusBookkeeping books{container->mainContext(), defaults, local};

    Platform::Store::Context& context() { return container->mainContext(); }
    // The record is saved, not just inserted, because markStoreBlocked keeps its changes only on a
    // record that is already in the store. Its date lies an hour before `start`, so a changed
    // updatedAt can be told from the original.
    std::shared_ptr<MacStatus> savedStatus()
    {
        auto status = MacStatus::make(QStringLiteral("id"), start.addingSeconds(-3600));
        context().insert(status);
        context().save();
        return status;
    }
    bool versionBlocked() const { return defaults.boolValue(StatusBookkeeping::appVersionBlockedKey).value_or(false); }
};

// One run: the failure passed in, empty for a success, and the count and blocker expected right
// after it.
struct After {
    std::optional<FailureCode> failure;
    qint64 count;
    std::optional<Blocker> blocker;
};

// `initial` is put on the record before the first run, while versionBlocked sets the flag in the
// user defaults.
struct BlockerCase {
    const char* name;
    std::vector<After> runs;
    qint64 longestStreak = 0; // a failure record of another job with this count
    std::optional<Blocker> initial;
    bool versionBlocked = false;
};

void PrintTo(const BlockerCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr auto unavailable = FailureCode::unavailable;
constexpr auto unreachable = Blocker::backendUnreachable;
constexpr auto updateRequired = Blocker::updateRequired;
constexpr std::optional<Blocker> noBlocker;
constexpr std::optional<FailureCode> noFailure;

// Three is the threshold, for failed runs in a row or for another job's streak: with a streak of 3
// the first failure is enough, and a success that resets the count to 0 does not lift the blocker.
// Below three a failure adds no blocker but leaves one that is there. updateRequired keeps the
// count at 1, while refused and badOutput reset it as a success does. Without the flag an
// updateRequired blocker goes with the next success; with it, it stays.
const BlockerCase blockerCases[] = {
    {"ThreeFailedRunsMakeTheBackendUnreachableUntilOneSucceeds",
     {{unavailable, 1, noBlocker}, {unavailable, 2, noBlocker}, {unavailable, 3, unreachable}, {noFailure, 0, noBlocker}}},
    {"ALongFailureStreakKeepsItUnreachableAfterSuccess", {{unavailable, 1, unreachable}, {noFailure, 0, unreachable}}, 3},
    {"ATimeoutFromZeroCountsOneWithoutBlocker", {{FailureCode::timeout, 1, noBlocker}}, 2},
    {"EveryCountedFailureRaisesTheCount",
     {{FailureCode::unauthorized, 1, noBlocker}, {FailureCode::readerFailed, 2, noBlocker},
      {FailureCode::rejected, 3, unreachable}, {FailureCode::storeFailed, 4, unreachable}}},
    {"RefusedOrBadOutputStartOver",
     {{unavailable, 1, noBlocker}, {unavailable, 2, noBlocker}, {unavailable, 3, unreachable},
      {FailureCode::refused, 0, noBlocker}, {unavailable, 1, noBlocker}, {FailureCode::badOutput, 0, noBlocker}}},
    {"UpdateRequiredKeepsTheCountAndOutlivesSuccessfulRuns",
     {{unavailable, 1, noBlocker}, {FailureCode::updateRequired, 1, updateRequired}, {noFailure, 0, updateRequired},
      {noFailure, 0, updateRequired}}},
    {"UpdateRequiredReplacesUnreachable",
     {{unavailable, 1, unreachable}, {FailureCode::updateRequired, 1, updateRequired}}, 0, unreachable},
    {"AnUnflaggedUpdateRequiredGoesWithTheNextSuccess", {{noFailure, 0, noBlocker}}, 0, updateRequired},
    {"AFlaggedUpdateRequiredStays", {{noFailure, 0, updateRequired}, {FailureCode::refused, 0, updateRequired}}, 0,
     updateRequired, true},
};

class BlockerRules : public ::testing::TestWithParam<BlockerCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, BlockerRules, ::testing::ValuesIn(blockerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// All runs of a case act on the same record, so each expectation builds on the runs before it.
// Runs are numbered from 1 in the messages.
TEST_P(BlockerRules, MoveTheCountAndTheBlocker)
{
    const BlockerCase& c = GetParam();
    Books books;
    // All failures go to one key, so that record's count becomes longestStreak. With 0 the local
    // store stays empty.
    for (qint64 i = 0; i < c.longestStreak; ++i)
        books.local.recordFailure(QStringLiteral("triage:messages:chat1"), start);
    if (c.versionBlocked)
        StatusBookkeeping::noteUpdateRequired(books.defaults);
    const auto status = books.books.statusRecord(start);
    status->setBlocker(c.initial);
    int run = 0;
    for (const After& after : c.runs) {
        ++run;
        books.books.updateBlocker(after.failure, *status);
        EXPECT_EQ(status->failedRunsInARow(), after.count) << "run " << run;
        EXPECT_EQ(status->blocker(), after.blocker) << "run " << run;
        // Without the flag the next successful run would drop the blocker again, as the unflagged
        // case of the table shows.
        if (after.failure == FailureCode::updateRequired) {
            EXPECT_TRUE(books.versionBlocked());
        }
    }
}

TEST(StatusBookkeeping, FindsTheNewestRecordOrInsertsOneUnsaved)
{
    Books books;
    const auto created = books.books.statusRecord(start);
    EXPECT_EQ(created->updatedAt(), start);
    EXPECT_EQ(created->messagesHealth(), ReaderHealth::notSetUp);
    EXPECT_EQ(created->mailHealth(), ReaderHealth::notSetUp);
    EXPECT_EQ(created->analyticsID(), "");
    // No identifier yet, but a context: the record was inserted and not saved.
    EXPECT_FALSE(created->persistentIdentifier());
    EXPECT_EQ(created->context(), &books.context());

    // Drops the record made above. Its date is `start`, which is later than both records below, so
    // it would otherwise be found as the newest.
    books.context().rollback();
    auto older = MacStatus::make("a", start.addingSeconds(-10));
    auto newer = MacStatus::make("b", start.addingSeconds(-5));
    books.context().insert(older);
    books.context().insert(newer);
    books.context().save();
    EXPECT_EQ(books.books.statusRecord(start), newer);

    // The caller gets a fresh record it can work with instead of an error, although `newer` is
    // still in the store.
    books.container->failNextFetch("MacStatus");
    const auto afterFailure = books.books.statusRecord(start);
    EXPECT_NE(afterFailure, newer) << "a failed fetch counts as none";
    EXPECT_FALSE(afterFailure->persistentIdentifier());
}

// Marking sets the blocker, clears the replan time and moves updatedAt from an hour before `start`
// to `start`. The count of 2 and the last run's time must survive, since no run took place.
TEST(StatusBookkeeping, MarkingAStoreBlockedSavesTheBlockerOnAnExistingRecord)
{
    Books books;
    const auto status = books.savedStatus();
    status->setFailedRunsInARow(2);
    status->setLastRunAt(start.addingSeconds(-60));
    status->setReplanAt(start.addingSeconds(600));
    Platform::CapturedLog log;
    books.books.markStoreBlocked(*status, start);
    EXPECT_EQ(status->blocker(), Blocker::updateRequired);
    EXPECT_FALSE(status->replanAt());
    EXPECT_EQ(status->updatedAt(), start);
    EXPECT_EQ(status->failedRunsInARow(), 2);
    EXPECT_EQ(status->lastRunAt(), start.addingSeconds(-60));
    // No pending changes together with the new values means that they were saved.
    EXPECT_FALSE(books.context().hasChanges());
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_EQ(log.messages()[0].trimmed(), "syncBlocked");
}

// statusRecord finds no MacStatus and leaves a new one pending in the context. Saving at that
// point would write it into the store, so it has to be dropped: the count stays 0 and nothing is
// pending. The log entry is written all the same.
TEST(StatusBookkeeping, MarkingAStoreBlockedNeverInsertsARecordIntoIt)
{
    Books books;
    books.context().insert(StoreMeta::make(3));
    books.context().save();
    const auto status = books.books.statusRecord(start);
    Platform::CapturedLog log;
    books.books.markStoreBlocked(*status, start);
    EXPECT_EQ(books.context().fetchCount<MacStatus>(), 0);
    EXPECT_FALSE(books.context().hasChanges());
    EXPECT_EQ(log.messages().size(), 1);
}

// The rollback gives the record its old values back, so it shows no blocker. Changes left pending
// would go into the store with the next save of this context.
TEST(StatusBookkeeping, AFailedSaveWhileMarkingIsRolledBack)
{
    Books books;
    const auto status = books.savedStatus();
    books.container->failNextSave("MacStatus");
    books.books.markStoreBlocked(*status, start);
    EXPECT_FALSE(status->blocker());
    EXPECT_FALSE(books.context().hasChanges());
}

// The blocker passed in has to match the one on the record, so clearing updateRequired leaves
// backendUnreachable alone. The matching call clears and saves it without touching updatedAt.
TEST(StatusBookkeeping, ClearBlockerClearsOnlyThatBlocker)
{
    Books books;
    const auto status = books.savedStatus();
    status->setBlocker(Blocker::backendUnreachable);
    books.context().save();
    StatusBookkeeping::clearBlocker(Blocker::updateRequired, books.context());
    EXPECT_EQ(status->blocker(), Blocker::backendUnreachable);

    const Date updatedAt = status->updatedAt();
    StatusBookkeeping::clearBlocker(Blocker::backendUnreachable, books.context());
    EXPECT_FALSE(status->blocker());
    EXPECT_EQ(status->updatedAt(), updatedAt);
    EXPECT_FALSE(books.context().hasChanges());
}

// A passed check removes the flag in both rounds, but the record's blocker only in the second.
// While the StoreMeta of 3 is there, the store itself is still too new, and the blocker has to
// stay.
TEST(StatusBookkeeping, APassedVersionCheckRemovesFlagAndBlockerButLeavesANewerStoreAlone)
{
    Books books;
    const auto status = books.savedStatus();
    status->setBlocker(Blocker::updateRequired);
    books.context().save();
    StatusBookkeeping::noteUpdateRequired(books.defaults);

    books.context().insert(StoreMeta::make(3));
    books.context().save();
    StatusBookkeeping::versionCheckPassed(books.context(), books.defaults);
    // value(), not versionBlocked(): the entry must be gone, while the helper would also accept a
    // stored false.
    EXPECT_FALSE(books.defaults.value(StatusBookkeeping::appVersionBlockedKey));
    EXPECT_EQ(status->blocker(), Blocker::updateRequired);

    for (const auto& meta : books.context().fetch<StoreMeta>())
        books.context().remove(meta);
    books.context().save();
    // The first check removed the flag, so it is set again to give the second one both the flag
    // and the blocker to clear.
    StatusBookkeeping::noteUpdateRequired(books.defaults);
    StatusBookkeeping::versionCheckPassed(books.context(), books.defaults);
    EXPECT_FALSE(books.versionBlocked());
    EXPECT_FALSE(status->blocker());
}

} // namespace
