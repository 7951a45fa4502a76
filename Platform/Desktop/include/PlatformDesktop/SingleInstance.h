#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

namespace Platform::Desktop {

// One running instance per user: a lock file and a local socket in the user's runtime folder
// ($XDG_RUNTIME_DIR). The first instance holds the lock and listens; a later plain launch sends
// "reopen" to it and should exit. The lock is an flock on an open file, so the kernel drops it with
// a killed process: a stale lock blocks nothing.
//
// A new instance started by startNewInstance carries its predecessor's id: it waits for that
// process to end and takes over, and sends "reopen" only when the predecessor outlives the wait.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        primary,   // this process is the instance; reopenRequested tells of later launches
        handedOff, // another instance runs and was asked to reopen: exit
        failed,    // no lock could be taken or the running instance could not be reached: see error()
    };

    // `name` names the files, <runtime>/<name>.lock and <runtime>/<name>.socket.
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    Outcome start(std::chrono::milliseconds predecessorWait = std::chrono::seconds(15));
    QString error() const { return m_error; }

    QString lockPath() const;
    QString socketPath() const;

signals:
    void reopenRequested();

private:
    bool tryLock();
    Outcome becomePrimary();
    Outcome handOff();

    QString m_name;
    QString m_folder;
    int m_lock = -1;
    QLocalServer* m_server = nullptr;
    QString m_error;
};

} // namespace Platform::Desktop
