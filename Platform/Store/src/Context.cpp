/*
 * Keeps the records of a context in step with the store. Reads turn rows into records, reuse the
 * live object registered for a key, and blend in unsaved work from the inserted, written and
 * deleted lists. A write calls willWrite before the value changes and didWrite after it. A save
 * gathers the lists into a plan, the engine writes it at once or on its writer thread, and
 * finishSave takes in the outcome and merges it into the engine's other contexts. OwnChanges notes
 * what one piece of work changes, so that giveUp can undo that and leave other unsaved changes
 * alone.
 */
#include "PlatformStore/Context.h"

#include "Engine.h"
#include "PlatformStore/Container.h"
#include "PlatformStore/StoreError.h"
#include "PredicateNode.h"

#include <QCoro/QCoroFuture>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <limits>

namespace Platform::Store {

Q_LOGGING_CATEGORY(lcStore, "platform.store")

using detail::Engine;
using detail::RowReader;
using detail::Statement;
using detail::StatementUse;

namespace {

// Marks a record the work inserted among the ones it wrote.
constexpr std::size_t insertedByTheWork = std::numeric_limits<std::size_t>::max();

// Orders records by the sort descriptors; ties keep the incoming (store) order under stable_sort.
bool sortsBefore(const std::vector<SortDescriptor>& sortBy, const Record& a, const Record& b)
{
    for (const SortDescriptor& sort : sortBy) {
        const auto index = static_cast<std::size_t>(sort.field);
        const std::weak_ordering order = compareValues(a.values()[index], b.values()[index]);
        // Equal values pass to the next descriptor. Descending turns the comparison round, so with
        // 2 in a and 1 in b the order is greater and a goes first; absent values, which compare
        // lowest, then come last.
        if (order != 0)
            return sort.order == SortOrder::ascending ? order < 0 : order > 0;
    }
    return false;
}

void validate(const EntitySpec& entity, const FetchRequest& request)
{
    if (const auto* node = request.predicate.node()) {
        const QString problem = detail::checkPredicate(*node, entity);
        if (!problem.isEmpty())
            throw StoreError(StoreError::Code::invalidRequest, problem);
    }
    for (const SortDescriptor& sort : request.sortBy) {
        if (sort.entity != &entity || sort.field < 0 || sort.field >= entity.fieldCount())
            throw StoreError(StoreError::Code::invalidRequest,
                             QStringLiteral("a sort that is not on a field of %1").arg(entity.name()));
    }
    if (request.limit && *request.limit < 0)
        throw StoreError(StoreError::Code::invalidRequest, QStringLiteral("a negative fetch limit"));
}

QString orderBy(const std::vector<SortDescriptor>& sortBy)
{
    QStringList terms;
    for (const SortDescriptor& sort : sortBy) {
        terms << detail::quoted(sort.entity->fields()[static_cast<std::size_t>(sort.field)].name)
                     + (sort.order == SortOrder::ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    }
    // The key as last term settles ties, so equal rows come back in the same order as from the
    // in-memory path of fetch, which sorts by key and then stably by the descriptors.
    terms << QStringLiteral("\"_pk\" ASC");
    return QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
}

} // namespace

Context::Context(std::shared_ptr<Engine> engine, QString author) : m_engine(std::move(engine)), m_author(std::move(author))
{
    // One registry slot per entity of the schema, indexed by the engine's ordinal. The engine's
    // list below holds plain pointers, so the destructor has to take this one out again.
    m_registry.resize(m_engine->schema().entities.size());
    m_engine->contexts.push_back(this);
}

Context::~Context()
{
    // A save handed over lands first, and its records take it in while they still belong here.
    settleOwnSave();
    std::erase(m_engine->contexts, this);
    // Records outlive their context: they keep their values and simply belong to none.
    for (auto& entries : m_registry) {
        for (const auto& weak : entries) {
            if (const auto record = weak.lock()) {
                record->m_context = nullptr;
                record->m_snapshot.reset();
                // The deletion was never saved, so the row still exists and the record counts as
                // stored again.
                if (record->m_phase == Record::Phase::deletePending)
                    record->m_phase = Record::Phase::stored;
            }
        }
    }
    // New records enter the registry when they are saved, so the loop above does not reach them.
    for (const auto& record : m_inserted) {
        record->m_context = nullptr;
        record->m_phase = Record::Phase::detached;
    }
}

// Null and a record already in this context are ignored silently; the other refusals log a warning
// and leave the record untouched. Nothing reaches the store until a save.
void Context::insert(const std::shared_ptr<Record>& record)
{
    if (!record || record->m_context == this)
        return;
    if (record->m_context) {
        qCWarning(lcStore) << "a record of another context cannot be inserted";
        return;
    }
    if (record->m_phase == Record::Phase::stored) {
        qCWarning(lcStore) << "a stored record whose context is gone cannot be inserted again";
        return;
    }
    if (m_engine->ordinal(record->entity()) < 0) {
        qCWarning(lcStore) << "record type" << record->entity().name() << "is not part of this store";
        return;
    }
    record->m_context = this;
    record->m_phase = Record::Phase::inserted;
    // A deleted record may be inserted again. Its old key and store would still name the row that
    // went away, so they are cleared here, and finishSave gives it new ones.
    record->m_primaryKey = 0;
    record->m_store = QUuid();
    m_inserted.push_back(record);
    for (detail::NotedChanges* noted : m_noting) {
        noted->inserted.push_back(record);
        // Its writes need no noting: giving it up takes it away whole.
        noted->writtenIndex.insert(record.get(), insertedByTheWork);
    }
    noteChanged();
}

// A new record just leaves the context, while a stored one waits in the deleted list for the next
// save. Removing a record a second time does nothing: it either has no context any more or is
// already deletePending.
void Context::remove(const std::shared_ptr<Record>& record)
{
    if (!record || record->m_context != this)
        return;
    // A new record that a save is writing is deleted once it is stored.
    if (record->m_phase == Record::Phase::inserted) {
        // Detaching the record now would leave the save creating a row that nobody deletes. Once
        // settled it reads as stored, and the code below queues an ordinary deletion.
        if (const auto& save = m_engine->inFlight(); save && save->context == this
            && std::find(save->plan.inserted.begin(), save->plan.inserted.end(), record) != save->plan.inserted.end())
            m_engine->settle(save.get());
    }
    // Runs before the switch, because it sorts the record by the phase it had before this removal.
    for (detail::NotedChanges* noted : m_noting) {
        if (record->m_phase == Record::Phase::stored) {
            noted->deleted.push_back(record);
        } else if (record->m_phase == Record::Phase::inserted) {
            // A record with no entry reads as 0, which is not the marker. So one that was inserted
            // before the work began goes to the dropped list and can be put back, while one the
            // work inserted itself is forgotten.
            if (noted->writtenIndex.value(record.get()) == insertedByTheWork) {
                std::erase(noted->inserted, record);
                noted->writtenIndex.remove(record.get());
            } else {
                noted->dropped.push_back(record);
            }
        }
    }
    switch (record->m_phase) {
    case Record::Phase::inserted:
        std::erase(m_inserted, record);
        record->m_context = nullptr;
        record->m_phase = Record::Phase::detached;
        noteChanged();
        break;
    case Record::Phase::stored:
        record->m_phase = Record::Phase::deletePending;
        m_deleted.push_back(record);
        noteChanged();
        break;
    case Record::Phase::detached:
    case Record::Phase::deletePending:
    case Record::Phase::deleted:
        break;
    }
}

// Both copies made here, the note and the snapshot, take m_values as the state before the write,
// so calling this after the change would lose the old value.
void Context::willWrite(Record& record)
{
    // Before the value changes, so that a record's observers already read a new count.
    ++m_changeCount;
    for (detail::NotedChanges* noted : m_noting) {
        if (noted->writtenIndex.contains(&record))
            continue;
        // The size before the push is the position the new entry gets: with two entries noted, the
        // third gets index 2. Later writes of the same record are skipped above, so the first
        // values seen stay the ones to go back to.
        noted->writtenIndex.insert(&record, noted->written.size());
        std::optional<std::vector<Value>> stored;
        if (record.m_snapshot)
            stored = *record.m_snapshot;
        noted->written.push_back({record.shared_from_this(), record.m_values, std::move(stored), {}});
    }
    if ((record.m_phase == Record::Phase::stored || record.m_phase == Record::Phase::deletePending)
        && !record.m_snapshot) {
        // The snapshot and the place in m_written are made together, and code that walks m_written
        // relies on that by reading the snapshot unchecked. Later writes keep this first snapshot.
        // A new record gets none, since it has no stored values to compare with or return to.
        record.m_snapshot = std::make_unique<std::vector<Value>>(record.m_values);
        m_written.push_back(record.shared_from_this());
    }
}

void Context::didWrite(Record& record, int field)
{
    emit recordChanged(&record, field);
    noteChanged();
}

// For values the context sets itself in merge, giveUp and rollback. These bypass willWrite, so
// they are not taken for unsaved writes; the count still rises before the observers run.
void Context::announce(Record& record, int field)
{
    ++m_changeCount;
    if (!record.m_observers.empty()) {
        // The loop walks a copy, so an observer can add or remove observers without disturbing it.
        const auto observers = record.m_observers;
        for (const auto& entry : observers)
            (*entry.observer)(record, field);
    }
    emit recordChanged(&record, field);
}

// Folds a burst of changes into one queued signal. Three writes through willWrite and didWrite
// raise the count by 6 and emit recordChanged three times, but changed() goes out once when the
// event loop gets to it.
void Context::noteChanged()
{
    ++m_changeCount;
    if (m_changeQueued)
        return;
    m_changeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so that a change made by one of its listeners queues
            // another one.
            m_changeQueued = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

// Null stands both for a key never loaded and for one whose record has been released, because the
// registry holds weak pointers and does not keep records alive.
std::shared_ptr<Record> Context::registered(int ordinal, qint64 primaryKey) const
{
    const auto& entries = m_registry[static_cast<std::size_t>(ordinal)];
    if (entries.empty())
        return nullptr;
    const auto found = entries.constFind(primaryKey);
    return found == entries.cend() ? nullptr : found->lock();
}

// Call it only when registered() gave null for the key: the insert replaces the entry, and a
// second live object for the same row would miss what is merged into the first. The storage origin
// skips the defaults, as the row fills the values.
std::shared_ptr<Record> Context::adopt(const EntitySpec& entity, int ordinal, qint64 primaryKey, RowReader& row)
{
    std::shared_ptr<Record> record = entity.make(RecordOrigin::storage);
    row.read(record->m_values, entity);
    record->m_primaryKey = primaryKey;
    record->m_store = m_engine->storeId();
    record->m_context = this;
    record->m_phase = Record::Phase::stored;
    m_registry[static_cast<std::size_t>(ordinal)].insert(primaryKey, record);
    return record;
}

// Also true for a written record whose values are back to the stored ones. That costs fetch the
// slower path but does not change its result.
bool Context::hasPendingChanges(const EntitySpec& entity) const
{
    const auto ofEntity = [&entity](const std::shared_ptr<Record>& r) { return &r->entity() == &entity; };
    return std::any_of(m_inserted.begin(), m_inserted.end(), ofEntity)
        || std::any_of(m_written.begin(), m_written.end(), ofEntity)
        || std::any_of(m_deleted.begin(), m_deleted.end(), ofEntity);
}

std::vector<std::shared_ptr<Record>> Context::loadStored(const EntitySpec& entity, int ordinal, const QString& sql,
                                                         const std::vector<Value>& binds)
{
    std::vector<std::shared_ptr<Record>> records;
    // Rows a save of ours has committed on the writer thread but not handed back yet belong to the
    // records still in the inserted list, which answer for them.
    std::shared_ptr<detail::SaveInFlight> ours = m_engine->inFlight();
    // Rows inserted by another context's save are not represented by any record here, so they are
    // adopted like other rows.
    if (ours && (ours->context != this || ours->plan.inserted.empty()))
        ours.reset();
    std::optional<std::vector<qint64>> unsettled;
    StatementUse select(m_engine->statement(sql));
    select->bindAll(binds);
    RowReader row(*select);
    while (select->step()) {
        const qint64 key = row.primaryKey();
        std::shared_ptr<Record> record = registered(ordinal, key);
        // A record with unsaved writes or an unsaved deletion is answered from memory instead.
        if (record && (record->m_snapshot || record->m_phase != Record::Phase::stored))
            continue;
        if (!record && ours) {
            // Asked after the first step, which fixed what this read sees: every row of that save it
            // can see had its key told before its commit.
            if (!unsettled)
                unsettled = ours->insertedKeys(ordinal);
            if (std::find(unsettled->begin(), unsettled->end(), key) != unsettled->end())
                continue;
        }
        // A live record is handed out as it stands and its row is not read into it; merge is what
        // brings it the values saved by other contexts.
        records.push_back(record ? std::move(record) : adopt(entity, ordinal, key, row));
    }
    return records;
}

// Takes one of two paths. If the whole predicate can be written as SQL and nothing of this type is
// unsaved, the database filters, sorts and limits. Otherwise the stored rows are loaded, unsaved
// records are blended in from memory, and sorting and limiting happen here. A predicate without
// full SQL loads every row of the type.
std::vector<std::shared_ptr<Record>> Context::fetch(const EntitySpec& entity, const FetchRequest& request)
{
    const int ordinal = m_engine->ordinal(entity);
    if (ordinal < 0)
        throw StoreError(StoreError::Code::invalidRequest,
                         QStringLiteral("record type %1 is not part of this store").arg(entity.name()));
    validate(entity, request);
    // Comes after validation, so an invalid request is refused before a failure asked for with
    // failNextFetch is taken.
    m_engine->takeFetchFailure(entity.name());

    QString where;
    std::vector<Value> binds;
    const auto* node = request.predicate.node();
    const bool inDatabase = !node || detail::appendSql(*node, where, binds);
    // A condition only partly written as SQL may have left values for placeholders that are not there.
    if (!inDatabase)
        binds.clear();
    QString sql = m_engine->selectSql(ordinal);
    if (inDatabase && node)
        sql += QStringLiteral(" WHERE ") + where;

    if (inDatabase && !hasPendingChanges(entity)) {
        // Nothing unsaved of this type: the database answers the whole request.
        sql += orderBy(request.sortBy);
        if (request.limit) {
            sql += QStringLiteral(" LIMIT ?");
            // The limit's placeholder is the last in the text, so its value has to be the last
            // bind.
            binds.emplace_back(qint64(*request.limit));
        }
        return loadStored(entity, ordinal, sql, binds);
    }

    // No LIMIT here, since blending may still remove or add records. With rows 1, 2 and 3, a limit
    // of 2 and row 1 waiting for deletion, the database would return 1 and 2, and dropping 1 would
    // leave one result although 3 belongs there.
    std::vector<std::shared_ptr<Record>> results =
        loadStored(entity, ordinal, sql + QStringLiteral(" ORDER BY \"_pk\""), binds);
    if (!inDatabase)
        std::erase_if(results, [&request](const auto& record) { return !request.predicate.matches(*record); });
    // Stored records with unsaved writes take their place in key order; unsaved new ones follow.
    for (const auto& record : m_written) {
        // loadStored skipped these records whether or not their rows matched, so none appears
        // twice. They are judged by their values in memory; those waiting for deletion fail the
        // phase test and stay out.
        if (&record->entity() == &entity && record->m_phase == Record::Phase::stored
            && request.predicate.matches(*record))
            results.push_back(record);
    }
    std::stable_sort(results.begin(), results.end(),
                     [](const auto& a, const auto& b) { return a->m_primaryKey < b->m_primaryKey; });
    // Records not yet saved have key 0 and would move to the front in the key sort, so they join
    // after it. The stable sort below then keeps them behind stored records with equal sort
    // values, in insertion order.
    for (const auto& record : m_inserted) {
        if (&record->entity() == &entity && request.predicate.matches(*record))
            results.push_back(record);
    }
    std::stable_sort(results.begin(), results.end(),
                     [&request](const auto& a, const auto& b) { return sortsBefore(request.sortBy, *a, *b); });
    if (request.limit && results.size() > static_cast<std::size_t>(*request.limit))
        results.resize(static_cast<std::size_t>(*request.limit));
    return results;
}

int Context::fetchCount(const EntitySpec& entity, const Predicate& predicate)
{
    const int ordinal = m_engine->ordinal(entity);
    QString where;
    std::vector<Value> binds;
    const auto* node = predicate.node();
    // Falls back to counting a full fetch when the database cannot answer alone. An unknown entity
    // goes that way too, and fetch throws for it. New records of a save in flight are still in the
    // inserted list, so they take this path and are not counted twice.
    if (ordinal < 0 || hasPendingChanges(entity) || (node && !detail::appendSql(*node, where, binds)))
        return static_cast<int>(fetch(entity, FetchRequest{predicate, {}, std::nullopt}).size());
    validate(entity, FetchRequest{predicate, {}, std::nullopt});
    m_engine->takeFetchFailure(entity.name());
    QString sql = QStringLiteral("SELECT count(*) FROM %1").arg(detail::quoted(entity.name()));
    if (node)
        sql += QStringLiteral(" WHERE ") + where;
    StatementUse count(m_engine->statement(sql));
    count->bindAll(binds);
    // The result needs no check: count(*) without grouping yields one row even for an empty table.
    count->step();
    return static_cast<int>(count->columnInt64(0));
}

// An identifier from another store, of an unknown entity or without a row gives null rather than
// an error.
std::shared_ptr<Record> Context::record(const PersistentIdentifier& identifier)
{
    if (identifier.store != m_engine->storeId())
        return nullptr;
    const EntitySpec* entity = m_engine->entityNamed(identifier.entity);
    if (!entity)
        return nullptr;
    const int ordinal = m_engine->ordinal(*entity);
    m_engine->takeFetchFailure(entity->name());
    // The live object decides without a query. While its deletion is unsaved the row still exists,
    // but the answer is already null.
    if (auto record = registered(ordinal, identifier.primaryKey))
        return record->m_phase == Record::Phase::stored ? record : nullptr;
    StatementUse select(m_engine->statement(m_engine->selectSql(ordinal) + QStringLiteral(" WHERE \"_pk\" = ?")));
    select->bindInt(1, identifier.primaryKey);
    if (!select->step())
        return nullptr;
    RowReader row(*select);
    return adopt(*entity, ordinal, identifier.primaryKey, row);
}

bool Context::hasChanges() const
{
    if (!m_inserted.empty() || !m_deleted.empty())
        return true;
    // Writing a field from 5 to 7 and back to 5 leaves the record in the list but is no change.
    return std::any_of(m_written.begin(), m_written.end(),
                       [](const auto& record) { return record->m_values != *record->m_snapshot; });
}

// Fills the plan with copies and leaves the three lists alone, so a save that fails keeps its
// changes pending; finishSave takes out what was written. Returns false when there is nothing to
// save.
bool Context::prepareSave(detail::SavePlan& plan)
{
    for (const auto& record : m_written) {
        // A record waiting for deletion needs no update of its row first.
        if (record->m_phase != Record::Phase::stored)
            continue;
        detail::SavePlan::Update update{record, record->m_primaryKey, {}, {}, {}};
        for (std::size_t i = 0; i < record->m_values.size(); ++i) {
            // Only fields that differ from the snapshot are listed: going from (1, "a") to (1,
            // "b") gives fields {1}. update.values still holds the whole record and is indexed by
            // field number, not by position in fields.
            if (record->m_values[i] != (*record->m_snapshot)[i]) {
                update.fields.push_back(static_cast<int>(i));
                update.fieldNames << record->entity().fields()[i].name;
            }
        }
        if (!update.fields.empty()) {
            update.values = record->m_values;
            plan.updates.push_back(std::move(update));
        }
    }
    if (m_inserted.empty() && plan.updates.empty() && m_deleted.empty()) {
        // Every record left here reads as stored, so the snapshots and the list can go together.
        for (const auto& record : m_written)
            record->m_snapshot.reset();
        m_written.clear();
        return false;
    }

    QSet<QString> touched;
    for (const auto& record : m_inserted)
        touched.insert(record->entity().name());
    for (const auto& update : plan.updates)
        touched.insert(update.record->entity().name());
    for (const auto& record : m_deleted)
        touched.insert(record->entity().name());
    // Placed after the check for an empty save, so a save with nothing to write does not take a
    // failure meant for a real one.
    m_engine->takeSaveFailure(touched);

    plan.author = m_author;
    plan.timestamp = Platform::Date::wallNow();
    plan.inserted = m_inserted;
    // Copied next to the records, because a record can be written again while the save is under
    // way; finishSave compares the two to find such writes.
    for (const auto& record : m_inserted)
        plan.insertedValues.push_back(record->m_values);
    plan.deleted = m_deleted;
    for (const auto& record : m_deleted) {
        plan.deletedKeys.push_back(record->m_primaryKey);
        // The stored values name what was deleted, not unsaved writes made before the deletion.
        plan.deletedValues.push_back(record->m_snapshot ? *record->m_snapshot : record->m_values);
    }
    return true;
}

void Context::save()
{
    saveNow(nullptr);
}

void Context::save(OwnChanges own)
{
    saveNow(own.take());
}

void Context::saveNow(const std::shared_ptr<detail::NotedChanges>& own)
{
    // Whichever context it belongs to, a save on its way lands first. If it is this context's, its
    // new records would otherwise still be in the inserted list and enter this plan a second time.
    m_engine->settle();
    try {
        detail::SavePlan plan;
        if (!prepareSave(plan))
            return;
        const detail::SaveWritten written = m_engine->writeNow(plan);
        finishSave(plan, written);
    } catch (...) {
        // Without noted changes a failed write leaves everything pending for another attempt. With
        // them, that work is undone before the error goes on to the caller.
        if (own)
            giveUp(*own);
        throw;
    }
}

QCoro::Task<void> Context::saveInBackground()
{
    return saveTaking(nullptr);
}

QCoro::Task<void> Context::saveInBackground(OwnChanges own)
{
    // Taken here, not once the coroutine runs: the noting ends with the call.
    return saveTaking(own.take());
}

QCoro::Task<void> Context::saveTaking(std::shared_ptr<detail::NotedChanges> own)
{
    // The context may be destroyed during a co_await. After the first wait it is used only once
    // self has been checked, after the second not at all, and the local pointer keeps the engine
    // alive.
    const QPointer<Context> self(this);
    const std::shared_ptr<Engine> engine = m_engine;
    // Saves reach the store in the order they were made: the one in flight lands first.
    while (const std::shared_ptr<detail::SaveInFlight> earlier = engine->inFlight()) {
        // Looped rather than checked once, since another waiting save may resume first and start
        // its own write. Naming the save in settle keeps that later one from being settled by
        // mistake.
        co_await earlier->done;
        engine->settle(earlier.get());
    }
    if (!self)
        co_return;
    if (!engine->hasWriter()) {
        saveNow(own);
        co_return;
    }
    detail::SavePlan plan;
    bool prepared = false;
    try {
        prepared = prepareSave(plan);
    } catch (...) {
        if (own)
            giveUp(*own);
        throw;
    }
    if (!prepared)
        co_return;
    // There is no co_await between the loop above and this call, so no other save can start in
    // between and the plan still matches the records. The noted changes go along with the save.
    const std::shared_ptr<detail::SaveInFlight> save = engine->writeInBackground(*this, std::move(plan), std::move(own));
    co_await save->done;
    // Another save, or the end of this context, may have settled it already.
    engine->settle(save.get());
    // Read from the save itself, so this caller learns of the failure even if somebody else
    // settled it.
    if (save->error)
        std::rethrow_exception(save->error);
}

void Context::settleOwnSave()
{
    if (const auto& save = m_engine->inFlight(); save && save->context == this)
        m_engine->settle(save.get());
}

// Expects the plan and the outcome of the same write: newKeys, updateWritten and deleteWritten are
// matched by index with the plan's inserted, updates and deleted. This context is brought up to
// date first, then the others, and the signals come last, so that listeners see the finished
// state.
void Context::finishSave(const detail::SavePlan& plan, const detail::SaveWritten& written)
{
    SaveResult result;
    result.author = plan.author;
    result.token = HistoryToken{m_engine->storeId(), written.token};
    std::vector<MergedUpdate> mergedUpdates;
    std::vector<MergedDelete> mergedDeletes;
    for (std::size_t i = 0; i < plan.inserted.size(); ++i) {
        const std::shared_ptr<Record>& shared = plan.inserted[i];
        Record& record = *shared;
        std::erase(m_inserted, shared);
        record.m_primaryKey = written.newKeys[i];
        record.m_store = m_engine->storeId();
        record.m_phase = Record::Phase::stored;
        m_registry[static_cast<std::size_t>(m_engine->ordinal(record.entity()))].insert(written.newKeys[i], shared);
        result.inserted.push_back(*record.persistentIdentifier());
        // Written while the save was on its way: unsaved over what was saved.
        if (record.m_values != plan.insertedValues[i]) {
            // willWrite made no snapshot while the record was new. If 5 was saved and 7 written
            // meanwhile, the snapshot becomes 5 and the value stays 7, so the next save sends that
            // field as an update.
            record.m_snapshot = std::make_unique<std::vector<Value>>(plan.insertedValues[i]);
            m_written.push_back(shared);
        }
    }
    for (std::size_t i = 0; i < plan.updates.size(); ++i) {
        const detail::SavePlan::Update& update = plan.updates[i];
        Record& record = *update.record;
        if (record.m_snapshot) {
            // What was saved is the stored value now; a field written again meanwhile stays unsaved.
            for (const int field : update.fields)
                (*record.m_snapshot)[static_cast<std::size_t>(field)] = update.values[static_cast<std::size_t>(field)];
        }
        // An update the store did not write is neither reported nor passed on to other contexts.
        if (!written.updateWritten[i])
            continue;
        result.updated.emplace_back(*record.persistentIdentifier(), update.fieldNames);
        MergedUpdate merged{&record.entity(), update.primaryKey, update.fields, {}};
        for (const int field : update.fields)
            merged.values.push_back(update.values[static_cast<std::size_t>(field)]);
        mergedUpdates.push_back(std::move(merged));
    }
    for (std::size_t i = 0; i < plan.deleted.size(); ++i) {
        const std::shared_ptr<Record>& shared = plan.deleted[i];
        Record& record = *shared;
        if (written.deleteWritten[i])
            result.deleted.push_back(*record.persistentIdentifier());
        // Other contexts are told even when deleteWritten is false. The result lists what this
        // save deleted, while the merge makes sure nobody keeps a live record for the key.
        mergedDeletes.push_back(MergedDelete{&record.entity(), plan.deletedKeys[i]});
        std::erase(m_deleted, shared);
        detach(record, true);
    }
    // Records that read as stored again, and the deleted ones, leave the written list.
    std::erase_if(m_written, [this](const std::shared_ptr<Record>& record) {
        // Catches the records detached above, and keeps the next test from reading a snapshot that
        // is gone.
        if (record->m_context != this || !record->m_snapshot)
            return true;
        if (record->m_phase == Record::Phase::stored && record->m_values == *record->m_snapshot) {
            record->m_snapshot.reset();
            return true;
        }
        return false;
    });

    // A copy, because merge runs observers, and a context made by one of them would grow the
    // engine's list during the loop.
    const std::vector<Context*> others = m_engine->contexts;
    for (Context* other : others) {
        if (other != this)
            other->merge(mergedUpdates, mergedDeletes, !plan.inserted.empty());
    }
    emit didSave(result);
    if (Container* container = m_engine->container)
        emit container->didSave(this, result);
}

// Brings another context's save into this one. Updates touch only records live here; rows not
// loaded are read later with their new values. New records come as a mere flag: there is no object
// to update, but fetch results may differ, so changed() still goes out.
void Context::merge(const std::vector<MergedUpdate>& updates, const std::vector<MergedDelete>& deletes, bool inserted)
{
    bool touched = inserted;
    for (const MergedUpdate& update : updates) {
        const auto record = registered(m_engine->ordinal(*update.entity), update.primaryKey);
        if (!record)
            continue;
        touched = true;
        for (std::size_t i = 0; i < update.fields.size(); ++i) {
            const auto field = static_cast<std::size_t>(update.fields[i]);
            const Value& saved = update.values[i];
            // With 1 stored, 2 written here and 3 saved elsewhere, the value stays 2 and the
            // snapshot becomes 3. The comparison has to come before the snapshot moves, or an
            // untouched 1 would look like a change made here.
            if (record->m_snapshot) {
                // A field this context changed and has not saved keeps its value; the stored value under
                // it moves on, so that a rollback here shows what the other context saved.
                const bool changedHere = record->m_values[field] != (*record->m_snapshot)[field];
                (*record->m_snapshot)[field] = saved;
                if (changedHere)
                    continue;
            }
            if (record->m_values[field] == saved)
                continue;
            record->m_values[field] = saved;
            announce(*record, static_cast<int>(field));
        }
    }
    for (const MergedDelete& deleted : deletes) {
        auto& entries = m_registry[static_cast<std::size_t>(m_engine->ordinal(*deleted.entity))];
        const auto found = entries.find(deleted.primaryKey);
        if (found == entries.end())
            continue;
        const auto record = found->lock();
        // The entry goes even when its record has been released, as the key no longer has a row.
        entries.erase(found);
        if (!record)
            continue;
        touched = true;
        // A deletion saved elsewhere wins: unsaved writes and a pending deletion of the record
        // here are dropped with it.
        std::erase(m_deleted, record);
        std::erase(m_written, record);
        detach(*record, true);
    }
    if (touched)
        noteChanged();
}

// The record keeps its values and key. The key is still needed to find the registry entry, and
// removing an entry that merge has already erased does nothing.
void Context::detach(Record& record, bool deleted)
{
    record.m_context = nullptr;
    record.m_snapshot.reset();
    if (deleted) {
        record.m_phase = Record::Phase::deleted;
        m_registry[static_cast<std::size_t>(m_engine->ordinal(record.entity()))].remove(record.m_primaryKey);
    }
}

// Undoes one piece of work, whose after values take() must have filled in. Each loop first checks
// that a record is still in the state the work left it in, and passes over those that were saved,
// removed or moved on since.
void Context::giveUp(const detail::NotedChanges& noted)
{
    // A save of this context on its way may carry some of it: what it saves stays saved.
    settleOwnSave();
    bool anything = false;
    for (auto it = noted.inserted.rbegin(); it != noted.inserted.rend(); ++it) {
        Record& record = **it;
        if (record.m_context != this || record.m_phase != Record::Phase::inserted)
            continue;
        std::erase(m_inserted, *it);
        record.m_context = nullptr;
        record.m_phase = Record::Phase::detached;
        anything = true;
    }
    for (const auto& record : noted.dropped) {
        // Removed by the work while still unsaved. It comes back, at the end of the inserted list,
        // unless it has been inserted somewhere again in the meantime.
        if (record->m_context || record->m_phase != Record::Phase::detached)
            continue;
        record->m_context = this;
        record->m_phase = Record::Phase::inserted;
        m_inserted.push_back(record);
        anything = true;
    }
    for (const auto& record : noted.deleted) {
        if (record->m_context != this || record->m_phase != Record::Phase::deletePending)
            continue;
        record->m_phase = Record::Phase::stored;
        std::erase(m_deleted, record);
        anything = true;
    }
    for (const detail::NotedChanges::Written& written : noted.written) {
        Record& record = *written.record;
        const bool isNew = record.m_phase == Record::Phase::inserted;
        // Without unsaved writes it was saved meanwhile, or it left the context.
        if (record.m_context != this || (!isNew && !record.m_snapshot))
            continue;
        for (std::size_t i = 0; i < record.m_values.size(); ++i) {
            const Value& current = record.m_values[i];
            // Passes over fields the work left unchanged and fields somebody has written since,
            // whose newer value stays.
            if (written.before[i] == written.after[i] || current != written.after[i])
                continue;
            // The value is the stored one by now, so there is nothing unsaved to take back.
            if (!isNew && (*record.m_snapshot)[i] == current)
                continue;
            // Another's unsaved value under the work's comes back; else the stored one, as it is now.
            const bool othersUnsaved = isNew || (written.storedBefore && (*written.storedBefore)[i] != written.before[i]);
            // With 1 stored, 2 unsaved from before and 3 from the work, the field returns to 2.
            // Without that earlier write it returns to the snapshot, which may have moved: if
            // another context saved 4 meanwhile, it becomes 4.
            Value back = othersUnsaved ? written.before[i] : (*record.m_snapshot)[i];
            if (current == back)
                continue;
            // The record keeps its snapshot and its place in the written list even if it now reads
            // as stored; hasChanges and prepareSave compare values and find nothing to save.
            record.m_values[i] = std::move(back);
            announce(record, static_cast<int>(i));
            anything = true;
        }
    }
    if (anything)
        noteChanged();
}

// Noting starts here. The context holds a plain pointer to the noted object, so take() has to
// remove it before that object is released. Several may be active at once, and a write is then
// noted in each.
OwnChanges::OwnChanges(Context& context) : m_context(&context), m_noted(std::make_shared<detail::NotedChanges>())
{
    context.m_noting.push_back(m_noted.get());
}

// Work whose changes no save has taken is undone here. After take() or a move m_noted is empty,
// and nothing happens.
OwnChanges::~OwnChanges()
{
    if (!m_noted)
        return;
    const std::shared_ptr<detail::NotedChanges> noted = take();
    if (m_context)
        m_context->giveUp(*noted);
}

// The context needs no new pointer: the noted object stays at its address and only its owner
// changes.
OwnChanges::OwnChanges(OwnChanges&& other) noexcept
    : m_context(std::move(other.m_context)), m_noted(std::move(other.m_noted))
{
}

// Ends the noting and records the values the work left behind, which giveUp compares with the
// current ones. A second call returns null.
std::shared_ptr<detail::NotedChanges> OwnChanges::take()
{
    std::shared_ptr<detail::NotedChanges> noted = std::move(m_noted);
    if (!noted)
        return nullptr;
    if (m_context)
        std::erase(m_context->m_noting, noted.get());
    for (detail::NotedChanges::Written& written : noted->written)
        written.after = written.record->values();
    return noted;
}

void Context::rollback()
{
    // What a save has taken is saved: only later changes are dropped.
    settleOwnSave();
    // Worked out before the lists are emptied, as it decides whether changed() is due at the end.
    const bool anything = !m_inserted.empty() || !m_deleted.empty() || !m_written.empty();
    for (const auto& record : m_inserted) {
        record->m_context = nullptr;
        record->m_phase = Record::Phase::detached;
    }
    m_inserted.clear();
    // Back to stored first; unsaved writes made before the deletion are undone in the loop below.
    for (const auto& record : m_deleted)
        record->m_phase = Record::Phase::stored;
    m_deleted.clear();
    // Taken out of the member before the loop, because announce runs observers, and a write of
    // theirs may add to m_written while the old list is being walked.
    const auto written = std::move(m_written);
    m_written.clear();
    for (const auto& record : written) {
        const auto snapshot = std::move(record->m_snapshot);
        for (std::size_t i = 0; i < snapshot->size(); ++i) {
            if (record->m_values[i] == (*snapshot)[i])
                continue;
            record->m_values[i] = (*snapshot)[i];
            announce(*record, static_cast<int>(i));
        }
    }
    if (anything)
        noteChanged();
}

std::vector<HistoryTransaction> Context::fetchHistory(const std::optional<HistoryToken>& after)
{
    m_engine->takeHistoryFailure();
    return m_engine->history(after, std::nullopt);
}

std::vector<HistoryTransaction> Context::fetchHistory(const std::optional<HistoryToken>& after, int limit)
{
    m_engine->takeHistoryFailure();
    return m_engine->history(after, limit);
}

std::optional<HistoryToken> Context::newestHistoryToken(const std::optional<HistoryToken>& after)
{
    m_engine->takeHistoryFailure();
    return m_engine->newestHistoryToken(after);
}

void Context::deleteHistory(const HistoryToken& before)
{
    // A save on its way lands before the history is cut.
    m_engine->settle();
    m_engine->deleteHistory(before);
}

QCoro::Task<void> Context::deleteHistoryInBackground(HistoryToken before)
{
    // Without a writer thread the deletion runs right here and blocks the caller. With one, an
    // error travels in the deletion object and is thrown again to whoever awaits this task.
    if (!m_engine->hasWriter()) {
        deleteHistory(before);
        co_return;
    }
    // The context may end while the deletion runs; the engine lives on until it is done.
    const std::shared_ptr<Engine> engine = m_engine;
    const std::shared_ptr<detail::HistoryDeletion> deletion = engine->deleteHistoryInBackground(before);
    co_await deletion->done;
    if (deletion->error)
        std::rethrow_exception(deletion->error);
}

} // namespace Platform::Store
