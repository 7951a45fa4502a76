/*
 * Runs command-line programs synchronously and collects what they print and how they exit. The
 * python and sqlite helpers only build arguments and input for run, and sqliteOutput adds a test
 * expectation on top. A call blocks its thread until the child ends or a wait times out.
 */
#include "TestSupport/Oracle.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace TestSupport {

ProcessResult run(const QString& program, const QStringList& args, const QByteArray& input)
{
    QProcess process;
    process.start(program, args);
    ProcessResult result;
    if (!process.waitForStarted(10000)) {
        result.err = "could not start " + program.toUtf8();
        return result;
    }
    process.write(input);
    // The child sees end of input only now; sqlite3, which reads its SQL from here, would
    // otherwise keep waiting for more.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // Qt's exit code is valid only after a normal exit, so a crashed child reports -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

ProcessResult python(const QString& script, const QStringList& args, const QByteArray& input)
{
    QStringList all{QStringLiteral("-c"), script};
    all += args;
    return run(QStringLiteral("/usr/bin/python3"), all, input);
}

ProcessResult sqlite(const QString& databasePath, const QString& sql)
{
    return run(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), databasePath},
               sql.toUtf8());
}

QString sqliteOutput(const QString& databasePath, const QString& sql)
{
    const ProcessResult result = sqlite(databasePath, sql);
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    QString out = QString::fromUtf8(result.out);
    if (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

} // namespace TestSupport
