/*
 * Decides whether a quit may go ahead, and asks the user when it needs an answer. shouldTerminate
 * turns a system quit into a four-character code, and needsConfirmation weighs that code, the
 * caller's ask setting and a process-wide atomic flag before the callback is run.
 */
#include "HalvornMacUI/app/QuitGuard.h"

#include "HalvornMacUI/app/QuitQuestion.h"

#include <QAbstractButton>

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

// Each listed cause maps to a code in systemQuitReasons, so none of them leads to a question:
// interruptSignal gives "rlgo", which is in the set. The last return covers a value outside the
// enumerators.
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
    // No reason means that no system event is behind the quit, so the user is asked.
    if (!reason)
        return true;
    return !systemQuitReasons().contains(*reason);
}

bool confirmWithAlert()
{
    QuitQuestion question;
    // The question comes to the front: the user may have asked from the tray with no window open.
    question.setWindowFlag(Qt::WindowStaysOnTopHint);
    question.exec();
    // Relies on QuitQuestion::buttons() listing Quit last; changing that order would turn Cancel
    // into a yes.
    return question.clickedButton() == question.buttons().back();
}

bool shouldTerminate(bool ask, std::optional<Platform::Desktop::SystemQuit> reason, const Confirm& confirm)
{
    const std::optional<QuitReason> code = reason ? std::optional(reasonCode(*reason)) : std::nullopt;
    if (!needsConfirmation(ask, quitWithoutAsking(), code))
        return true;
    // An empty callback counts as a refusal, so the application stays open.
    return confirm && confirm();
}

} // namespace Halvorn::QuitGuard
