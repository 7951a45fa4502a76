#pragma once

#include "HalvornMacUI/setup/DemoProbe.h"
#include "HalvornMacUI/setup/SystemOnboardingProbe.h"

#include <PlatformFoundation/RawEnum.h>

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <memory>

// The test binary run with this flag and a home folder prints what the live probe answers there, so
// that a test can run the probe as a user the files are closed to.
namespace ProbeChild {

inline constexpr const char* flag = "--onboarding-probe";
// The probe's clock in every test: Mail's 14 days are counted back from here.
inline constexpr double nowSeconds = 1'700'000'000.0;

inline Halvorn::SystemOnboardingProbe probe(const QString& home)
{
    return Halvorn::SystemOnboardingProbe(home, std::make_shared<Halvorn::DemoProbe::Granted>(), [] { return true; },
                                          [] { return Platform::Date(nowSeconds); });
}

// "fullDiskAccess=1 mailHealth=ok mailDownload=2/1", or "mailDownload=none".
inline QString describe(const Halvorn::SystemOnboardingProbe& probe)
{
    const auto download = probe.mailDownload();
    return QStringLiteral("fullDiskAccess=%1 mailHealth=%2 mailDownload=%3")
        .arg(probe.hasFullDiskAccess() ? 1 : 0)
        .arg(Platform::rawValue(probe.mailHealth()))
        .arg(download ? QStringLiteral("%1/%2").arg(download->recent).arg(download->withBody) : QStringLiteral("none"));
}

inline int run(const char* home)
{
    const QByteArray text = describe(probe(QString::fromLocal8Bit(home))).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    return 0;
}

} // namespace ProbeChild
