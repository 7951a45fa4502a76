/*
 * Decides what the sidebar shows about the app's state: the status dot with its text, whether mail
 * download progress is worth a row, and what a problem's fix button does. The deciding functions
 * work from passed values, and the AppModel overloads only read the model and hand over to them.
 */
#include "HalvornMacUI/main/SidebarStatus.h"

#include "HalvornMacUI/model/AppModel.h"
#include "HalvornMacUI/model/StatusStamp.h"

#include <HalvornModel/MacStatus.h>

#include <QPointer>

namespace Halvorn {

SidebarStatus SidebarStatus::current(std::optional<StartupProblem> problem, bool isRunning, const MacStatus* status,
                                     Platform::Date now, const QTimeZone& zone, const QLocale& locale)
{
    // The first match wins, so a startup problem hides a run in progress, and a run hides whatever
    // the stored status says.
    if (problem)
        return {Dot::red, QStringLiteral("Can't open its data"), false};
    if (isRunning)
        return {Dot::grey, QStringLiteral("Looking for new messages\u2026"), false};
    if (status) {
        if (status->blocker() || status->messagesHealth() != ReaderHealth::ok || status->mailHealth() != ReaderHealth::ok)
            return {Dot::amber, QStringLiteral("Needs attention"), true};
        if (const auto lastRunAt = status->lastRunAt())
            return {Dot::green, QStringLiteral("Updated ") + statusStamp(*lastRunAt, now, zone, locale), false};
    }
    return {Dot::grey, QStringLiteral("Not updated yet"), false};
}

std::optional<MailDownloadProgress> mailDownloadToShow(const std::optional<OnboardingStep>& onboardingStep,
                                                       const std::optional<MailDownloadProgress>& progress)
{
    if (onboardingStep || !progress || progress->recent <= 0)
        return std::nullopt;
    // In 64 bits: five times a count near the top of int would wrap.
    if (static_cast<qint64>(progress->withBody) * 5 < static_cast<qint64>(progress->recent) * 4)
        return progress;
    // Four fifths or more have a body. With recent at 100, withBody 79 gives 395 < 400 and is
    // shown, while 80 gives 400 and ends here.
    return std::nullopt;
}

std::optional<MailDownloadProgress> mailDownloadToShow(const AppModel& model)
{
    return mailDownloadToShow(model.onboardingStep(), model.mailDownload());
}

std::function<void()> problemFixAction(AppModel* model, const QString& problemId)
{
    if (!model)
        return {};
    return problemFixAction(model->connections(), model, problemId);
}

std::function<void()> problemFixAction(const std::vector<Connection>& connections, AppModel* model,
                                       const QString& problemId)
{
    if (!model)
        return {};
    std::optional<ConnectionKind> kind;
    if (problemId == QLatin1String("messages"))
        kind = ConnectionKind::messages;
    else if (problemId == QLatin1String("mail"))
        kind = ConnectionKind::mail;
    if (!kind)
        return {};
    for (const Connection& connection : connections) {
        if (connection.kind != *kind)
            continue;
        // The first connection of the kind decides. Its own fix is not called here; having one
        // only tells whether there is an action to offer.
        if (!connection.fix)
            return {};
        // The returned function can outlive the model, so it holds a QPointer, which turns null
        // when the model is destroyed and makes the call do nothing.
        return [weak = QPointer<AppModel>(model)] {
            if (weak)
                weak->setRequestedSidebarItem(SidebarItem::settings);
        };
    }
    return {};
}

} // namespace Halvorn
