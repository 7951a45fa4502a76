#include "HalvornSync/SyncCore.h"

#include "SyncShared.h"

#include <QCoro/QCoroTask>
#include <HalvornModel/StoreMeta.h>
#include <HalvornTelemetry/Log.h>
#include <PlatformStore/StoreError.h>

#include <algorithm>

namespace Halvorn {

using Platform::Cloud::CloudError;
using Platform::Cloud::RecordID;
using Platform::Store::StoreError;

using SyncShared::deleteMarker;
using SyncShared::logFailure;

namespace {



bool isFormatMarker(const Platform::Store::Record& model)
{
    if (&model.entity() != &StoreMeta::entity())
        return false;
    return static_cast<const StoreMeta&>(model).formatVersion() > 1;
}

bool anyFormatMarker(const std::vector<std::shared_ptr<Platform::Store::Record>>& models)
{
    return std::any_of(models.begin(), models.end(), [](const auto& model) { return isFormatMarker(*model); });
}

} // namespace

SyncError::SyncError(int code) : m_code(code), m_what(QByteArrayLiteral("HalvornSync error ") + QByteArray::number(code))
{
}

void SyncCore::resumeUnsent()
{
    if (!m_state.moved)
        return;
    std::vector<UnsentEntry> entries(m_state.unsent.begin(), m_state.unsent.end());
    sortUnsent(entries);
    Changes changes;
    for (const auto& [name, fields] : entries) {
        const RecordID id{name, SyncRecords::zoneID()};
        (fields == FieldSet{deleteMarker} ? changes.deletes : changes.saves).push_back(id);
    }
    if (m_transport && (!changes.saves.empty() || !changes.deletes.empty()))
        m_transport->add(changes.saves, changes.deletes);
}

void SyncCore::verifySent(const RecordIDs& ids) const
{
    qint64 missing = 0;
    for (const RecordID& id : ids) {
        const bool confirmed = m_moveConfirmed ? m_moveConfirmed->contains(id.recordName)
                                               : m_state.systemFields.contains(id.recordName);
        if (!confirmed)
            ++missing;
    }
    if (missing == 0)
        return;
    Log::write(LogCode::syncFailed, {{QStringLiteral("code"), moveUnconfirmedCode}, {QStringLiteral("count"), missing}});
    throw SyncError(moveUnconfirmedCode);
}

QCoro::Task<void> SyncCore::startMove(std::shared_ptr<SyncTransport> transport)
{
    const auto self = shared_from_this();
    if (m_state.moved)
        co_return;
    if (m_role == SyncRole::phone) {
        if (!m_state.historyToken && !m_historyMarked) {
            markHistory();
            m_historyMarked = true;
            saveState();
        }
        co_return;
    }
    // Without a token (a lost or damaged state file) the local edits since the last run are known
    // only from the history: keep them as unsent, so that the uploads' conflicts do not undo them.
    // They are collected once the cloud was looked at (a fetch of moved data collects them before it
    // takes anything in): before, every engine state the look writes would carry them all. Into an
    // emptied zone every model goes up as it is, with nothing there to conflict: none are kept.
    const bool unmarked = !m_state.historyToken;
    bool zoneEmptied = false;
    if (!unmarked) {
        markHistory();
        saveState();
    }

    if (!anyFormatMarker(m_container->makeContext()->fetch(StoreMeta::entity()))) {
        // The cloud may already hold moved data (another Mac, or this one before its state was lost):
        // look before emptying the zone, and never empty it unlooked. The look applies nothing; when
        // it finds moved data, everything is fetched again from the start and taken in.
        // The look reads the whole feed on a fresh engine: a place in the feed kept by an earlier look
        // that failed or was cut short lies past pages it never took in, maybe past the marker.
        transport->refetchFromStart();
        m_markerProbe.emplace(false);
        std::optional<CloudError> lookFailed;
        try {
            co_await transport->fetchNow();
        } catch (const CloudError& error) {
            lookFailed = error;
        }
        const bool cloudMoved = *m_markerProbe;
        m_markerProbe.reset();
        if (lookFailed)
            throw *lookFailed;
        if (cloudMoved) {
            transport->refetchFromStart();
            co_await transport->fetchNow();
        } else {
            co_await transport->resetZone();
            clearSystemFields();
            m_resends.clear();
            zoneEmptied = true;
        }
    }
    if (unmarked) {
        if (!zoneEmptied)
            collect();
        markHistory();
    }
    saveState();
    const auto models = allModels(*m_container->makeContext());

    RecordIDs records;
    RecordIDs markers;
    for (const auto& model : models) {
        if (const auto id = recordID(*model))
            (isFormatMarker(*model) ? markers : records).push_back(*id);
    }

    struct Tracking {
        SyncCore& core;
        explicit Tracking(SyncCore& c) : core(c) { core.m_moveConfirmed.emplace(); }
        ~Tracking() { core.m_moveConfirmed.reset(); }
    } tracking(*this);

    transport->add(records, {});
    co_await transport->sendNow();
    verifySent(records);
    // Kept before the marker exists: a move that starts over with the marker already in the store
    // sends its records again on these fields instead of meeting their server copies. Kept means on
    // the disk: a kill after the marker went up must not find the fields still queued and lost.
    saveState();
    if (!co_await stateWritten())
        throw SyncError(moveUnconfirmedCode);

    if (markers.empty()) {
        const auto context = m_container->makeContext(QStringLiteral("sync"));
        const auto marker = StoreMeta::make(2);
        context->insert(marker);
        context->save();
        markers.push_back(*recordID(*marker));
    }
    transport->add(markers, {});
    co_await transport->sendNow();
    RecordIDs all = records;
    all.insert(all.end(), markers.begin(), markers.end());
    verifySent(all);

    m_state.moved = true;
    m_partChanged = true;
    saveState();
    resumeUnsent();
}

void SyncCore::queueEveryModel()
{
    std::vector<std::shared_ptr<Platform::Store::Record>> models;
    try {
        models = allModels(*m_container->makeContext());
    } catch (const StoreError& error) {
        logFailure(error.numericCode());
        return;
    }
    RecordIDs saves;
    for (const auto& model : models)
        if (auto id = recordID(*model))
            saves.push_back(std::move(*id));
    if (!saves.empty() && m_transport)
        m_transport->add(saves, {});
}

void SyncCore::reset(int reason)
{
    Log::write(LogCode::syncReset, {{QStringLiteral("reason"), reason}});
    clearSystemFields();
    m_resends.clear();
    m_confirmed.clear();
    m_partChanged = true;
    if (m_role == SyncRole::mac) {
        // Deletions not yet sent stay, and go after the re-queued saves: dropped, a full fetch from the
        // same account would bring the deleted models back. On another or an emptied account they find
        // nothing, which counts as done.
        saveState();
        if (m_state.moved) {
            queueEveryModel();
            resumeUnsent();
        }
        return;
    }
    m_state.seeded = false;
    if (!m_state.moved) {
        saveState();
        return;
    }
    const auto context = m_container->makeContext(QStringLiteral("sync"));
    try {
        for (const auto& model : allModels(*context))
            context->remove(model);
        context->save();
    } catch (const StoreError& error) {
        logFailure(error.numericCode());
    }
    m_state.unsent.clear();
    m_state.moved = false;
    try {
        markHistory();
    } catch (const StoreError& error) {
        logFailure(error.numericCode());
    }
    saveState();
}

void SyncCore::dropEngineState()
{
    Log::write(LogCode::syncReset, {{QStringLiteral("reason"), 3}});
    clearSystemFields();
    m_resends.clear();
    saveState();
    resumeUnsent();
}

QCoro::Task<void> SyncCore::accountChanged(Platform::Cloud::AccountChange change)
{
    if (change.kind != Platform::Cloud::AccountChange::Kind::signIn) {
        reset(1);
        co_return;
    }
    // Back on an account after a sign-out: whatever the server missed meanwhile goes up again in full.
    if (m_role == SyncRole::mac && m_state.moved) {
        queueEveryModel();
        resumeUnsent();
    }
    co_return;
}

QCoro::Task<void> SyncCore::zoneDeleted()
{
    reset(2);
    co_return;
}

QCoro::Task<void> SyncCore::engineStateDropped()
{
    dropEngineState();
    co_return;
}

} // namespace Halvorn
