/*
 * Counts SQLite commits by whether they run on the application's main thread. The first call to
 * watching registers an auto extension, which hooks connections as they open if their main file
 * ends in a watched suffix; connections opened earlier go uncounted.
 */
#include "TestSupport/CommitThreads.h"

#include <QCoreApplication>
#include <QThread>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <vector>

namespace TestSupport {

// Connections are opened on any thread; the watchers live as long as the process, so a hook never
// outlives the counter it adds to.
struct CommitWatch {
    std::mutex lock;
    std::vector<std::unique_ptr<CommitThreads>> watchers;

    static CommitWatch& shared()
    {
        static CommitWatch* const instance = new CommitWatch;
        return *instance;
    }

    static int attach(sqlite3* db, char**, const sqlite3_api_routines*)
    {
        const char* file = sqlite3_db_filename(db, "main");
        if (!file)
            return SQLITE_OK;
        CommitWatch& watch = shared();
        const std::lock_guard guard(watch.lock);
        // A connection holds one commit hook, so the earliest matching watcher gets it: with
        // "a.db" watched before "data.db", a file data.db counts for "a.db".
        for (const auto& watcher : watch.watchers) {
            if (QByteArray(file).endsWith(watcher->m_suffix)) {
                sqlite3_commit_hook(db, &CommitThreads::committing, watcher.get());
                break;
            }
        }
        return SQLITE_OK;
    }
};

CommitThreads& CommitThreads::watching(const QByteArray& fileSuffix)
{
    CommitWatch& watch = CommitWatch::shared();
    const std::lock_guard guard(watch.lock);
    if (watch.watchers.empty())
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&CommitWatch::attach));
    for (const auto& watcher : watch.watchers) {
        if (watcher->m_suffix == fileSuffix)
            return *watcher;
    }
    // Hooks and callers keep the watcher's address, which stays valid when the vector grows
    // because each watcher is allocated separately.
    watch.watchers.push_back(std::unique_ptr<CommitThreads>(new CommitThreads(fileSuffix)));
    return *watch.watchers.back();
}

int CommitThreads::committing(void* watcher)
{
    auto* counts = static_cast<CommitThreads*>(watcher);
    QCoreApplication* const app = QCoreApplication::instance();
    // Without an application object the commit counts as elsewhere.
    ++(app && QThread::currentThread() == app->thread() ? counts->m_onMain : counts->m_elsewhere);
    // Nonzero would turn the commit into a rollback.
    return 0;
}

} // namespace TestSupport
