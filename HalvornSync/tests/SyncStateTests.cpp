/*
 * Checks how SyncState is kept in a property-list file, using Python's plistlib as a second reader
 * and writer so that the format is not judged by SyncState alone. Loading sorts a path into
 * missing, loaded, damaged or unreadable, and that decides what a save may do: a damaged file is
 * moved aside and replaced, an unreadable one makes the save throw. update() loads the file, lets
 * a callback change the state and saves it under a lock, so savers that own different members do
 * not undo each other. Later tests watch the replacement itself, down to the folder sync.
 */
#include "HalvornSync/SyncState.h"

#include <PlatformLog/CapturedLog.h>
#include <TestSupport/FolderSyncWatch.h>
#include <TestSupport/Oracle.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Halvorn;
using Platform::Cloud::StateSerialization;

namespace {

// An empty result can mean an empty file or one that could not be opened, so compare it only with
// content that is not empty.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A fatal failure inside a helper ends the helper, not the test that called it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Runs python with the state file's path as its argument and returns what it printed.
QByteArray python(const QString& script, const QString& path)
{
    const auto result = TestSupport::python(script, {path});
    // The ASSERT macros need a function that returns void, so a failing script is noted here with
    // its error output and the caller goes on with whatever was printed.
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    return result.out.trimmed();
}

class SyncStateFile : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("Halvorn.sync")); }
    // Each test gets a folder of its own that is deleted afterwards, so no state file exists until
    // the test makes one.
    QTemporaryDir dir;
};

TEST(SyncStateFileURL, ReplacesOrAddsTheExtension)
{
    EXPECT_EQ(SyncState::fileURL(QStringLiteral("/data/Halvorn.store")), QStringLiteral("/data/Halvorn.sync"));
    EXPECT_EQ(SyncState::fileURL(QStringLiteral("/data/store")), QStringLiteral("/data/store.sync"));
    // The dot belongs to the folder, so the file name has no extension to replace and .sync is
    // added.
    EXPECT_EQ(SyncState::fileURL(QStringLiteral("/da.ta/store")), QStringLiteral("/da.ta/store.sync"));
    // Only the part after the last dot is replaced; a.b stays.
    EXPECT_EQ(SyncState::fileURL(QStringLiteral("/data/a.b.store")), QStringLiteral("/data/a.b.sync"));
    EXPECT_EQ(SyncState::fileURL(std::nullopt), QDir::temp().filePath(QStringLiteral("Halvorn.sync")));
}

TEST_F(SyncStateFile, FirstUpdateWritesTheAlwaysKeysOnly)
{
    SyncState::LoadResult result;
    // A missing file is no error: it loads as the empty state, and only the status tells it from a
    // file that holds one.
    EXPECT_EQ(SyncState::load(path(), &result), SyncState{});
    EXPECT_EQ(result.status, SyncState::LoadStatus::missing);
    // The callback changes nothing, yet a file is written because there was none. Once a readable
    // file exists, such an update leaves it alone.
    SyncState::update(path(), [](SyncState&) {});
    // Members without a value, such as engine and historyToken, are left out, while the two flags
    // and two dictionaries are written even when false or empty. The script also checks the
    // signature of the binary form.
    EXPECT_EQ(python(QStringLiteral(R"(
import plistlib, sys
raw = open(sys.argv[1], 'rb').read()
assert raw.startswith(b'bplist00'), raw[:8]
d = plistlib.loads(raw)
print(sorted((k, type(v).__name__, len(v) if isinstance(v, dict) else v) for k, v in d.items()))
)"),
                     path()),
              QByteArray("[('moved', 'bool', False), ('seeded', 'bool', False), ('systemFields', 'dict', 0), "
                         "('unsent', 'dict', 0)]"));
}

