/*
 * Holds the cloud database to one contract across three backends: a SQLite file, memory and a
 * CouchDB-protocol server. Tests open one or more clients on a location, run the asynchronous
 * calls to their end with awaited, and compare records, change tokens and error codes. Clients in
 * one test share a key and a clock through the fixture, so they can read each other's encrypted
 * fields and the dates are known in advance. The contract tests run for each backend; those that
 * look into the file with the sqlite3 tool, lock it, damage it or count its commits use a file
 * path of their own. A zone has to be saved before records can go into it, so nearly all tests
 * begin with that step.
 */
#include "CloudTestSupport.h"

#include "PlatformCloud/CloudDatabase.h"
#include "TestSupport/FileMode.h"
#include "TestSupport/Oracle.h"

#include <PlatformSqlite/Connection.h>

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Platform::Cloud;
using namespace CloudTest;

namespace {

// Base of the fixtures here. Each test gets a fresh location, and connecting to it several times
// gives several clients of one database, which the conflict and notice tests depend on.
class CloudDatabaseTest : public ::testing::Test {
protected:
    // The default argument lets TEST_F create the fixture without a parameter. Those tests mostly
    // open a file of their own and leave the fixture's location unused.
    explicit CloudDatabaseTest(CloudBackend backend = CloudBackend::memory)
        : places(backend)
        , location(places.fresh())
    {
    }

    // Without a key of its own a connection gets the fixture's key source, so what one client
    // encrypts another can read. Passing a different source is how a test plays a client with the
    // wrong key.
    CloudDatabaseOptions options(std::shared_ptr<KeySource> key = nullptr)
    {
        CloudDatabaseOptions made;
        made.keySource = key ? key : keySource;
        // The clock reads the member at each call, so a test can move time on after connecting.
        // The page size below is copied, so it must be set before.
        made.clock = [this] { return now; };
        made.changesPageSize = pageSize;
        places.equip(made);
        return made;
    }

    // Opening happens in this call and not in a task: a refused file throws from here, and the
    // tests of foreign files need no awaited around it.
    std::shared_ptr<CloudDatabase> connect(const CloudLocation& place, std::shared_ptr<KeySource> key = nullptr)
    {
        return openCloud(place, options(std::move(key)));
    }

    // A record with one encrypted and one plain field and no change tag, so the database sees it
    // as new until system fields are set on it.
    Record task(const QString& name, const QString& title)
    {
        Record record(QStringLiteral("TaskItem"), recordID(name));
        record.encryptedValues().setValue(QStringLiteral("title"), title);
        record.values().setValue(QStringLiteral("statusRaw"), QStringLiteral("active"));
        return record;
    }

    // A save of the server's current copy with one change, as a client holding the latest tag does.
    Record saveChanged(CloudDatabase& db, const QString& name, const QString& title)
    {
        // Fetching first gives the record the current tag, so this save passes the tag check and
        // moves the tag on. Copies fetched earlier are stale afterwards.
        Record record = awaited(db.fetchRecord(recordID(name)));
        record.encryptedValues().setValue(QStringLiteral("title"), title);
        return awaited(db.saveRecord(record));
    }

