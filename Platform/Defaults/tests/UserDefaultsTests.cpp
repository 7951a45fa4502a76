/*
 * Tests the per-suite settings store of UserDefaults against real files, real processes and an
 * independent reader. Each test points XDG_CONFIG_HOME at its own temporary folder, changes values
 * through one or more handles, then compares what the handles answer with what PlistOracle
 * describes from the file. Tests that need another process start this same program again; an
 * environment variable diverts it, during static initialisation, into runChild, which acts on the
 * suite childSuite and reports through its exit code and standard output. Where a save happens in
 * its own time, tests watch the folder and read the file again after each change.
 */
#include "PlistOracle.h"

#include <PlatformDefaults/PropertyList.h>
#include <PlatformDefaults/UserDefaults.h>

#include <TestSupport/FolderSyncWatch.h>
#include <TestSupport/Oracle.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>

using Platform::Date;
using Platform::PlistValue;
using Platform::UserDefaults;

namespace {

// Parent and child open the suite by this one name, so the child needs no argument for it.
const QString childSuite = QStringLiteral("child.test");
// The application whose config folder the suites live in.
const Platform::ApplicationFolders folders(QStringLiteral("Planner"));

// Holds one value of each kind the tests store: boolean, integer, real, text, data, date, array
// and dictionary. The fractions .5 and .25 have exact binary forms, so a round trip can be
// compared for equality without a tolerance.
PlistValue::Dictionary sampleValues()
{
    return {
        {QStringLiteral("flag"), true},
        {QStringLiteral("count"), 3},
        {QStringLiteral("lastPlanCallAt"), 1714979289.5},
        {QStringLiteral("lastMorningPlanDay"), QStringLiteral("2024-05-06")},
        {QStringLiteral("engineSettings"), QByteArray("{\"maxGroupSize\":10}")},
        {QStringLiteral("updateBlockedSentAt"), Date(1714979289.25)},
        {QStringLiteral("updateBannedVersions"), PlistValue::Array{QStringLiteral("1.4.0")}},
        {QStringLiteral("updateFailures"), PlistValue::Dictionary{{QStringLiteral("1.4.0"), 2}}},
    };
}

// The other process of the cross-process tests is this same program, started with
// HALVORN_DEFAULTS_CHILD set; it does its part before any test machinery starts and exits.
int runChild(const QByteArray& mode)
{
    // This runs before main, where no argv is at hand, so the command line is read back from the
    // kernel.
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return 2;
    // Each argument ends with a NUL, the last one too, so splitting "prog\0-x\0" gives "prog",
    // "-x" and an empty piece, which removeLast drops.
    QList<QByteArray> storage = cmdline.readAll().split('\0');
    storage.removeLast();
    // The pointers lead into the byte arrays of storage. QCoreApplication keeps using argc and
    // argv for as long as it lives, so storage, argv and argc are declared before app and outlive
    // it.
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    QCoreApplication app(argc, argv.data());
    // A reader that follows a file without end must fail here rather than take the machine's memory.
    // AddressSanitizer reserves terabytes of address space for its shadow at start, so under it the
    // bound cannot be set; the read then ends at the test's time limit instead.
#if !defined(__SANITIZE_ADDRESS__)
    constexpr bool canBoundAddressSpace = true;
#else
    constexpr bool canBoundAddressSpace = false;
#endif
    // The bound is set after the application object exists and before the suite is opened, so it
    // covers the reading of the suite file. Soft and hard limit are the same, so an unprivileged
    // process cannot raise it again.
    if (const QByteArray limit = qgetenv("HALVORN_DEFAULTS_CHILD_ADDRESS_SPACE"); canBoundAddressSpace && !limit.isEmpty()) {
        const rlimit bound{static_cast<rlim_t>(limit.toLongLong()), static_cast<rlim_t>(limit.toLongLong())};
        if (setrlimit(RLIMIT_AS, &bound) != 0)
            return 3;
    }

    // suite answers an optional that is empty for a refused name; childSuite is an accepted one,
    // so it is dereferenced unchecked here.
    UserDefaults defaults = *UserDefaults::suite(folders, childSuite);
    // No synchronize is called: the parent finds the values in the file after this process has
    // ended, so they have to be saved without being asked for.
    if (mode == "write") {
        const auto values = sampleValues();
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (!defaults.set(it.key(), it.value()))
                return 1;
        }
        return 0;
    }
    // Typing as the settings screen stores it: one change written, then another just made when the
    // parent kills this process.
    if (mode == "type") {
        // After this line "first" is on disk, which gives the parent a known oldest state to
        // expect however early the kill comes.
        if (!defaults.set(QStringLiteral("aboutMe"), QStringLiteral("first")) || !defaults.synchronize())
            return 1;
        // The line "typed" tells the parent that the second change has been made, not that it has
        // been saved. It must be flushed, because standard output is a pipe here and would
        // otherwise hold the text back.
        defaults.set(QStringLiteral("aboutMe"), QStringLiteral("first and second"));
        std::fputs("typed\n", stdout);
        std::fflush(stdout);
        // The event loop keeps the process alive, and able to save in the background, until the
        // parent kills it.
        return app.exec();
    }
    // A change the file has not taken yet when the application quits; nothing is torn down after.
    if (mode == "quit") {
        defaults.set(QStringLiteral("aboutMe"), QStringLiteral("at quit"));
        // A quit asked for before exec has started would have no effect, so the call is queued and
        // delivered by the loop itself.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        app.exec();
        std::fflush(stdout);
        // _Exit runs no destructors and no exit handlers, so the value cannot owe its place in the
        // file to the handle being destroyed. Standard output is flushed by hand before it for the
        // same reason.
        std::_Exit(0);
    }
    if (mode == "read") {
        // value looks at the command line before the stored settings, while persistentDomain
        // answers the stored ones alone. Both go out together so that the parent can tell which of
        // the two a value came from; a missing HalvornDemo is sent as JSON null.
        const auto demo = defaults.value(QStringLiteral("HalvornDemo"));
        const QJsonObject out{{QStringLiteral("stored"), PlistOracle::describe(defaults.persistentDomain())},
                              {QStringLiteral("HalvornDemo"), demo ? PlistOracle::describe(*demo) : QJsonValue()}};
        const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Compact);
        // The parent parses the whole of standard output as one JSON document, so nothing else may
        // be printed in this mode.
        std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
        std::fflush(stdout);
        return 0;
    }
    // Exit codes tell failures apart: 1 for a change that was refused, 2 for an unknown mode or an
    // unreadable command line, 3 for a memory bound that could not be set.
    return 2;
}

