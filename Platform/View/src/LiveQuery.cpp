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
        connect(context, &Platform::Store::Context::changed, this, &LiveQueryBase::refresh);
    refresh();
}

void LiveQueryBase::refresh()
{
    if (!m_context)
        return;
    try {
        m_records = m_context->fetch(m_entity, m_request);
    } catch (const Platform::Store::StoreError&) {
        qCWarning(liveQueryLog, "a live query could not refetch; it keeps its last results");
        return;
    }
    emit resultsChanged();
}

} // namespace Platform::View
