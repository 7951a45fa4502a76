#pragma once

#include <QCoroTask>

namespace Halvorn {

// Lets the main thread's event loop run once before the caller goes on: long engine work on that
// thread is cut at points where nothing is half-written, so the window, timers and replies keep up.
QCoro::Task<> nextEventLoopTurn();

} // namespace Halvorn