    std::shared_ptr<MemoryKeySource> keySource = std::make_shared<MemoryKeySource>();
    // Fixed, so that tests can compare modification dates exactly.
    Platform::Date now{1'700'000'000.0};
    int pageSize = 200;
    // Must stay declared before location: members are initialized in the order of declaration, and
    // location is taken from places.
    CloudPlaces places;
    CloudLocation location;
};

// The promises every backend keeps: the SQLite file, memory and a CouchDB-protocol server.
class CloudDatabaseContract : public CloudDatabaseTest, public ::testing::WithParamInterface<CloudBackend> {
protected:
    CloudDatabaseContract() : CloudDatabaseTest(GetParam()) {}
};

std::string backendCaseName(const ::testing::TestParamInfo<CloudBackend>& info)
{
    return backendName(info.param);
}

const auto everyCloudBackend = ::testing::Values(CloudBackend::file, CloudBackend::memory, CloudBackend::server);

// Keeps the order of the records, as the feed tests check the order as well as the names.
std::vector<QString> names(const std::vector<Record>& records)
{
    std::vector<QString> out;
    for (const Record& record : records)
        out.push_back(record.recordID().recordName);
    return out;
}

} // namespace

// Saves under the "if the server record is unchanged" policy.

struct SaveCase {
    // The server's state, the tag the client sends and the error expected; no error means the save
    // goes through.
    const char* name;
    bool zoneExists;
    bool recordExists;
    enum class Tag { none, current, stale } tag;
    std::optional<CloudErrorCode> expected;
};

class CloudDatabaseSavePolicy : public CloudDatabaseTest,
                                public ::testing::WithParamInterface<std::tuple<CloudBackend, SaveCase>> {
protected:
    CloudDatabaseSavePolicy() : CloudDatabaseTest(std::get<0>(GetParam())) {}
};

// Builds the server's state, then makes one save whose content is the same in each case, so the
// outcome depends on the zone, the record and the tag alone.
TEST_P(CloudDatabaseSavePolicy, FollowsTheServerCopysChangeTag)
{
    const SaveCase& c = std::get<1>(GetParam());
    auto db = connect(location);
    if (c.zoneExists)
        awaited(db->saveZone(RecordZone{appZone()}));
    std::optional<Record> first;
    if (c.recordExists) {
        // The second save moves the server's tag on, so the fields kept from the first are a tag
        // that was once valid and is now stale.
        first = awaited(db->saveRecord(task("TaskItem.1", "first")));
        saveChanged(*db, "TaskItem.1", "second");
    }

    Record attempt = task("TaskItem.1", "mine");
    // Only the system fields are copied, and the title stays "mine". With no record on the server
    // a stale tag has to be made up, as there was never a save to take one from.
    if (c.tag == SaveCase::Tag::current)
        attempt.setSystemFields(awaited(db->fetchRecord(recordID("TaskItem.1"))).systemFields());
    else if (c.tag == SaveCase::Tag::stale)
        attempt.setSystemFields(first ? first->systemFields() : RecordSystemFields{QStringLiteral("1-aa"), {}, {}});

    // The outcome is kept and judged after the try block, so an unexpected error shows up as a
    // wrong code and does not end the test with an exception.
    std::optional<CloudError> failure;
    std::optional<Record> saved;
    try {
        saved = awaited(db->saveRecord(attempt));
    } catch (const CloudError& error) {
        failure = error;
    }
    EXPECT_EQ(codeOf(failure), c.expected);
    if (!failure) {
        ASSERT_TRUE(saved);
        EXPECT_TRUE(saved->recordChangeTag());
        EXPECT_EQ(saved->encryptedValues().value("title"), RecordValue(QStringLiteral("mine")));
        // The record a save returns must equal the stored one, tag and dates included, because a
        // client goes on working with the returned copy without fetching again.
        EXPECT_EQ(awaited(db->fetchRecord(recordID("TaskItem.1"))), *saved);
    }
    // A conflict hands back the server's whole current record, decrypted, so the client can merge
    // without another fetch. It must be the second version, neither the one the stale tag came
    // from nor the rejected attempt.
    if (c.expected == CloudErrorCode::serverRecordChanged) {
        ASSERT_TRUE(failure->serverRecord());
        EXPECT_EQ(failure->serverRecord()->encryptedValues().value("title"), RecordValue(QStringLiteral("second")));
        EXPECT_EQ(*failure->serverRecord(), awaited(db->fetchRecord(recordID("TaskItem.1"))));
    }
}

// An existing record saved without a tag is a conflict, not an overwrite. A tag for a record that
// does not exist is unknownItem and not a creation, so a record deleted elsewhere does not come
// back through an old copy.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudDatabaseSavePolicy,
    ::testing::Combine(everyCloudBackend, ::testing::Values(SaveCase{"NewRecordWithoutTagIsCreated", true, false, SaveCase::Tag::none, std::nullopt},
                      SaveCase{"NewRecordWithTagIsUnknownItem", true, false, SaveCase::Tag::stale,
                               CloudErrorCode::unknownItem},
                      SaveCase{"CurrentTagIsSaved", true, true, SaveCase::Tag::current, std::nullopt},
                      SaveCase{"StaleTagGetsServerRecord", true, true, SaveCase::Tag::stale,
                               CloudErrorCode::serverRecordChanged},
                      SaveCase{"MissingTagOnExistingRecordGetsServerRecord", true, true, SaveCase::Tag::none,
                               CloudErrorCode::serverRecordChanged},
                      SaveCase{"MissingZoneIsZoneNotFound", false, false, SaveCase::Tag::none,
                               CloudErrorCode::zoneNotFound})),
    [](const ::testing::TestParamInfo<std::tuple<CloudBackend, SaveCase>>& info) {
        return backendName(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

// A save is a merge by key. Keys the client did not mention keep their stored value, and keys set
// to nothing are removed. A client that holds only the system fields can thus change one value
// without wiping the rest.
TEST_P(CloudDatabaseContract, SaveOfARecordRebuiltFromSystemFieldsWritesOnlyTheKeysItSets)
{
    auto db = connect(location);
    awaited(db->saveZone(RecordZone{appZone()}));
    Record full = task("TaskItem.1", "Plan the trip");
    full.values().setValue(QStringLiteral("durationMin"), qint64(30));
    full.values().setValue(QStringLiteral("dueAt"), Platform::Date(1'700'100'000.0));
    full.encryptedValues().setValue(QStringLiteral("notes"), QStringLiteral("Passports"));
    const Record saved = awaited(db->saveRecord(full));

    // One minute on, so the modification date must become the new time while the creation date
    // stays at the first save's.
    now = now.addingSeconds(60);
    // The encoded system fields carry the identity and tag but no values, so title and statusRaw
    // are keys that this save does not mention.
    auto base = Record::fromSystemFields(saved.encodeSystemFields());
    ASSERT_TRUE(base);
    base->values().setValue(QStringLiteral("durationMin"), qint64(90));
    base->values().setValue(QStringLiteral("dueAt"), std::nullopt);
    base->encryptedValues().setValue(QStringLiteral("notes"), std::nullopt);
    const Record after = awaited(db->saveRecord(*base));

    EXPECT_EQ(after.encryptedValues().value("title"), RecordValue(QStringLiteral("Plan the trip")));
    EXPECT_FALSE(after.encryptedValues().value("notes"));
    EXPECT_EQ(after.values().value("statusRaw"), RecordValue(QStringLiteral("active")));
    EXPECT_EQ(after.values().value("durationMin"), RecordValue(qint64(90)));
    EXPECT_FALSE(after.values().value("dueAt"));
    EXPECT_NE(after.recordChangeTag(), saved.recordChangeTag());
    EXPECT_EQ(after.systemFields().creationDate, saved.systemFields().creationDate);
    EXPECT_EQ(after.systemFields().modificationDate, now);
}

// The second record carries a valid tag, so the refusal comes from the changed type and not from a
// conflict.
TEST_P(CloudDatabaseContract, ARecordKeepsItsType)
{
    auto db = connect(location);
    awaited(db->saveZone(RecordZone{appZone()}));
    const Record saved = awaited(db->saveRecord(task("X.1", "a")));
    Record other(QStringLiteral("TaskQuestion"), recordID("X.1"));
    other.setSystemFields(saved.systemFields());
    EXPECT_EQ(codeOfCall([&] { awaited(db->saveRecord(other)); }), CloudErrorCode::invalidArguments);
}

// The same delete is tried in three states. A missing zone is told apart from a missing record,
// and a deleted record is reported like one that never existed.
TEST_P(CloudDatabaseContract, DeletesNeedTheZoneAndTheRecord)
{
    auto db = connect(location);
    EXPECT_EQ(codeOfCall([&] { awaited(db->deleteRecord(recordID("TaskItem.1"))); }), CloudErrorCode::zoneNotFound);
    awaited(db->saveZone(RecordZone{appZone()}));
    EXPECT_EQ(codeOfCall([&] { awaited(db->deleteRecord(recordID("TaskItem.1"))); }), CloudErrorCode::unknownItem);
    awaited(db->saveRecord(task("TaskItem.1", "a")));
    awaited(db->deleteRecord(recordID("TaskItem.1")));
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecord(recordID("TaskItem.1"))); }), CloudErrorCode::unknownItem);
}

TEST_P(CloudDatabaseContract, ZonesOfOtherOwnersAreRefused)
{
    auto db = connect(location);
    EXPECT_EQ(codeOfCall([&] { awaited(db->saveZone(RecordZone{ZoneID{QStringLiteral("Halvorn"), QStringLiteral("_someone")}})); }),
              CloudErrorCode::invalidArguments);
    // Naming the signed-in user explicitly is the same as the default owner: the zone comes back
    // in the default form, and the list holds it once and not under two owners.
    const RecordZone saved = awaited(db->saveZone(RecordZone{ZoneID{QStringLiteral("Halvorn"), *db->userRecordName()}}));
    EXPECT_EQ(saved.zoneID, appZone());
    EXPECT_EQ(awaited(db->fetchAllZoneIDs()), std::vector<ZoneID>{appZone()});
}

// Change feeds.

TEST_P(CloudDatabaseContract, ZoneFeedGivesTheLatestStateOfEachChangedRecordAndDeletionsWithTheirType)
{
    auto db = connect(location);
    awaited(db->saveZone(RecordZone{appZone()}));
    // Saved before the start token is taken, so its later deletion concerns a record this reader
    // already knows. TaskItem.2 below is both created and deleted after the token.
    awaited(db->saveRecord(task("TaskItem.0", "before")));
    const ServerChangeToken start = awaited(db->fetchRecordZoneChanges(appZone(), std::nullopt)).changeToken;

    awaited(db->saveRecord(task("TaskItem.1", "one")));
    saveChanged(*db, "TaskItem.1", "one, edited");
    awaited(db->saveRecord(task("TaskItem.2", "two")));
    awaited(db->deleteRecord(recordID("TaskItem.2")));
    awaited(db->deleteRecord(recordID("TaskItem.0")));

    const RecordZoneChanges since = awaited(db->fetchRecordZoneChanges(appZone(), start));
    // The two saves of TaskItem.1 come as one entry with the last title: the feed tells the
    // present state, not a history of edits.
    EXPECT_EQ(names(since.modifiedRecords), std::vector<QString>{"TaskItem.1"});
    EXPECT_EQ(since.modifiedRecords.at(0).encryptedValues().value("title"), RecordValue(QStringLiteral("one, edited")));
    // Deletions come in the order they were made, TaskItem.2 before TaskItem.0. TaskItem.2 is
    // reported although this reader never saw it, and the type is given because the record can no
    // longer be fetched.
    EXPECT_EQ(since.deletions, (std::vector<RecordDeletion>{{recordID("TaskItem.2"), "TaskItem"},
                                                             {recordID("TaskItem.0"), "TaskItem"}}));
    EXPECT_FALSE(since.moreComing);

    // A reader without a token holds nothing yet, so it is told what exists and no deletions.
    const RecordZoneChanges fromStart = awaited(db->fetchRecordZoneChanges(appZone(), std::nullopt));
    EXPECT_EQ(names(fromStart.modifiedRecords), std::vector<QString>{"TaskItem.1"});
    EXPECT_TRUE(fromStart.deletions.empty());

    const RecordZoneChanges nothing = awaited(db->fetchRecordZoneChanges(appZone(), since.changeToken));
    EXPECT_TRUE(nothing.modifiedRecords.empty());
    EXPECT_TRUE(nothing.deletions.empty());
}

TEST_P(CloudDatabaseContract, ARecordKeepsTheIdsOfItsLastSavesThroughEveryWriterAndReader)
{
    auto db = connect(location);
    auto other = connect(location);
    awaited(db->saveZone(RecordZone{appZone()}));
    Record first = task("TaskItem.1", "one");
    first.setWriteID(QStringLiteral("w0"));
    EXPECT_EQ(awaited(db->saveRecord(first)).recentWriteIDs(), QStringList{"w0"});

    // A writer that names no save of its own carries the ids over; a conflict shows them too.
    Record stale = awaited(other->fetchRecord(recordID("TaskItem.1")));
    saveChanged(*other, "TaskItem.1", "no id");
    stale.setWriteID(QStringLiteral("late"));
    const auto conflict = awaited(db->saveRecords({stale}));
    // The rejected id "late" must not show up in the server's record: an id stands for a save that
    // was stored, and a client can look for its own there to learn whether an earlier save
    // arrived.
    ASSERT_EQ(codeOf(conflict.at(0).error), CloudErrorCode::serverRecordChanged);
    ASSERT_TRUE(conflict.at(0).error->serverRecord());
    EXPECT_EQ(conflict.at(0).error->serverRecord()->recentWriteIDs(), QStringList{"w0"});

    QStringList expected{"w0"};
    // Eight ids are kept, oldest dropped first. The list is w0 to w7 after the seventh edit, w1 to
    // w8 after the eighth and w2 to w9 after the ninth. These ids have no dot, so none of them
    // replaces another.
    for (int n = 1; n <= 9; ++n) {
        Record next = awaited(db->fetchRecord(recordID("TaskItem.1")));
        next.encryptedValues().setValue(QStringLiteral("title"), QStringLiteral("edit %1").arg(n));
        next.setWriteID(QStringLiteral("w%1").arg(n));
        expected.append(QStringLiteral("w%1").arg(n));
        EXPECT_EQ(awaited(db->saveRecords({next})).at(0).saved->recentWriteIDs(), expected.mid(qMax(0, expected.size() - 8)));
    }
    const QStringList kept = expected.mid(expected.size() - 8);
    EXPECT_EQ(kept.size(), 8);
    EXPECT_EQ(awaited(other->fetchRecord(recordID("TaskItem.1"))).recentWriteIDs(), kept);
    const auto feed = awaited(other->fetchRecordZoneChanges(appZone(), std::nullopt));
    ASSERT_EQ(feed.modifiedRecords.size(), 1u);
    EXPECT_EQ(feed.modifiedRecords.front().recentWriteIDs(), kept);

    // A record made again after its deletion starts with no ids of its earlier life.
    awaited(db->deleteRecord(recordID("TaskItem.1")));
    EXPECT_TRUE(awaited(db->saveRecord(task("TaskItem.1", "again"))).recentWriteIDs().isEmpty());
}

TEST_P(CloudDatabaseContract, ARecordKeepsEachWritersLastSaveIdHoweverManySavesTheOthersMake)
{
    auto db = connect(location);
    auto other = connect(location);
    awaited(db->saveZone(RecordZone{appZone()}));
    // An id of the older form, naming no writer, as a record already on a server may carry.
    Record first = task("TaskItem.1", "one");
    first.setWriteID(QStringLiteral("0ld"));
    awaited(db->saveRecord(first));
    // Fetches before each save so that the tag is current, and returns the ids from the saved
    // record.
    const auto saveAs = [&](const QString& writeID) {
        Record next = awaited(db->fetchRecord(recordID("TaskItem.1")));
        next.encryptedValues().setValue(QStringLiteral("title"), writeID);
        next.setWriteID(writeID);
        return awaited(db->saveRecords({next})).at(0).saved->recentWriteIDs();
    };
    // One save by the phone, then twelve by two other writers. Were the ids simply the last eight,
    // phone.1 would be pushed out, and the phone could no longer tell that its save had been
    // stored.
    saveAs(QStringLiteral("phone.1"));
    QStringList kept;
    // Odd numbers are the mac's and even ones the laptop's, so their last saves are mac.11 and
    // laptop.12. The part before the dot names the writer, and a newer id drops that writer's
    // older one. "0ld" has no dot, so no writer replaces it.
    for (int n = 1; n <= 12; ++n)
        kept = saveAs(QStringLiteral("%1.%2").arg(n % 2 == 1 ? QStringLiteral("mac") : QStringLiteral("laptop")).arg(n));
    const QStringList expected{"0ld", "phone.1", "mac.11", "laptop.12"};
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(awaited(other->fetchRecord(recordID("TaskItem.1"))).recentWriteIDs(), expected);

    // A writer's newer save takes the place of its older one.
    EXPECT_EQ(saveAs(QStringLiteral("phone.2")), (QStringList{"0ld", "mac.11", "laptop.12", "phone.2"}));
}

TEST_P(CloudDatabaseContract, ZoneFeedComesInPagesThatChainByToken)
{
    // Set before connecting, because the options take a copy of it.
    pageSize = 2;
    auto db = connect(location);
    awaited(db->saveZone(RecordZone{appZone()}));
    for (int i = 0; i < 5; ++i)
        awaited(db->saveRecord(task(QStringLiteral("TaskItem.%1").arg(i), "x")));

    std::vector<QString> seen;
    std::vector<bool> more;
    std::optional<ServerChangeToken> token;
    // A page's token continues after that page, so each token has to be passed to the next call.
    // Five records at two a page come as 2, 2 and 1, and moreComing is true, true, false.
    do {
        const RecordZoneChanges page = awaited(db->fetchRecordZoneChanges(appZone(), token));
        for (const QString& name : names(page.modifiedRecords))
            seen.push_back(name);
        more.push_back(page.moreComing);
        token = page.changeToken;
    } while (more.back());
    EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(seen, (std::vector<QString>{"TaskItem.0", "TaskItem.1", "TaskItem.2", "TaskItem.3", "TaskItem.4"}));
}

TEST_P(CloudDatabaseContract, TokensIssuedBeforeTheHistoryWasTrimmedOrTheZoneMadeAgainExpire)
{
    auto db = connect(location);
    awaited(db->saveZone(RecordZone{appZone()}));
    awaited(db->saveRecord(task("TaskItem.1", "a")));
    // Both tokens are valid when issued. The record saved next gives them something to report, so
    // the expiry below is not just an empty answer.
    const ServerChangeToken zoneToken = awaited(db->fetchRecordZoneChanges(appZone(), std::nullopt)).changeToken;
    const ServerChangeToken databaseToken = awaited(db->fetchDatabaseChanges(std::nullopt)).changeToken;
    awaited(db->saveRecord(task("TaskItem.2", "b")));

    // Forgets the history up to now. An old token then fails and is not answered with a gap, as
    // the reader could miss deletions; it has to start again without a token, as the next fetch
    // does.
    awaited(db->expireChangeTokens());
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecordZoneChanges(appZone(), zoneToken)); }), CloudErrorCode::changeTokenExpired);
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchDatabaseChanges(databaseToken)); }), CloudErrorCode::changeTokenExpired);
    const ServerChangeToken fresh = awaited(db->fetchRecordZoneChanges(appZone(), std::nullopt)).changeToken;
    awaited(db->saveRecord(task("TaskItem.3", "c")));
    EXPECT_EQ(names(awaited(db->fetchRecordZoneChanges(appZone(), fresh)).modifiedRecords), std::vector<QString>{"TaskItem.3"});

    // The new zone has the same name but is another zone. Accepting the old token would hide that
    // the records read under it are gone.
    awaited(db->deleteZone(appZone()));
    awaited(db->saveZone(RecordZone{appZone()}));
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecordZoneChanges(appZone(), fresh)); }), CloudErrorCode::changeTokenExpired);
    // Bytes that are no token are the caller's mistake, invalidArguments. A proper token that no
    // longer fits is changeTokenExpired, and the reader can recover from that by starting over.
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecordZoneChanges(appZone(), ServerChangeToken("garbage"))); }),
              CloudErrorCode::invalidArguments);

    // A token also belongs to the database that issued it: in another one it counts as expired,
    // even though its form is valid.
    auto other = connect(places.fresh());
    awaited(other->saveZone(RecordZone{appZone()}));
    EXPECT_EQ(codeOfCall([&] { awaited(other->fetchDatabaseChanges(databaseToken)); }), CloudErrorCode::changeTokenExpired);
}

