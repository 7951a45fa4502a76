#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace Platform::Store {

// The one error the store throws. Callers that only log it use numericCode().
class StoreError : public std::exception {
public:
    enum class Code {
        cannotOpen = 1,
        invalidSchema = 2,
        query = 3,
        historyTokenExpired = 4,
        injectedFailure = 5,
        invalidRequest = 6,
    };

    StoreError(Code code, QString detail, int sqliteCode = 0);

    Code code() const { return m_code; }
    // The SQLite result code behind a cannotOpen or query error; 0 otherwise.
    int sqliteCode() const { return m_sqliteCode; }
    // The SQLite code when there is one, else the number of the code.
    int numericCode() const;
    const QString& detail() const { return m_detail; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Code m_code;
    QString m_detail;
    int m_sqliteCode;
    QByteArray m_what;
};

} // namespace Platform::Store
