#pragma once

#include "PlatformCloud/RecordZoneChangeBatch.h"
#include "PlatformCloud/SyncEngineEvent.h"
#include "PlatformCloud/SyncEngineOptions.h"

#include <QCoro/QCoroFwd>
#include <optional>

namespace Platform::Cloud {

class SyncEngine;

// The owner's side of a sync engine. The engine delivers one event at a time, on the main thread,
// and waits for handleEvent to finish before it delivers the next. The engine passed in is the one
// that produced the event, so the events of a replaced engine can be told from those of the current
// one; it is alive while the call runs, but a handler that waits should hold it weakly
// (weak_from_this) and check it afterwards.
class SyncEngineDelegate {
public:
    virtual ~SyncEngineDelegate() = default;

    virtual QCoro::Task<void> handleEvent(SyncEngineEvent event, SyncEngine& engine) = 0;
    // The next batch to send, or none to end the send.
    virtual QCoro::Task<std::optional<RecordZoneChangeBatch>> nextRecordZoneChangeBatch(SendChangesContext context,
                                                                                        SyncEngine& engine) = 0;
};

} // namespace Platform::Cloud
