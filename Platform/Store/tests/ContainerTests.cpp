/*
 * Opens real stores, in memory and on disk, and checks what opening accepts, what it refuses and
 * what a closed store gives back. The disk tests work in a temporary directory that goes away with
 * the test. Where persistence matters, the first container lives in an inner scope, so it is
 * destroyed before the same path is opened again and the second container has to read from the
 * file. Two tests look at the files from outside the store's own code, through their permission
 * bits and through Python's SQLite module.
 */
#include "TestRecords.h"

#include <PlatformStore/StoreError.h>
#include <TestSupport/FileMode.h>
#include <TestSupport/Oracle.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

using namespace Platform::Store;
using StoreTest::Note;

namespace {

// The false makes the path count: with it, a path that is null or cannot be opened ends in
// cannotOpen, as the NoPath case shows.
Configuration onDisk(const QString& path)
{
    return Configuration{QStringLiteral("Test"), false, path};
}

TEST(ContainerTest, InMemoryContainersShareNothing)
{
    const auto a = StoreTest::openInMemory();
    const auto b = StoreTest::openInMemory();
    a->mainContext().insert(Note::make(QStringLiteral("only in a")));
    // Saving matters here, because an unsaved record is hidden from other contexts anyway and the
    // checks on b would then prove nothing.
    a->mainContext().save();
    EXPECT_EQ(b->mainContext().fetchCount<Note>(), 0);
    EXPECT_TRUE(b->mainContext().fetchHistory().empty());
    EXPECT_NE(a->storeIdentifier(), b->storeIdentifier());
    EXPECT_FALSE(a->storePath().has_value());
}

// One way to make opening fail. The path comes from a function because the temporary directory
// exists only once the test body runs. GoogleTest builds the test's name from the name field, so
// names must be unique and hold only letters, digits and underscores.
struct OpenFailureCase {
    const char* name;
    std::function<QString(const QTemporaryDir&)> prepare;
};

class OpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureTest, ReportsTheFailureToTheCaller)
{
    QTemporaryDir dir;
    const QString path = GetParam().prepare(dir);
    // A try block instead of EXPECT_THROW, since both the code and the detail text of the error
    // are examined.
    try {
        Container::open(StoreTest::schema(), onDisk(path));
        FAIL() << "opening should fail";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.code(), StoreError::Code::cannotOpen);
        EXPECT_FALSE(error.detail().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"MissingFolder", [](const QTemporaryDir& d) { return d.filePath("no/such/folder/x.store"); }},
        OpenFailureCase{"Folder", [](const QTemporaryDir& d) { return d.path(); }},
        OpenFailureCase{"NotADatabase",
                        [](const QTemporaryDir& d) {
                            // The file exists and can be read, but 4096 letters x do not form a
                            // SQLite header, so the failure has to come from the content and not
                            // from the path.
                            QFile file(d.filePath("garbage.store"));
                            file.open(QIODevice::WriteOnly);
                            file.write(QByteArray(4096, 'x'));
                            // The QFile is destroyed when the lambda returns, which flushes and
                            // closes it, so the bytes are on disk before the store is opened.
                            return file.fileName();
                        }},
        OpenFailureCase{"NoPath", [](const QTemporaryDir&) { return QString(); }}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) { return std::string(info.param.name); });

TEST(ContainerTest, InvalidNamesAreRefused)
{
    // The three specs fail for different reasons: a hyphen in the type name, a leading underscore
    // in a field name, and a string default on an integer field. The schema takes them by address,
    // so they are static and outlive whatever refers to them.
    static const EntitySpec badType(QStringLiteral("Bad-Type"), {FieldSpec{QStringLiteral("id"), FieldKind::uuid}});
    static const EntitySpec badField(QStringLiteral("Good"), {FieldSpec{QStringLiteral("_hidden"), FieldKind::string,
                                                                         QString()}});
    static const EntitySpec badDefault(QStringLiteral("Good"), {FieldSpec{QStringLiteral("n"), FieldKind::integer,
                                                                           QStringLiteral("1")}});
    for (const EntitySpec* entity : {&badType, &badField, &badDefault}) {
        try {
            Container::open(Schema{QStringLiteral("1"), {entity}}, Configuration{QStringLiteral("x"), true, {}});
            // ADD_FAILURE lets the loop go on to the remaining specs, where FAIL would leave the
            // test at the first one accepted.
            ADD_FAILURE() << "accepted " << entity->name().toStdString();
        } catch (const StoreError& error) {
            EXPECT_EQ(error.code(), StoreError::Code::invalidSchema);
        }
    }
}

