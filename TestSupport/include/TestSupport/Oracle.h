#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace TestSupport {

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to completion with the given standard input. Used to let tools that do not share
// our code (sqlite3, python3) make fixtures and check what our writers produced.
ProcessResult run(const QString& program, const QStringList& args, const QByteArray& input = {});

// Runs a script through /usr/bin/python3 (Debian's python3-* packages serve that interpreter).
ProcessResult python(const QString& script, const QStringList& args = {}, const QByteArray& input = {});

// Runs SQL text through the sqlite3 CLI against a database file.
ProcessResult sqlite(const QString& databasePath, const QString& sql);

// What the sqlite3 CLI prints for `sql`, without the last line feed; a failed run fails the test.
QString sqliteOutput(const QString& databasePath, const QString& sql);

} // namespace TestSupport
