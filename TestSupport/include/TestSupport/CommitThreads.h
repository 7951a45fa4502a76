#pragma once

#include <QByteArray>
#include <atomic>

namespace TestSupport {

// Counts the commits SQLite makes to the database files whose names end in one suffix, by the thread
// that made them: the application's main thread or any other. Watching starts for connections opened
// after the first call for that suffix; a test names its store file after what it watches, so that no
// other test's commits count.
class CommitThreads {
public:
    static CommitThreads& watching(const QByteArray& fileSuffix);

    int onMain() const { return m_onMain; }
    int elsewhere() const { return m_elsewhere; }

private:
    explicit CommitThreads(QByteArray fileSuffix) : m_suffix(std::move(fileSuffix)) {}
    static int committing(void* watcher);
    friend struct CommitWatch;

    QByteArray m_suffix;
    std::atomic<int> m_onMain{0};
    std::atomic<int> m_elsewhere{0};
};

} // namespace TestSupport