TEST(ContainerTest, ReopenedStoreReturnsEveryFieldUnchanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("round.store");
    const QUuid ref = QUuid::createUuid();
    QUuid fullId;
    QUuid emptyId;
    {
        const auto container = Container::open(StoreTest::schema(), onDisk(path));
        Context& context = container->mainContext();
        // The title mixes a control character, UTF-8 sequences of three and four bytes and single
        // quotes, so both encoding and SQL quoting are exercised. The rank takes the lowest 64-bit
        // value, and minutes below takes the highest.
        const auto full = Note::make(QString::fromUtf8("tab\there \xE2\x80\x94 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD 'quote'"),
                                     std::numeric_limits<qint64>::min());
        full->setRef(ref);
        // A comment that is set but blank has to come back as set. The second note leaves its
        // comment absent, so the two states are told apart.
        full->setComment(QString());
        full->setMinutes(std::numeric_limits<qint64>::max());
        full->setDone(true);
        full->setCreatedAt(Platform::Date(1234567890.123456));
        // A negative fraction is a time before 1970; -0.25 has an exact binary form, so it can be
        // compared for equality.
        full->setDueAt(Platform::Date(-0.25));
        // Apart from the title, this note keeps what a new record starts with, which shows that
        // defaults and absent values are stored faithfully too.
        const auto empty = std::make_shared<Note>();
        empty->setTitle(QString());
        context.insert(full);
        context.insert(empty);
        context.save();
        fullId = full->id();
        emptyId = empty->id();
    }
    const auto container = Container::open(StoreTest::schema(), onDisk(path));
    const auto notes = container->mainContext().fetch<Note>();
    ASSERT_EQ(notes.size(), 2u);
    // Relies on an unsorted fetch returning rows in the order they were inserted: full first, then
    // empty.
    const auto& full = notes[0];
    EXPECT_EQ(full->id(), fullId);
    EXPECT_EQ(full->ref(), ref);
    EXPECT_EQ(full->title(),
              QString::fromUtf8("tab\there \xE2\x80\x94 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD 'quote'"));
    EXPECT_EQ(full->comment(), QString());
    EXPECT_EQ(full->rank(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(full->minutes(), std::numeric_limits<qint64>::max());
    EXPECT_TRUE(full->done());
    EXPECT_EQ(full->createdAt().secondsSince1970(), 1234567890.123456);
    EXPECT_EQ(full->dueAt(), Platform::Date(-0.25));
    const auto& empty = notes[1];
    EXPECT_EQ(empty->id(), emptyId);
    EXPECT_FALSE(empty->ref().has_value());
    EXPECT_EQ(empty->title(), QString());
    EXPECT_FALSE(empty->comment().has_value());
    EXPECT_EQ(empty->rank(), 7);
    EXPECT_FALSE(empty->minutes().has_value());
    EXPECT_FALSE(empty->done());
    EXPECT_EQ(empty->createdAt(), Platform::Date(100.5));
    EXPECT_FALSE(empty->dueAt().has_value());
    // Both inserts went into one save, so there is one transaction, and reopening the store adds
    // none.
    EXPECT_EQ(container->mainContext().fetchHistory().size(), 1u);
}

TEST(ContainerTest, StoreFilesAreReadableOnlyByTheirOwner)
{
    // Built first and held to the end, so both opens run while it is in force.
    const TestSupport::CommonUmask umask;
    QTemporaryDir dir;
    const QString path = dir.filePath("private.store");
    // SQLite in WAL mode keeps two side files next to the database, and they hold stored data as
    // well, so the rule covers all three.
    const QStringList files{path, path + "-wal", path + "-shm"};
    {
        const auto container = Container::open(StoreTest::schema(), onDisk(path));
        container->mainContext().insert(Note::make(QStringLiteral("x")));
        container->mainContext().save();
        // Checked while the container is open, because SQLite normally deletes the side files when
        // the last connection closes.
        for (const QString& file : files)
            EXPECT_EQ(TestSupport::fileMode(file), 0600u) << file.toStdString();
    }
    // A store left readable by an older version is tightened when it is opened.
    for (const QString& file : files)
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // Not used by name below, but it must stay alive: closing the store could remove the side
    // files before their modes are read.
    const auto reopened = Container::open(StoreTest::schema(), onDisk(path));
    for (const QString& file : files)
        EXPECT_EQ(TestSupport::fileMode(file), 0600u) << file.toStdString();
}

TEST(ContainerTest, StoredFormIsPlainSqlite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("plain.store");
    const auto container = Container::open(StoreTest::schema(), onDisk(path));
    const auto note = Note::make(QStringLiteral("x"));
    note->setDueAt(Platform::Date(1.5));
    container->mainContext().insert(note);
    container->mainContext().save();

    // A separate process reads the file while the container still has it open, so the row must be
    // committed and readable without the store's code.
    const auto result = TestSupport::python(QStringLiteral(R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print(db.execute('PRAGMA journal_mode').fetchone()[0])
row = db.execute('SELECT id, typeof(createdAt), dueAt, done, typeof(comment), title FROM Note').fetchone()
print('|'.join(str(v) for v in row))
)"),
                                            {path});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // The first line is the journal mode. The row then shows the id as upper-case text without
    // braces, createdAt as a real, dueAt as 1.5 seconds, done as 0, the absent comment as SQL
    // null, and the title.
    const QString expected = QStringLiteral("wal\n%1|real|1.5|0|null|x\n")
                                 .arg(note->id().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(QString::fromUtf8(result.out), expected);
}

TEST(ContainerTest, StoreWrittenWithFewerFieldsGainsTheNewOnesAtTheirDefaults)
{
    static const EntitySpec before(QStringLiteral("Item"),
                                   {FieldSpec{QStringLiteral("id"), FieldKind::uuid, {}, FieldRole::identity},
                                    FieldSpec{QStringLiteral("name"), FieldKind::string, QString()}});
    // Same type name as before, with three more fields: two that have defaults and an optional
    // date without one.
    static const EntitySpec after(QStringLiteral("Item"),
                                  {FieldSpec{QStringLiteral("id"), FieldKind::uuid, {}, FieldRole::identity},
                                   FieldSpec{QStringLiteral("name"), FieldKind::string, QString()},
                                   FieldSpec{QStringLiteral("state"), FieldKind::string, QStringLiteral("new")},
                                   FieldSpec{QStringLiteral("count"), FieldKind::integer, qint64(1)},
                                   FieldSpec{QStringLiteral("seenAt"), FieldKind::optionalDate, {}}});
    QTemporaryDir dir;
    const QString path = dir.filePath("grow.store");
    {
        const auto container = Container::open(Schema{QStringLiteral("1"), {&before}}, onDisk(path));
        const auto item = before.make();
        item->setValue(u"name", QStringLiteral("old"));
        container->mainContext().insert(item);
        container->mainContext().save();
    }
    // The schema's first value is "1" in both opens, so the new fields must be noticed from the
    // fields themselves.
    const auto container = Container::open(Schema{QStringLiteral("1"), {&after}}, onDisk(path));
    const auto items = container->mainContext().fetch(after);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::get<QString>(items[0]->value(u"name")), QStringLiteral("old"));
    EXPECT_EQ(std::get<QString>(items[0]->value(u"state")), QStringLiteral("new"));
    EXPECT_EQ(std::get<qint64>(items[0]->value(u"count")), 1);
    // An optional field without a default reads as monostate, meaning no value, in rows written
    // before it existed.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(items[0]->value(u"seenAt")));
}

TEST(ContainerTest, ContextKeepsTheStoreOpenAfterTheContainerGoes)
{
    auto container = StoreTest::openInMemory();
    auto context = container->makeContext(QStringLiteral("late"));
    // Drops the test's only handle on the container. An in-memory database vanishes with its last
    // connection, so the save and count below work only if the context keeps the store open.
    container.reset();
    context->insert(Note::make(QStringLiteral("still saved")));
    context->save();
    EXPECT_EQ(context->fetchCount<Note>(), 1);
}

} // namespace
