#pragma once

#include <HalvornModel/ModelEnums.h>
#include <PlatformFoundation/Date.h>
#include <PlatformFoundation/RawEnum.h>
#include <PlatformStore/RecordFields.h>

#include <QString>
#include <memory>
#include <optional>

namespace Platform::Store {
class Context;
}

namespace Halvorn {

// The Mac side's report about itself. One logical record per store: readers take the newest by
// updatedAt and ignore the others.
#define HALVORN_MAC_STATUS_FIELDS(F)                                                           \
    F(id, Id, uuid, {}, identity)                                                              \
    F(lastRunAt, LastRunAt, optionalDate, {}, plain)                                           \
    F(messagesHealthRaw, MessagesHealthRaw, string, {Platform::rawValue(ReaderHealth::notSetUp)}, plain) \
    F(mailHealthRaw, MailHealthRaw, string, {Platform::rawValue(ReaderHealth::notSetUp)}, plain) \
    F(contactsGranted, ContactsGranted, boolean, {}, plain)                                    \
    F(calendarGranted, CalendarGranted, boolean, {}, plain)                                    \
    F(blockerRaw, BlockerRaw, optionalString, {}, plain)                                       \
    F(failedRunsInARow, FailedRunsInARow, integer, {}, plain)                                  \
    F(analyticsID, AnalyticsID, string, {}, plain)                                             \
    F(updatedAt, UpdatedAt, date, {}, plain)                                                   \
    F(replanAt, ReplanAt, optionalDate, {}, plain)

class MacStatus final : public Platform::Store::Record {
    PLATFORM_STORE_RECORD(MacStatus, HALVORN_MAC_STATUS_FIELDS)

public:
    // A new record, in no context yet, with the analytics id and updatedAt = now.
    static std::shared_ptr<MacStatus> make(const QString& analyticsID, Platform::Date now);

    // "The" status of a store: the record with the latest updatedAt, null when there is none. Throws
    // Platform::Store::StoreError when the fetch fails; callers decide what a failure means.
    static std::shared_ptr<MacStatus> newest(Platform::Store::Context& context);

    ReaderHealth messagesHealth() const;
    void setMessagesHealth(ReaderHealth health);
    ReaderHealth mailHealth() const;
    void setMailHealth(ReaderHealth health);
    // None for an absent blocker and for one that names no case; setting none clears the field.
    std::optional<Blocker> blocker() const;
    void setBlocker(std::optional<Blocker> blocker);
};

} // namespace Halvorn
