#include "PlistOracle.h"

#include <PlatformDefaults/UserDefaults.h>

#include <TestSupport/Oracle.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>

using Platform::Date;
using Platform::PlistValue;
using Platform::UserDefaults;

namespace {

const QString childSuite = QStringLiteral("child.test");
// The application whose config folder the suites live in.
const Platform::ApplicationFolders folders(QStringLiteral("Planner"));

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
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return 2;
    QList<QByteArray> storage = cmdline.readAll().split('\0');
    storage.removeLast();
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    QCoreApplication app(argc, argv.data());
    // A reader that follows a file without end must fail here rather than take the machine's memory.
    if (const QByteArray limit = qgetenv("HALVORN_DEFAULTS_CHILD_ADDRESS_SPACE"); !limit.isEmpty()) {
        const rlimit bound{static_cast<rlim_t>(limit.toLongLong()), static_cast<rlim_t>(limit.toLongLong())};
        if (setrlimit(RLIMIT_AS, &bound) != 0)
            return 3;
    }

    UserDefaults defaults = *UserDefaults::suite(folders, childSuite);
    if (mode == "write") {
        const auto values = sampleValues();
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (!defaults.set(it.key(), it.value()))
                return 1;
        }
        return 0;
    }
    if (mode == "read") {
        const auto demo = defaults.value(QStringLiteral("HalvornDemo"));
        const QJsonObject out{{QStringLiteral("stored"), PlistOracle::describe(defaults.persistentDomain())},
                              {QStringLiteral("HalvornDemo"), demo ? PlistOracle::describe(*demo) : QJsonValue()}};
        const QByteArray json = QJsonDocument(out).toJson(QJsonDocument::Compact);
        std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
        std::fflush(stdout);
        return 0;
    }
    return 2;
}

unsigned modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    return info.st_mode & 0777;
}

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
        m_previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
        UserDefaults::setArguments({QStringLiteral("test")});
    }
    void TearDown() override
    {
        qputenv("XDG_CONFIG_HOME", m_previous);
        UserDefaults::setArguments({QStringLiteral("test")});
    }

    QString suitePath(const QString& suite) const { return m_dir.path() + QStringLiteral("/Planner/") + suite + ".plist"; }

    void runChildProcess(const QByteArray& mode, const QStringList& arguments, QByteArray* out = nullptr,
                         const QProcessEnvironment& extra = {})
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(extra);
        environment.insert(QStringLiteral("HALVORN_DEFAULTS_CHILD"), QString::fromLatin1(mode));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        EXPECT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        if (out)
            *out = child.readAllStandardOutput();
    }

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

    EXPECT_EQ(PlistOracle::pythonDescribe(*defaults.filePath()), PlistOracle::describe(values));
    EXPECT_EQ(modeOf(*defaults.filePath()), 0600u);
    EXPECT_EQ(modeOf(m_dir.path() + QStringLiteral("/Planner")), 0700u);
}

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
    runChildProcess("write", {});
    UserDefaults defaults = *UserDefaults::suite(folders, childSuite);
    EXPECT_EQ(PlistOracle::describe(defaults.persistentDomain()), PlistOracle::describe(sampleValues()));

    ASSERT_TRUE(defaults.set(QStringLiteral("fromParent"), PlistValue::Array{false, 7}));
    QByteArray out;
    runChildProcess("read", {}, &out);
    PlistValue::Dictionary expected = sampleValues();
    expected.insert(QStringLiteral("fromParent"), PlistValue::Array{false, 7});
    EXPECT_EQ(QJsonDocument::fromJson(out).object().value(QStringLiteral("stored")), PlistOracle::describe(expected));
}

TEST_F(UserDefaultsTest, ReadsTheArgumentDomainFromTheCommandLineAndNeverStoresIt)
{
    UserDefaults defaults = *UserDefaults::suite(folders, childSuite);
    ASSERT_TRUE(defaults.set(QStringLiteral("HalvornDemo"), false));
    QByteArray out;
    runChildProcess("read", {QStringLiteral("--after-update"), QStringLiteral("-HalvornDemo"), QStringLiteral("YES")},
                    &out);
    const QJsonObject seen = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(seen.value(QStringLiteral("HalvornDemo")), PlistOracle::describe(true));
    const PlistValue::Dictionary stored{{QStringLiteral("HalvornDemo"), false}};
    EXPECT_EQ(seen.value(QStringLiteral("stored")), PlistOracle::describe(stored));
    EXPECT_EQ(PlistOracle::pythonDescribe(*defaults.filePath()), PlistOracle::describe(stored));
}

