/*
 * Reports and requests access to contacts and calendar, and creates the folders they are read
 * from. The object keeps only the two configurations; status checks and requests each build a
 * store from them. Statuses are reduced by permissionState, while requests go through
 * awaitAccessRequest, which turns the store's completion callback into an awaitable result.
 */
#include "HalvornSystem/SystemPermissions.h"

#include "AccessRequest.h"

#include <HalvornModel/AppFolders.h>
#include <PlatformFoundation/PrivateFiles.h>

#include <QFileInfo>

namespace Halvorn {

PermissionState permissionState(Platform::AuthorizationStatus status)
{
    switch (status) {
    case Platform::AuthorizationStatus::authorized:
        return PermissionState::granted;
    case Platform::AuthorizationStatus::notDetermined:
        return PermissionState::notDetermined;
    default:
        return PermissionState::denied;
    }
}

SystemPermissions::SystemPermissions()
    : SystemPermissions(Platform::ContactStore::Configuration::standard(appFolders()),
                        Platform::EventStore::Configuration::standard(appFolders()))
{
}

SystemPermissions::SystemPermissions(Platform::ContactStore::Configuration contacts,
                                     Platform::EventStore::Configuration calendar)
    : m_contacts(std::move(contacts)), m_calendar(std::move(calendar))
{
}

PermissionState SystemPermissions::contacts() const
{
    return permissionState(Platform::ContactStore(m_contacts).authorizationStatus());
}

PermissionState SystemPermissions::calendar() const
{
    return permissionState(Platform::EventStore(m_calendar).authorizationStatus());
}

QCoro::Task<bool> SystemPermissions::requestContactsAccess() const
{
    // The lambda holds its own store and moves into the coroutine's frame, so the pending request
    // does not depend on this object.
    return awaitAccessRequest([store = Platform::ContactStore(m_contacts)](Platform::AccessCompletion done) {
        store.requestAccess(std::move(done));
    });
}

QCoro::Task<bool> SystemPermissions::requestCalendarAccess() const
{
    return awaitAccessRequest([store = Platform::EventStore(m_calendar)](Platform::AccessCompletion done) {
        store.requestFullAccessToEvents(std::move(done));
    });
}

bool SystemPermissions::makeSourceFolders() const
{
    QStringList folders{m_contacts.folder};
    // The list of calendar folders may be empty, and front() on an empty list is undefined.
    if (!m_calendar.folders.isEmpty())
        folders.push_back(m_calendar.folders.front());
    bool made = true;
    // An empty path is skipped and does not count as a failure. The makeFolder call stands before
    // "&& made" so that a failed contacts folder does not keep the calendars folder from being
    // tried.
    for (const QString& folder : folders)
        if (!folder.isEmpty() && !QFileInfo::exists(folder))
            made = Platform::PrivateFiles::makeFolder(folder) && made;
    return made;
}

} // namespace Halvorn
