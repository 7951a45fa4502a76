#pragma once

#include "HalvornMacUI/model/Connection.h"
#include "HalvornMacUI/setup/OnboardingStep.h"
#include "HalvornMacUI/model/StartupProblem.h"

#include <HalvornReaders/MailDownloadProgress.h>
#include <PlatformFoundation/Date.h>

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>
#include <vector>

namespace Halvorn {

class AppModel;
class MacStatus;

// The one line at the foot of the main window's sidebar that says whether Halvorn is working.
struct SidebarStatus {
    enum class Dot { green, grey, amber, red };

    Dot dot = Dot::grey;
    QString text;
    // The line is a button that opens Settings.
    bool opensSettings = false;

    // The first rule that holds wins: a startup problem, a run in progress, a status that needs the
    // user, the time of the last run, else not updated yet. `status` is the newest status record or
    // null; the zone and locale shape the time (the user's current ones in the app).
    static SidebarStatus current(std::optional<StartupProblem> problem, bool isRunning, const MacStatus* status,
                                 Platform::Date now, const QTimeZone& zone, const QLocale& locale);

    friend bool operator==(const SidebarStatus&, const SidebarStatus&) = default;
};

// The mail-download progress worth a notice: none while setup has a step left (the setup window shows
// its own), without counts or recent mail, or once four fifths of recent mail has its body.
std::optional<MailDownloadProgress> mailDownloadToShow(const std::optional<OnboardingStep>& onboardingStep,
                                                       const std::optional<MailDownloadProgress>& progress);
std::optional<MailDownloadProgress> mailDownloadToShow(const AppModel& model);

// The fix the status banner offers for a reader problem ("messages" or "mail"): leading to Settings,
// but only while that reader's connection line has a fix of its own. Empty for other problems. The
// action holds the model weakly and does nothing once it is gone.
std::function<void()> problemFixAction(AppModel* model, const QString& problemId);
// The same over given connection lines, in the order the model publishes them.
std::function<void()> problemFixAction(const std::vector<Connection>& connections, AppModel* model,
                                       const QString& problemId);

} // namespace Halvorn