TEST_F(SyncStateFile, PythonReadsEveryKeyWithItsType)
{
    SyncState state;
    // The length is given because the data starts with a zero byte, where a C string would end: 2
    // + 6 + 1 = 9 bytes. The literal is split after \x01 because the e of engine is a hex digit
    // and would be read into the escape.
    state.engine = StateSerialization(QByteArray("\x00\x01" "engine\xff", 9));
    state.historyToken = QByteArray("{\"t\":7}");
    state.unsent[QStringLiteral("TaskItem.A")] = {QStringLiteral("title"), QStringLiteral("notes")};
    state.unsent[QStringLiteral("TaskItem.B")] = {QStringLiteral("*")};
    // The ë is not ASCII, so this key needs the format's UTF-16 strings. The 25-character name
    // needs a separate count, since the marker byte of a binary property list holds lengths only
    // up to 14.
    state.unsent[QStringLiteral("PersonNote.Zoë")] = {QStringLiteral("name"), QStringLiteral("a long field name over 15")};
    // 300 is more than one byte can count, so this length takes two.
    state.systemFields[QStringLiteral("TaskItem.A")] = QByteArray(300, 'x');
    // An empty value must stay as an entry and not vanish; the script reports it with length 0.
    state.systemFields[QStringLiteral("TaskItem.C")] = QByteArray();
    state.moved = true;
    state.write(path());
    // The flags are compared with "is" because 1 == True in Python, so a number would otherwise
    // pass. Field names are sorted before printing to make the text independent of the order in
    // which the set was written.
    EXPECT_EQ(python(QStringLiteral(R"(
import plistlib, sys, json
d = plistlib.load(open(sys.argv[1], 'rb'))
assert isinstance(d['engine'], bytes) and isinstance(d['historyToken'], bytes)
assert all(isinstance(v, list) and all(isinstance(n, str) for n in v) for v in d['unsent'].values())
assert all(isinstance(v, bytes) for v in d['systemFields'].values())
assert d['moved'] is True and d['seeded'] is False
print(json.dumps({'engine': d['engine'].hex(), 'token': d['historyToken'].decode(),
                  'unsent': {k: sorted(v) for k, v in d['unsent'].items()},
                  'system': {k: len(v) for k, v in d['systemFields'].items()}}, sort_keys=True, ensure_ascii=False))
)"),
                     path()),
              QStringLiteral(R"({"engine": "0001656e67696e65ff", "system": {"TaskItem.A": 300, "TaskItem.C": 0}, )"
                             R"("token": "{\"t\":7}", "unsent": {"PersonNote.Zoë": ["a long field name over 15", "name"], )"
                             R"("TaskItem.A": ["notes", "title"], "TaskItem.B": ["*"]}})")
                  .toUtf8());
    EXPECT_EQ(SyncState::load(path()), state);
}

TEST_F(SyncStateFile, SaveIdsOfUnsentFieldsRoundTripAndPythonReadsThem)
{
    SyncState state;
    state.unsent[QStringLiteral("TaskItem.A")] = {QStringLiteral("title"), QStringLiteral("notes")};
    // The saves must come back in this order, notes before title. In the file a save is one list,
    // its id first and its fields after it, so the first becomes ["9f1", "notes"].
    state.unsentWrites[QStringLiteral("TaskItem.A")] = {UnsentWrite{QStringLiteral("9f1"), {QStringLiteral("notes")}},
                                                        UnsentWrite{QStringLiteral("a07"), {QStringLiteral("title")}}};
    state.writer = QStringLiteral("5eed");
    state.write(path());
    EXPECT_EQ(python(QStringLiteral(R"(
import plistlib, sys, json
d = plistlib.load(open(sys.argv[1], 'rb'))
print(json.dumps([d['unsentWrites'], d['writer']], sort_keys=True))
)"),
                     path()),
              QByteArray(R"([{"TaskItem.A": [["9f1", "notes"], ["a07", "title"]]}, "5eed"])"));
    EXPECT_EQ(SyncState::load(path()), state);

    // Written by another hand, in either form, and with a save naming no field.
    for (const char* form : {"FMT_BINARY", "FMT_XML"}) {
        const auto result = TestSupport::python(
            QStringLiteral("import plistlib, sys\n"
                           "plistlib.dump({'unsent': {'TaskItem.B': ['reason']}, "
                           "'unsentWrites': {'TaskItem.B': [['x1'], ['x2', 'reason']]}, 'writer': 'w9'}, open(sys.argv[1], 'wb'), "
                           "fmt=plistlib.%1)")
                .arg(QLatin1String(form)),
            {path()});
        ASSERT_EQ(result.exitCode, 0) << result.err.constData();
        const SyncState loaded = SyncState::load(path());
        // A list with nothing but an id is a save with an empty field set; it is kept, neither
        // dropped nor taken for damage.
        const std::vector<UnsentWrite> expected{UnsentWrite{QStringLiteral("x1"), {}},
                                                UnsentWrite{QStringLiteral("x2"), {QStringLiteral("reason")}}};
        EXPECT_EQ(loaded.unsentWrites.at(QStringLiteral("TaskItem.B")), expected) << form;
        EXPECT_EQ(loaded.writer, QStringLiteral("w9")) << form;
    }
}

struct FixtureCase {
    const char* label;
    const char* python;  // writes the file named by sys.argv[1]
    SyncState::LoadStatus status;
    bool moved;
    int unsentCount;
};

// SyncStateFile already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class SyncStateFixture : public SyncStateFile, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(SyncStateFixture, LoadsWhatPythonWrote)
{
    const auto& c = GetParam();
    const auto result = TestSupport::python(QStringLiteral("import plistlib, sys\n") + QString::fromUtf8(c.python), {path()});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    SyncState::LoadResult loaded;
    const SyncState state = SyncState::load(path(), &loaded);
    EXPECT_EQ(loaded.status, c.status);
    EXPECT_EQ(state.moved, c.moved);
    EXPECT_EQ(static_cast<int>(state.unsent.size()), c.unsentCount);
    // A file that is not accepted must yield nothing at all: UnsentAsString holds valid moved and
    // seeded flags, yet neither may get through.
    if (c.status != SyncState::LoadStatus::loaded) {
        EXPECT_EQ(state, SyncState{});
    }
}

// One value of the wrong type spoils the whole file, even the integer 1 where a flag belongs, but
// an unknown key such as extra does not, and the XML form loads like the binary one.
// LargeBinaryWithSharedObjects has 400 record names, more than one byte can number, so its
// references between objects take two bytes. Its lists have 18 entries with 3 distinct names, and
// the repeats are not damage.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncStateFixture,
    ::testing::Values(
        FixtureCase{"OnlyMoved", "plistlib.dump({'moved': True}, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)",
                    SyncState::LoadStatus::loaded, true, 0},
        FixtureCase{"UnsentAsString",
                    "plistlib.dump({'moved': True, 'seeded': True, 'unsent': 'x'}, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)",
                    SyncState::LoadStatus::damaged, false, 0},
        FixtureCase{"MovedAsInteger", "plistlib.dump({'moved': 1}, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)",
                    SyncState::LoadStatus::damaged, false, 0},
        FixtureCase{"FieldNameNotAString",
                    "plistlib.dump({'unsent': {'TaskItem.A': [1]}}, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)",
                    SyncState::LoadStatus::damaged, false, 0},
        FixtureCase{"XMLForm",
                    "plistlib.dump({'moved': True, 'unsent': {'TaskItem.A': ['title']}, 'systemFields': {'TaskItem.A': b'x'},"
                    " 'engine': b'e', 'extra': 3.5}, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_XML)",
                    SyncState::LoadStatus::loaded, true, 1},
        FixtureCase{"LargeBinaryWithSharedObjects",
                    "names = ['title', 'notes', 'reason'] * 6\n"
                    "plistlib.dump({'seeded': True, 'moved': True, 'unsent': {'TaskItem.%036d' % i: names for i in range(400)},"
                    " 'systemFields': {'TaskItem.%036d' % i: bytes(300) for i in range(400)}}, open(sys.argv[1], 'wb'),"
                    " fmt=plistlib.FMT_BINARY)",
                    SyncState::LoadStatus::loaded, true, 400},
        // One list of 20 names shared by 60,000 records spells out 1.2 million values.
        FixtureCase{"SharedUnsentListsBeyondAMillionValues",
                    "names = ['field%02d' % k for k in range(20)]\n"
                    "plistlib.dump({'moved': True, 'unsent': {'TaskItem.%d' % i: names for i in range(60000)}},"
                    " open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)",
                    SyncState::LoadStatus::damaged, false, 0},
        FixtureCase{"SaveIdAsNumber",
                    "plistlib.dump({'unsent': {'TaskItem.A': ['title']}, 'unsentWrites': {'TaskItem.A': [[7, 'title']]}},"
                    " open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)",
                    SyncState::LoadStatus::damaged, false, 0},
        FixtureCase{"ZeroBytes", "open(sys.argv[1], 'wb').close()", SyncState::LoadStatus::damaged, false, 0},
        FixtureCase{"NotAPropertyList", "open(sys.argv[1], 'wb').write(b'hello, this is text')",
                    SyncState::LoadStatus::damaged, false, 0},
        FixtureCase{"TopLevelArray", "plistlib.dump([1, 2], open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)",
                    SyncState::LoadStatus::damaged, false, 0}),
    [](const auto& info) { return info.param.label; });

