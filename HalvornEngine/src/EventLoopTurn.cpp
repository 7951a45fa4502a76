#include "EventLoopTurn.h"

#include <QCoroTimer>

#include <chrono>

namespace Halvorn {

QCoro::Task<> nextEventLoopTurn()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

} // namespace Halvorn