TEST_P(CloudDatabaseContract, DatabaseFeedShowsAZoneDeletionAlsoWhenTheZoneWasMadeAgain)
{
    auto db = connect(location);
    awaited(db->saveZone(RecordZone{appZone()}));
    const ServerChangeToken token = awaited(db->fetchDatabaseChanges(std::nullopt)).changeToken;
    const ZoneID other{QStringLiteral("Other"), currentUserDefaultName};
    awaited(db->saveZone(RecordZone{other}));

    awaited(db->deleteZone(appZone()));
    awaited(db->saveZone(RecordZone{appZone()}));

    // The remade zone is in both lists. Reporting it only as modified would leave the reader with
    // records of the old zone, which no record feed would ever delete.
    const DatabaseChanges changes = awaited(db->fetchDatabaseChanges(token));
    EXPECT_EQ(changes.deletedZoneIDs, std::vector<ZoneID>{appZone()});
    EXPECT_THAT(changes.modifiedZoneIDs, ::testing::UnorderedElementsAre(other, appZone()));
    // Without a token there is nothing for the reader to drop, so the deletion is left out and the
    // two present zones remain.
    const DatabaseChanges fromStart = awaited(db->fetchDatabaseChanges(std::nullopt));
    EXPECT_TRUE(fromStart.deletedZoneIDs.empty());
    EXPECT_EQ(fromStart.modifiedZoneIDs.size(), 2u);
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecordZoneChanges(ZoneID{QStringLiteral("Gone")}, std::nullopt)); }),
              CloudErrorCode::zoneNotFound);
}

TEST_P(CloudDatabaseContract, DatabaseFeedReportsZonesWhoseRecordsChanged)
{
    auto db = connect(location);
    awaited(db->saveZone(RecordZone{appZone()}));
    const ServerChangeToken token = awaited(db->fetchDatabaseChanges(std::nullopt)).changeToken;
    // Asked first with nothing changed, so the zone listed after the save is there because of its
    // record.
    EXPECT_TRUE(awaited(db->fetchDatabaseChanges(token)).modifiedZoneIDs.empty());
    awaited(db->saveRecord(task("TaskItem.1", "a")));
    EXPECT_EQ(awaited(db->fetchDatabaseChanges(token)).modifiedZoneIDs, std::vector<ZoneID>{appZone()});
}

