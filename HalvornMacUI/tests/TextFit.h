#pragma once

#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/TaskRow.h>
#include <PlatformViewTesting/TextChecks.h>

#include <QWidget>
#include <string>

namespace Halvorn::TestSupportMac {

// The texts the windows cut short on purpose when they do not fit: texts with a line limit, task
// titles past two lines, the sidebar's one-line status and the panel's check-now title once it has
// shrunk as far as it may. Any other "…" is a fault.
inline Platform::View::Testing::TextCheckOptions designedCuts()
{
    Platform::View::Testing::TextCheckOptions options;
    options.mayElide = [](const QWidget* widget) {
        const QString id = widget->objectName();
        return Platform::View::Testing::isLineLimited(widget) || dynamic_cast<const UI::StruckTitle*>(widget) != nullptr
               || id == QLatin1String(UI::AXID::sidebarStatus) || id == QLatin1String(UI::AXID::menuCheckNowButton);
    };
    return options;
}

// Every text fault under root, one per line, after `what`; empty when there is none.
inline std::string textFaultReport(const QWidget* root, const std::string& what)
{
    std::string report;
    for (const std::string& fault : Platform::View::Testing::textFaults(root, designedCuts()))
        report += what + ": " + fault + "\n";
    return report;
}

} // namespace Halvorn::TestSupportMac