// Answers the permission bits alone, without the file type, so a folder gives 0700 and not 040700.
// When stat fails, the failure is recorded and the zeroed struct makes the answer 0.
unsigned modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 0777;
}

// The initialiser does the work; the value itself is always false. Objects of one source file are
// initialised in the order they are defined, so this must stay below childSuite and folders, which
// runChild uses. A normal run, with the variable unset or empty, falls through to the tests.
[[maybe_unused]] const bool childDone = [] {
    const QByteArray mode = qgetenv("HALVORN_DEFAULTS_CHILD");
    if (!mode.isEmpty())
        std::exit(runChild(mode));
    return false;
}();

class UserDefaultsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Kept so that TearDown can put it back; the variable belongs to the whole process and
        // outlives the fixture.
        m_previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
        // Argument values shadow stored ones, so the list is cut down to a bare program name. A
        // "-key value" pair left by another test would otherwise answer in place of the file.
        UserDefaults::setArguments({QStringLiteral("test")});
    }
    void TearDown() override
    {
        qputenv("XDG_CONFIG_HOME", m_previous);
        UserDefaults::setArguments({QStringLiteral("test")});
    }

    // Spells out the expected place independently of UserDefaults::filePath, so that tests can
    // compare the two: "typed" gives Planner/typed.plist below the temporary folder.
    QString suitePath(const QString& suite) const { return m_dir.path() + QStringLiteral("/Planner/") + suite + ".plist"; }

    // Runs this program again in the given mode and waits up to 60 seconds for it. A timeout or an
    // exit code other than 0 fails the calling test, with the child's standard error as the
    // message. Pass out to get what the child printed.
    void runChildProcess(const QByteArray& mode, const QStringList& arguments, QByteArray* out = nullptr,
                         const QProcessEnvironment& extra = {})
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The caller's variables go in first, so the mode and the config folder set below win over
        // them.
        environment.insert(extra);
        environment.insert(QStringLiteral("HALVORN_DEFAULTS_CHILD"), QString::fromLatin1(mode));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
        child.setProcessEnvironment(environment);
        // The arguments reach the child's command line unchanged, from where runChild hands them
        // to its QCoreApplication.
        child.start(QCoreApplication::applicationFilePath(), arguments);
        EXPECT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        if (out)
            *out = child.readAllStandardOutput();
    }

    // googletest builds a new fixture for each test, so each starts with an empty folder, which is
    // deleted with the fixture.
    QTemporaryDir m_dir;
    QByteArray m_previous;
};

TEST_F(UserDefaultsTest, KeepsEveryKindInTheSuiteFileAsPythonReadsIt)
{
    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("com.halvorn.test"));
    EXPECT_EQ(defaults.filePath(), suitePath(QStringLiteral("com.halvorn.test")));
    const auto values = sampleValues();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        ASSERT_TRUE(defaults.set(it.key(), it.value())) << it.key().toStdString();
    ASSERT_TRUE(defaults.synchronize());

    // The file is read by Python and not by the code under test, so a mistake made alike in
    // writing and reading would still show.
    EXPECT_EQ(PlistOracle::pythonDescribe(*defaults.filePath()), PlistOracle::describe(values));
    // Settings are private to the user: the file can be read and written by its owner alone, and
    // the folder entered by its owner alone.
    EXPECT_EQ(modeOf(*defaults.filePath()), 0600u);
    EXPECT_EQ(modeOf(m_dir.path() + QStringLiteral("/Planner")), 0700u);
}

// The one widening allowed is from integer to real: the stored 3 answers as 3 and as 3.0, while
// the stored 3.0 does not answer as an integer. A boolean is no number, a number is no boolean,
// and the text "1" is not parsed into either. A wrong kind answers empty, just as a missing key
// does.
TEST_F(UserDefaultsTest, AnswersTypedReadsOnlyForTheStoredKind)
{
    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("typed"));
    ASSERT_TRUE(defaults.set(QStringLiteral("flag"), true));
    ASSERT_TRUE(defaults.set(QStringLiteral("count"), 3));
    ASSERT_TRUE(defaults.set(QStringLiteral("ratio"), 3.0));
    ASSERT_TRUE(defaults.set(QStringLiteral("text"), QStringLiteral("1")));

    EXPECT_EQ(defaults.boolValue(QStringLiteral("flag")), true);
    EXPECT_FALSE(defaults.integer(QStringLiteral("flag")));
    EXPECT_FALSE(defaults.doubleValue(QStringLiteral("flag")));
    EXPECT_EQ(defaults.integer(QStringLiteral("count")), 3);
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("count")), 3.0);
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("count")));
    EXPECT_FALSE(defaults.integer(QStringLiteral("ratio")));
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("ratio")), 3.0);
    EXPECT_FALSE(defaults.integer(QStringLiteral("text")));
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("text")));
    EXPECT_FALSE(defaults.string(QStringLiteral("missing")));
}