TEST_P(CloudDatabaseContract, BatchesGiveEachRecordItsOwnOutcomeAndStopAtTheFirstStoppingError)
{
    auto db = connect(location);
    awaited(db->saveZone(RecordZone{appZone()}));
    const Record first = awaited(db->saveRecord(task("TaskItem.1", "first")));
    saveChanged(*db, "TaskItem.1", "second");

    Record stale = task("TaskItem.1", "mine");
    stale.setSystemFields(first.systemFields());
    // The stale record stands second so that the two after it show that a conflict does not stop
    // the batch. Results follow the order of the input.
    const std::vector<RecordSaveResult> saved = awaited(db->saveRecords(
        {task("TaskItem.2", "new"), stale, task("X.1", "elsewhere"), task("TaskItem.3", "also new")}));
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(codeOf(saved[0].error), std::nullopt);
    ASSERT_TRUE(saved[0].saved);
    EXPECT_EQ(*saved[0].saved, awaited(db->fetchRecord(recordID("TaskItem.2"))));
    EXPECT_EQ(codeOf(saved[1].error), CloudErrorCode::serverRecordChanged);
    ASSERT_TRUE(saved[1].error->serverRecord());
    EXPECT_EQ(saved[1].error->serverRecord()->encryptedValues().value("title"), RecordValue(QStringLiteral("second")));
    EXPECT_TRUE(saved[2].saved);
    EXPECT_TRUE(saved[3].saved);

    // A missing zone is reported in the result of its record; the call itself does not throw.
    Record elsewhere(QStringLiteral("TaskItem"), recordID("TaskItem.9", ZoneID{QStringLiteral("Missing")}));
    const std::vector<RecordSaveResult> missing = awaited(db->saveRecords({elsewhere}));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(codeOf(missing[0].error), CloudErrorCode::zoneNotFound);

    // A stopping fault on the second save: the first is stored, the third never tried.
    db->failNext(CloudOperation::saveRecord, 1, CloudError(CloudErrorCode::serviceUnavailable).withRetryAfter(5), 1);
    const std::vector<RecordSaveResult> stopped =
        awaited(db->saveRecords({task("TaskItem.4", "a"), task("TaskItem.5", "b"), task("TaskItem.6", "c")}));
    ASSERT_EQ(stopped.size(), 2u);
    EXPECT_TRUE(stopped[0].saved);
    EXPECT_EQ(codeOf(stopped[1].error), CloudErrorCode::serviceUnavailable);
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecord(recordID("TaskItem.6"))); }), CloudErrorCode::unknownItem);

    // An unknown record in the middle gets its own error and does not stop the deletes; the empty
    // results before and after it mean success.
    const std::vector<std::optional<CloudError>> deleted =
        awaited(db->deleteRecords({recordID("TaskItem.2"), recordID("TaskItem.nothing"), recordID("X.1")}));
    ASSERT_EQ(deleted.size(), 3u);
    EXPECT_EQ(codeOf(deleted[0]), std::nullopt);
    EXPECT_EQ(codeOf(deleted[1]), CloudErrorCode::unknownItem);
    EXPECT_EQ(codeOf(deleted[2]), std::nullopt);
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecord(recordID("X.1"))); }), CloudErrorCode::unknownItem);

    db->setOffline(true);
    // Being offline is a stopping error too, so the list ends with the first record's failure
    // instead of repeating it for the second.
    const std::vector<RecordSaveResult> offline = awaited(db->saveRecords({task("TaskItem.7", "a"), task("TaskItem.8", "b")}));
    ASSERT_EQ(offline.size(), 1u);
    EXPECT_EQ(codeOf(offline[0].error), CloudErrorCode::networkUnavailable);
}

// Clients, accounts and faults.

TEST_P(CloudDatabaseContract, AChangeIsNoticedByTheOtherClientsOnly)
{
    // Two clients of the same account on one location, each with a spy on its own signal, so a
    // notice that reaches the wrong one is seen.
    auto mine = connect(location);
    auto theirs = connect(location);
    QSignalSpy mineHeard(mine.get(), &CloudDatabase::changeNoticed);
    QSignalSpy theirsHeard(theirs.get(), &CloudDatabase::changeNoticed);

    // What the other client heard when each call returned: a server call runs the event loop while it
    // waits, so the notice of the first call may arrive during the second, but never its own.
    std::vector<int> heardOnReturn;
    // Both saves run in one coroutine, so the counts are read right as each call returns, before
    // any other event is handled. The second limit is 1 and not 0 because the first save's notice
    // may have come in by then.
    awaited([&]() -> QCoro::Task<> {
        const RecordZone zone{appZone()};
        co_await mine->saveZone(zone);
        heardOnReturn.push_back(int(theirsHeard.count()));
        const Record record = task("TaskItem.1", "a");
        co_await mine->saveRecord(record);
        heardOnReturn.push_back(int(theirsHeard.count()));
    }());
    ASSERT_EQ(heardOnReturn.size(), 2u);
    EXPECT_EQ(heardOnReturn[0], 0) << "notices come later, never inside the call";
    EXPECT_LE(heardOnReturn[1], 1) << "notices come later, never inside the call";
    // Lets the queued notices arrive. The writer hears nothing of its own two saves, and the other
    // client hears one notice for each.
    drainEvents();
    EXPECT_EQ(mineHeard.count(), 0);
    EXPECT_EQ(theirsHeard.count(), 2);
    EXPECT_EQ(awaited(theirs->fetchRecord(recordID("TaskItem.1"))).encryptedValues().value("title"),
              RecordValue(QStringLiteral("a")));

    // This deletion counts as made by neither client, so even the one that asked for it is told:
    // mine goes from 0 to 1, theirs from 2 to 3.
    awaited(theirs->deleteZoneFromOutside(appZone()));
    drainEvents();
    EXPECT_EQ(mineHeard.count(), 1);
    EXPECT_EQ(theirsHeard.count(), 3);
    EXPECT_EQ(codeOfCall([&] { awaited(mine->fetchRecord(recordID("TaskItem.1"))); }), CloudErrorCode::zoneNotFound);
}

TEST_P(CloudDatabaseContract, EachAccountHasItsOwnData)
{
    // Starts without an account, so the first sign-in is reported as a sign-in. The calls before
    // it must fail as notAuthenticated and not as a network fault.
    auto db = CloudDatabase::signedOut(options());
    EXPECT_FALSE(db->userRecordName());
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchDatabaseChanges(std::nullopt)); }), CloudErrorCode::notAuthenticated);
    std::vector<AccountChange> changes;
    QObject::connect(db.get(), &CloudDatabase::accountChanged, [&](const AccountChange& change) { changes.push_back(change); });
    // Holds the first location open while db is signed in elsewhere; a memory database would
    // otherwise vanish with its last connection, and the return below would find nothing.
    // keepAlive does the same for the second location.
    auto otherClient = connect(location);

    awaited(db->signIn(location));
    const QString first = *db->userRecordName();
    EXPECT_TRUE(first.startsWith('_'));
    awaited(db->saveZone(RecordZone{appZone()}));
    awaited(db->saveRecord(task("TaskItem.1", "first account's")));

    const CloudLocation elsewhere = places.fresh();
    auto keepAlive = connect(elsewhere);
    awaited(db->signIn(elsewhere));
    EXPECT_NE(*db->userRecordName(), first);
    EXPECT_EQ(awaited(db->fetchAllZoneIDs()), std::vector<ZoneID>{});
    // Signing in again to the account already in use is no change and must not be announced.
    awaited(db->signIn(elsewhere));

    awaited(db->signIn(location));
    EXPECT_EQ(*db->userRecordName(), first);
    EXPECT_EQ(awaited(db->fetchRecord(recordID("TaskItem.1"))).encryptedValues().value("title"),
              RecordValue(QStringLiteral("first account's")));
    db->signOut();
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecord(recordID("TaskItem.1"))); }), CloudErrorCode::notAuthenticated);

    // Five sign-ins and sign-outs give four changes: sign-in, switch away, switch back, sign-out.
    // The repeated sign-in is missing from the list.
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].kind, AccountChange::Kind::signIn);
    EXPECT_EQ(changes[0].currentUserRecordName, first);
    EXPECT_EQ(changes[1].kind, AccountChange::Kind::switchAccounts);
    EXPECT_EQ(changes[1].previousUserRecordName, first);
    EXPECT_EQ(changes[2].kind, AccountChange::Kind::switchAccounts);
    EXPECT_EQ(changes[2].currentUserRecordName, first);
    EXPECT_EQ(changes[3].kind, AccountChange::Kind::signOut);
    EXPECT_EQ(changes[3].previousUserRecordName, first);
    EXPECT_FALSE(changes[3].currentUserRecordName);
}

