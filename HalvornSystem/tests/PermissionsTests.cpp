/*
 * Checks how SystemPermissions reports stored access decisions and how a request for access makes
 * and stores one. The folder tests work in a temporary directory, where a source folder that
 * exists leads to a grant and a missing calendar folder to a refusal. settle turns the
 * asynchronous answer, or the exception in its place, into a value the tests can compare. The last
 * group hands awaitAccessRequest platforms that answer twice, from other threads, with an error or
 * not at all, and counts how often the waiting coroutine resumes.
 */
#include "HalvornSystem/SystemPermissions.h"

#include "AccessRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <thread>

namespace Halvorn {
namespace {

using Platform::AccessCompletion;
using Platform::AuthorizationStatus;
using Platform::StoreError;

// The outcome of a request: the answer, or the message of the error it threw.
struct Settled {
    // A refusal is false with an empty error; no value at all means that the request threw.
    std::optional<bool> granted;
    QString error;
};

// Takes the task by value so that the coroutine frame owns it while suspended. Exceptions other
// than PermissionRequestError pass through to the caller.
QCoro::Task<Settled> settle(QCoro::Task<bool> request)
{
    try {
        co_return Settled{co_await std::move(request), {}};
    } catch (const PermissionRequestError& error) {
        co_return Settled{std::nullopt, error.message()};
    }
}

TEST(PermissionStates, MapTheSystemsNumbers)
{
    EXPECT_EQ(permissionState(AuthorizationStatus::authorized), PermissionState::granted);
    EXPECT_EQ(permissionState(AuthorizationStatus::notDetermined), PermissionState::notDetermined);
    // The cast feeds in raw numbers, -1 among them, so that a number the mapping does not expect
    // is shown to end as denied and not as granted.
    for (const int other : {1, 2, 4, 5, -1})
        EXPECT_EQ(permissionState(static_cast<AuthorizationStatus>(other)), PermissionState::denied) << other;
}

class PermissionFolders : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works on paths below an
    // invalid directory.
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }

    QString path(const char* name) const { return m_root.filePath(QString::fromLatin1(name)); }
    // Builds a new object at each call, so a check made after a request reads the stored decision
    // and not the memory of the object that asked.
    SystemPermissions permissions() const
    {
        return SystemPermissions({path("contacts"), path("config/contacts-access.json")},
                                 {{path("calendars")}, path("config/calendar-access.json"), {}});
    }

    QTemporaryDir m_root;
};

TEST_F(PermissionFolders, ReadTheStoredDecisions)
{
    // Neither decision file exists yet, and that reads as not determined instead of denied.
    EXPECT_EQ(permissions().contacts(), PermissionState::notDetermined);
    EXPECT_EQ(permissions().calendar(), PermissionState::notDetermined);
    // setStatus returns an optional error, so having no value means that the decision was written.
    ASSERT_FALSE(Platform::AuthorizationStore(path("config/contacts-access.json"))
                     .setStatus(AuthorizationStatus::restricted)
                     .has_value());
    // Write-only access counts as denied, since the calendar is there to be read.
    ASSERT_FALSE(Platform::AuthorizationStore(path("config/calendar-access.json"))
                     .setStatus(AuthorizationStatus::writeOnly)
                     .has_value());
    EXPECT_EQ(permissions().contacts(), PermissionState::denied);
    EXPECT_EQ(permissions().calendar(), PermissionState::denied);
}

// The decisions of the running application are the ones kept in Halvorn's own config folder.
TEST_F(PermissionFolders, TheApplicationsOwnDecisionsLiveInItsConfigFolder)
{
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    // Set before the default-constructed SystemPermissions below, which must find its decision
    // files under Halvorn in this folder.
    qputenv("XDG_CONFIG_HOME", path("home-config").toLocal8Bit());
    ASSERT_FALSE(Platform::AuthorizationStore(path("home-config/Halvorn/contacts-access.json"))
                     .setStatus(AuthorizationStatus::authorized)
                     .has_value());
    ASSERT_FALSE(Platform::AuthorizationStore(path("home-config/Halvorn/calendar-access.json"))
                     .setStatus(AuthorizationStatus::denied)
                     .has_value());
    EXPECT_EQ(SystemPermissions().contacts(), PermissionState::granted);
    EXPECT_EQ(SystemPermissions().calendar(), PermissionState::denied);
    qputenv("XDG_CONFIG_HOME", config);
}

TEST_F(PermissionFolders, GrantWhenTheSourceFolderIsThere)
{
    ASSERT_TRUE(QDir().mkpath(path("contacts")));
    const Settled contacts = QCoro::waitFor(settle(permissions().requestContactsAccess()));
    EXPECT_EQ(contacts.granted, true);
    EXPECT_EQ(permissions().contacts(), PermissionState::granted);

    // The calendars folder does not exist yet. That is an ordinary refusal: the answer is false,
    // nothing is thrown, and denied is stored.
    const Settled calendar = QCoro::waitFor(settle(permissions().requestCalendarAccess()));
    EXPECT_EQ(calendar.granted, false);
    EXPECT_TRUE(calendar.error.isEmpty());
    EXPECT_EQ(permissions().calendar(), PermissionState::denied);

    // The stored refusal is not final: once the folder exists, asking again grants access and
    // replaces the decision.
    ASSERT_TRUE(QDir().mkpath(path("calendars")));
    EXPECT_EQ(QCoro::waitFor(settle(permissions().requestCalendarAccess())).granted, true);
    EXPECT_EQ(permissions().calendar(), PermissionState::granted);
}

