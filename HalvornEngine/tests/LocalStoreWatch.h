#pragma once

#include <QByteArray>
#include <QTimer>

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

// Watches every connection to a file named local.sqlite that the process opens from now on, through
// SQLite's own hooks: which commits and which reads of the triage backlog happen, whether the event loop
// had a turn in between, and it can refuse the commits that mark items applied. One watch at a time.
namespace LocalStoreWatching {

class LocalStoreWatch final {
public:
    static constexpr const char* commit = "commit";
    static constexpr const char* backlogRead = "read";
    static constexpr const char* turn = "turn";

    // Every connection opened after this is watched; the test files call it before any test runs.
    static bool install()
    {
        static const bool installed = [] {
            return sqlite3_auto_extension(reinterpret_cast<void (*)()>(&LocalStoreWatch::attach)) == SQLITE_OK;
        }();
        return installed;
    }

    LocalStoreWatch()
    {
        install();
        current() = this;
        m_probe.setSingleShot(true);
        QObject::connect(&m_probe, &QTimer::timeout, [this] { m_events.push_back(turn); });
    }
    ~LocalStoreWatch() { current() = nullptr; }
    LocalStoreWatch(const LocalStoreWatch&) = delete;
    LocalStoreWatch& operator=(const LocalStoreWatch&) = delete;

    // What happened, in order: commit, read and turn. A turn is noted at most once after each commit or
    // read, when the event loop ran before the next one.
    const std::vector<std::string>& events() const { return m_events; }
    void clear() { m_events.clear(); }
    std::size_t count(const std::string& kind) const
    {
        std::size_t n = 0;
        for (const std::string& event : m_events)
            n += event == kind ? 1 : 0;
        return n;
    }

    // The next `count` commits that carry "applied" marks fail, their transactions rolled back.
    void refuseAppliedCommits(int count) { m_refusals = count; }

private:
    static LocalStoreWatch*& current()
    {
        static LocalStoreWatch* watch = nullptr;
        return watch;
    }

    static int attach(sqlite3* db, char**, const sqlite3_api_routines*)
    {
        const char* file = sqlite3_db_filename(db, "main");
        if (file && QByteArray(file).endsWith("local.sqlite")) {
            sqlite3_commit_hook(db, &LocalStoreWatch::committing, nullptr);
            sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &LocalStoreWatch::statement, nullptr);
            sqlite3_update_hook(db, &LocalStoreWatch::rowChanged, nullptr);
        }
        return SQLITE_OK;
    }

    static int statement(unsigned, void*, void* prepared, void*)
    {
        LocalStoreWatch* watch = current();
        if (!watch)
            return 0;
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(prepared));
        const QByteArray sql(expanded ? expanded : "");
        sqlite3_free(expanded);
        if (sql.startsWith("SELECT * FROM items WHERE triage IS NULL"))
            watch->note(backlogRead);
        if (sql.startsWith("UPDATE items SET triage = 'applied'"))
            watch->m_appliedPending = true;
        return 0;
    }

    static void rowChanged(void*, int, const char*, const char*, sqlite3_int64)
    {
        if (LocalStoreWatch* watch = current())
            watch->m_rowsChanged = true;
    }

    // Only commits that change rows count: a statement that finds nothing to change commits too.
    static int committing(void*)
    {
        LocalStoreWatch* watch = current();
        if (!watch)
            return 0;
        const bool applied = std::exchange(watch->m_appliedPending, false);
        const bool changed = std::exchange(watch->m_rowsChanged, false);
        if (applied && watch->m_refusals > 0) {
            --watch->m_refusals;
            return 1;
        }
        if (changed)
            watch->note(commit);
        return 0;
    }

    void note(const char* event)
    {
        m_events.push_back(event);
        // Armed before any wait the code under watch begins after this, so it runs first in the next turn.
        if (!m_probe.isActive())
            m_probe.start(0);
    }

    std::vector<std::string> m_events;
    QTimer m_probe;
    int m_refusals = 0;
    bool m_appliedPending = false;
    bool m_rowsChanged = false;
};

inline const bool localStoreWatchInstalled = LocalStoreWatch::install();

} // namespace LocalStoreWatching
