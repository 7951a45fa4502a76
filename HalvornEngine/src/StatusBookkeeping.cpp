/*
 * Keeps the newest MacStatus record in step with how runs end, counting failed runs in a row and
 * setting or lifting the blocker. updateBlocker changes the record in memory and leaves the save
 * to its caller, while markStoreBlocked and clearBlocker save their own change at once. The
 * defaults flag under appVersionBlockedKey is kept apart from the record: noteUpdateRequired sets
 * it, versionCheckPassed removes it, and updateBlocker reads it before it lifts updateRequired.
 */
#include "HalvornEngine/StatusBookkeeping.h"

#include <HalvornLocalStore/DBError.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/StoreFormat.h>
#include <HalvornTelemetry/Log.h>
#include <PlatformStore/Context.h>
#include <PlatformStore/StoreError.h>

namespace Halvorn {

using Platform::Date;
using Platform::Store::Context;
using Platform::Store::OwnChanges;
using Platform::Store::StoreError;

namespace {

// A failed save gives up the status change alone: a user's edit waiting in the context stays.
void saveOwn(Context& context, OwnChanges own)
{
    try {
        context.save(std::move(own));
    } catch (const StoreError&) {
    }
}

// A fetch that throws looks the same as a store with no record, so statusRecord then makes a new
// one.
std::shared_ptr<MacStatus> newestOrNone(Context& context)
{
    try {
        return MacStatus::newest(context);
    } catch (const StoreError&) {
        return nullptr;
    }
}

// Failures that say nothing about whether the backend can be reached: the model refused or botched
// one input.
bool resetsCount(FailureCode failure)
{
    return failure == FailureCode::refused || failure == FailureCode::badOutput;
}

} // namespace

StatusBookkeeping::StatusBookkeeping(Context& context, Platform::UserDefaults defaults, LocalStore& store)
    : m_context(context)
    , m_defaults(std::move(defaults))
    , m_store(store)
{
}

std::shared_ptr<MacStatus> StatusBookkeeping::statusRecord(Date now)
{
    if (std::shared_ptr<MacStatus> existing = newestOrNone(m_context))
        return existing;
    std::shared_ptr<MacStatus> created = MacStatus::make(QString(), now);
    // Inserted but not saved here. Until a save gives it a persistent identifier, markStoreBlocked
    // can still tell it from a stored record and take it out again.
    m_context.insert(created);
    return created;
}

void StatusBookkeeping::markStoreBlocked(MacStatus& status, Date now)
{
    if (!status.persistentIdentifier()) {
        // Made by this run and never saved: a store of a newer format must not gain a record from us.
        m_context.remove(status.shared_from_this());
    } else {
        // Opened before the setters, so that the save below carries these three changes.
        OwnChanges own(m_context);
        status.setBlocker(Blocker::updateRequired);
        status.setReplanAt(std::nullopt);
        status.setUpdatedAt(now);
        saveOwn(m_context, std::move(own));
    }
    Log::write(LogCode::syncBlocked);
}

void StatusBookkeeping::updateBlocker(std::optional<FailureCode> failure, MacStatus& status)
{
    if (!failure || resetsCount(*failure)) {
        status.setFailedRunsInARow(0);
        const std::optional<Blocker> blocker = status.blocker();
        const bool versionBlocked = m_defaults.boolValue(QString::fromLatin1(appVersionBlockedKey)).value_or(false);
        // updateRequired outlives a good run while the defaults flag is set; without the flag it
        // is lifted along with backendUnreachable.
        if (blocker == Blocker::backendUnreachable || (blocker == Blocker::updateRequired && !versionBlocked))
            status.setBlocker(std::nullopt);
    } else if (*failure == FailureCode::updateRequired) {
        noteUpdateRequired(m_defaults);
        status.setBlocker(Blocker::updateRequired);
    } else {
        status.setFailedRunsInARow(status.failedRunsInARow() + 1);
        // The run that brings the count up to the limit already shows the blocker; earlier
        // failures only count.
        if (status.failedRunsInARow() >= failedRunsForBlocker)
            status.setBlocker(Blocker::backendUnreachable);
    }

    if (status.blocker())
        return;
    // Reached only with no blocker set: one conversation that keeps failing can raise it even when
    // the runs themselves succeed.
    try {
        if (m_store.maxFailureCount() >= failedRunsForBlocker)
            status.setBlocker(Blocker::backendUnreachable);
    } catch (const DBError&) {
        // Without the count this run simply shows no blocker.
    }
}

void StatusBookkeeping::noteUpdateRequired(Platform::UserDefaults& defaults)
{
    defaults.set(QString::fromLatin1(appVersionBlockedKey), Platform::PlistValue(true));
}

void StatusBookkeeping::versionCheckPassed(Context& context, Platform::UserDefaults& defaults)
{
    defaults.remove(QString::fromLatin1(appVersionBlockedKey));
    // The flag goes either way, but the record keeps updateRequired while the store is of a newer
    // format, because markStoreBlocked uses the same blocker for that.
    if (StoreFormat::isCompatible(context))
        clearBlocker(Blocker::updateRequired, context);
}

void StatusBookkeeping::clearBlocker(Blocker blocker, Context& context)
{
    const std::shared_ptr<MacStatus> status = newestOrNone(context);
    if (!status || status->blocker() != blocker)
        return;
    OwnChanges own(context);
    status->setBlocker(std::nullopt);
    saveOwn(context, std::move(own));
}

} // namespace Halvorn