TEST_F(UserDefaultsTest, ReadsASuiteFilePythonWrote)
{
    // Nothing has opened a suite yet, so the folder has to be made before Python can write into
    // it.
    QDir().mkpath(m_dir.path() + QStringLiteral("/Planner"));
    PlistOracle::pythonWrite(suitePath(QStringLiteral("python")),
                             QStringLiteral("{'onboardingFinished': True, 'onboardingReported': {'1': 1, '2': 0}, "
                                            "'ownPendingIDs': {'6F9619FF-8B86-D011-B42D-00C04FC964FF': 1714979289.5}}"),
                             true);
    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("python"));
    EXPECT_EQ(defaults.boolValue(QStringLiteral("onboardingFinished")), true);
    EXPECT_EQ(PlistOracle::describe(defaults.persistentDomain()),
              PlistOracle::pythonDescribe(suitePath(QStringLiteral("python"))));
}

TEST_F(UserDefaultsTest, ASecondProcessReadsBackWhatTheFirstWrote)
{
    // The first half goes from child to parent, the second from parent to child, so both processes
    // act once as writer and once as reader.
    runChildProcess("write", {});
    UserDefaults defaults = *UserDefaults::suite(folders, childSuite);
    EXPECT_EQ(PlistOracle::describe(defaults.persistentDomain()), PlistOracle::describe(sampleValues()));

    ASSERT_TRUE(defaults.set(QStringLiteral("fromParent"), PlistValue::Array{false, 7}));
    ASSERT_TRUE(defaults.synchronize());
    QByteArray out;
    runChildProcess("read", {}, &out);
    // The child must report its own earlier values along with the one added here, which shows that
    // the parent's save kept them.
    PlistValue::Dictionary expected = sampleValues();
    expected.insert(QStringLiteral("fromParent"), PlistValue::Array{false, 7});
    EXPECT_EQ(QJsonDocument::fromJson(out).object().value(QStringLiteral("stored")), PlistOracle::describe(expected));
}

TEST_F(UserDefaultsTest, ReadsTheArgumentDomainFromTheCommandLineAndNeverStoresIt)
{
    UserDefaults defaults = *UserDefaults::suite(folders, childSuite);
    ASSERT_TRUE(defaults.set(QStringLiteral("HalvornDemo"), false));
    ASSERT_TRUE(defaults.synchronize());
    QByteArray out;
    // "--after-update" has no value and must not upset the pair behind it; "-HalvornDemo YES" must
    // arrive as the boolean true.
    runChildProcess("read", {QStringLiteral("--after-update"), QStringLiteral("-HalvornDemo"), QStringLiteral("YES")},
                    &out);
    const QJsonObject seen = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(seen.value(QStringLiteral("HalvornDemo")), PlistOracle::describe(true));
    // The child saw true, yet the file must still hold the false stored above, both as the child
    // reads it and as Python does.
    const PlistValue::Dictionary stored{{QStringLiteral("HalvornDemo"), false}};
    EXPECT_EQ(seen.value(QStringLiteral("stored")), PlistOracle::describe(stored));
    EXPECT_EQ(PlistOracle::pythonDescribe(*defaults.filePath()), PlistOracle::describe(stored));
}

TEST_F(UserDefaultsTest, ArgumentValuesShadowStoredOnesWithoutReplacingThem)
{
    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("shadow"));
    // Set after the handle was opened: handles that already exist must see the argument values
    // too.
    UserDefaults::setArguments({QStringLiteral("prog"), QStringLiteral("-maxRuns"), QStringLiteral("5")});
    // set succeeds although the argument hides the key. Afterwards integer answers 5 from the
    // command line, while the stored text is visible through persistentDomain alone.
    ASSERT_TRUE(defaults.set(QStringLiteral("maxRuns"), QStringLiteral("stored")));
    EXPECT_EQ(defaults.integer(QStringLiteral("maxRuns")), 5);
    EXPECT_EQ(PlistOracle::describe(defaults.persistentDomain()),
              PlistOracle::describe(PlistValue::Dictionary{{QStringLiteral("maxRuns"), QStringLiteral("stored")}}));
}

// Warnings of any thread, kept while an instance lives.
class CapturedWarnings {
public:
    // Qt has one message handler for the whole process. The destructor puts the earlier one back,
    // so instances have to be destroyed in the reverse order of their creation.
    CapturedWarnings() { m_previous = qInstallMessageHandler(&CapturedWarnings::handle); }
    ~CapturedWarnings() { qInstallMessageHandler(m_previous); }
    QStringList messages() const
    {
        // Another thread may be logging at this moment, so the list is copied under the lock and
        // the caller gets its own copy.
        const std::lock_guard lock(mutex());
        return list();
    }

private:
    // qInstallMessageHandler takes a plain function pointer with no room for an object, so the
    // handler is static and what it shares with messages is static as well.
    static std::mutex& mutex()
    {
        static std::mutex shared;
        return shared;
    }
    static QStringList& list()
    {
        static QStringList shared;
        return shared;
    }
    // Keeps the text alone and does not pass it on to the earlier handler, so captured messages
    // are not printed.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        const std::lock_guard lock(mutex());
        list().append(message);
    }
    QtMessageHandler m_previous = nullptr;
};

