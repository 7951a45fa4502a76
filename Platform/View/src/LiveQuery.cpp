/*
 * Holds a list of records fetched from a store context and refetches it when the context changes.
 * While following is on, a change signal triggers refresh(); while it is off the list may go
 * stale, and turning following on catches up. Staleness is judged by comparing the context's
 * change count with the count noted at the last successful fetch.
 */
#include "PlatformView/LiveQuery.h"

#include <PlatformStore/StoreError.h>

#include <QLoggingCategory>

namespace Platform::View {

namespace {
Q_LOGGING_CATEGORY(liveQueryLog, "halvorn.livequery")
}

LiveQueryBase::LiveQueryBase(Platform::Store::Context* context, const Platform::Store::EntitySpec& entity,
                             Platform::Store::FetchRequest request, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_entity(entity)
    , m_request(std::move(request))
{
    if (context)
        connect(context, &Platform::Store::Context::changed, this, [this] {
            if (m_following && !isCurrent())
                refresh();
        });
    refresh();
}

bool LiveQueryBase::isCurrent() const
{
    return m_context && m_fetchedAt == m_context->changeCount();
}

void LiveQueryBase::setFollowing(bool following)
{
    if (following == m_following)
        return;
    m_following = following;
    if (following && !isCurrent())
        refresh();
}

void LiveQueryBase::refresh()
{
    if (!m_context)
        return;
    try {
        // Read before the fetch, so a change that lands during it leaves the result counted as
        // stale, not current.
        const quint64 changes = m_context->changeCount();
        m_records = m_context->fetch(m_entity, m_request);
        m_fetchedAt = changes;
    } catch (const Platform::Store::StoreError&) {
        qCWarning(liveQueryLog, "a live query could not refetch; it keeps its last results");
        // m_fetchedAt stays as it was, so the next change signal tries again while following.
        return;
    }
    emit resultsChanged();
}

} // namespace Platform::View