TEST_P(CloudDatabaseContract, InjectedFaultsFailTheNextCallsOfTheirOperationOnly)
{
    auto db = connect(location);
    awaited(db->saveZone(RecordZone{appZone()}));
    // Two failures are ordered, so the loop meets both and the save after it goes through. The
    // code, the numeric code and the retry delay must reach the caller unchanged.
    db->failNext(CloudOperation::saveRecord, 2,
                 CloudError(CloudErrorCode::requestRateLimited).withRetryAfter(30));
    for (int i = 0; i < 2; ++i) {
        try {
            awaited(db->saveRecord(task("TaskItem.1", "a")));
            ADD_FAILURE() << "save went through";
        } catch (const CloudError& error) {
            EXPECT_EQ(error.code(), CloudErrorCode::requestRateLimited);
            EXPECT_EQ(error.retryAfterSeconds(), 30.0);
            EXPECT_EQ(error.numericCode(), 7);
        }
        // Another operation between the two failures succeeds and does not use up a fault meant
        // for saves.
        EXPECT_EQ(codeOfCall([&] { awaited(db->fetchDatabaseChanges(std::nullopt)); }), std::nullopt);
    }
    awaited(db->saveRecord(task("TaskItem.1", "a")));

    QSignalSpy online(db.get(), &CloudDatabase::onlineChanged);
    db->setOffline(true);
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecord(recordID("TaskItem.1"))); }), CloudErrorCode::networkUnavailable);
    EXPECT_EQ(codeOfCall([&] { awaited(db->saveZone(RecordZone{appZone()})); }), CloudErrorCode::networkUnavailable);
    db->setOffline(false);
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecord(recordID("TaskItem.1"))); }), std::nullopt);
    // One signal for going offline and one for coming back; the second carries true.
    ASSERT_EQ(online.count(), 2);
    EXPECT_EQ(online.at(1).at(0).toBool(), true);
}

// Values and their storage in the file.

struct ValueCase {
    const char* name;
    RecordValue value;
};

class CloudDatabaseValues : public CloudDatabaseTest,
                            public ::testing::WithParamInterface<std::tuple<CloudBackend, ValueCase>> {
protected:
    CloudDatabaseValues() : CloudDatabaseTest(std::get<0>(GetParam())) {}
};

// The same value goes into a plain and an encrypted field under one key, so the two must be kept
// apart as well as kept exactly. It is read through a second connection, after the writing one is
// gone.
TEST_P(CloudDatabaseValues, KeepEveryKindExactlyInPlainAndEncryptedFields)
{
    const ValueCase& c = std::get<1>(GetParam());
    // A memory database lives while a connection holds it: the reading one comes first.
    auto reopened = connect(location);
    {
        auto db = connect(location);
        awaited(db->saveZone(RecordZone{appZone()}));
        Record record(QStringLiteral("TaskItem"), recordID("TaskItem.1"));
        record.values().setValue(QStringLiteral("value"), c.value);
        record.encryptedValues().setValue(QStringLiteral("value"), c.value);
        awaited(db->saveRecord(record));
    }
    const Record read = awaited(reopened->fetchRecord(recordID("TaskItem.1")));
    // Dates come back in whole milliseconds, as a real server keeps them.
    RecordValue expected = c.value;
    // 1712345678.123456 becomes 1712345678.123. The date half a second before a full second,
    // -86400.5, is a whole number of milliseconds already and stays as it is.
    if (auto* date = std::get_if<Platform::Date>(&expected))
        *date = Platform::Date(std::round(date->secondsSince1970() * 1000.0) / 1000.0);
    EXPECT_EQ(read.values().value("value"), expected);
    EXPECT_EQ(read.encryptedValues().value("value"), expected);
    // Rounding may move a date by half a millisecond at most; for the fractional date it is
    // 0.000456 seconds. This also guards the expected value computed above.
    if (const auto* date = std::get_if<Platform::Date>(&c.value)) {
        EXPECT_LE(std::fabs(std::get<Platform::Date>(expected).secondsSince(*date)), 0.0005);
    }
}

// The integers are the two ends of the 64-bit range, where a detour through a double would lose
// digits. Empty text has to come back as a value and not as a missing field.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudDatabaseValues,
    ::testing::Combine(everyCloudBackend,
                       ::testing::Values(ValueCase{"Text", QStringLiteral("Grüße · “quoted” 🚲")},
                                         ValueCase{"EmptyText", QString()},
                                         ValueCase{"LargestInteger", std::numeric_limits<qint64>::max()},
                                         ValueCase{"SmallestInteger", std::numeric_limits<qint64>::min()},
                                         ValueCase{"FractionalDate", Platform::Date(1'712'345'678.123456)},
                                         ValueCase{"DateBefore1970", Platform::Date(-86'400.5)})),
    [](const ::testing::TestParamInfo<std::tuple<CloudBackend, ValueCase>>& info) {
        return backendName(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

TEST_F(CloudDatabaseTest, EncryptedFieldsNeverReachTheFileInPlainText)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cloud.sqlite"));
    // Long and distinctive, so a search for the whole text or a single word of it cannot match by
    // chance.
    const QString secret = QStringLiteral("Ask Dr. Meadows about the biopsy results");
    {
        auto db = connect(CloudLocation::file(path));
        awaited(db->saveZone(RecordZone{appZone()}));
        awaited(db->saveRecord(task("TaskItem.1", secret)));
        Record other = task("TaskItem.2", QStringLiteral("second secret"));
        // This is 2^53 + 1, the first whole number a double cannot hold. Had the plain column been
        // written as a floating-point number, it would end in 992.
        other.values().setValue(QStringLiteral("durationMin"), qint64(9'007'199'254'740'993));
        awaited(db->saveRecord(other));
    }

    const auto dump = TestSupport::sqlite(path, QStringLiteral(".dump"));
    ASSERT_EQ(dump.exitCode, 0) << dump.err.constData();
    EXPECT_FALSE(dump.out.contains(secret.toUtf8()));
    EXPECT_FALSE(dump.out.contains("second secret"));
    EXPECT_FALSE(dump.out.contains("biopsy"));
    // The dump shows only live rows, while the raw bytes also include free space and leftovers
    // inside pages.
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains("biopsy"));

    // Plain fields stay readable with ordinary SQL. An encrypted value is checked by its length:
    // the text has 40 bytes and the stored value 12 + 1 + 40 + 16 = 69.
    const auto plain = TestSupport::sqlite(
        path, QStringLiteral("SELECT record, key, value FROM fields WHERE encrypted = 0 ORDER BY record, key;"
                             "SELECT length(value) FROM fields WHERE encrypted = 1 AND record = 'TaskItem.1';"));
    ASSERT_EQ(plain.exitCode, 0) << plain.err.constData();
    EXPECT_EQ(plain.out, QByteArray("TaskItem.1|statusRaw|active\n"
                                    "TaskItem.2|durationMin|9007199254740993\n"
                                    "TaskItem.2|statusRaw|active\n")
                             + QByteArray::number(12 + 1 + secret.toUtf8().size() + 16) + "\n");
}

// A change made to the stored file by SQL, behind the database's back.
struct TamperCase {
    const char* name;
    const char* sql;
};

class CloudDatabaseTampering : public CloudDatabaseTest, public ::testing::WithParamInterface<TamperCase> {
};

// Alters the second record with the database closed, then opens it again. The damaged record must
// fail as a whole and not return wrong text, and the first record must still be readable.
TEST_P(CloudDatabaseTampering, IsCaughtByTheTagCheck)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cloud.sqlite"));
    {
        auto db = connect(CloudLocation::file(path));
        awaited(db->saveZone(RecordZone{appZone()}));
        awaited(db->saveRecord(task("TaskItem.1", "first")));
        awaited(db->saveRecord(task("TaskItem.2", "second")));
    }
    const auto changed = TestSupport::sqlite(path, QString::fromUtf8(GetParam().sql));
    ASSERT_EQ(changed.exitCode, 0) << changed.err.constData();

    auto db = connect(CloudLocation::file(path));
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecord(recordID("TaskItem.2"))); }), CloudErrorCode::internalError);
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecord(recordID("TaskItem.1"))); }), std::nullopt);
}

