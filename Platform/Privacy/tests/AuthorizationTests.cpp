/*
 * Tests the authorization store against real files and folders in a temporary directory that each
 * test gets for itself. Some tests write a decision file and check how it is read back; others
 * send a request through answerOf(), which turns the asynchronous completion into a plain Answer,
 * and then compare that answer with what the store has on disk. The test of folder permissions
 * starts the test program again as another user when it runs as root.
 */
#include "PlatformPrivacy/Authorization.h"

#include "TestSupport/Oracle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <unistd.h>

namespace Platform {
namespace {

struct Answer {
    bool granted = false;
    std::optional<StoreError> error;
    // Stays 0 in the answer that the completion delivers; answerOf() fills it in once the pool is
    // idle.
    int calls = 0;
};

// Runs a request and waits for its one answer; the completion must come exactly once.
template <class Start>
Answer answerOf(Start start)
{
    // The counter and the promise are shared with the completion, so they stay alive for as long
    // as a copy of it does.
    auto calls = std::make_shared<std::atomic_int>(0);
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> future = promise->get_future();
    start([calls, promise](bool granted, std::optional<StoreError> error) {
        // fetch_add returns the count before the call, so the first call sees 0 and sets the
        // promise. A second set_value would throw on the pool thread, so later calls are just
        // counted.
        if (calls->fetch_add(1) == 0)
            promise->set_value(Answer{granted, std::move(error), 0});
    });
    // A non-fatal check, because the ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Waiting for the pool to drain gives a surplus second call the time to be counted before the
    // counter is read.
    QThreadPool::globalInstance()->waitForDone();
    Answer answer = future.get();
    answer.calls = calls->load();
    return answer;
}

class AuthorizationFile : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    QString path(const char* name) const { return m_folder.filePath(QString::fromLatin1(name)); }

