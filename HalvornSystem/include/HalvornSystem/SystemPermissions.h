#pragma once

#include "HalvornSystem/PermissionProbe.h"

#include "PlatformCalendar/EventStore.h"
#include "PlatformContacts/ContactStore.h"

namespace Halvorn {

// 3 (authorised, full access) is granted, 0 is not determined, every other value (restricted, denied,
// write-only, anything newer) is denied; contacts and calendar use the same numbers.
PermissionState permissionState(Platform::AuthorizationStatus status);

// The permissions as the system keeps them; every call asks afresh through a new store.
class SystemPermissions final : public PermissionProbe {
public:
    SystemPermissions();
    SystemPermissions(Platform::ContactStore::Configuration contacts, Platform::EventStore::Configuration calendar);

    PermissionState contacts() const override;
    PermissionState calendar() const override;
    QCoro::Task<bool> requestContactsAccess() const override;
    QCoro::Task<bool> requestCalendarAccess() const override;
    // The contacts folder and the first calendars folder, each only where it is missing (one that
    // exists keeps its mode).
    bool makeSourceFolders() const override;

private:
    Platform::ContactStore::Configuration m_contacts;
    Platform::EventStore::Configuration m_calendar;
};

} // namespace Halvorn
