#pragma once

#include <PlatformView/Environment.h>

#include <QHashFunctions>
#include <QUuid>
#include <cstddef>
#include <functional>

namespace Halvorn::UI {

// Where a screen's navigation stack can lead: a task's detail or the review screen.
class HalvornRoute {
public:
    enum class Kind { task, review };

    static HalvornRoute task(const QUuid& id) { return HalvornRoute(Kind::task, id); }
    static HalvornRoute review() { return HalvornRoute(Kind::review, {}); }

    Kind kind() const { return m_kind; }
    // The task's id; null for review.
    const QUuid& taskID() const { return m_taskID; }

    friend bool operator==(const HalvornRoute& a, const HalvornRoute& b)
    {
        return a.m_kind == b.m_kind && (a.m_kind == Kind::review || a.m_taskID == b.m_taskID);
    }

private:
    HalvornRoute(Kind kind, const QUuid& id) : m_kind(kind), m_taskID(id) {}

    Kind m_kind;
    QUuid m_taskID;
};

// How a screen's links open a route: the hosting window points it at its navigation stack.
inline const Platform::View::EnvironmentKey<std::function<void(const HalvornRoute&)>> openRoute{"openRoute", {}};

// The case first (0 for task, 1 for review), then a task's id.
inline std::size_t qHash(const HalvornRoute& route, std::size_t seed = 0)
{
    seed = qHashMulti(seed, static_cast<int>(route.kind()));
    if (route.kind() == HalvornRoute::Kind::task)
        seed = qHash(route.taskID(), seed);
    return seed;
}

} // namespace Halvorn::UI

template <>
struct std::hash<Halvorn::UI::HalvornRoute> {
    std::size_t operator()(const Halvorn::UI::HalvornRoute& route) const { return Halvorn::UI::qHash(route); }
};
