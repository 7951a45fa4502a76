#include "EventLoopTurn.h"

#include <PlatformFoundation/TimerTimeout.h>

#include <QTimer>

namespace Halvorn {

QCoro::Task<> nextEventLoopTurn()
{
    QTimer turn;
    turn.setSingleShot(true);
    Platform::TimerTimeout fired(turn);
    turn.start(0);
    co_await fired.next();
}

} // namespace Halvorn
