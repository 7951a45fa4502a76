#pragma once

#include "HalvornMacUI/model/Connection.h"

#include <HalvornModel/ModelEnums.h>
#include <HalvornReaders/MailDownloadProgress.h>
#include <HalvornSystem/PermissionProbe.h>
#include <PlatformCloud/CloudDatabase.h>
#include <PlatformFoundation/Date.h>

#include <QLocale>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace Halvorn {

// One snapshot of what the application knows about its outside sources. The rules keep no state:
// the model gathers a new snapshot on every refresh.
struct ConnectionInputs {
    // From the newest status record; none while there is no record yet.
    std::optional<ReaderHealth> messagesHealth;
    std::optional<ReaderHealth> mailHealth;
    // Why the folder Messages and Mail are read under cannot be used; it stands for both rows.
    std::optional<QString> sourceRefusal;
    // The latest count of recent mail and of recent mail with its body.
    std::optional<MailDownloadProgress> mailDownload;
    PermissionState contacts = PermissionState::notDetermined;
    PermissionState calendar = PermissionState::notDetermined;
    // How many calendars the user chose for planning; none when no choice is stored (all count).
    std::optional<int> calendarsOn;
    bool iCloudAvailable = false;
    // What the sync server showed at the cloud database's last call; the cloud line tells it.
    Platform::Cloud::ServerProblem syncServerProblem = Platform::Cloud::ServerProblem::none;
    // The cloud database file the settings name while it cannot be opened; none once it is open.
    std::optional<QString> unopenedSyncFile;
    std::optional<Blocker> blocker;
    std::optional<Platform::Date> lastRunAt;
    // Runs in a row, up to the last one, that did not get their answer from the backend; from the
    // same record.
    int failedRunsInARow = 0;

    // Exactly one line per ConnectionKind, in its order. `now`, the zone and the locale only shape
    // the server line's time of the last run; the app passes its clock and the user's current zone
    // and locale.
    std::vector<Connection> connections(Platform::Date now, const QTimeZone& zone, const QLocale& locale) const;
};

} // namespace Halvorn
