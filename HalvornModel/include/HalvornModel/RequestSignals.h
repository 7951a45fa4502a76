#pragma once

#include <PlatformFoundation/Date.h>

#include <QSet>
#include <QUuid>
#include <optional>

namespace Halvorn {

// What the device that shows the waiting line knows about the requests it made itself. The Mac
// supplies none, so its line only tells whether requests are open; a host that makes requests of
// its own (the phone) supplies these.
struct RequestSignals {
    // Requests this device created.
    QSet<QUuid> ownIDs;
    // This device's requests that have reached the cloud.
    QSet<QUuid> sentIDs;
    // When the Mac's status record was last updated, as this device knows it.
    std::optional<Platform::Date> macStatusUpdatedAt;
    // The host's own flag; the waiting line does not read it.
    bool unsent = false;

    friend bool operator==(const RequestSignals&, const RequestSignals&) = default;
};

} // namespace Halvorn