// The moved value was encrypted with the right key and is intact, so it can fail only because it
// is tied to the record it was written for. The flipped byte keeps the length the same, whereas
// truncation keeps the first 20 bytes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudDatabaseTampering,
    ::testing::Values(
        TamperCase{"ValueMovedFromAnotherRecord",
                   "UPDATE fields SET value = (SELECT value FROM fields WHERE record = 'TaskItem.1' AND encrypted = 1) "
                   "WHERE record = 'TaskItem.2' AND encrypted = 1;"},
        // A byte that was 0 already would change nothing: it becomes 1 instead.
        TamperCase{"FlippedByte",
                   "UPDATE fields SET value = substr(value, 1, 14) "
                   "|| CASE WHEN substr(value, 15, 1) = x'00' THEN x'01' ELSE x'00' END || substr(value, 16) "
                   "WHERE record = 'TaskItem.2' AND encrypted = 1;"},
        TamperCase{"Truncated",
                   "UPDATE fields SET value = substr(value, 1, 20) WHERE record = 'TaskItem.2' AND encrypted = 1;"}),
    [](const ::testing::TestParamInfo<TamperCase>& info) { return std::string(info.param.name); });

TEST_P(CloudDatabaseContract, AnotherKeyCannotReadEncryptedFields)
{
    auto db = connect(location);
    awaited(db->saveZone(RecordZone{appZone()}));
    awaited(db->saveRecord(task("TaskItem.1", "a")));
    // A new MemoryKeySource stands for a different key. The first connection stays open
    // throughout, as a memory database needs; the third one, with the right key, shows that the
    // failed read harmed nothing.
    auto wrongKey = connect(location, std::make_shared<MemoryKeySource>());
    EXPECT_EQ(codeOfCall([&] { awaited(wrongKey->fetchRecord(recordID("TaskItem.1"))); }), CloudErrorCode::internalError);
    auto rightKey = connect(location);
    EXPECT_EQ(awaited(rightKey->fetchRecord(recordID("TaskItem.1"))).encryptedValues().value("title"),
              RecordValue(QStringLiteral("a")));
}

TEST_F(CloudDatabaseTest, ARecordThatCannotBeDecryptedIsReportedWithoutStoppingTheZoneFeed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cloud.sqlite"));
    const CloudLocation file = CloudLocation::file(path);
    auto db = connect(file);
    awaited(db->saveZone(RecordZone{appZone()}));
    awaited(db->saveRecord(task("TaskItem.1", "a")));
    awaited(db->saveRecord(task("TaskItem.2", "b")));
    // Replaces the encrypted title with 40 zero bytes; the row and its plain field stay as they
    // were.
    const auto damaged = TestSupport::sqlite(
        path, QStringLiteral("UPDATE fields SET value = zeroblob(40) WHERE record = 'TaskItem.1' AND encrypted = 1;"));
    ASSERT_EQ(damaged.exitCode, 0) << damaged.err.toStdString();

    // The feed goes on past the damaged record and lists it with its error apart from the readable
    // ones. Were the whole call to fail, one bad record would keep the zone from ever being
    // synced; were it silent, the record would simply be missing.
    const RecordZoneChanges changes = awaited(db->fetchRecordZoneChanges(appZone(), std::nullopt));
    ASSERT_EQ(changes.modifiedRecords.size(), 1u);
    EXPECT_EQ(changes.modifiedRecords.front().recordID(), recordID("TaskItem.2"));
    ASSERT_EQ(changes.failedRecords.size(), 1u);
    EXPECT_EQ(changes.failedRecords.front().first, recordID("TaskItem.1"));
    EXPECT_EQ(changes.failedRecords.front().second.code(), CloudErrorCode::internalError);
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecord(recordID("TaskItem.1"))); }), CloudErrorCode::internalError);
}

TEST_F(CloudDatabaseTest, AServerRecordThatCannotBeDecryptedIsAFaultOfItsOwnSaveInABatch)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cloud.sqlite"));
    auto db = connect(CloudLocation::file(path));
    awaited(db->saveZone(RecordZone{appZone()}));
    awaited(db->saveRecord(task("TaskItem.1", "a")));
    const auto damaged = TestSupport::sqlite(
        path, QStringLiteral("UPDATE fields SET value = zeroblob(40) WHERE record = 'TaskItem.1' AND encrypted = 1;"));
    ASSERT_EQ(damaged.exitCode, 0) << damaged.err.toStdString();

    // Without a tag the first meets the stored record, which must be opened to be handed back.
    const std::vector<RecordSaveResult> results =
        awaited(db->saveRecords({task("TaskItem.1", "b"), task("TaskItem.2", "c")}));
    // Two results show that the batch went on: a record that cannot be opened concerns its own
    // save, unlike a fault of the service, which ends the batch.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(codeOf(results[0].error), CloudErrorCode::internalError);
    ASSERT_TRUE(results[1].saved);
    EXPECT_EQ(results[1].saved->encryptedValues().value("title"), RecordValue(QStringLiteral("c")));
}

namespace {

// The commits in a database's write-ahead log since it was last reset, read from the file itself: each
// commit ends with a frame that gives the database's size, and only frames with the log's current salt
// count.
int commitsInLog(const QString& walPath)
{
    QFile file(walPath);
    // A log that cannot be opened gives -1, so it differs from a log that is there and holds no
    // commit.
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray log = file.readAll();
    // Reads four bytes as a big-endian number, the byte order of the log's header fields. Each
    // byte goes through quint8 first, since a negative char would otherwise fill the upper bits.
    const auto word = [&](qsizetype at) {
        return quint32(quint8(log[at])) << 24 | quint32(quint8(log[at + 1])) << 16 | quint32(quint8(log[at + 2])) << 8
            | quint32(quint8(log[at + 3]));
    };
    constexpr qsizetype headerSize = 32;
    constexpr qsizetype frameHeaderSize = 24;
    if (log.size() < headerSize)
        return 0;
    // The page size and the salt come from the log's own header, so the count does not depend on
    // the database's settings.
    const qsizetype pageSize = word(8);
    const QByteArray salt = log.mid(16, 8);
    int commits = 0;
    // Counts whole frames only, so a frame cut off at the end is left out. With pages of 4096
    // bytes the frames start at 32, 4152 and 8272, each 24 + 4096 bytes after the last.
    for (qsizetype at = headerSize; at + frameHeaderSize + pageSize <= log.size(); at += frameHeaderSize + pageSize) {
        // SQLite reuses the file from the start after a reset and leaves old frames behind the new
        // ones. The first frame with another salt is where the current log ends.
        if (log.mid(at + 8, 8) != salt)
            break;
        // The size field is zero in the frames of a transaction before its last one, so a commit
        // that wrote several pages still counts once.
        if (word(at + 4) != 0)
            ++commits;
    }
    return commits;
}

} // namespace

// Each commit to the file is synced to the disk: a batch of saves or deletes is one commit, not one
// per record.
TEST_F(CloudDatabaseTest, ABatchReachesTheFileInOneCommit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cloud.sqlite"));
    auto db = connect(CloudLocation::file(path));
    awaited(db->saveZone(RecordZone{appZone()}));
    const QString wal = path + QStringLiteral("-wal");
    // Measured after the zone is saved. The check for at least one commit also proves that the log
    // exists under this name and can be read, as -1 and 0 both fail it.
    const int before = commitsInLog(wal);
    ASSERT_GE(before, 1);

    std::vector<Record> batch;
    std::vector<RecordID> ids;
    for (int i = 0; i < 20; ++i) {
        batch.push_back(task(QStringLiteral("TaskItem.%1").arg(i), QStringLiteral("task %1").arg(i)));
        ids.push_back(batch.back().recordID());
    }
    const std::vector<RecordSaveResult> saved = awaited(db->saveRecords(batch));
    ASSERT_EQ(saved.size(), batch.size());
    for (const RecordSaveResult& result : saved)
        EXPECT_TRUE(result.saved);
    // The connection stays open between the counts, because closing the last one would remove the
    // log. Twenty saves add one commit, and the twenty deletes after them add one more.
    EXPECT_EQ(commitsInLog(wal), before + 1);

    const std::vector<std::optional<CloudError>> deleted = awaited(db->deleteRecords(ids));
    ASSERT_EQ(deleted.size(), ids.size());
    for (const auto& result : deleted)
        EXPECT_EQ(codeOf(result), std::nullopt);
    EXPECT_EQ(commitsInLog(wal), before + 2);

    // Another reader sees the whole batch: saved, then deleted.
    const auto count = TestSupport::sqlite(path, QStringLiteral("SELECT count(*) FROM records; SELECT count(*) FROM deleted_records;"));
    ASSERT_EQ(count.exitCode, 0) << count.err.constData();
    // No record is left, and twenty deletions are noted, one for each record removed.
    EXPECT_EQ(count.out, QByteArray("0\n20\n"));
}