TEST_F(UserDefaultsTest, AFailedWriteLeavesTheOldFileWholeIsLoggedAndTriedAgain)
{
    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("full"));
    // A first good save gives the failed one something to damage; its bytes are kept in before for
    // the comparison.
    ASSERT_TRUE(defaults.set(QStringLiteral("kept"), 1));
    ASSERT_TRUE(defaults.synchronize());
    QFile file(*defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // A file-size limit makes the write fail even for root, who passes every permission check.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Going over the size limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write returns an error instead, which is the case under test.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // The old file plus 16 bytes leaves no room for the 65536 bytes set below. Only the soft limit
    // is lowered, since an unprivileged process could not raise a lowered hard limit again.
    small.rlim_cur = static_cast<rlim_t>(before.size() + 16);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool stored = false;
    bool written = true;
    QStringList warnings;
    {
        const CapturedWarnings captured;
        // set and synchronize answer different questions: set tells that the value was accepted,
        // synchronize that it is on disk. Here the first must be true and the second false.
        stored = defaults.set(QStringLiteral("big"), QByteArray(65536, 'x'));
        written = defaults.synchronize();
        warnings = captured.messages();
    }
    // Limit and signal are restored before any check, because a failing ASSERT leaves the function
    // at once and would leave later tests under the limit.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(stored);
    EXPECT_FALSE(written);
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("Platform::UserDefaults: cannot write ") + *defaults.filePath()))
        << warnings.first().toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    file.close();
    // The folder must hold the suite file and nothing else, so the failed write has to clear away
    // its own partial file. Hidden entries are listed too, in case such a file starts with a dot.
    EXPECT_EQ(QDir(m_dir.path() + QStringLiteral("/Planner")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("full.plist")});

    // The value waits in memory and reaches the file when the write is tried again, with no further
    // change asking for it.
    EXPECT_EQ(defaults.data(QStringLiteral("big")), QByteArray(65536, 'x'));
    // The folder is watched and not the file, because a save puts a new file in place of the old
    // one and a watch on the old file would end with it.
    QFileSystemWatcher watcher({m_dir.path() + QStringLiteral("/Planner")});
    QSignalSpy folderChanged(&watcher, &QFileSystemWatcher::directoryChanged);
    // Reads the file directly, past the value waiting in memory. A file that cannot be read or is
    // no dictionary counts as not having the key.
    const auto onDiskHasBig = [&] {
        const auto onDisk = Platform::PropertyList::readFile(*defaults.filePath());
        return onDisk && onDisk->dictionaryPointer() && onDisk->dictionaryPointer()->contains(QStringLiteral("big"));
    };
    // The file is checked before each wait, since the retry may already have happened. wait runs
    // the event loop, and 30 seconds without a change in the folder ends the loop and lets the
    // check below fail.
    while (!onDiskHasBig() && folderChanged.wait(30000)) {
    }
    EXPECT_TRUE(onDiskHasBig());
    // One more change and save shows that the suite goes on working normally after a failure.
    ASSERT_TRUE(defaults.set(QStringLiteral("later"), true));
    ASSERT_TRUE(defaults.synchronize());
    const auto onDisk = PlistOracle::pythonDescribe(*defaults.filePath()).toObject().value(QStringLiteral("dict")).toObject();
    EXPECT_TRUE(onDisk.contains(QStringLiteral("big")));
    EXPECT_TRUE(onDisk.contains(QStringLiteral("later")));
}

TEST_F(UserDefaultsTest, RefusesAValueNoPropertyListHoldsAndKeepsTheOldOne)
{
    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("refused"));
    ASSERT_TRUE(defaults.set(QStringLiteral("when"), Date(1714979289.0)));
    // set answers false for a date it cannot store and must leave the earlier one untouched,
    // neither removing nor altering it.
    EXPECT_FALSE(defaults.set(QStringLiteral("when"), Date(4102444800.0)));
    EXPECT_EQ(defaults.date(QStringLiteral("when")), Date(1714979289.0));
}

