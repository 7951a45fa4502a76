#pragma once

#include <PlatformStore/History.h>
#include <PlatformStore/Predicate.h>
#include <PlatformStore/Record.h>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::Store {

class OwnChanges;

namespace detail {
class Engine;
class RowReader;
struct NotedChanges;
struct SavePlan;
struct SaveWritten;
}

// A working set of records on one container. Changes stay in memory until save() writes them, with
// one history transaction, in one database transaction. A save is merged into every other context of
// the container at once: their records take the saved values (except fields they changed
// themselves and have not saved), and records deleted by the save read as deleted there.
//
// A context and its records belong to the thread of the container that made it. Saves of all the
// container's contexts reach the store, and the other contexts, in the order they were made.
class Context : public QObject {
    Q_OBJECT

public:
    ~Context() override;

    // The name written into the history transactions of this context's saves ("sync" for the cloud
    // sync's context); empty for the main context.
    const QString& author() const { return m_author; }

    // Adds a new record; it is written by the next save. Inserting a record of this context again does
    // nothing; a record of another context cannot be inserted.
    void insert(const std::shared_ptr<Record>& record);
    // Deletes a record of this context at the next save. A record inserted and not saved yet is simply
    // dropped again; it then reads as not deleted and belongs to no context.
    void remove(const std::shared_ptr<Record>& record);

    // Throws StoreError when the fetch fails.
    std::vector<std::shared_ptr<Record>> fetch(const EntitySpec& entity, const FetchRequest& request = {});
    template <class T>
    std::vector<std::shared_ptr<T>> fetch(const FetchRequest& request = {})
    {
        std::vector<std::shared_ptr<T>> typed;
        for (auto& record : fetch(T::entity(), request))
            typed.push_back(std::static_pointer_cast<T>(std::move(record)));
        return typed;
    }
    int fetchCount(const EntitySpec& entity, const Predicate& predicate = {});
    template <class T>
    int fetchCount(const Predicate& predicate = {})
    {
        return fetchCount(T::entity(), predicate);
    }
    // The record a persistent identifier names, as this context sees it; null when it no longer exists
    // (or is deleted in this context) or the identifier belongs to another store. Throws StoreError
    // when the fetch fails.
    std::shared_ptr<Record> record(const PersistentIdentifier& identifier);

    bool hasChanges() const;
    // Moves on with every change in memory the moment it happens (a field written by a setter, a
    // rollback or a merged save; a record inserted or deleted), unlike changed(), which waits for the
    // event loop: two equal readings mean the context's records read the same in between.
    quint64 changeCount() const { return m_changeCount; }
    // Throws StoreError when the write fails; the context then keeps its unsaved changes.
    void save();
    // The same save, with its synced commit made on the store's writer thread while this thread goes
    // on: awaited, it ends where save() returns, or throws what save() throws with the unsaved changes
    // kept. Until then the context holds its changes as unsaved, and the other contexts and the store's
    // readers see the store as it was; changes made meanwhile stay unsaved after it. A save of any
    // context of the container made meanwhile waits for it. An in-memory store writes at once.
    QCoro::Task<void> saveInBackground();
    // The same saves for one piece of work that shares the context with others: should the save fail,
    // the context gives up the changes `own` noted, and nothing else, before the error is thrown (see
    // OwnChanges). What else the context holds unsaved is saved with them, or kept for a later save.
    void save(OwnChanges own);
    QCoro::Task<void> saveInBackground(OwnChanges own);
    // Drops every unsaved change: new records leave the context, deleted ones come back, changed
    // fields take their stored values again.
    void rollback();

    // The history transactions after `after` (all when none), oldest first. Throws StoreError with
    // historyTokenExpired when the history no longer reaches back to the token or the token belongs to
    // another store.
    std::vector<HistoryTransaction> fetchHistory(const std::optional<HistoryToken>& after = std::nullopt);
    // The same in pages, so that a long history is never held at once: whole transactions, up to and
    // including the one that holds the `limit`-th change (so at least one transaction).
    std::vector<HistoryTransaction> fetchHistory(const std::optional<HistoryToken>& after, int limit);
    // The token of the newest transaction after `after` (of all when none), without reading any; none
    // when there is none. Fails like fetchHistory.
    std::optional<HistoryToken> newestHistoryToken(const std::optional<HistoryToken>& after = std::nullopt);
    // Deletes every history transaction older than `before`.
    void deleteHistory(const HistoryToken& before);
    // The same deletion, with its synced commit made on the store's writer thread after every save
    // handed to it before, while this thread goes on; awaited, it ends where deleteHistory() returns,
    // or throws what it throws. Until then readers may still see the old history. A save of any context
    // of the container on this thread waits for it. An in-memory store deletes at once.
    QCoro::Task<void> deleteHistoryInBackground(HistoryToken before);

signals:
    // A field of one of this context's records was written (by a setter, a rollback or a merged save).
    void recordChanged(Platform::Store::Record* record, int field);
    // Something in this context changed in memory; coalesced to one signal per turn of the event loop.
    void changed();
    void didSave(const Platform::Store::SaveResult& result);

private:
    friend class Container;
    friend class OwnChanges;
    friend class Record;
    friend class detail::Engine;