// A file's commits are made on a thread of their own: a save that must wait for the file (here for a
// lock another connection holds) leaves the thread that asked free meanwhile, and ends once it can.
TEST_F(CloudDatabaseTest, AFileSaveWaitsForTheFileOffTheThreadThatAsked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cloud.sqlite"));
    auto db = connect(CloudLocation::file(path));
    awaited(db->saveZone(RecordZone{appZone()}));
    Platform::Sqlite::Connection other(path, SQLITE_OPEN_READWRITE);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and
    // leave the save nothing to wait for.
    other.execute("BEGIN IMMEDIATE");

    // A QCoro task starts running when it is called, so the save is already under way here. If it
    // waited on this thread, the call would not return before the lock timed out, and the COMMIT
    // below could not come in time.
    QCoro::Task<Record> saving = db->saveRecord(task("TaskItem.1", "a"));
    EXPECT_FALSE(saving.isReady()) << "the save waited for the lock on the thread that asked";
    other.execute("COMMIT");
    // Runs the event loop until the writer's thread reports back. The save waited for the lock and
    // then succeeded; it did not fail and need repeating.
    const Record saved = awaited(std::move(saving));
    EXPECT_EQ(saved.recordID(), recordID("TaskItem.1"));
    const auto count = TestSupport::sqlite(path, QStringLiteral("SELECT name FROM records;"));
    ASSERT_EQ(count.exitCode, 0) << count.err.constData();
    EXPECT_EQ(count.out, QByteArray("TaskItem.1\n"));
}

// Another program that keeps the file's write lock longer than a call waits for it is a passing fault of
// the database: the call and every record of a batch say so (the records after the first are not
// tried), and the same calls go through once the lock is gone.
TEST_F(CloudDatabaseTest, AFileLockedLongerThanTheCallWaitsIsAPassingFault)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cloud.sqlite"));
    CloudDatabaseOptions impatient = options();
    // Keeps the test short: each refused call gives up after 20 milliseconds. The options are
    // built by hand because connect offers no way to change the timeout.
    impatient.busyTimeout = std::chrono::milliseconds(20);
    auto db = openCloud(CloudLocation::file(path), impatient);
    awaited(db->saveZone(RecordZone{appZone()}));
    // Saved before the lock is taken, so the delete below aims at a record that exists and can
    // fail only because of the lock.
    awaited(db->saveRecord(task("TaskItem.1", "a")));
    Platform::Sqlite::Connection other(path, SQLITE_OPEN_READWRITE);
    other.execute("BEGIN IMMEDIATE");

    EXPECT_EQ(codeOfCall([&] { awaited(db->saveRecord(task("TaskItem.2", "b"))); }), CloudErrorCode::serviceUnavailable);
    const std::vector<RecordSaveResult> saves = awaited(db->saveRecords({task("TaskItem.3", "c"), task("TaskItem.4", "d")}));
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_FALSE(saves[0].saved);
    EXPECT_EQ(codeOf(saves[0].error), CloudErrorCode::serviceUnavailable);
    const std::vector<std::optional<CloudError>> deletes = awaited(db->deleteRecords({recordID("TaskItem.1")}));
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(codeOf(deletes[0]), CloudErrorCode::serviceUnavailable);

    other.execute("COMMIT");
    // The same two records on the same connection: the earlier failure left neither an open
    // transaction nor half a batch behind. TaskItem.1 is still listed in the end, as its delete
    // was refused.
    const std::vector<RecordSaveResult> again = awaited(db->saveRecords({task("TaskItem.3", "c"), task("TaskItem.4", "d")}));
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(again[0].saved && again[1].saved);
    const auto kept = TestSupport::sqlite(path, QStringLiteral("SELECT name FROM records ORDER BY name;"));
    ASSERT_EQ(kept.exitCode, 0) << kept.err.constData();
    EXPECT_EQ(kept.out, QByteArray("TaskItem.1\nTaskItem.3\nTaskItem.4\n"));
}

// A commit the file refuses (here through a trigger another program added) is the call's failure, on
// the writer's thread as inside the call, and nothing of it is kept.
TEST_F(CloudDatabaseTest, AWriteTheFileRefusesIsReportedAsFailedAndNothingOfItIsKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cloud.sqlite"));
    auto db = connect(CloudLocation::file(path));
    awaited(db->saveZone(RecordZone{appZone()}));
    awaited(db->saveRecord(task("TaskItem.1", "a")));
    // The trigger lets TaskItem.1 pass and aborts the insert of any other name, so the fault comes
    // from inside the write and not from opening or locking the file.
    const auto refuse = TestSupport::sqlite(
        path, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON records WHEN NEW.name <> 'TaskItem.1' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    ASSERT_EQ(refuse.exitCode, 0) << refuse.err.constData();

    EXPECT_EQ(codeOfCall([&] { awaited(db->saveRecord(task("TaskItem.2", "b"))); }), CloudErrorCode::internalError);
    const std::vector<RecordSaveResult> batch = awaited(db->saveRecords({task("TaskItem.3", "c"), task("TaskItem.4", "d")}));
    // The number of results is left open; what counts is that there is at least one and that none
    // claims a record was saved.
    ASSERT_FALSE(batch.empty());
    for (const RecordSaveResult& result : batch) {
        EXPECT_FALSE(result.saved);
        EXPECT_EQ(codeOf(result.error), CloudErrorCode::internalError);
    }
    const auto kept = TestSupport::sqlite(path, QStringLiteral("SELECT name FROM records ORDER BY name;"));
    ASSERT_EQ(kept.exitCode, 0) << kept.err.constData();
    EXPECT_EQ(kept.out, QByteArray("TaskItem.1\n"));
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecord(recordID("TaskItem.2"))); }), CloudErrorCode::unknownItem);

    // With the trigger gone the same connection can write again, so the refused commits did not
    // leave it stuck in a failed transaction.
    ASSERT_EQ(TestSupport::sqlite(path, QStringLiteral("DROP TRIGGER refuse;")).exitCode, 0);
    awaited(db->saveRecord(task("TaskItem.2", "b")));
    EXPECT_EQ(TestSupport::sqlite(path, QStringLiteral("SELECT count(*) FROM records;")).out, QByteArray("2\n"));
}

TEST_F(CloudDatabaseTest, TheDatabaseFileIsReadableOnlyByItsOwner)
{
    // Sets a umask under which new files are normally 0644, as the foreign-file test below
    // asserts. The mode 0600 must therefore come from the database and not from a strict umask of
    // whoever runs the tests.
    const TestSupport::CommonUmask umask;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cloud.sqlite"));
    auto db = connect(CloudLocation::file(path));
    awaited(db->saveZone(RecordZone{appZone()}));
    awaited(db->saveRecord(task("TaskItem.1", "a")));
    // Checked while the connection is open, since SQLite removes the two side files when the last
    // one closes. Recent pages pass through them, so they need the same mode as the main file.
    for (const QString& name : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
        EXPECT_EQ(TestSupport::fileMode(name), 0600u) << name.toStdString();
}

TEST_P(CloudDatabaseContract, WithoutAKeyNothingEncryptedIsStored)
{
    // Fails each time a key is asked for. The save must report this as an error and must not fall
    // back to storing the title unencrypted.
    struct LockedKeychain final : KeySource {
        QByteArray key() override { throw std::runtime_error("the keychain is locked"); }
    };
    auto db = connect(location, std::make_shared<LockedKeychain>());
    awaited(db->saveZone(RecordZone{appZone()}));
    EXPECT_EQ(codeOfCall([&] { awaited(db->saveRecord(task("TaskItem.1", "a"))); }), CloudErrorCode::internalError);
    // The whole record is missing, including its plain field: a save that cannot encrypt does not
    // leave a part behind.
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecord(recordID("TaskItem.1"))); }), CloudErrorCode::unknownItem);
    // A record without encrypted fields needs no key, so it can be saved while the key is out of
    // reach.
    Record plainOnly(QStringLiteral("MacStatus"), recordID("MacStatus.1"));
    plainOnly.values().setValue(QStringLiteral("failedRunsInARow"), qint64(2));
    EXPECT_EQ(codeOfCall([&] { awaited(db->saveRecord(plainOnly)); }), std::nullopt);
}

// A token cut short inside a map (found by fuzzing) crashed the lookup of its fields.
TEST_P(CloudDatabaseContract, AChangeTokenCutShortIsRefusedNotRead)
{
    auto db = connect(location);
    awaited(db->saveZone(RecordZone{appZone()}));
    const ServerChangeToken cut(QByteArray::fromHex("a26264626830663165326433636373646268306631567103"));
    // Both feeds must refuse it as invalidArguments, like other bytes that are no token. An
    // expired-token error would tell the client to start over, as if the token had once been good.
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchDatabaseChanges(cut)); }), CloudErrorCode::invalidArguments);
    EXPECT_EQ(codeOfCall([&] { awaited(db->fetchRecordZoneChanges(appZone(), cut)); }), CloudErrorCode::invalidArguments);
}