TEST_F(SyncStateFile, DeleteMarkerAndMixedSetsRoundTrip)
{
    SyncState state;
    state.unsent[QStringLiteral("TaskItem.A")] = {QStringLiteral("*")};
    // The marker does not swallow a field name beside it: both entries have to come back.
    state.unsent[QStringLiteral("TaskItem.B")] = {QStringLiteral("*"), QStringLiteral("title")};
    state.write(path());
    EXPECT_EQ(SyncState::load(path()), state);
}

TEST_F(SyncStateFile, EachSaverKeepsTheOthersMembers)
{
    SyncState::update(path(), [](SyncState& s) { s.engine = StateSerialization("engine-1"); });
    SyncState core;
    core.historyToken = QByteArray("token");
    core.unsent[QStringLiteral("TaskItem.A")] = {QStringLiteral("title")};
    core.seeded = true;
    // Set to show that saveKeepingEngine ignores the engine it is handed and keeps engine-1 from
    // the file.
    core.engine = StateSerialization("never written by the core");
    SyncState::saveKeepingEngine(path(), core);
    SyncState loaded = SyncState::load(path());
    EXPECT_EQ(loaded.engine, StateSerialization("engine-1"));
    EXPECT_TRUE(loaded.seeded);
    // Clearing the engine starts from the file's current content, so the token and the unsent
    // entry saved in between must survive it.
    SyncState::update(path(), [](SyncState& s) { s.engine = std::nullopt; });
    loaded = SyncState::load(path());
    EXPECT_EQ(loaded.engine, std::nullopt);
    EXPECT_EQ(loaded.historyToken, QByteArray("token"));
    EXPECT_EQ(loaded.unsent.size(), 1u);
}

