#pragma once

#include "PlatformCloud/Record.h"

#include <QString>
#include <exception>
#include <memory>
#include <optional>

namespace Platform::Cloud {

// The error codes of the cloud database; the numbers are the ones log lines carry.
enum class CloudErrorCode : int {
    internalError = 1,
    networkUnavailable = 3,
    networkFailure = 4,
    serviceUnavailable = 6,
    requestRateLimited = 7,
    notAuthenticated = 9,
    unknownItem = 11,
    invalidArguments = 12,
    serverRecordChanged = 14,
    operationCancelled = 20,
    changeTokenExpired = 21,
    zoneNotFound = 26,
};

class CloudError : public std::exception {
public:
    explicit CloudError(CloudErrorCode code, QString message = {});

    CloudErrorCode code() const { return m_code; }
    int numericCode() const { return static_cast<int>(m_code); }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

    // Seconds to wait before trying again, where the server said so (rate limits, busy service).
    std::optional<double> retryAfterSeconds() const { return m_retryAfter; }
    CloudError& withRetryAfter(double seconds);

    // The record as the server holds it, carried by serverRecordChanged.
    const std::shared_ptr<const Record>& serverRecord() const { return m_serverRecord; }
    CloudError& withServerRecord(Record record);

    // Failures a later attempt of the same call can overcome without any change by the caller.
    bool isTransient() const;

private:
    CloudErrorCode m_code;
    QString m_message;
    QByteArray m_what;
    std::optional<double> m_retryAfter;
    std::shared_ptr<const Record> m_serverRecord;
};

} // namespace Platform::Cloud