// Setup's Allow makes what is missing, for this user alone, and leaves a folder the user made alone.
TEST_F(PermissionFolders, AllowMakesTheMissingFoldersAndLeavesTheOnesThere)
{
    ASSERT_TRUE(QDir().mkpath(path("calendars")));
    // Readable by group and others, unlike a folder makeSourceFolders creates, so a change of mode
    // would show.
    const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                   | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(path("calendars"), own));
    EXPECT_TRUE(permissions().makeSourceFolders());
    EXPECT_TRUE(QFileInfo(path("contacts")).isDir());
    EXPECT_EQ(QFileInfo(path("contacts")).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    EXPECT_TRUE(QFileInfo(path("calendars")).permissions().testFlag(QFile::ReadOther)) << "a folder there keeps its mode";
    EXPECT_EQ(QCoro::waitFor(settle(permissions().requestContactsAccess())).granted, true);
    EXPECT_EQ(QCoro::waitFor(settle(permissions().requestCalendarAccess())).granted, true);

    // A regular file where a parent folder is needed makes creation fail even for root, whom
    // permission bits would not stop.
    QFile blocker(path("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const SystemPermissions cannot({path("blocked/contacts"), path("config/contacts-access.json")},
                                   {{path("calendars")}, path("config/calendar-access.json"), {}});
    EXPECT_FALSE(cannot.makeSourceFolders());
}

TEST_F(PermissionFolders, ThrowTheSystemsErrorWhenTheDecisionCannotBeKept)
{
    ASSERT_TRUE(QDir().mkpath(path("contacts")));
    // The contacts folder is there, so the request would be granted; a file in place of the config
    // folder leaves storing the decision as the step that fails. The caller must then get the
    // error and not a grant that was never kept.
    QFile blocker(path("config"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const Settled settled = QCoro::waitFor(settle(permissions().requestContactsAccess()));
    EXPECT_FALSE(settled.granted.has_value());
    EXPECT_FALSE(settled.error.isEmpty());
}

// Stand-ins for a platform that misbehaves in the ways completion handlers can.
struct RequestCase {
    const char* name;
    std::function<void(AccessCompletion)> platform;
    // Stays empty in the rows that expect an exception, matching what settle returns for one.
    std::optional<bool> granted;
    bool throws;
};

void PrintTo(const RequestCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

class AccessRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(AccessRequests, ResumeTheCallerExactlyOnceOnItsOwnThread)
{
    int resumed = 0;
    QThread* resumedOn = nullptr;
    // The coroutine reaches its captures through this closure, so the closure must be a named
    // local that outlives it and not a temporary.
    auto caller = [&]() -> QCoro::Task<Settled> {
        const Settled settled = co_await settle(awaitAccessRequest(GetParam().platform));
        ++resumed;
        resumedOn = QThread::currentThread();
        co_return settled;
    };
    const Settled settled = QCoro::waitFor(caller());
    // A second answer may still be on its way when the first has resumed the caller. Waiting for
    // the pool and then delivering queued events, in that order, gives a wrong second resumption
    // the chance to be counted before the check.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();

    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(resumedOn, QThread::currentThread());
    EXPECT_EQ(settled.granted, GetParam().granted);
    EXPECT_EQ(!settled.error.isEmpty(), GetParam().throws);
}

// In the row with two worker threads either answer may come first, so both say true and the
// expectation holds whichever wins. In the last row the handler is dropped without a call, which
// must end in an exception, as the caller would otherwise wait forever.
const RequestCase requestCases[] = {
    {"AnswerAtOnce", [](AccessCompletion done) { done(true, std::nullopt); }, true, false},
    {"AnswerTwiceAtOnce",
     [](AccessCompletion done) {
         // The first answer counts, so this row expects false although true follows.
         done(false, std::nullopt);
         done(true, std::nullopt);
     },
     false, false},
    {"AnswerTwiceFromWorkerThreads",
     [](AccessCompletion done) {
         QThreadPool::globalInstance()->start([done] {
             std::thread second([done] { done(true, std::nullopt); });
             done(true, std::nullopt);
             // Destroying a thread that is still joinable ends the program. The join also keeps
             // the pool task running until the second answer is given, so waitForDone covers both
             // threads.
             second.join();
         });
     },
     true, false},
    {"ErrorFirst",
     [](AccessCompletion done) {
         QThreadPool::globalInstance()->start([done] {
             done(false, StoreError{QStringLiteral("disk full")});
             done(true, std::nullopt);
         });
     },
     std::nullopt, true},
    {"NeverAnswered", [](AccessCompletion) {}, std::nullopt, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, AccessRequests, ::testing::ValuesIn(requestCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Halvorn