TEST_F(UserDefaultsTest, ArgumentValuesShadowStoredOnesWithoutReplacingThem)
{
    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("shadow"));
    UserDefaults::setArguments({QStringLiteral("prog"), QStringLiteral("-maxRuns"), QStringLiteral("5")});
    ASSERT_TRUE(defaults.set(QStringLiteral("maxRuns"), QStringLiteral("stored")));
    EXPECT_EQ(defaults.integer(QStringLiteral("maxRuns")), 5);
    EXPECT_EQ(PlistOracle::describe(defaults.persistentDomain()),
              PlistOracle::describe(PlistValue::Dictionary{{QStringLiteral("maxRuns"), QStringLiteral("stored")}}));
}

TEST_F(UserDefaultsTest, AFailedWriteLeavesTheOldFileWhole)
{
    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("full"));
    ASSERT_TRUE(defaults.set(QStringLiteral("kept"), 1));
    QFile file(*defaults.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // A file-size limit makes the write fail even for root, who passes every permission check.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = static_cast<rlim_t>(before.size() + 16);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool stored = defaults.set(QStringLiteral("big"), QByteArray(65536, 'x'));
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(stored);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    file.close();
    EXPECT_EQ(QDir(m_dir.path() + QStringLiteral("/Planner")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("full.plist")});

    // The value waits in memory and reaches the file with the next write that succeeds.
    EXPECT_EQ(defaults.data(QStringLiteral("big")), QByteArray(65536, 'x'));
    ASSERT_TRUE(defaults.set(QStringLiteral("later"), true));
    const auto onDisk = PlistOracle::pythonDescribe(*defaults.filePath()).toObject().value(QStringLiteral("dict")).toObject();
    EXPECT_TRUE(onDisk.contains(QStringLiteral("big")));
    EXPECT_TRUE(onDisk.contains(QStringLiteral("later")));
}

TEST_F(UserDefaultsTest, RefusesAValueNoPropertyListHoldsAndKeepsTheOldOne)
{
    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("refused"));
    ASSERT_TRUE(defaults.set(QStringLiteral("when"), Date(1714979289.0)));
    EXPECT_FALSE(defaults.set(QStringLiteral("when"), Date(4102444800.0)));
    EXPECT_EQ(defaults.date(QStringLiteral("when")), Date(1714979289.0));
}

