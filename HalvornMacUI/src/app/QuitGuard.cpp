#include "HalvornMacUI/app/QuitGuard.h"

#include <PlatformView/Environment.h>
#include <PlatformView/Typography.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <atomic>

namespace Halvorn::QuitGuard {

namespace {

std::atomic<bool> withoutAsking{false};

} // namespace

const std::set<QuitReason>& systemQuitReasons()
{
    static const std::set<QuitReason> reasons{fourCharCode("logo"), fourCharCode("rlgo"), fourCharCode("rrst"),
                                              fourCharCode("rsdn"), fourCharCode("rest"), fourCharCode("shut")};
    return reasons;
}

QuitReason reasonCode(Platform::Desktop::SystemQuit quit)
{
    using Platform::Desktop::SystemQuit;
    switch (quit) {
    case SystemQuit::sessionEnd:
    case SystemQuit::hangupSignal:
        return fourCharCode("logo");
    case SystemQuit::terminateSignal:
        return fourCharCode("shut");
    case SystemQuit::interruptSignal:
        return fourCharCode("rlgo");
    }
    return fourCharCode("logo");
}

bool quitWithoutAsking()
{
    return withoutAsking.load();
}

void setQuitWithoutAsking()
{
    withoutAsking.store(true);
}

bool needsConfirmation(bool ask, bool quitWithoutAsking, std::optional<QuitReason> reason)
{
    if (!ask || quitWithoutAsking)
        return false;
    if (!reason)
        return true;
    return !systemQuitReasons().contains(*reason);
}

bool confirmWithAlert()
{
    QMessageBox alert;
    alert.setIcon(QMessageBox::Warning);
    alert.setText(QStringLiteral("Quit Halvorn?"));
    alert.setInformativeText(QStringLiteral(
        "While it's off, Halvorn won't find new tasks in your messages. It starts again the next time you log in or "
        "open it."));
    // One role for both keeps them in the order added, whatever order the style gives to roles;
    // Escape and the default still mean Cancel.
    QPushButton* cancel = alert.addButton(QStringLiteral("Cancel"), QMessageBox::ActionRole);
    QPushButton* quit = alert.addButton(QStringLiteral("Quit"), QMessageBox::ActionRole);
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    alert.setObjectName(QStringLiteral("quitGuard.alert"));
    // The question speaks in the interface's typeface, as the other windows do, at the type size the
    // desktop gives its window. A message box fits its size to its texts only when they are set, so
    // the question is set again under the new font.
    const auto applyFont = [&alert] {
        alert.setFont(Platform::View::font(&alert, Platform::View::TextStyle::body));
        alert.setText(alert.text());
    };
    applyFont();
    Platform::View::Environment::observe<Platform::View::TypeSize>(&alert, Platform::View::typeSize,
                                                                   [applyFont](const Platform::View::TypeSize&) { applyFont(); });
    // The question comes to the front: the user may have asked from the tray with no window open.
    alert.setWindowFlag(Qt::WindowStaysOnTopHint);
    alert.exec();
    return alert.clickedButton() == quit;
}

bool shouldTerminate(bool ask, std::optional<Platform::Desktop::SystemQuit> reason, const Confirm& confirm)
{
    const std::optional<QuitReason> code = reason ? std::optional(reasonCode(*reason)) : std::nullopt;
    if (!needsConfirmation(ask, quitWithoutAsking(), code))
        return true;
    return confirm && confirm();
}

} // namespace Halvorn::QuitGuard
