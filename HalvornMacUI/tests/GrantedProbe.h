#pragma once

#include <HalvornMacUI/setup/DemoProbe.h>
#include <HalvornMacUI/setup/OnboardingProbe.h>

namespace Halvorn::TestSupportMac {

// Every source readable, every permission granted and Mail fully downloaded: setup then waits only on
// the privacy step, and the mail-download poll stops after its first reading.
class GrantedProbe final : public OnboardingProbe {
public:
    bool hasFullDiskAccess() const override { return true; }
    ReaderHealth mailHealth() const override { return ReaderHealth::ok; }
    std::optional<MailDownloadProgress> mailDownload() const override { return MailDownloadProgress{1, 1}; }
    const PermissionProbe& permissions() const override { return m_granted; }
    bool hasICloud() const override { return true; }

private:
    DemoProbe::Granted m_granted;
};

} // namespace Halvorn::TestSupportMac