    // The file is closed, and so flushed, when the function returns, so a store can read it at
    // once. A failed open ends this helper, not the test that called it.
    void writeFile(const char* name, const QByteArray& contents) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    QTemporaryDir m_folder;
};

TEST_F(AuthorizationFile, ReadsTheStoredDecision)
{
    EXPECT_EQ(AuthorizationStore(path("none.json")).status(), AuthorizationStatus::notDetermined);

    // Written by another program, as a user or an administrator would.
    const auto written = TestSupport::python(
        QStringLiteral("import json,sys\nfor p,v in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                       "  json.dump({'status': int(v)}, open(p,'w'))\n"),
        {path("write-only.json"), QStringLiteral("4"), path("restricted.json"), QStringLiteral("1"),
         path("odd.json"), QStringLiteral("7")});
    // The script pairs its arguments as path and number, so write-only.json receives 4,
    // restricted.json 1 and odd.json 7.
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    // These checks pin the enum's numbers as the file format: renumbering the enum would change
    // what existing files mean.
    EXPECT_EQ(AuthorizationStore(path("write-only.json")).status(), AuthorizationStatus::writeOnly);
    EXPECT_EQ(AuthorizationStore(path("restricted.json")).status(), AuthorizationStatus::restricted);
    // status() requires a whole number but does not compare it with the known statuses, so 7 comes
    // back as 7 rather than as denied.
    EXPECT_EQ(static_cast<int>(AuthorizationStore(path("odd.json")).status()), 7);
}

TEST_F(AuthorizationFile, CountsAnUnreadableDecisionAsRefused)
{
    // The three files fail at different points: the first does not parse, the second holds a
    // string instead of a number, and the third holds a number that is not whole.
    writeFile("garbage.json", "{not json");
    writeFile("text.json", R"({"status": "yes"})");
    writeFile("fraction.json", R"({"status": 2.5})");
    EXPECT_EQ(AuthorizationStore(path("garbage.json")).status(), AuthorizationStatus::denied);
    EXPECT_EQ(AuthorizationStore(path("text.json")).status(), AuthorizationStatus::denied);
    EXPECT_EQ(AuthorizationStore(path("fraction.json")).status(), AuthorizationStatus::denied);
}

TEST_F(AuthorizationFile, KeepsWhatIsSetInNewFolders)
{
    // Neither config nor Planner exists yet, so setStatus() has to create both levels before it
    // can write.
    const AuthorizationStore store(path("config/Planner/access.json"));
    EXPECT_FALSE(store.setStatus(AuthorizationStatus::authorized).has_value());
    EXPECT_EQ(store.status(), AuthorizationStatus::authorized);
    // A second store on the same path sees the decision, which shows that it lives in the file and
    // not in the object.
    EXPECT_EQ(AuthorizationStore(store.filePath()).status(), AuthorizationStatus::authorized);
}

TEST_F(AuthorizationFile, GrantsWhenASourceFolderCanBeReadAndRecordsIt)
{
    ASSERT_TRUE(QDir().mkpath(path("calendars")));
    const AuthorizationStore store(path("access.json"));
    const Answer answer = answerOf([&](AccessCompletion done) {
        // The missing folder comes first, so the grant depends on the search going on to the
        // second one.
        store.requestAccess({path("missing"), path("calendars")}, std::move(done));
    });
    EXPECT_TRUE(answer.granted);
    EXPECT_FALSE(answer.error.has_value());
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(store.status(), AuthorizationStatus::authorized);
}

TEST_F(AuthorizationFile, RefusesWhenNoSourceFolderCanBeReadAndRecordsIt)
{
    // A readable file is no folder: it passes for existing but must not count as a source that can
    // be listed.
    writeFile("a-file", "not a folder");
    const AuthorizationStore store(path("access.json"));
    // Starting from authorized proves that the refusal overwrites an earlier grant; the final
    // status could not be denied if nothing were written.
    ASSERT_FALSE(store.setStatus(AuthorizationStatus::authorized).has_value());
    const Answer answer = answerOf([&](AccessCompletion done) {
        store.requestAccess({path("missing"), path("a-file")}, std::move(done));
    });
    EXPECT_FALSE(answer.granted);
    EXPECT_FALSE(answer.error.has_value());
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(store.status(), AuthorizationStatus::denied);
}

TEST_F(AuthorizationFile, RefusesAFolderThatCannotBeListed)
{
    if (::geteuid() == 0) {
        // Permissions do not bind the superuser, and CI runs as root: this test runs again in a child
        // process as the unprivileged "nobody" user, where the folder's mode does bind.
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            GTEST_SKIP() << "setpriv is not installed, and permissions do not bind the superuser";
        QProcess child;
        // With the channels merged, readAll() also returns what setpriv or the test program writes
        // to standard error, for the failure messages below.
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child creates its own temporary directory under TMPDIR, and an inherited value may
        // name a folder that the other user cannot write to.
        environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
        child.setProcessEnvironment(environment);
        // setpriv changes the real and effective IDs and drops the supplementary groups, which
        // might otherwise still grant access. The child then has a non-zero user ID, so it passes
        // over this branch and runs the check below.
        child.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups"), QStringLiteral("--"),
                              QCoreApplication::applicationFilePath(),
                              QStringLiteral("--gtest_filter=AuthorizationFile.RefusesAFolderThatCannotBeListed")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        // 126 and 127: the test program could not be started as that user (its folder is private).
        if (child.exitCode() == 126 || child.exitCode() == 127)
            GTEST_SKIP() << "the test program cannot run as an unprivileged user here: " << output.constData();
        EXPECT_EQ(child.exitCode(), 0) << output.constData();
        // An exit code of 0 is not enough: a skipped test, or a filter that matches nothing, ends
        // with 0 too.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
        return;
    }
    ASSERT_TRUE(QDir().mkpath(path("locked")));
    // Write permission alone leaves the folder visible as a folder but neither readable nor
    // searchable, so the refusal comes from access().
    ASSERT_TRUE(QFile::setPermissions(path("locked"), QFileDevice::WriteOwner));
    const AuthorizationStore store(path("access.json"));
    const Answer answer = answerOf([&](AccessCompletion done) { store.requestAccess({path("locked")}, std::move(done)); });
    // Restored before the checks and before m_folder is destroyed, so that the cleanup can enter
    // the folder.
    QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(answer.granted);
}

TEST_F(AuthorizationFile, LeavesARestrictionInPlace)
{
    ASSERT_TRUE(QDir().mkpath(path("calendars")));
    const AuthorizationStore store(path("access.json"));
    // The folder offered below can be listed, so the stored restriction is the one thing that can
    // lead to a refusal.
    ASSERT_FALSE(store.setStatus(AuthorizationStatus::restricted).has_value());
    const Answer answer = answerOf([&](AccessCompletion done) { store.requestAccess({path("calendars")}, std::move(done)); });
    EXPECT_FALSE(answer.granted);
    // A refusal by restriction is an ordinary answer, not a failure, so it carries no error.
    EXPECT_FALSE(answer.error.has_value());
    EXPECT_EQ(store.status(), AuthorizationStatus::restricted);
}

TEST_F(AuthorizationFile, ReportsADecisionThatCannotBeRecorded)
{
    ASSERT_TRUE(QDir().mkpath(path("calendars")));
    writeFile("blocker", "a file where a folder should be");
    // A regular file stands where the parent folder should be, so mkpath() fails, even for root.
    // The decision file cannot exist either, so the request starts from notDetermined and gets as
    // far as recording its result.
    const AuthorizationStore store(path("blocker/access.json"));
    const Answer answer = answerOf([&](AccessCompletion done) { store.requestAccess({path("calendars")}, std::move(done)); });
    // The folder can be listed, yet the answer is no, because a grant that was not recorded does
    // not count.
    EXPECT_FALSE(answer.granted);
    ASSERT_TRUE(answer.error.has_value());
    EXPECT_FALSE(answer.error->message.isEmpty());
    EXPECT_EQ(answer.calls, 1);
}

} // namespace
} // namespace Platform