// The binary format holds a text with U+0000; one in the file, or set by us, is kept, and never
// stops the suite's later saves.
TEST_F(UserDefaultsTest, KeepsATextHoldingNulAndGoesOnSaving)
{
    const QString path = suitePath(QStringLiteral("nul"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The doubled backslash leaves the two characters \0 in the Python source, and Python turns
    // them into the NUL when it evaluates the dictionary.
    PlistOracle::pythonWrite(path, QStringLiteral("{'note': 'a\\0b', 'kept': 1}"), true);

    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("nul"));
    const QString withNul = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    EXPECT_EQ(defaults.string(QStringLiteral("note")), withNul);
    EXPECT_TRUE(defaults.set(QStringLiteral("later"), true));
    // The same text is set inside an array, so nested values are covered as well as one read from
    // the file.
    EXPECT_TRUE(defaults.set(QStringLiteral("mine"), PlistValue::Array{withNul}));
    EXPECT_TRUE(defaults.synchronize());

    const PlistValue::Dictionary expected{{QStringLiteral("note"), withNul},
                                          {QStringLiteral("kept"), 1},
                                          {QStringLiteral("later"), true},
                                          {QStringLiteral("mine"), PlistValue::Array{withNul}}};
    EXPECT_EQ(PlistOracle::pythonDescribe(path), PlistOracle::describe(expected));
}

TEST_F(UserDefaultsTest, SignalsEachRealChangeToEveryHandleOfTheSuite)
{
    UserDefaults first = *UserDefaults::suite(folders, QStringLiteral("signals"));
    UserDefaults second = *UserDefaults::suite(folders, QStringLiteral("signals"));
    // Handles of one suite share one notifier, so a spy on first sees the changes made through
    // second.
    EXPECT_EQ(first.notifier(), second.notifier());
    QSignalSpy spy(first.notifier(), &Platform::DefaultsNotifier::changed);

    // Five calls make three signals: setting 1 is a change, setting 1 again is not, 1.0 is a
    // change because its kind differs from the integer, the first remove is a change, and the
    // second finds nothing to remove. Each call still answers true.
    ASSERT_TRUE(second.set(QStringLiteral("a"), 1));
    ASSERT_TRUE(second.set(QStringLiteral("a"), 1));
    ASSERT_TRUE(second.set(QStringLiteral("a"), 1.0));
    ASSERT_TRUE(second.remove(QStringLiteral("a")));
    ASSERT_TRUE(second.remove(QStringLiteral("a")));

    ASSERT_EQ(spy.count(), 3);
    for (const auto& arguments : spy)
        EXPECT_EQ(arguments.at(0).toString(), QStringLiteral("a"));
    EXPECT_FALSE(first.value(QStringLiteral("a")));
}

TEST_F(UserDefaultsTest, TakesInAnotherWritersChangesInsteadOfOverwritingThem)
{
    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("shared"));
    ASSERT_TRUE(defaults.set(QStringLiteral("mine"), 1));
    ASSERT_TRUE(defaults.synchronize());
    QSignalSpy spy(defaults.notifier(), &Platform::DefaultsNotifier::changed);

    // Python acts as a second program that writes the same file while this handle is open.
    PlistOracle::pythonWrite(*defaults.filePath(), QStringLiteral("{'mine': 1, 'theirs': 'python'}"), true);
    // The first read after the foreign write must already see it. The signal names "theirs" alone,
    // as "mine" came back with the same value.
    EXPECT_EQ(defaults.string(QStringLiteral("theirs")), QStringLiteral("python"));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("theirs"));

    // The next save has to carry all three keys; writing only what this handle had set would lose
    // "theirs".
    ASSERT_TRUE(defaults.set(QStringLiteral("again"), true));
    ASSERT_TRUE(defaults.synchronize());
    const PlistValue::Dictionary expected{
        {QStringLiteral("mine"), 1}, {QStringLiteral("theirs"), QStringLiteral("python")}, {QStringLiteral("again"), true}};
    EXPECT_EQ(PlistOracle::pythonDescribe(*defaults.filePath()), PlistOracle::describe(expected));
}