TEST_F(SyncStateFile, AnUpdateThatChangesNothingLeavesTheFileAlone)
{
    // A save puts a new file in place of the old one, so a changed inode number shows that a write
    // took place. 0 stands for a file that could not be found, which is why the first number is
    // checked against it.
    auto identity = [this] {
        struct stat info {};
        return ::stat(QFile::encodeName(path()).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    SyncState::update(path(), [](SyncState& s) { s.engine = StateSerialization("engine-1"); });
    const ino_t written = identity();
    ASSERT_NE(written, ino_t(0));

    const SyncState same = SyncState::update(path(), [](SyncState& s) { s.engine = StateSerialization("engine-1"); });
    EXPECT_EQ(same.engine, StateSerialization("engine-1"));
    EXPECT_EQ(identity(), written) << "written again";

    SyncState::update(path(), [](SyncState& s) { s.engine = std::nullopt; });
    // The old file still exists while its replacement is made, so the two cannot share an inode
    // number.
    EXPECT_NE(identity(), written);
    EXPECT_EQ(SyncState::load(path()).engine, std::nullopt);

    // A damaged file is replaced even by the empty state it loads as.
    writeAll(path(), "not a state");
    Platform::CapturedLog log;
    // Damaged content loads as the empty state, so comparing the states before and after would
    // find no change and leave the bad file in place. The status loaded below shows that it was
    // rewritten.
    SyncState::update(path(), [](SyncState&) {});
    SyncState::LoadResult result;
    EXPECT_EQ(SyncState::load(path(), &result), SyncState{});
    EXPECT_EQ(result.status, SyncState::LoadStatus::loaded);
}

TEST_F(SyncStateFile, DamagedFileIsMovedAsideAndReported)
{
    writeAll(path(), "not a plist");
    Platform::CapturedLog log;
    SyncState::LoadResult result;
    EXPECT_EQ(SyncState::load(path(), &result), SyncState{});
    EXPECT_EQ(result.status, SyncState::LoadStatus::damaged);
    const SyncState written = SyncState::update(path(), [](SyncState& s) { s.moved = true; });
    EXPECT_TRUE(written.moved);
    // The old bytes stay available under the .bad name after the file has been replaced.
    EXPECT_EQ(readAll(SyncState::damagedFileURL(path())), QByteArray("not a plist"));
    EXPECT_EQ(SyncState::damagedFileURL(path()), dir.filePath(QStringLiteral("Halvorn.sync.bad")));
    // One message in all, although both the load and the update met the damaged file.
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("syncFailed code=-1003")});
    SyncState::load(path(), &result);
    EXPECT_EQ(result.status, SyncState::LoadStatus::loaded);
}

