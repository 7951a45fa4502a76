#pragma once

#include <PlatformFoundation/Date.h>

#include <QString>

namespace Halvorn {

// What one backend job call reported using.
struct UsageRecord {
    QString job; // "triage" or "plan"
    Platform::Date at;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cacheReadTokens = 0;
    qint64 cacheWriteTokens = 0;
    qint64 costMicros = 0; // millionths of the currency unit

    friend bool operator==(const UsageRecord&, const UsageRecord&) = default;
};

// Sums over usage rows.
struct UsageTotals {
    qint64 calls = 0;
    qint64 costMicros = 0;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;

    friend bool operator==(const UsageTotals&, const UsageTotals&) = default;
};

} // namespace Halvorn
