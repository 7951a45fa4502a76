#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace Platform::Sqlite {

// A failed SQLite call: its result code and SQLite's own message. Connections opened here report
// extended result codes, so the code is an extended one where SQLite has one. The layers above
// translate it into their own error where they meet their callers.
class Error : public std::exception {
public:
    Error(int code, QString message);

    int code() const { return m_code; }
    // The primary result code, for callers that report SQLite's basic codes (19, not 2067).
    int primaryCode() const { return m_code & 0xff; }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    int m_code;
    QString m_message;
    QByteArray m_what;
};

} // namespace Platform::Sqlite
