/*
 * Checks the logger at its two outlets: the bytes that reach file descriptor 2, and the entries a
 * CapturedLog gathers in their place. StandardErrorToFile swaps the descriptor for a temporary
 * file; its finish puts the old one back and returns what was written. Hook and disabled
 * subsystems belong to the process, so a case has to undo what it changes or later cases would
 * lose their lines.
 */
#include "PlatformLog/CapturedLog.h"
#include "PlatformLog/Logger.h"

#include <QFile>
#include <QSet>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <latch>
#include <thread>
#include <unistd.h>

using Platform::CapturedLog;
using Platform::LogEntry;
using Platform::Logger;

namespace {

// Points file descriptor 2 at a temporary file for its lifetime.
class StandardErrorToFile {
public:
    StandardErrorToFile()
    {
        m_file.open();
        // Text still buffered must leave for the old target before the swap, or it would turn up
        // in the file.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StandardErrorToFile() { restore(); }

    QByteArray finish()
    {
        // Restoring comes first because it flushes stderr into the file. Reading goes through a
        // second QFile, which starts at offset 0, whereas m_file shares its offset with the
        // descriptor just written to.
        restore();
        QFile reader(m_file.fileName());
        reader.open(QIODevice::ReadOnly);
        return reader.readAll();
    }

private:
    void restore()
    {
        // Both finish and the destructor come here. The -1 marks the work as done, so the second
        // call cannot close a descriptor number that has since been reused.
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

TEST(Logger, WritesEachLineToStandardErrorWithSubsystemAndCategory)
{
    StandardErrorToFile redirected;
    const Logger logger(QStringLiteral("org.example.tool"), QStringLiteral("sync"));
    // The trailing space shows that messages are not trimmed, and the accented letter below that
    // they are written as UTF-8, as the two bytes c3 a9.
    logger.log(QStringLiteral("first "));
    logger.log(QStringLiteral("second café"));
    EXPECT_EQ(redirected.finish(),
              QByteArray("org.example.tool/sync: first \norg.example.tool/sync: second caf\xc3\xa9\n"));
}

TEST(Logger, CaptureTakesTheLinesInsteadOfStandardError)
{
    StandardErrorToFile redirected;
    {
        CapturedLog captured;
        Logger(QStringLiteral("org.example.tool"), QStringLiteral("engine")).log(QStringLiteral("hello"));
        EXPECT_EQ(captured.entries(),
                  (std::vector<LogEntry>{{QStringLiteral("org.example.tool"), QStringLiteral("engine"),
                                          QStringLiteral("hello")}}));
    }
    // The capture ended with the block above, so this line reaches the file, and "hello" must not
    // appear beside it.
    Logger(QStringLiteral("org.example.tool"), QStringLiteral("engine")).log(QStringLiteral("after"));
    EXPECT_EQ(redirected.finish(), QByteArray("org.example.tool/engine: after\n"));
}

TEST(Logger, EndingACaptureGivesTheLinesBackToTheOneBefore)
{
    const Logger logger(QStringLiteral("org.example.tool"), QStringLiteral("engine"));
    // A newer capture replaces the older hook and does not pass lines on, so outer misses "inner".
    // Each one puts back the hook it found, which is why captures have to end in the reverse order
    // of their creation.
    CapturedLog outer;
    {
        CapturedLog inner;
        logger.log(QStringLiteral("inner"));
        EXPECT_EQ(inner.messages(), QStringList{QStringLiteral("inner")});
    }
    logger.log(QStringLiteral("outer"));
    EXPECT_EQ(outer.messages(), QStringList{QStringLiteral("outer")});
}

TEST(Logger, DisabledSubsystemRecordsNothingWhileOthersStillDo)
{
    CapturedLog captured;
    const Logger quiet(QStringLiteral("org.example.quiet"), QStringLiteral("engine"));
    const Logger loud(QStringLiteral("org.example.loud"), QStringLiteral("engine"));

    Platform::setLogEnabled(quiet.subsystem(), false);
    EXPECT_FALSE(quiet.isEnabled());
    EXPECT_TRUE(loud.isEnabled());
    quiet.log(QStringLiteral("dropped"));
    loud.log(QStringLiteral("kept"));

    // Lines dropped in the meantime are not made up for: "dropped" stays missing from the result
    // below.
    Platform::setLogEnabled(quiet.subsystem(), true);
    EXPECT_TRUE(quiet.isEnabled());
    quiet.log(QStringLiteral("back"));

    EXPECT_EQ(captured.messages(), (QStringList{QStringLiteral("kept"), QStringLiteral("back")}));
}

TEST(Logger, KeepsEveryLineOfManyThreadsWhole)
{
    constexpr int threads = 8;
    constexpr int linesPerThread = 200;
    StandardErrorToFile redirected;
    const Logger logger(QStringLiteral("org.example.tool"), QStringLiteral("engine"));
    // Holds each writer until all eight have started, so that their calls overlap.
    std::latch start(threads);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < linesPerThread; ++i)
                logger.log(QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(40, QLatin1Char('x'))));
        });
    }
    for (std::thread& writer : writers)
        writer.join();

    const QList<QByteArray> lines = redirected.finish().split('\n');
    // 8 * 200 = 1600 lines split into 1601 parts, the last one empty; the loop below stops short
    // of it.
    ASSERT_EQ(lines.size(), threads * linesPerThread + 1); // the text ends in a line break
    QSet<QByteArray> distinct;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].startsWith("org.example.tool/engine: thread ")) << lines[i].constData();
        EXPECT_TRUE(lines[i].endsWith(QByteArray(40, 'x'))) << lines[i].constData();
        distinct.insert(lines[i]);
    }
    // Thread and line number make each text unique, so 1600 distinct lines mean that none was lost
    // or written twice.
    EXPECT_EQ(distinct.size(), threads * linesPerThread);
}
