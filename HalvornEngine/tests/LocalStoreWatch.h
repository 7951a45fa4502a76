#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Watches every connection to a file named local.sqlite that the process opens from now on, through
// SQLite's own hooks: which commits and which reads of the triage backlog happen, whether the event loop
// had a turn in between, and it can refuse the commits that mark items applied. It also tells whether
// the main thread was free while each commit waited for the disk: a commit made on another thread
// waits in its hook until the main thread's event loop has run once. The commits of the app store
// (a file named Halvorn.store) are told apart and only checked for the main thread. One watch at a
// time; the hooks may fire on any thread.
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
        const std::lock_guard lock(m_mutex);
        current() = this;
        m_probe.setSingleShot(true);
        QObject::connect(&m_probe, &QTimer::timeout, [this] {
            const std::lock_guard lock(m_mutex);
            m_events.push_back(turn);
        });
    }
    ~LocalStoreWatch()
    {
        const std::lock_guard lock(m_mutex);
        current() = nullptr;
    }
    LocalStoreWatch(const LocalStoreWatch&) = delete;
    LocalStoreWatch& operator=(const LocalStoreWatch&) = delete;

    // What happened, in order: commit, read and turn. A turn is noted at most once after each commit or
    // read, when the event loop ran before the next one.
    std::vector<std::string> events() const
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    std::size_t count(const std::string& kind) const
    {
        const std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (const std::string& event : m_events)
            n += event == kind ? 1 : 0;
        return n;
    }

    // The next `count` commits that carry "applied" marks fail, their transactions rolled back.
    void refuseAppliedCommits(int count)
    {
        const std::lock_guard lock(m_mutex);
        m_refusals = count;
    }

    // Commits that changed rows while the main thread could not turn its event loop: made on the main
    // thread itself, or on another while the main thread waited for them.
    int commitsHoldingTheMainThread() const
    {
        const std::lock_guard lock(m_mutex);
        return m_holdingCommits;
    }
    // The same for the app store's commits.
    int storeCommitsHoldingTheMainThread() const
    {
        const std::lock_guard lock(m_mutex);
        return m_storeHoldingCommits;
    }
    std::size_t storeCommits() const
    {
        const std::lock_guard lock(m_mutex);
        return m_storeCommits;
    }

private:
    // Long enough for any turn of a free main thread; reached only when the main thread waits for the commit.
    static constexpr int turnWaitMs = 5000;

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
        if (file && QByteArray(file).endsWith("Halvorn.store"))
            sqlite3_commit_hook(db, &LocalStoreWatch::storeCommitting, nullptr);
        return SQLITE_OK;
    }

    static int statement(unsigned, void*, void* prepared, void*)
    {
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(prepared));
        const QByteArray sql(expanded ? expanded : "");
        sqlite3_free(expanded);
        const std::lock_guard lock(mutex());
        LocalStoreWatch* watch = current();
        if (!watch)
            return 0;
        if (sql.startsWith("SELECT * FROM items WHERE triage IS NULL"))
            watch->note(backlogRead);
        if (sql.startsWith("UPDATE items SET triage = 'applied'"))
            watch->m_appliedPending = true;
        return 0;
    }

    static void rowChanged(void*, int, const char*, const char*, sqlite3_int64)
    {
        const std::lock_guard lock(mutex());
        if (LocalStoreWatch* watch = current())
            watch->m_rowsChanged = true;
    }

    // Only commits that change rows count: a statement that finds nothing to change commits too.
    static int committing(void*)
    {
        std::unique_lock lock(mutex());
        LocalStoreWatch* watch = current();
        if (!watch)
            return 0;
        const bool applied = std::exchange(watch->m_appliedPending, false);
        const bool changed = std::exchange(watch->m_rowsChanged, false);
        if (applied && watch->m_refusals > 0) {
            --watch->m_refusals;
            return 1;
        }
        if (!changed)
            return 0;
        watch->note(commit);
        if (holdsTheMainThread(lock) && current())
            ++current()->m_holdingCommits;
        return 0;
    }

    // Every commit counts: the app store writes nothing it has not changed.
    static int storeCommitting(void*)
    {
        std::unique_lock lock(mutex());
        LocalStoreWatch* watch = current();
        if (!watch)
            return 0;
        ++watch->m_storeCommits;
        if (holdsTheMainThread(lock) && current())
            ++current()->m_storeHoldingCommits;
        return 0;
    }

    // Whether the main thread could not turn while this commit ran: made on the main thread itself, or
    // on another while the main thread waited for it. Called and left with the lock held.
    static bool holdsTheMainThread(std::unique_lock<std::mutex>& lock)
    {
        QCoreApplication* const app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread())
            return true;
        // The watch lives as long as the test that waits for this commit.
        lock.unlock();
        const auto turned = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(app, [turned] { turned->release(); }, Qt::QueuedConnection);
        const bool free = turned->tryAcquire(1, turnWaitMs);
        lock.lock();
        return !free;
    }

    // Called with the mutex held, on any thread.
    void note(const char* event)
    {
        m_events.push_back(event);
        // Armed before any wait the code under watch begins after this, so it runs first in the next turn.
        if (QThread::currentThread() == m_probe.thread()) {
            if (!m_probe.isActive())
                m_probe.start(0);
            return;
        }
        QMetaObject::invokeMethod(&m_probe, [this] {
            if (!m_probe.isActive())
                m_probe.start(0);
        }, Qt::QueuedConnection);
    }

    // Shared by every watch: the hooks read which watch is current under it.
    static std::mutex& mutex()
    {
        static std::mutex shared;
        return shared;
    }

    std::mutex& m_mutex = mutex();
    std::vector<std::string> m_events;
    int m_holdingCommits = 0;
    int m_storeHoldingCommits = 0;
    std::size_t m_storeCommits = 0;
    QTimer m_probe;
    int m_refusals = 0;
    bool m_appliedPending = false;
    bool m_rowsChanged = false;
};

inline const bool localStoreWatchInstalled = LocalStoreWatch::install();

} // namespace LocalStoreWatching
