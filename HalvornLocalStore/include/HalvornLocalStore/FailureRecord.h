#pragma once

#include <PlatformFoundation/Date.h>

#include <QtGlobal>

namespace Halvorn {

// How often in a row a job under one key has failed, and the earliest time to try it again.
struct FailureRecord {
    qint64 count = 0;
    Platform::Date retryAt;

    friend bool operator==(const FailureRecord&, const FailureRecord&) = default;
};

} // namespace Halvorn