TEST_F(CloudDatabaseTest, RefusesAFileThatIsNotACloudDatabase)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.sqlite"));
    // A genuine SQLite database with a foreign table and a version number this database does not
    // take.
    ASSERT_EQ(TestSupport::sqlite(path, QStringLiteral("PRAGMA user_version = 7; CREATE TABLE t(x);")).exitCode, 0);
    EXPECT_EQ(codeOfCall([&] { connect(CloudLocation::file(path)); }), CloudErrorCode::internalError);
    QFile text(dir.filePath(QStringLiteral("text")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // Four kilobytes of plain text, which is no SQLite file at all. The error must be a CloudError
    // with the same code and not one that comes straight from SQLite.
    text.write(QByteArray(4096, 'x'));
    text.close();
    EXPECT_EQ(codeOfCall([&] { connect(CloudLocation::file(text.fileName())); }), CloudErrorCode::internalError);
}

// What another program keeps in an SQLite file, made by the sqlite3 CLI as that program would.
struct ForeignFileCase {
    const char* name;
    const char* sql;
};

class ForeignDatabaseFile : public CloudDatabaseTest, public ::testing::WithParamInterface<ForeignFileCase> {};

// SHA-256 of the main file as 64 hex digits, and no digits if it cannot be opened, so a file that
// has vanished does not match its earlier digest.
std::string digestOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
        ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString()
        : std::string();
}

// A path that names another program's database, by a typo or by mistake, is not ours to take: the
// file stays as it was, byte for byte, mode and journal included.
TEST_P(ForeignDatabaseFile, IsRefusedAndLeftAsItWas)
{
    // Fixes the mode of the file the tool creates at 0644. Opening a database of our own narrows
    // the mode to 0600, so a change to the foreign file would be visible.
    const TestSupport::CommonUmask umask;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.sqlite"));
    const auto made = TestSupport::sqlite(path, QString::fromLatin1(GetParam().sql));
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    const unsigned mode = TestSupport::fileMode(path);
    ASSERT_EQ(mode, 0644u);
    const std::string dump = TestSupport::sqliteOutput(path, QStringLiteral(".dump")).toStdString();
    const std::string journal = TestSupport::sqliteOutput(path, QStringLiteral("PRAGMA journal_mode;")).toStdString();
    // Taken last, after the sqlite3 tool has opened the file for the dump and the journal mode, so
    // nothing the tool does can be blamed on the refused opening.
    const std::string before = digestOf(path);

    EXPECT_EQ(codeOfCall([&] { connect(CloudLocation::file(path)); }), CloudErrorCode::internalError);

    // Digest, mode and side file are checked before the tool opens the file again. A missing -wal
    // shows that the refusal came before any switch to write-ahead logging.
    EXPECT_EQ(digestOf(path), before) << "the file was changed";
    EXPECT_EQ(TestSupport::fileMode(path), mode) << std::oct << TestSupport::fileMode(path);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
    EXPECT_EQ(TestSupport::sqliteOutput(path, QStringLiteral("PRAGMA journal_mode;")).toStdString(), journal);
    EXPECT_EQ(TestSupport::sqliteOutput(path, QStringLiteral(".dump")).toStdString(), dump);
}

// The cases cover the ways a foreign file can look like ours: a meta table with other contents, a
// version number, or no tables at all. In the last one the other application's id alone is enough
// to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Files, ForeignDatabaseFile,
    ::testing::Values(ForeignFileCase{"PlainTables", "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine');"},
                      ForeignFileCase{"NewerVersion", "PRAGMA user_version = 7; CREATE TABLE t(x);"},
                      ForeignFileCase{"ItsOwnMetaTable", "CREATE TABLE meta(key TEXT PRIMARY KEY, value); "
                                                         "INSERT INTO meta VALUES('owner', 'someone else');"},
                      ForeignFileCase{"ItsOwnApplicationId", "PRAGMA application_id = 1234; CREATE TABLE t(x);"},
                      ForeignFileCase{"EmptyButMarkedByAnother", "PRAGMA application_id = 1234; VACUUM;"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a file may already hold for the database to be made or kept there.
struct OwnFileCase {
    const char* name;
    // Run by the sqlite3 CLI before the first opening; none leaves no file, "" an empty one.
    const char* sql;
};

// The counterpart of the foreign files: here opening must succeed.
class OwnDatabaseFile : public CloudDatabaseTest, public ::testing::WithParamInterface<OwnFileCase> {};

TEST_P(OwnDatabaseFile, OpensAndIsMarkedAsOurs)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cloud.sqlite"));
    // A null pointer skips this block, so the database has to create the file itself. An empty
    // string makes a file of zero bytes and runs no SQL; other text is run on that file.
    if (const char* sql = GetParam().sql) {
        QFile empty(path);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        empty.close();
        if (*sql) {
            ASSERT_EQ(TestSupport::sqlite(path, QString::fromLatin1(sql)).exitCode, 0);
        }
    }
    {
        // The first opening is closed again before the mark is read, so what the tool sees is what
        // was left in the file.
        auto db = connect(CloudLocation::file(path));
        awaited(db->saveZone(RecordZone{appZone()}));
        awaited(db->saveRecord(task("TaskItem.1", "a")));
    }
    // Zero is SQLite's value for a file that no application has marked. The test asks for any
    // other value and does not fix which.
    EXPECT_NE(TestSupport::sqliteOutput(path, QStringLiteral("PRAGMA application_id;")), QStringLiteral("0"));
    // The second opening meets the mark set by the first and must accept it, and the record saved
    // before must still be there.
    auto again = connect(CloudLocation::file(path));
    EXPECT_EQ(awaited(again->fetchRecord(recordID("TaskItem.1"))).encryptedValues().value(QStringLiteral("title")),
              std::optional<RecordValue>(QStringLiteral("a")));
}

// A cloud database made before files were marked: its tables and account, as the sqlite3 CLI lays them.
constexpr const char* unmarkedOwnFile = R"sql(PRAGMA journal_mode=WAL;
CREATE TABLE meta(key TEXT PRIMARY KEY, value NOT NULL);
CREATE TABLE zones(name TEXT PRIMARY KEY, epoch INTEGER NOT NULL, changed_seq INTEGER NOT NULL);
CREATE TABLE deleted_zones(name TEXT PRIMARY KEY, seq INTEGER NOT NULL);
CREATE TABLE records(zone TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL,
  change_tag TEXT NOT NULL, created REAL NOT NULL, modified REAL NOT NULL, seq INTEGER NOT NULL,
  PRIMARY KEY(zone, name));
CREATE INDEX records_by_seq ON records(zone, seq);
CREATE TABLE fields(zone TEXT NOT NULL, record TEXT NOT NULL, key TEXT NOT NULL,
  encrypted INTEGER NOT NULL, kind INTEGER, value, PRIMARY KEY(zone, record, encrypted, key));
CREATE TABLE deleted_records(zone TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL,
  seq INTEGER NOT NULL, PRIMARY KEY(zone, name));
CREATE TABLE record_writes(zone TEXT NOT NULL, name TEXT NOT NULL, ids TEXT NOT NULL, PRIMARY KEY(zone, name));
INSERT INTO meta VALUES('databaseID', '6F1D2C4B-0A3E-4F7C-9B5D-2E8A1C3F4D6B'), ('userRecordName', '_0123456789abcdef0123456789abcdef'),
  ('seq', 0), ('horizon', 0);
PRAGMA user_version = 1;)sql";

// EmptyDatabase differs from EmptyFile: creating and dropping a table leaves a valid SQLite file
// with a header but no tables. The last case has tables and no mark, and is told from a foreign
// file by what it holds.
INSTANTIATE_TEST_SUITE_P(Files, OwnDatabaseFile,
                         ::testing::Values(OwnFileCase{"NoFileYet", nullptr}, OwnFileCase{"EmptyFile", ""},
                                           OwnFileCase{"EmptyDatabase", "CREATE TABLE t(x); DROP TABLE t;"},
                                           OwnFileCase{"MadeBeforeTheMark", unmarkedOwnFile}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudDatabaseTest, AFileMadeBeforeTheMarkKeepsItsAccount)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cloud.sqlite"));
    // The file is laid down with an account already in its meta table. Opening must take that name
    // over; a newly made one would turn the user's existing data into another account's.
    ASSERT_EQ(TestSupport::sqlite(path, QString::fromLatin1(unmarkedOwnFile)).exitCode, 0);
    auto db = connect(CloudLocation::file(path));
    EXPECT_EQ(db->userRecordName(), std::optional<QString>(QStringLiteral("_0123456789abcdef0123456789abcdef")));
}

// Runs the contract tests once for each backend, named after it. A promise that only one backend
// can keep belongs in a TEST_F above and not in the contract.
INSTANTIATE_TEST_SUITE_P(Backends, CloudDatabaseContract, everyCloudBackend, backendCaseName);
