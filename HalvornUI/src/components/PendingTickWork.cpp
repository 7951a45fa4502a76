/*
 * Tracks which ids are closing, with one timer for each held id, and separately one delayed action
 * called the moment. hold adds an id and starts its timer, which later releases it and announces
 * the change through closingChanged. The scheduled callbacks use this object, so the destructor
 * cancels them.
 */
#include "HalvornUI/components/PendingTickWork.h"

#include <PlatformView/UiScheduler.h>

namespace Halvorn::UI {

PendingTickWork::PendingTickWork(QObject* parent)
    : QObject(parent)
    , m_scheduler(Platform::View::sharedUiScheduler())
{
}

PendingTickWork::~PendingTickWork()
{
    for (const auto token : std::as_const(m_holds))
        m_scheduler->cancel(token);
    m_scheduler->cancel(m_moment);
}

void PendingTickWork::setClosing(const QList<QUuid>& closing)
{
    setClosing(closing, std::nullopt, false);
}

void PendingTickWork::setClosing(const QList<QUuid>& closing, std::optional<Platform::View::Animation> animation, bool always)
{
    const bool changed = closing != m_closing;
    m_closing = closing;
    // A release passes true for always, so its animation is announced even if the id had already
    // left the list.
    if (changed || always)
        emit closingChanged(animation);
}

void PendingTickWork::hold(const QUuid& id, std::optional<Platform::View::Animation> animation, double delay)
{
    if (!m_closing.contains(id)) {
        // The id is added to a copy, because setClosing compares against m_closing to notice a
        // change.
        QList<QUuid> longer = m_closing;
        longer.push_back(id);
        setClosing(longer);
    }
    // Holding an id again restarts its wait; the earlier timer would otherwise release it too
    // soon.
    if (const auto earlier = m_holds.find(id); earlier != m_holds.end())
        m_scheduler->cancel(earlier.value());
    const auto token = m_scheduler->after(delay, this, [this, id, animation] {
        release(id, animation);
        m_holds.remove(id);
    });
    m_holds.insert(id, token);
}

void PendingTickWork::release(const QUuid& id, std::optional<Platform::View::Animation> animation)
{
    QList<QUuid> rest = m_closing;
    rest.removeAll(id);
    setClosing(rest, animation, true);
}

void PendingTickWork::scheduleMoment(std::function<void()> action, double delay)
{
    m_scheduler->cancel(m_moment);
    // A moment that has run stays recorded until it is replaced or cancelled.
    m_moment = m_scheduler->after(delay, this, std::move(action));
}

void PendingTickWork::cancelMoment()
{
    m_scheduler->cancel(m_moment);
    // Zero means that no moment is recorded.
    m_moment = 0;
}

void PendingTickWork::cancelAll()
{
    for (const auto token : std::as_const(m_holds))
        m_scheduler->cancel(token);
    m_holds.clear();
    setClosing({});
    m_scheduler->cancel(m_moment);
    m_moment = 0;
}

} // namespace Halvorn::UI
