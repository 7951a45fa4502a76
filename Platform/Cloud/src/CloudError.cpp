/*
 * Builds an error's text once at construction, lets callers chain optional details onto it, and
 * sorts codes into transient and lasting.
 */
#include "PlatformCloud/CloudError.h"

namespace Platform::Cloud {

CloudError::CloudError(CloudErrorCode code, QString message)
    : m_code(code)
    , m_message(std::move(message))
{
    // The message goes in last, so a "%1" inside it stays literal; an empty one drops the colon
    // too.
    m_what = QStringLiteral("cloud error %1%2")
                 .arg(numericCode())
                 .arg(m_message.isEmpty() ? QString() : QStringLiteral(": ") + m_message)
                 .toUtf8();
}

CloudError& CloudError::withRetryAfter(double seconds)
{
    m_retryAfter = seconds;
    return *this;
}

CloudError& CloudError::withServerRecord(Record record)
{
    m_serverRecord = std::make_shared<const Record>(std::move(record));
    return *this;
}

bool CloudError::isTransient() const
{
    // stopsBatch ends a whole batch on these codes; an unlisted code counts as lasting.
    switch (m_code) {
    case CloudErrorCode::networkUnavailable:
    case CloudErrorCode::networkFailure:
    case CloudErrorCode::serviceUnavailable:
    case CloudErrorCode::requestRateLimited:
        return true;
    default:
        return false;
    }
}

} // namespace Platform::Cloud
