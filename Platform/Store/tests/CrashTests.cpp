#include "TestRecords.h"

#include <TestSupport/Oracle.h>

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>

using namespace Platform::Store;
using StoreTest::Note;
using StoreTest::Tag;

namespace {

constexpr const char* childVariable = "PLATFORM_STORE_CRASH_CHILD";
constexpr int notesPerSave = 40;

Configuration crashStoreAt(const QString& path)
{
    return Configuration{QStringLiteral("Crash"), false, path};
}

// How the child saves: on its own thread, or awaiting the store's writer thread.
constexpr char awaitedMark[] = "awaited:";

// The child role of the kill test: the test executable started again with childVariable set. It saves
// batches of notes plus a counter for as long as it lives, printing each batch number once its save
// has returned, and is killed from outside at some moment, most likely in the middle of a save.
[[noreturn]] void saveUntilKilled(QString path)
{
    const bool awaited = path.startsWith(QLatin1String(awaitedMark));
    if (awaited)
        path = path.mid(int(sizeof(awaitedMark)) - 1);
    int argc = 1;
    char name[] = "crash-child";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto container = Container::open(StoreTest::schema(), crashStoreAt(path));
    Context& context = container->mainContext();
    const auto counters = context.fetch<Tag>();
    std::shared_ptr<Tag> counter = counters.empty() ? std::make_shared<Tag>() : counters.front();
    qint64 batch = counters.empty() ? 0 : counter->label().toLongLong() + 1;
    if (counters.empty())
        context.insert(counter);
    for (;; ++batch) {
        for (int i = 0; i < notesPerSave; ++i)
            context.insert(Note::make(QStringLiteral("%1-%2").arg(batch).arg(i), batch));
        counter->setLabel(QString::number(batch));
        if (awaited)
            QCoro::waitFor(context.saveInBackground());
        else
            context.save();
        std::printf("%lld\n", static_cast<long long>(batch));
        std::fflush(stdout);
    }
}

// Runs before main(), so the child never starts the test runner.
const bool isCrashChild = [] {
    const QByteArray path = qgetenv(childVariable);
    if (!path.isEmpty())
        saveUntilKilled(QString::fromLocal8Bit(path));
    return false;
}();

qint64 lastCompleteLine(const QByteArray& output)
{
    const int end = output.lastIndexOf('\n');
    if (end < 0)
        return -1;
    const int start = output.lastIndexOf('\n', end - 1) + 1;
    return output.mid(start, end - start).toLongLong();
}

class CrashTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Saves, CrashTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Awaited") : std::string("OnItsThread"); });

TEST_P(CrashTest, NothingSavedIsLostWhenTheProcessIsKilledMidSave)
{
    ASSERT_FALSE(isCrashChild);
    QTemporaryDir dir;
    const QString path = dir.filePath("crash.store");
    qint64 reported = -1;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable),
                           GetParam() ? QString::fromLatin1(awaitedMark) + path : path);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        const qint64 target = reported + 60;
        while (lastCompleteLine(output) < target) {
            ASSERT_TRUE(child.waitForReadyRead(30000)) << child.readAllStandardError().constData();
            output += child.readAllStandardOutput();
        }
        child.kill();
        child.waitForFinished();
        output += child.readAllStandardOutput();
        reported = lastCompleteLine(output);

        const auto container = Container::open(StoreTest::schema(), crashStoreAt(path));
        Context& context = container->mainContext();
        std::map<qint64, int> perBatch;
        for (const auto& note : context.fetch<Note>())
            ++perBatch[note->rank()];
        ASSERT_FALSE(perBatch.empty());
        const qint64 newest = perBatch.rbegin()->first;
        // Every reported save is there; at most one more, committed just before the kill, unreported.
        EXPECT_GE(newest, reported);
        EXPECT_LE(newest, reported + 1);
        // Each save is there whole or not at all.
        EXPECT_EQ(perBatch.size(), static_cast<std::size_t>(newest + 1));
        for (const auto& [batch, count] : perBatch)
            EXPECT_EQ(count, notesPerSave) << "batch " << batch;
        const auto counters = context.fetch<Tag>();
        ASSERT_EQ(counters.size(), 1u);
        EXPECT_EQ(counters.front()->label().toLongLong(), newest);

        // History and data agree: one transaction per save, holding that save's inserts.
        const auto history = context.fetchHistory();
        ASSERT_EQ(history.size(), static_cast<std::size_t>(newest + 1));
        for (const HistoryTransaction& transaction : history) {
            int inserts = 0;
            for (const HistoryChange& change : transaction.changes) {
                if (change.kind == HistoryChange::Kind::inserted && change.record.entity == QStringLiteral("Note")) {
                    ++inserts;
                    ASSERT_NE(context.record(change.record), nullptr);
                }
            }
            EXPECT_EQ(inserts, notesPerSave);
        }
        reported = newest;
    }
    const auto integrity = TestSupport::sqlite(path, QStringLiteral("PRAGMA integrity_check;"));
    EXPECT_EQ(integrity.out.trimmed(), QByteArray("ok"));
}

} // namespace
