#pragma once

#include "HalvornMacUI/setup/OnboardingProbe.h"

#include <HalvornReaders/SourceHome.h>
#include <PlatformFoundation/Date.h>

#include <QString>

#include <functional>
#include <memory>

namespace Halvorn {

// The probe of the real system under the folder that holds the `Library` it reads (the user's home,
// or the folder "SourceHomePath" names). A value: copies share nothing but the permission probe, and
// every call opens its own short-lived read-only connections, so copies may be used from different
// threads. A folder that cannot be used (a relative path, a folder that is not there) passes no step
// that reads it: Full Disk Access is not given, Mail is not set up.
//
// Full Disk Access here is plain readability: Messages' chat.db and Mail's Envelope Index each pass
// when missing (there is nothing to grant; the readers report that they are not set up) or when
// they open read-only and answer a query.
class SystemOnboardingProbe final : public OnboardingProbe {
public:
    // `iCloudSignedIn` answers whether the cloud account is signed in (the app passes the cloud
    // account query over the standard defaults); `clock` gives the current date for Mail's
    // 14-day window.
    SystemOnboardingProbe(SourceHome source, std::shared_ptr<const PermissionProbe> permissions,
                          std::function<bool()> iCloudSignedIn,
                          std::function<Platform::Date()> clock = &Platform::Date::wallNow);
    // Under `home` itself.
    SystemOnboardingProbe(const QString& home, std::shared_ptr<const PermissionProbe> permissions,
                          std::function<bool()> iCloudSignedIn,
                          std::function<Platform::Date()> clock = &Platform::Date::wallNow);

    const QString& home() const { return m_source.folder(); }

    bool hasFullDiskAccess() const override;
    // A failing Envelope Index query counts as ok: the reader will report it when it runs.
    ReaderHealth mailHealth() const override;
    std::optional<MailDownloadProgress> mailDownload() const override;
    const PermissionProbe& permissions() const override { return *m_permissions; }
    bool hasICloud() const override;
    std::optional<QString> sourceRefusal() const override { return m_source.refusal(); }

private:
    SourceHome m_source;
    std::shared_ptr<const PermissionProbe> m_permissions;
    std::function<bool()> m_iCloudSignedIn;
    std::function<Platform::Date()> m_clock;
};

} // namespace Halvorn
