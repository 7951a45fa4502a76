/*
 * Keeps the state of the Mac side as a stored record. Health and blocker are stored as raw text;
 * the typed accessors convert on each read and write, so text this version doesn't know still
 * reads as a usable value.
 */
#include "HalvornModel/MacStatus.h"

#include <PlatformStore/Context.h>

namespace Halvorn {

using Platform::rawValue;

PLATFORM_STORE_DEFINE_ENTITY(MacStatus, HALVORN_MAC_STATUS_FIELDS)

std::shared_ptr<MacStatus> MacStatus::make(const QString& analyticsID, Platform::Date now)
{
    auto status = std::make_shared<MacStatus>();
    status->setAnalyticsID(analyticsID);
    status->setUpdatedAt(now);
    return status;
}

std::shared_ptr<MacStatus> MacStatus::newest(Platform::Store::Context& context)
{
    using namespace Platform::Store;
    // Sorted by updatedAt, latest first, so the front record is the newest; the result is null
    // when none is stored.
    const auto statuses =
        context.fetch<MacStatus>(FetchRequest{{}, {SortDescriptor(Key::updatedAt, SortOrder::descending)}, 1});
    return statuses.empty() ? nullptr : statuses.front();
}

ReaderHealth MacStatus::messagesHealth() const
{
    // Unknown text reads as notSetUp, never as ok.
    return readerHealthFromStored(messagesHealthRaw());
}

void MacStatus::setMessagesHealth(ReaderHealth health)
{
    setMessagesHealthRaw(rawValue(health));
}

ReaderHealth MacStatus::mailHealth() const
{
    return readerHealthFromStored(mailHealthRaw());
}

void MacStatus::setMailHealth(ReaderHealth health)
{
    setMailHealthRaw(rawValue(health));
}

std::optional<Blocker> MacStatus::blocker() const
{
    return blockerFromStored(blockerRaw());
}

void MacStatus::setBlocker(std::optional<Blocker> blocker)
{
    // The explicit optional type gives both branches a common type; passing no blocker clears the
    // stored text.
    setBlockerRaw(blocker ? std::optional<QString>(rawValue(*blocker)) : std::nullopt);
}

} // namespace Halvorn
