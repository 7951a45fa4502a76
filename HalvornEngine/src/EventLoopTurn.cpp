/*
 * Yields to the event loop by awaiting a zero-delay timer; a piece's clock restarts only after
 * that wait.
 */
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

QCoro::Task<> WorkPiece::turn()
{
    co_await nextEventLoopTurn();
    m_since.start();
}

} // namespace Halvorn
