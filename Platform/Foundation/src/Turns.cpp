#include "PlatformFoundation/Turns.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <map>

namespace Platform {

namespace {

struct TurnQueue {
    quint64 last = 0;
    std::map<quint64, std::function<void()>> turns;
    bool ending = false;
};

TurnQueue& turnQueue()
{
    static TurnQueue shared;
    return shared;
}

} // namespace

void Turns::post(std::function<void()> turn)
{
    TurnQueue& state = turnQueue();
    const quint64 id = ++state.last;
    state.turns.emplace(id, std::move(turn));
    // A turn already run by endAll is gone from the map: its queued call finds nothing.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [id] { run(id); }, Qt::QueuedConnection);
}

void Turns::run(quint64 id)
{
    TurnQueue& state = turnQueue();
    const auto found = state.turns.find(id);
    if (found == state.turns.end())
        return;
    // Taken out first: the turn may post others, or end them all.
    std::function<void()> turn = std::move(found->second);
    state.turns.erase(found);
    turn();
}

void Turns::endAll()
{
    TurnQueue& state = turnQueue();
    state.ending = true;
    while (!state.turns.empty())
        run(state.turns.begin()->first);
    state.ending = false;
}

bool Turns::ending()
{
    return turnQueue().ending;
}

} // namespace Platform