TEST_F(SyncStateFile, CoreSaveAlsoMovesAWrongTypedFileAside)
{
    // This parses as a property list but has text where a list of field names belongs, so the
    // damage is found by type.
    const auto result = TestSupport::python(
        QStringLiteral("import plistlib, sys\nplistlib.dump({'engine': b'e', 'unsent': {'TaskItem.A': 'title'}}, "
                       "open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)"),
        {path()});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    Platform::CapturedLog log;
    SyncState core;
    core.moved = true;
    // Keeping the engine means reading the file first, so this save meets the damage just as
    // update() does.
    SyncState::saveKeepingEngine(path(), core);
    EXPECT_TRUE(QFileInfo::exists(SyncState::damagedFileURL(path())));
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("syncFailed code=-1003")});
    EXPECT_EQ(SyncState::load(path()), core);  // the damaged file's engine is lost with it
}

TEST_F(SyncStateFile, UnreadableFileIsNeverOverwritten)
{
    // A folder in the file's place exists but cannot be read as a file. That must not pass for a
    // missing or damaged state, since both of those allow a new file to be written.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Halvorn.sync")));
    SyncState::LoadResult result;
    SyncState::load(path(), &result);
    EXPECT_EQ(result.status, SyncState::LoadStatus::unreadable);
    EXPECT_EQ(result.error, EISDIR);
    // Stays false only if the callback is not run after a failed load; otherwise it would work on
    // an empty state that merely stands for an unread one.
    bool changed = false;
    try {
        SyncState::update(path(), [&](SyncState&) { changed = true; });
        ADD_FAILURE() << "update wrote over an unreadable file";
    } catch (const SyncStateError& error) {
        EXPECT_EQ(error.code(), EISDIR);
    }
    EXPECT_FALSE(changed);
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

namespace {

// A writer that comes to a named pipe once, when a reader opens it, and goes at once: a reader that
// waits for a writer then reads an empty file instead of hanging the test. When gone it lets its
// thread end even if nobody opened the pipe.
class PassingPipeWriter {
public:
    explicit PassingPipeWriter(QByteArray path)
        : m_path(std::move(path)), m_thread([this] {
              // Opening a pipe for writing blocks until a reader opens it, which is why this runs
              // on a thread of its own.
              const int fd = ::open(m_path.constData(), O_WRONLY | O_CLOEXEC);
              if (fd >= 0)
                  ::close(fd);
          })
    {
    }
    ~PassingPipeWriter()
    {
        // A nonblocking open for reading returns at once and frees a writer still waiting in its
        // open. The reader must stay open until the join: if it were closed earlier, the thread
        // could reach the pipe afterwards and block for good.
        const int reader = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_thread.join();
        if (reader >= 0)
            ::close(reader);
    }

private:
    // Must stay declared before m_thread: members are initialised in this order, and the thread
    // reads the path as soon as it runs.
    QByteArray m_path;
    std::thread m_thread;
};

} // namespace

TEST_F(SyncStateFile, APipeAtThePathIsUnreadableAndNeverWaitedOnNorReplaced)
{
    const QByteArray native = QFile::encodeName(path());
    ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
    SyncState::LoadResult result;
    {
        PassingPipeWriter writer(native);
        SyncState::load(path(), &result);
    }
    EXPECT_EQ(result.status, SyncState::LoadStatus::unreadable);
    EXPECT_NE(result.error, 0);
    bool changed = false;
    try {
        // The update needs a writer of its own, since each one comes to the pipe only once.
        PassingPipeWriter writer(native);
        SyncState::update(path(), [&](SyncState&) { changed = true; });
        ADD_FAILURE() << "update wrote over a pipe";
    } catch (const SyncStateError& error) {
        EXPECT_NE(error.code(), 0);
        EXPECT_TRUE(error.detail().contains(QStringLiteral("no regular file"))) << error.detail().toStdString();
    }
    EXPECT_FALSE(changed);
    struct stat info {};
    ASSERT_EQ(::stat(native.constData(), &info), 0);
    // Still a pipe, and without a .bad copy: it was not replaced, nor moved aside as a damaged
    // file would be.
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_FALSE(QFileInfo::exists(SyncState::damagedFileURL(path())));
}

TEST_F(SyncStateFile, FailedSaveReleasesTheLock)
{
    writeAll(dir.filePath(QStringLiteral("plain")), "file");
    // Uses a regular file as if it were a folder, so nothing can be created under it and the save
    // fails with ENOTDIR.
    const QString inside = dir.filePath(QStringLiteral("plain/Halvorn.sync"));
    EXPECT_THROW(SyncState::update(inside, [](SyncState&) {}), SyncStateError);
    SyncState state;
    state.moved = true;
    try {
        state.write(inside);
        ADD_FAILURE();
    } catch (const SyncStateError& error) {
        EXPECT_EQ(error.code(), ENOTDIR);
    }
    // The lock is free again: this would hang otherwise.
    SyncState::update(path(), [](SyncState& s) { s.seeded = true; });
    EXPECT_TRUE(SyncState::load(path()).seeded);
    // The two are plain and Halvorn.sync. Hidden files are counted as well, so a temporary with a
    // leading dot would not escape.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no temporary left
}

TEST_F(SyncStateFile, TheFolderIsSyncedAfterTheNewFileIsInPlace)
{
    SyncState first;
    first.historyToken = QByteArray("{\"t\":1}");
    // Written before the watch begins, so an older file is already in place and a folder sync made
    // too early would be seen with this content.
    first.write(path());
    SyncState second = first;
    second.historyToken = QByteArray("{\"t\":2}");
    second.unsent[QStringLiteral("TaskItem.A")] = {QStringLiteral("*")};
    std::vector<QByteArray> seen;
    {
        const TestSupport::FolderSyncWatch watch(dir.path(), path());
        second.write(path());
        SyncState::update(path(), [](SyncState& s) { s.seeded = true; });
        seen = watch.seen();
    }

    // Fatal, as both entries are indexed next. Each one decodes to the state the file held when
    // the folder was synced, so a sync ahead of the rename would show first here and not second.
    ASSERT_EQ(seen.size(), 2u) << "one sync of the folder per write";
    EXPECT_EQ(SyncState::decode(seen[0]), second) << "synced only once the rename was done";
    // Bytes that do not decode become the empty state, whose seeded is false, so they fail the
    // check instead of breaking the access.
    EXPECT_TRUE(SyncState::decode(seen[1]).value_or(SyncState{}).seeded);
}

TEST(SyncStateLock, TwoWritersLoseNothing)
{
    // Memory-backed when there is such a folder: this is about the lock, and two thousand syncs to a
    // disk would take most of a minute.
    QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm/halvorn-sync-XXXXXX")
                                                                        : QString());
    ASSERT_TRUE(dir.isValid());
    auto path = [&] { return dir.filePath(QStringLiteral("Halvorn.sync")); };
    constexpr int rounds = 1000;
    auto number = [](const QByteArray& bytes) { return bytes.isEmpty() ? 0 : bytes.toInt(); };
    // Each thread counts up a member of its own. A save based on a stale load would undo the
    // other's step: if core loaded engine 5, transport saved 6 and core then wrote 5 back, the
    // final engine would fall short of 1000.
    std::thread transport([&] {
        for (int i = 0; i < rounds; ++i)
            SyncState::update(path(), [&](SyncState& s) {
                const int seen = s.engine ? number(s.engine->data()) : 0;
                s.engine = StateSerialization(QByteArray::number(seen + 1));
            });
    });
    std::thread core([&] {
        for (int i = 0; i < rounds; ++i)
            SyncState::update(path(), [&](SyncState& s) {
                const int seen = number(s.historyToken.value_or(QByteArray()));
                s.historyToken = QByteArray::number(seen + 1);
                // Adds one name per round, TaskItem.0 to TaskItem.999, so a lost round would also
                // show in the number of entries.
                s.unsent[QStringLiteral("TaskItem.%1").arg(seen)] = {QStringLiteral("title")};
            });
    });
    // Both threads must have ended before the load, which could otherwise catch a count part of
    // the way; they also use this function's variables by reference.
    transport.join();
    core.join();
    const SyncState state = SyncState::load(path());
    ASSERT_TRUE(state.engine);
    EXPECT_EQ(state.engine->data(), QByteArray::number(rounds));
    EXPECT_EQ(state.historyToken, QByteArray::number(rounds));
    EXPECT_EQ(state.unsent.size(), static_cast<std::size_t>(rounds));
}

} // namespace
