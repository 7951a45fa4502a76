#pragma once

#include <TestSupport/Oracle.h>
#include <TestSupport/Thrown.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <PlatformCalendar/DateInterval.h>

#include <QJsonArray>

#include <optional>
#include <ostream>

#include <gtest/gtest.h>

// Readable failures: GoogleTest would otherwise print these as raw bytes.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QJsonObject& object, std::ostream* os)
{
    *os << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

inline void PrintTo(const QJsonArray& array, std::ostream* os)
{
    *os << QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

namespace Platform {
inline void PrintTo(const DateInterval& interval, std::ostream* os)
{
    *os << "[" << interval.start.secondsSince1970() << ", " << interval.end.secondsSince1970() << "]";
}
} // namespace Platform

namespace FixtureTesting {

// The mail fixtures' sender.
inline const QString ann = "Ann Example <ann@example.org>";

// What the sqlite3 CLI prints for `sql`, without the last line feed; a failed run fails the test.
inline QString sqlite(const QString& databasePath, const QString& sql)
{
    return TestSupport::sqliteOutput(databasePath, sql);
}

// Runs a python script that prints one JSON object and returns that object.
inline QJsonObject pythonJson(const QString& script, const QStringList& args = {}, const QByteArray& input = {})
{
    const TestSupport::ProcessResult result = TestSupport::python(script, args, input);
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.out, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << result.out.constData();
    return document.object();
}

using TestSupport::thrownBy;

} // namespace FixtureTesting