TEST_F(UserDefaultsTest, SetsAnUnreadableFileAsideInsteadOfOverwritingIt)
{
    const QString path = suitePath(QStringLiteral("damaged"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The start looks like a binary property list, so the file is turned down for its content and
    // not for an unknown format.
    file.write("bplist00 this is not what it claims");
    file.close();

    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("damaged"));
    EXPECT_TRUE(defaults.persistentDomain().isEmpty());
    ASSERT_TRUE(defaults.set(QStringLiteral("fresh"), true));
    ASSERT_TRUE(defaults.synchronize());

    // The refused bytes are kept under the suite file's name with ".unreadable" added, and the new
    // file holds just the value set afterwards.
    QFile aside(path + QStringLiteral(".unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("bplist00 this is not what it claims"));
    EXPECT_EQ(PlistOracle::pythonDescribe(path),
              PlistOracle::describe(PlistValue::Dictionary{{QStringLiteral("fresh"), true}}));
}

// Each file refused in turn is kept: one refused later does not replace what an earlier start set aside.
TEST_F(UserDefaultsTest, ASecondUnreadableFileKeepsTheFirstOneSetAside)
{
    const QString path = suitePath(QStringLiteral("damaged"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray first("bplist00 the first damaged file");
    const QByteArray second("bplist00 the second damaged file");
    // Each pass stands for one start of the application: a damaged file is put in place, a handle
    // opens it, and the handle is gone before the next pass.
    for (const QByteArray& bytes : {first, second}) {
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        // Reading the suite is enough to have the file moved; no value is set in this test.
        const UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("damaged"));
        EXPECT_TRUE(defaults.persistentDomain().isEmpty());
    }
    QFile earlier(path + QStringLiteral(".unreadable"));
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), first);
    // "?*" asks for at least one more character, so the pattern passes over
    // damaged.plist.unreadable and finds just the later file, whatever was added to its name.
    const QStringList later =
        QFileInfo(path).absoluteDir().entryList({QFileInfo(path).fileName() + QStringLiteral(".unreadable?*")}, QDir::Files);
    ASSERT_EQ(later.size(), 1) << later.join(u' ').toStdString();
    QFile kept(QFileInfo(path).absoluteDir().filePath(later.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), second);
}

TEST_F(UserDefaultsTest, SetsARefusedSuiteFileAsideAndStartsEmpty)
{
    const QString path = suitePath(QStringLiteral("hostile"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Here the NUL stands in a key, and the whole file is refused, while
    // KeepsATextHoldingNulAndGoesOnSaving accepts one in a value.
    PlistOracle::pythonWrite(path, QStringLiteral("{'Name\\0hidden': 'value', 'a': [1, 2, 'text']}"), true);
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    original.close();

    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("hostile"));
    EXPECT_TRUE(defaults.persistentDomain().isEmpty());
    ASSERT_TRUE(defaults.set(QStringLiteral("fresh"), true));
    // There has been no synchronize yet: the file is moved when it is first read, not when it is
    // replaced.
    QFile aside(path + QStringLiteral(".unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), bytes);
}

// One input of the parameterised test. make is a plain function pointer, so the large content is
// built when the test runs and not when the tests are registered. name ends up in the test's name
// and must be unique, of letters and digits.
struct HostileSuiteCase {
    const char* name;
    QByteArray (*make)();
};

class HostileSuiteFile : public UserDefaultsTest, public testing::WithParamInterface<HostileSuiteCase> {};

// A suite file that cannot be read safely is set aside on first use, so the next start is clean and a
// save writes only what was set.
TEST_P(HostileSuiteFile, IsSetAsideAndTheSuiteStartsEmpty)
{
    const QString path = suitePath(QString::fromLatin1(UserDefaults::standardSuiteName));
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray bytes = GetParam().make();
    {
        // The inner scope closes the file, so all its bytes are on disk before the suite reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    {
        UserDefaults defaults = UserDefaults::standard(folders);
        EXPECT_TRUE(defaults.persistentDomain().isEmpty());
        // The bad file is already gone before anything is set, so a start that changes nothing
        // leaves the path free as well.
        EXPECT_FALSE(QFileInfo::exists(path));
        QFile aside(path + QStringLiteral(".unreadable"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), bytes);
        // No synchronize follows; the file is read right after this scope ends, so letting go of
        // the last handle has to write what is still waiting.
        ASSERT_TRUE(defaults.set(QStringLiteral("fresh"), true));
    }
    EXPECT_EQ(PlistOracle::pythonDescribe(path),
              PlistOracle::describe(PlistValue::Dictionary{{QStringLiteral("fresh"), true}}));

    // A new handle made after the earlier one is gone must find the saved value in a file that is
    // now accepted.
    const UserDefaults nextStart = UserDefaults::standard(folders);
    EXPECT_EQ(nextStart.persistentDomain(), (PlistValue::Dictionary{{QStringLiteral("fresh"), true}}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileSuiteFile,
    testing::Values(HostileSuiteCase{"DoctypeSubsetThenDeepArrays", [] { return PlistOracle::doctypeSubsetThenDeepArrays(200000); }},
                    HostileSuiteCase{"DeepArraysWithQuotedSlashAngles", [] { return PlistOracle::quotedSlashArrays(200000); }},
                    HostileSuiteCase{"DoctypeBracketInSingleQuotesThenDeepArrays",
                                     [] { return PlistOracle::singleQuotedDoctypeBracketThenDeepArrays(200000); }},
                    HostileSuiteCase{"SharedArraysSpellingHalfAMillionValues", &PlistOracle::sharedArraysSpellingHalfAMillionValues},
                    HostileSuiteCase{"TwoHundredThousandAttributesOnOneTag", [] { return PlistOracle::manyAttributesOnOneTag(200000); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Looks into the file itself and not through a handle, which would answer from memory. A missing
// or unreadable file, a root that is no dictionary and a missing key all give nullopt, so a
// waiting loop can compare the result at any moment.
std::optional<PlistValue> storedAboutMe(const QString& path)
{
    const auto onDisk = Platform::PropertyList::readFile(path);
    if (!onDisk || !onDisk->dictionaryPointer())
        return std::nullopt;
    const auto found = onDisk->dictionaryPointer()->constFind(QStringLiteral("aboutMe"));
    return found == onDisk->dictionaryPointer()->cend() ? std::nullopt : std::optional<PlistValue>(found.value());
}

// The file follows a change on its own, without a quit or a wait for it: killed once the newest text
// is on disk, the process loses nothing; killed at once, it loses at most what it typed last, and the
// file is whole either way.
TEST_F(UserDefaultsTest, AKilledProcessLeavesAWholeFileWithItsLatestSettings)
{
    for (const bool waitForTheFile : {true, false}) {
        const QString path = suitePath(childSuite);
        // The second pass must not find the file of the first, which already holds the newest
        // text.
        QFile::remove(path);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFileSystemWatcher watcher({QFileInfo(path).absolutePath()});
        QSignalSpy folderChanged(&watcher, &QFileSystemWatcher::directoryChanged);

        // The child is started by hand because it does not end on its own, whereas runChildProcess
        // waits for an exit with code 0.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HALVORN_DEFAULTS_CHILD"), QStringLiteral("type"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), QStringList{});
        // Goes on until a whole line has come, since output may arrive in pieces. If the child
        // ends or stays silent for 60 seconds the loop stops too, and the check of the line fails.
        while (!child.canReadLine() && child.waitForReadyRead(60000)) {
        }
        ASSERT_EQ(child.readLine(), QByteArray("typed\n")) << child.readAllStandardError().toStdString();
        const PlistValue latest = QStringLiteral("first and second");
        if (waitForTheFile) {
            // An empty optional differs from any value, so a file that is not there yet also keeps
            // the loop waiting.
            while (storedAboutMe(path) != latest && folderChanged.wait(30000)) {
            }
        }
        // On Unix this sends SIGKILL, which the child cannot catch, so it gets no chance to save
        // on the way out.
        child.kill();
        ASSERT_TRUE(child.waitForFinished(60000));

        const QJsonObject onDisk = PlistOracle::pythonDescribe(path).toObject().value(QStringLiteral("dict")).toObject();
        const QJsonValue aboutMe = onDisk.value(QStringLiteral("aboutMe"));
        if (waitForTheFile) {
            EXPECT_EQ(aboutMe, PlistOracle::describe(latest));
        } else {
            // "first" was synchronised before the child reported, so it is the oldest state
            // allowed; an empty or damaged file fails either way.
            EXPECT_TRUE(aboutMe == PlistOracle::describe(latest) || aboutMe == PlistOracle::describe(QStringLiteral("first")))
                << QJsonDocument(onDisk).toJson().toStdString();
        }
    }
}

TEST_F(UserDefaultsTest, AQuitWritesTheChangesTheFileHasNotTaken)
{
    runChildProcess("quit", {});
    EXPECT_EQ(PlistOracle::pythonDescribe(suitePath(childSuite)),
              PlistOracle::describe(PlistValue::Dictionary{{QStringLiteral("aboutMe"), QStringLiteral("at quit")}}));
}

// A change said to be kept is kept through a power cut: the rename that put the new file in place is
// synced with its folder before synchronize answers.
TEST_F(UserDefaultsTest, TheFolderIsSyncedOnceTheNewFileIsInPlace)
{
    const QString path = suitePath(QStringLiteral("synced"));
    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("synced"));
    // The first save creates the folder and the file, so the watch below sees a replacement and
    // not a creation.
    ASSERT_TRUE(defaults.set(QStringLiteral("aboutMe"), QStringLiteral("first")));
    ASSERT_TRUE(defaults.synchronize());
    std::vector<QByteArray> seen;
    {
        const TestSupport::FolderSyncWatch watch(QFileInfo(path).absolutePath(), path);
        ASSERT_TRUE(defaults.set(QStringLiteral("aboutMe"), QStringLiteral("second")));
        ASSERT_TRUE(defaults.synchronize());
        // seen is read while the watch is still alive, and the copy is checked after it has gone.
        seen = watch.seen();
    }
    ASSERT_EQ(seen.size(), 1u) << "one sync of the folder per write";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes seen at the moment of the sync must be those of the final file; a sync made before
    // the rename would have shown the content with "first".
    EXPECT_EQ(seen.front(), file.readAll()) << "synced only once the rename was done";
}

// A write cut by a kill leaves its file beside the suite's; the next start removes it, and nothing
// else of the folder.
TEST_F(UserDefaultsTest, FilesLeftBesideTheSuiteByAKilledWriteAreRemovedAtOpen)
{
    const QString path = suitePath(QStringLiteral("leftovers"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The names to remove have a dot and exactly six letters or digits after the suite's name. Of
    // those to keep, "unreadable" has ten characters, "a1-2c3" has six but one is a hyphen, and
    // "abcdefg" has seven.
    const QStringList left{path + QStringLiteral(".a1B2c3"), path + QStringLiteral(".ZZZZZZ")};
    const QStringList kept{path + QStringLiteral(".unreadable"), path + QStringLiteral(".a1-2c3"), path + QStringLiteral(".abcdefg")};
    for (const QString& name : left + kept) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bplist00");
    }
    const UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("leftovers"));
    for (const QString& name : left)
        EXPECT_FALSE(QFileInfo::exists(name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(name)) << name.toStdString();
}

// A change is in every handle at once; a burst of them reaches the file as its newest state.
TEST_F(UserDefaultsTest, ABurstOfChangesReachesTheFileAsItsNewestState)
{
    UserDefaults typing = *UserDefaults::suite(folders, QStringLiteral("burst"));
    const UserDefaults reading = *UserDefaults::suite(folders, QStringLiteral("burst"));
    const QString path = *typing.filePath();
    // The watcher needs a folder that exists, and no save has made it yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFileSystemWatcher watcher({QFileInfo(path).absolutePath()});
    QSignalSpy folderChanged(&watcher, &QFileSystemWatcher::directoryChanged);
    QString text;
    for (int key = 0; key < 200; ++key) {
        // Adds one letter per pass, starting again at "a" after "z" (key 25 gives "z", key 26
        // gives "a"), so each of the 200 texts differs from the one before and counts as a change.
        text.append(QChar(u'a' + key % 26));
        ASSERT_TRUE(typing.set(QStringLiteral("aboutMe"), text));
        // The second handle must have the new text at once, in memory, without waiting for the
        // file.
        ASSERT_EQ(reading.string(QStringLiteral("aboutMe")), text);
    }
    // Older states may reach the file on the way; the loop waits for the last one, or until the
    // folder has been quiet for 30 seconds.
    while (storedAboutMe(path) != PlistValue(text) && folderChanged.wait(30000)) {
    }
    EXPECT_EQ(PlistOracle::pythonDescribe(path),
              PlistOracle::describe(PlistValue::Dictionary{{QStringLiteral("aboutMe"), text}}));
}

// lstat looks at the entry itself, so a link counts whatever it leads to. It also does not open a
// fifo, which could block.
bool existsAsEntry(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// One kind of entry to find at the suite's path; make creates it there and answers whether that
// worked.
struct SpecialFileCase {
    const char* name;
    bool (*make)(const QString& path);
};

class SpecialSuiteFile : public UserDefaultsTest, public testing::WithParamInterface<SpecialFileCase> {};

// The suite file is whatever is found at its path. One that is no regular file, or larger than any
// suite of ours, is set aside unread, as an unreadable one is: a read from it could wait for a writer
// for ever or never end. The read runs in a child process with its memory bounded, so a reader that
// blocks or reads without end fails this test alone.
TEST_P(SpecialSuiteFile, IsSetAsideUnreadAndTheSuiteStartsEmpty)
{
    const QString path = suitePath(childSuite);
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(GetParam().make(path));

    QProcessEnvironment limit;
    // The bound is 1 << 30, or 1073741824 bytes. The sparse file is twice that, so a reader that
    // takes it whole into memory runs into the bound, as does one that follows /dev/zero.
    limit.insert(QStringLiteral("HALVORN_DEFAULTS_CHILD_ADDRESS_SPACE"), QString::number(1LL << 30));
    QByteArray out;
    // A reader that blocks on the fifo is caught by the 60 second wait in runChildProcess.
    runChildProcess("read", {}, &out, limit);
    EXPECT_EQ(QJsonDocument::fromJson(out).object().value(QStringLiteral("stored")),
              PlistOracle::describe(PlistValue::Dictionary{}));
    EXPECT_FALSE(existsAsEntry(path));
    // The entry itself has been moved, as a fifo, a link or a large file, without its content
    // being copied.
    EXPECT_TRUE(existsAsEntry(path + QStringLiteral(".unreadable")));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialSuiteFile,
    testing::Values(SpecialFileCase{"Fifo", [](const QString& path) {
                                        // Opening a fifo for reading waits until some process
                                        // opens it for writing, and none does here.
                                        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
                                    }},
                    SpecialFileCase{"LinkToDevZero", [](const QString& path) {
                                        return QFile::link(QStringLiteral("/dev/zero"), path);
                                    }},
                    SpecialFileCase{"SparseFileOfTwoGigabytes", [](const QString& path) {
                                        // resize sets the length without writing data, so on a
                                        // file system with sparse files this takes up hardly any
                                        // disk space.
                                        QFile file(path);
                                        return file.open(QIODevice::WriteOnly) && file.resize(2LL << 30);
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserDefaultsTest, RemovingTheSuiteDeletesItsFileForEveryHandle)
{
    UserDefaults first = *UserDefaults::suite(folders, QStringLiteral("com.halvorn.mac.demo"));
    ASSERT_TRUE(first.set(QStringLiteral("engineSettings"), QByteArray("{}")));
    ASSERT_TRUE(first.set(QStringLiteral("onboardingFinished"), true));
    // Opened after the changes, so the handle that removes the suite is not the one that filled
    // it.
    UserDefaults second = *UserDefaults::suite(folders, QStringLiteral("com.halvorn.mac.demo"));
    QSignalSpy spy(second.notifier(), &Platform::DefaultsNotifier::changed);

    EXPECT_TRUE(second.removePersistentDomain());
    EXPECT_FALSE(QFile::exists(*first.filePath()));
    EXPECT_TRUE(first.persistentDomain().isEmpty());
    // Removing the suite counts as a change of each key it held, here two.
    EXPECT_EQ(spy.count(), 2);
    // Removing a suite that is already gone is a success and not an error.
    EXPECT_TRUE(second.removePersistentDomain());
}

TEST_F(UserDefaultsTest, KeepsAnInMemorySuiteOffTheDisk)
{
    // In-memory suites have no name to meet under: each call gives a separate store, unlike two
    // handles of one named suite. They have no file path, and using one does not even create the
    // config folder.
    UserDefaults first = UserDefaults::inMemory();
    UserDefaults second = UserDefaults::inMemory();
    ASSERT_TRUE(first.set(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(first.string(QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_FALSE(second.value(QStringLiteral("k")));
    EXPECT_FALSE(first.filePath());
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + QStringLiteral("/Planner")));
}

TEST_F(UserDefaultsTest, IgnoresARelativeConfigHome)
{
    // The XDG base directory rules accept absolute paths alone, so the answer falls back to
    // .config in the home folder. No suite is opened here, because that folder is the user's real
    // one and not m_dir.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(UserDefaults::directory(folders), QDir::homePath() + QStringLiteral("/.config/Planner"));
}

// One suite name and whether it may be used. The test's name is given apart from it, since suite
// names hold characters that googletest does not allow there.
struct SuiteNameCase {
    std::string name;
    QString suite;
    bool accepted;
};

class SuiteName : public UserDefaultsTest, public testing::WithParamInterface<SuiteNameCase> {};

TEST_P(SuiteName, IsAcceptedOnlyAsAPlainFileName)
{
    const auto defaults = UserDefaults::suite(folders, GetParam().suite);
    // The check must end the test on a mismatch, because the path is compared only for an accepted
    // name.
    ASSERT_EQ(defaults.has_value(), GetParam().accepted);
    if (defaults) {
        EXPECT_EQ(defaults->filePath(), suitePath(GetParam().suite));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SuiteName,
    testing::Values(SuiteNameCase{"Standard", QString::fromLatin1(UserDefaults::standardSuiteName), true},
                    SuiteNameCase{"Demo", QStringLiteral("com.halvorn.mac.demo"), true},
                    SuiteNameCase{"Empty", QString(), false}, SuiteNameCase{"Hidden", QStringLiteral(".x"), false},
                    SuiteNameCase{"ParentFolder", QStringLiteral(".."), false},
                    SuiteNameCase{"Escaping", QStringLiteral("../../etc/x"), false},
                    SuiteNameCase{"Slash", QStringLiteral("a/b"), false},
                    SuiteNameCase{"Space", QStringLiteral("a b"), false}),
    [](const auto& info) { return info.param.name; });

} // namespace
