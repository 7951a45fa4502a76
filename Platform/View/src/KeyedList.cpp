#include "PlatformView/KeyedList.h"

#include "PlatformView/Identity.h"

#include <QPointer>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>

namespace Platform::View {

KeyedList::KeyedList(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void KeyedList::setSpacing(int spacing)
{
    m_layout->setSpacing(spacing);
}

void KeyedList::setTransitions(Transition insertion, Transition removal, Animation animation)
{
    m_insertion = insertion;
    m_removal = removal;
    m_animation = animation;
}

Animation KeyedList::effectiveAnimation() const
{
    return Environment::value(this, reduceMotion) ? Animation::curve(easeInOut, 0.2) : m_animation;
}

Transition KeyedList::effective(const Transition& transition) const
{
    return Environment::value(this, reduceMotion) ? Transition::fade() : transition;
}

void KeyedList::update(const std::vector<QString>& keys, const Builder& build, const Updater& refresh)
{
    // A change made without an animation shows at once: rows come and go on this very turn.
    const bool animate = (m_filled || m_animateFirstFill) && effectiveAnimation().totalDuration() > 0;
    QSet<QString> incoming;
    incoming.reserve(static_cast<qsizetype>(keys.size()));
    for (const QString& key : keys)
        incoming.insert(key);

    // Where each leaving row sat: after the row that preceded it before, so it leaves from its place.
    std::vector<std::pair<QWidget*, QWidget*>> leavingAfter;
    QWidget* previous = nullptr;
    for (const QString& key : m_keys) {
        QWidget* w = m_widgets.value(key);
        if (!incoming.contains(key)) {
            m_widgets.remove(key);
            if (!w)
                continue;
            markLeaving(w);
            if (animate) {
                m_leaving.push_back(w);
                leavingAfter.emplace_back(previous, w);
                QPointer<QWidget> guard(w);
                playTransition(w, effective(m_removal), effectiveAnimation(), false, [this, guard] {
                    if (!guard)
                        return;
                    std::erase(m_leaving, guard.data());
                    m_layout->removeWidget(guard);
                    guard->deleteLater();
                });
            } else {
                m_layout->removeWidget(w);
                w->deleteLater();
            }
            continue;
        }
        previous = w;
    }

    std::vector<QWidget*> order;
    order.reserve(keys.size() + m_leaving.size());
    for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
        const QString& key = keys[static_cast<std::size_t>(i)];
        QWidget* w = m_widgets.value(key);
        if (w) {
            if (refresh)
                refresh(w, i);
        } else {
            w = build(i);
            w->setParent(this);
            m_widgets.insert(key, w);
            if (animate)
                playTransition(w, effective(m_insertion), effectiveAnimation(), true);
        }
        order.push_back(w);
    }
    // Rows that left in earlier updates and are still playing keep their place next to their
    // neighbour; rows leaving now go after the row that preceded them.
    for (QWidget* w : m_leaving) {
        if (std::find(order.begin(), order.end(), w) != order.end())
            continue;
        const auto found = std::find_if(leavingAfter.begin(), leavingAfter.end(), [w](const auto& p) { return p.second == w; });
        QWidget* anchor = found == leavingAfter.end() ? nullptr : found->first;
        auto at = anchor ? std::find(order.begin(), order.end(), anchor) : order.end();
        if (anchor && at != order.end())
            order.insert(at + 1, w);
        else if (anchor == nullptr && found != leavingAfter.end())
            order.insert(order.begin(), w);
        else
            order.push_back(w);
    }
    m_keys = keys;
    m_filled = true;
    relayout(order);
}

void KeyedList::relayout(const std::vector<QWidget*>& order)
{
    // Only rows whose place changed move, so a refresh that keeps the order touches no layout item.
    bool same = m_layout->count() == static_cast<int>(order.size());
    for (int i = 0; same && i < m_layout->count(); ++i)
        same = m_layout->itemAt(i)->widget() == order[static_cast<std::size_t>(i)];
    if (same)
        return;
    while (m_layout->count() > 0)
        delete m_layout->takeAt(0);
    for (QWidget* w : order) {
        m_layout->addWidget(w);
        w->show();
    }
}

} // namespace Platform::View
