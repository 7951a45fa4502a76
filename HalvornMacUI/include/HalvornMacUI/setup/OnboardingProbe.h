#pragma once

#include <HalvornModel/ModelEnums.h>
#include <HalvornReaders/MailDownloadProgress.h>
#include <HalvornSystem/PermissionProbe.h>

#include <QString>

#include <optional>

namespace Halvorn {

// Answers, for each setup step, whether the system is ready for it. Every call asks afresh, so the
// answers follow the system as soon as the model asks again. Calls never throw.
class OnboardingProbe {
public:
    virtual ~OnboardingProbe() = default;

    virtual bool hasFullDiskAccess() const = 0;
    virtual ReaderHealth mailHealth() const = 0;
    // Recent mail and how much of it has its body; none when it cannot be read.
    virtual std::optional<MailDownloadProgress> mailDownload() const = 0;
    virtual const PermissionProbe& permissions() const = 0;
    virtual bool hasICloud() const = 0;
    // Why the folder Messages and Mail are read under cannot be used, in the words the Messages and
    // Mail rows show; none while it can (and for probes that read no folder).
    virtual std::optional<QString> sourceRefusal() const { return std::nullopt; }
};

} // namespace Halvorn