// The binary format holds a text with U+0000; one in the file, or set by us, is kept, and never
// stops the suite's later saves.
TEST_F(UserDefaultsTest, KeepsATextHoldingNulAndGoesOnSaving)
{
    const QString path = suitePath(QStringLiteral("nul"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    PlistOracle::pythonWrite(path, QStringLiteral("{'note': 'a\\0b', 'kept': 1}"), true);

    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("nul"));
    const QString withNul = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    EXPECT_EQ(defaults.string(QStringLiteral("note")), withNul);
    EXPECT_TRUE(defaults.set(QStringLiteral("later"), true));
    EXPECT_TRUE(defaults.set(QStringLiteral("mine"), PlistValue::Array{withNul}));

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
    EXPECT_EQ(first.notifier(), second.notifier());
    QSignalSpy spy(first.notifier(), &Platform::DefaultsNotifier::changed);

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
    QSignalSpy spy(defaults.notifier(), &Platform::DefaultsNotifier::changed);

    PlistOracle::pythonWrite(*defaults.filePath(), QStringLiteral("{'mine': 1, 'theirs': 'python'}"), true);
    EXPECT_EQ(defaults.string(QStringLiteral("theirs")), QStringLiteral("python"));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("theirs"));

    ASSERT_TRUE(defaults.set(QStringLiteral("again"), true));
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
    file.write("bplist00 this is not what it claims");
    file.close();

    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("damaged"));
    EXPECT_TRUE(defaults.persistentDomain().isEmpty());
    ASSERT_TRUE(defaults.set(QStringLiteral("fresh"), true));

    QFile aside(path + QStringLiteral(".unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("bplist00 this is not what it claims"));
    EXPECT_EQ(PlistOracle::pythonDescribe(path),
              PlistOracle::describe(PlistValue::Dictionary{{QStringLiteral("fresh"), true}}));
}

TEST_F(UserDefaultsTest, SetsARefusedSuiteFileAsideAndStartsEmpty)
{
    const QString path = suitePath(QStringLiteral("hostile"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    PlistOracle::pythonWrite(path, QStringLiteral("{'Name\\0hidden': 'value', 'a': [1, 2, 'text']}"), true);
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    original.close();

    UserDefaults defaults = *UserDefaults::suite(folders, QStringLiteral("hostile"));
    EXPECT_TRUE(defaults.persistentDomain().isEmpty());
    ASSERT_TRUE(defaults.set(QStringLiteral("fresh"), true));
    QFile aside(path + QStringLiteral(".unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), bytes);
}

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
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    {
        UserDefaults defaults = UserDefaults::standard(folders);
        EXPECT_TRUE(defaults.persistentDomain().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path));
        QFile aside(path + QStringLiteral(".unreadable"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), bytes);
        ASSERT_TRUE(defaults.set(QStringLiteral("fresh"), true));
    }
    EXPECT_EQ(PlistOracle::pythonDescribe(path),
              PlistOracle::describe(PlistValue::Dictionary{{QStringLiteral("fresh"), true}}));

    const UserDefaults nextStart = UserDefaults::standard(folders);
    EXPECT_EQ(nextStart.persistentDomain(), (PlistValue::Dictionary{{QStringLiteral("fresh"), true}}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileSuiteFile,
    testing::Values(HostileSuiteCase{"DoctypeSubsetThenDeepArrays", [] { return PlistOracle::doctypeSubsetThenDeepArrays(200000); }},
                    HostileSuiteCase{"DeepArraysWithQuotedSlashAngles", [] { return PlistOracle::quotedSlashArrays(200000); }},
                    HostileSuiteCase{"DoctypeBracketInSingleQuotesThenDeepArrays",
                                     [] { return PlistOracle::singleQuotedDoctypeBracketThenDeepArrays(200000); }},
                    HostileSuiteCase{"SharedArraysSpellingHalfAMillionValues", &PlistOracle::sharedArraysSpellingHalfAMillionValues}),
    [](const auto& info) { return std::string(info.param.name); });

bool existsAsEntry(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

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
    limit.insert(QStringLiteral("HALVORN_DEFAULTS_CHILD_ADDRESS_SPACE"), QString::number(1LL << 30));
    QByteArray out;
    runChildProcess("read", {}, &out, limit);
    EXPECT_EQ(QJsonDocument::fromJson(out).object().value(QStringLiteral("stored")),
              PlistOracle::describe(PlistValue::Dictionary{}));
    EXPECT_FALSE(existsAsEntry(path));
    EXPECT_TRUE(existsAsEntry(path + QStringLiteral(".unreadable")));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialSuiteFile,
    testing::Values(SpecialFileCase{"Fifo", [](const QString& path) {
                                        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
                                    }},
                    SpecialFileCase{"LinkToDevZero", [](const QString& path) {
                                        return QFile::link(QStringLiteral("/dev/zero"), path);
                                    }},
                    SpecialFileCase{"SparseFileOfTwoGigabytes", [](const QString& path) {
                                        QFile file(path);
                                        return file.open(QIODevice::WriteOnly) && file.resize(2LL << 30);
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserDefaultsTest, RemovingTheSuiteDeletesItsFileForEveryHandle)
{
    UserDefaults first = *UserDefaults::suite(folders, QStringLiteral("com.halvorn.mac.demo"));
    ASSERT_TRUE(first.set(QStringLiteral("engineSettings"), QByteArray("{}")));
    ASSERT_TRUE(first.set(QStringLiteral("onboardingFinished"), true));
    UserDefaults second = *UserDefaults::suite(folders, QStringLiteral("com.halvorn.mac.demo"));
    QSignalSpy spy(second.notifier(), &Platform::DefaultsNotifier::changed);

    EXPECT_TRUE(second.removePersistentDomain());
    EXPECT_FALSE(QFile::exists(*first.filePath()));
    EXPECT_TRUE(first.persistentDomain().isEmpty());
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(second.removePersistentDomain());
}

TEST_F(UserDefaultsTest, KeepsAnInMemorySuiteOffTheDisk)
{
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
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(UserDefaults::directory(folders), QDir::homePath() + QStringLiteral("/.config/Planner"));
}

struct SuiteNameCase {
    std::string name;
    QString suite;
    bool accepted;
};

class SuiteName : public UserDefaultsTest, public testing::WithParamInterface<SuiteNameCase> {};

TEST_P(SuiteName, IsAcceptedOnlyAsAPlainFileName)
{
    const auto defaults = UserDefaults::suite(folders, GetParam().suite);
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
