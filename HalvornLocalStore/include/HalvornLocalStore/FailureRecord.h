#pragma once

#include <PlatformFoundation/Date.h>

#include <QtGlobal>

namespace Halvorn {

// How often in a row a job under one key has failed, and the earliest time to try it again.
struct FailureRecord {
    qint64 count = 0;
    Platform::Date retryAt;

    // Whether the back-off is over at `now`. No back-off lasts longer than a day, so a retry time more
    // than a day ahead comes from a clock that was set back, and is over as well.
    bool isDue(Platform::Date now) const
    {
        return retryAt <= now || retryAt > now.addingSeconds(86400);
    }

    friend bool operator==(const FailureRecord&, const FailureRecord&) = default;
};

} // namespace Halvorn
