#pragma once

#include "HalvornMacUI/setup/OnboardingProbe.h"

namespace Halvorn {

// The demo world's probe: everything is in place, so every step after privacy passes.
class DemoProbe final : public OnboardingProbe {
public:
    // Both permissions granted; requests answer yes at once.
    class Granted final : public PermissionProbe {
    public:
        PermissionState contacts() const override { return PermissionState::granted; }
        PermissionState calendar() const override { return PermissionState::granted; }
        QCoro::Task<bool> requestContactsAccess() const override;
        QCoro::Task<bool> requestCalendarAccess() const override;
    };

    bool hasFullDiskAccess() const override { return true; }
    ReaderHealth mailHealth() const override { return ReaderHealth::ok; }
    std::optional<MailDownloadProgress> mailDownload() const override { return MailDownloadProgress{1, 1}; }
    const PermissionProbe& permissions() const override { return m_granted; }
    bool hasICloud() const override { return true; }

private:
    Granted m_granted;
};

} // namespace Halvorn
