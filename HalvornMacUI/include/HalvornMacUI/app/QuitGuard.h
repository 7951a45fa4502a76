#pragma once

#include <PlatformDesktop/LifeCycle.h>

#include <QtGlobal>

#include <functional>
#include <optional>
#include <set>

namespace Halvorn {

// Halvorn is meant to run all the time, so a user's quit after setup is confirmed once. Quits the
// system causes and quits Halvorn causes itself (the updater handing over, a relaunch) never are.
namespace QuitGuard {

// A quit reason as a four-character code in a 32-bit number, first character in the high byte.
using QuitReason = quint32;

constexpr QuitReason fourCharCode(const char (&code)[5])
{
    return (QuitReason(quint8(code[0])) << 24) | (QuitReason(quint8(code[1])) << 16) |
           (QuitReason(quint8(code[2])) << 8) | QuitReason(quint8(code[3]));
}

// Log out, really log out, the restart and shutdown dialogs, restart, shut down.
const std::set<QuitReason>& systemQuitReasons();

// The code of the system's request: the session's end and SIGHUP are a log out, SIGTERM (how the
// session's end reaches programs still running) a shut down, SIGINT a log out without asking.
QuitReason reasonCode(Platform::Desktop::SystemQuit quit);

// Once set, no later quit of this process is confirmed; never set back.
bool quitWithoutAsking();
void setQuitWithoutAsking();

bool needsConfirmation(bool ask, bool quitWithoutAsking, std::optional<QuitReason> reason);

// Asks the user; true when the answer is "Quit".
using Confirm = std::function<bool()>;
// The modal question (QuitQuestion): "Cancel" first and the default, then "Quit".
bool confirmWithAlert();

// The reply to a quit request: true quits. `ask` is true once no setup step is pending.
bool shouldTerminate(bool ask, std::optional<Platform::Desktop::SystemQuit> reason,
                     const Confirm& confirm = confirmWithAlert);

} // namespace QuitGuard

} // namespace Halvorn