    struct MergedUpdate {
        const EntitySpec* entity;
        qint64 primaryKey;
        std::vector<int> fields;
        std::vector<Value> values;
    };
    struct MergedDelete {
        const EntitySpec* entity;
        qint64 primaryKey;
    };

    Context(std::shared_ptr<detail::Engine> engine, QString author);

    void willWrite(Record& record);
    void didWrite(Record& record, int field);
    // Tells observers of a write the context made itself (merge, rollback).
    void announce(Record& record, int field);
    void noteChanged();
    std::shared_ptr<Record> registered(int entityOrdinal, qint64 primaryKey) const;
    std::shared_ptr<Record> adopt(const EntitySpec& entity, int entityOrdinal, qint64 primaryKey,
                                  detail::RowReader& row);
    bool hasPendingChanges(const EntitySpec& entity) const;
    std::vector<std::shared_ptr<Record>> loadStored(const EntitySpec& entity, int ordinal, const QString& sql,
                                                    const std::vector<Value>& binds);
    void merge(const std::vector<MergedUpdate>& updates, const std::vector<MergedDelete>& deletes, bool inserted);
    // Takes what the next save writes; false when there is nothing to write.
    bool prepareSave(detail::SavePlan& plan);
    // Once the save has been committed: the records, the other contexts and the observers follow.
    void finishSave(const detail::SavePlan& plan, const detail::SaveWritten& written);
    // Waits for a save in flight of this context, when there is one.
    void settleOwnSave();
    void detach(Record& record, bool deleted);
    void saveNow(const std::shared_ptr<detail::NotedChanges>& own);
    QCoro::Task<void> saveTaking(std::shared_ptr<detail::NotedChanges> own);
    // Takes back what a piece of work noted, where nothing has changed it since and it is still unsaved.
    void giveUp(const detail::NotedChanges& noted);

    std::shared_ptr<detail::Engine> m_engine;
    QString m_author;
    // Stored records by entity ordinal and primary key. Weak: a record nobody holds may go; one with
    // unsaved changes is also held by the lists below. Keys are never reused and deleted rows are
    // dropped, so the map never holds more entries than the store has rows.
    std::vector<QHash<qint64, std::weak_ptr<Record>>> m_registry;
    std::vector<std::shared_ptr<Record>> m_inserted;
    std::vector<std::shared_ptr<Record>> m_written;
    std::vector<std::shared_ptr<Record>> m_deleted;
    bool m_changeQueued = false;
    quint64 m_changeCount = 0;
    // What the pieces of work under way note.
    std::vector<detail::NotedChanges*> m_noting;
};

// What one piece of work changes through a context, noted from the making of this object until it is
// handed to a save: the fields it writes, with the values they had, and the records it inserts and
// deletes. Should that save fail (or the work end without handing it over, by an exception say), the
// context gives these changes up and only these: the fields take back their earlier values (the stored
// ones, or another's unsaved ones), its new records leave the context and its deleted ones come back.
// A field written again since, or saved meanwhile by another save, is left as it is. So the work's
// failure never takes with it a change that someone else made through the same context, before it or
// while its save was on its way.
//
// Noting happens on the context's thread, between two suspensions of the work: a wait in which other
// code changes the context must not fall between the making of this object and the save.
class OwnChanges {
public:
    explicit OwnChanges(Context& context);
    // Gives up what was noted when it was never handed to a save.
    ~OwnChanges();
    OwnChanges(OwnChanges&& other) noexcept;
    OwnChanges& operator=(OwnChanges&&) = delete;
    OwnChanges(const OwnChanges&) = delete;
    OwnChanges& operator=(const OwnChanges&) = delete;

private:
    friend class Context;

    // Ends the noting and hands over what was noted.
    std::shared_ptr<detail::NotedChanges> take();

    QPointer<Context> m_context;
    std::shared_ptr<detail::NotedChanges> m_noted;
};

} // namespace Platform::Store
