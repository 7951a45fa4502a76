#pragma once

#include <QCoroTask>
#include <QElapsedTimer>

namespace Halvorn {

// Lets the main thread's event loop run once before the caller goes on: long engine work on that
// thread is cut at points where nothing is half-written, so the window, timers and replies keep up.
QCoro::Task<> nextEventLoopTurn();

// A piece of main-thread work between two turns of the event loop: a long loop asks after each of its
// steps whether the piece is spent and gives the loop a turn when it is, so that no piece holds the
// window for much longer than this however slow the machine is.
class WorkPiece {
public:
    static constexpr qint64 lengthMs = 8;

    WorkPiece() { m_since.start(); }
    bool spent() const { return m_since.hasExpired(lengthMs); }
    // A turn of the event loop; the next piece starts when it ends.
    QCoro::Task<> turn();

private:
    QElapsedTimer m_since;
};

} // namespace Halvorn
