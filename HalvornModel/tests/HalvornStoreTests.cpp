/*
 * Checks the containers that HalvornStore makes, both in memory and on disk. The tests on disk
 * send the application's data folder to a temporary directory, create a container, save records
 * and then look at the result by reopening the store or by reading the file with Python. Other
 * tests cover the list of models, a folder that can't be created, and what the change history
 * keeps of a deleted record. The redirection has to be in place before makeContainer is called, or
 * the container would use the real data folder.
 */
#include "HalvornModel/ActivityEntry.h"
#include "HalvornModel/HalvornStore.h"
#include "HalvornModel/MacStatus.h"
#include "HalvornModel/TaskItem.h"

#include <PlatformStore/StoreError.h>
#include <TestSupport/Oracle.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Platform::Store;

namespace {

// Points the application's data folder at a scratch folder for one test.
class DataHome {
public:
    // The old value is read in the initializer, before the body overwrites the variable.
    explicit DataHome(const QString& path) : m_previous(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", path.toLocal8Bit());
    }
    // A variable that was unset comes back as an empty one, which the XDG rules treat the same
    // way.
    ~DataHome() { qputenv("XDG_DATA_HOME", m_previous); }

private:
    QByteArray m_previous;
};

// A value for every field that differs from its default, with date fractions and full UUIDs.
Value distinctValue(const FieldSpec& field, int seed)
{
    switch (field.kind) {
    case FieldKind::uuid:
    case FieldKind::optionalUuid:
        return QUuid::createUuid();
    case FieldKind::string:
    case FieldKind::optionalString:
        // The name and seed make each text unique. The accent, the dash and the emoji take two,
        // three and four bytes in UTF-8, so a wrong encoding would show.
        return QStringLiteral("%1 \u00e9\u2014\U0001F44D %2").arg(field.name).arg(seed);
    case FieldKind::integer:
    case FieldKind::optionalInteger:
        // Runs from 2^30 to 2^59. From seed 1 upwards the value no longer fits a signed 32-bit
        // integer, so a narrowed column would lose it.
        return qint64(1) << (30 + seed % 30);
    case FieldKind::boolean:
        return true;
    case FieldKind::date:
    case FieldKind::optionalDate:
        return Platform::Date(1'700'000'000.0 + seed + 0.123456);
    }
    return {};
}

TEST(HalvornStore, ModelsComeInTheSyncTableOrder)
{
    QStringList names;
    for (const EntitySpec* entity : HalvornStore::models())
        names << entity->name();
    EXPECT_EQ(names, (QStringList{"TaskItem", "TaskQuestion", "PersonNote", "PlanSlot", "ActivityEntry",
                                  "PendingAction", "MacStatus", "StoreMeta"}));
}

// The record is saved in the first container before the second is counted. The last check shows
// that the save did happen, so the zeros mean separation and not a lost insert.
TEST(HalvornStore, InMemoryContainersAreIndependentAndEmpty)
{
    const auto a = HalvornStore::makeContainer(true);
    const auto b = HalvornStore::makeContainer(true);
    a->mainContext().insert(MacStatus::make({}, Platform::Date(1)));
    a->mainContext().save();
    for (const EntitySpec* entity : HalvornStore::models())
        EXPECT_EQ(b->mainContext().fetchCount(*entity), 0) << entity->name().toStdString();
    EXPECT_EQ(a->mainContext().fetchCount<MacStatus>(), 1);
}

TEST(HalvornStore, ReopenedStoreReturnsEveryFieldOfEveryTypeUnchanged)
{
    QTemporaryDir dir;
    const DataHome home(dir.path());
    std::vector<std::vector<Value>> written;
    {
        // The inner block ends this container's life before the store is opened again, so the
        // later values must come from the file and not from objects in memory.
        const auto container = HalvornStore::makeContainer(false);
        EXPECT_EQ(container->storePath(), dir.filePath("Halvorn/Halvorn.store"));
        for (const EntitySpec* entity : HalvornStore::models()) {
            // One record with every field set, one blank record with the defaults.
            const auto full = entity->make();
            // The field's index doubles as the seed, so neighbouring fields of one kind get
            // different values and swapped columns are noticed.
            for (int i = 0; i < entity->fieldCount(); ++i)
                ASSERT_TRUE(full->setValue(i, distinctValue(entity->fields()[static_cast<std::size_t>(i)], i)));
            const auto blank = entity->make();
            container->mainContext().insert(full);
            container->mainContext().insert(blank);
            // Values are noted in the order full, blank for each entity. The reading loop walks
            // the models in the same order, so the two lists can be compared position by position.
            written.push_back(full->values());
            written.push_back(blank->values());
        }
        container->mainContext().save();
    }
    const auto container = HalvornStore::makeContainer(false);
    std::vector<std::vector<Value>> read;
    for (const EntitySpec* entity : HalvornStore::models()) {
        for (const auto& record : container->mainContext().fetch(*entity))
            read.push_back(record->values());
    }
    EXPECT_EQ(read, written);
}

TEST(HalvornStore, StoreFileHoldsPlainColumns)
{
    QTemporaryDir dir;
    const DataHome home(dir.path());
    const auto container = HalvornStore::makeContainer(false);
    // The due date ends in .5, which a double holds exactly, so the text printed by Python is
    // predictable.
    const auto task = TaskItem::make(QStringLiteral("Pay rent"), TaskStatus::active, Bucket::now, TaskSource::manual,
                                     Platform::Date(1'750'000'000.5), Platform::Date(1'749'000'000.0));
    container->mainContext().insert(task);
    container->mainContext().insert(
        ActivityEntry::make(Platform::Date(2), ActivityKind::planMade, std::nullopt, QString()));
    container->mainContext().save();

    // Reads the file with a separate SQLite client while the container is still open, so save()
    // must have committed the rows by now.
    const auto result = TestSupport::python(QStringLiteral(R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print(db.execute('SELECT id, title, statusRaw, bucketRaw, dueAt, looksDone, quoteText IS NULL FROM TaskItem').fetchone())
print(db.execute('SELECT kindRaw, taskID IS NULL, detail FROM ActivityEntry').fetchone())
)"),
                                            {*container->storePath()});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // Fixes the column format: the id in upper case without braces, false as 0, and a missing
    // optional as NULL. The empty detail is stored as an empty string, not as NULL.
    EXPECT_EQ(QString::fromUtf8(result.out),
              QStringLiteral("('%1', 'Pay rent', 'active', 'now', 1750000000.5, 0, 1)\n('planMade', 1, '')\n")
                  .arg(task->id().toString(QUuid::WithoutBraces).toUpper()));
}

TEST(HalvornStore, AStoreThatCannotBeOpenedIsReported)
{
    QTemporaryDir dir;
    // A plain file takes the name of the folder that the store needs, so the folder can't be
    // created and opening must throw.
    QFile blocker(dir.filePath("Halvorn"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const DataHome home(dir.path());
    EXPECT_THROW(HalvornStore::makeContainer(false), StoreError);
}

TEST(HalvornStore, DeletedRecordIsNamedByItsIdInTheHistory)
{
    const auto container = HalvornStore::makeContainer(true);
    auto& context = container->mainContext();
    const auto task = TaskItem::make(QStringLiteral("x"), TaskStatus::active, Bucket::today, TaskSource::manual,
                                     std::nullopt, Platform::Date(0));
    context.insert(task);
    context.save();
    context.remove(task);
    context.save();
    const auto history = context.fetchHistory();
    // Each save adds one history entry: index 0 is the insert and index 1 the deletion.
    ASSERT_EQ(history.size(), 2u);
    const HistoryChange& change = history[1].changes.at(0);
    EXPECT_EQ(change.kind, HistoryChange::Kind::deleted);
    EXPECT_EQ(change.record.entity, QStringLiteral("TaskItem"));
    // The row is gone by now, so the id can be learned only from what the history kept. std::get
    // throws if that value is not a UUID.
    EXPECT_EQ(std::get<QUuid>(change.tombstoneValue(QStringLiteral("id"))), task->id());
}

} // namespace
