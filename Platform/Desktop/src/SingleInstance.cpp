#include "PlatformDesktop/SingleInstance.h"

#include "PlatformDesktop/NewInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Platform::Desktop {

namespace {

const QByteArray reopenMessage("reopen\n");

// The predecessor named in our environment, taken out of it so that our own children do not wait
// for that process too.
std::optional<qint64> takePredecessor()
{
    const QByteArray value = qgetenv(predecessorVariable);
    qunsetenv(predecessorVariable);
    bool ok = false;
    const qint64 pid = value.toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return pid;
}

} // namespace

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent),
      m_name(std::move(name)),
      m_folder(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_lock >= 0)
        ::close(m_lock);
}

QString SingleInstance::lockPath() const
{
    return QDir(m_folder).filePath(m_name + QStringLiteral(".lock"));
}

QString SingleInstance::socketPath() const
{
    return QDir(m_folder).filePath(m_name + QStringLiteral(".socket"));
}

bool SingleInstance::tryLock()
{
    if (m_lock < 0) {
        m_lock = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lock < 0) {
            m_error = QStringLiteral("cannot open %1: %2").arg(lockPath(), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    int result = 0;
    do {
        result = ::flock(m_lock, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

SingleInstance::Outcome SingleInstance::start(std::chrono::milliseconds predecessorWait)
{
    const std::optional<qint64> predecessor = takePredecessor();
    if (m_folder.isEmpty()) {
        m_error = QStringLiteral("no runtime folder");
        return Outcome::failed;
    }
    if (tryLock())
        return becomePrimary();
    if (m_lock < 0)
        return Outcome::failed;
    // A relaunch: the old instance is on its way out. Take over once it is gone rather than handing
    // the launch to it.
    if (predecessor && waitForProcessEnd(*predecessor, predecessorWait) && tryLock())
        return becomePrimary();
    return handOff();
}

SingleInstance::Outcome SingleInstance::becomePrimary()
{
    // Whatever socket file is left belongs to an instance that has ended: we hold the lock.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        m_error = m_server->errorString();
        return Outcome::failed;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* connection = m_server->nextPendingConnection()) {
            connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
            connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
                while (connection->canReadLine()) {
                    if (connection->readLine() == reopenMessage)
                        emit reopenRequested();
                }
                // Nothing sends more than a line; anything longer is not a client of ours.
                if (connection->bytesAvailable() > 256)
                    connection->abort();
            });
        }
    });
    return Outcome::primary;
}

SingleInstance::Outcome SingleInstance::handOff()
{
    // The running instance may hold the lock a moment before it listens: try for a few seconds. One on
    // its way out has closed its socket before the kernel drops its lock: the lock is tried again each
    // time, so that this launch takes over once it is free.
    for (int attempt = 0; attempt < 60; ++attempt) {
        if (tryLock())
            return becomePrimary();
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(1000)) {
            socket.write(reopenMessage);
            if (socket.waitForBytesWritten(2000)) {
                socket.disconnectFromServer();
                if (socket.state() != QLocalSocket::UnconnectedState)
                    socket.waitForDisconnected(1000);
                return Outcome::handedOff;
            }
        }
        QThread::msleep(50);
    }
    m_error = QStringLiteral("the running instance did not answer at %1").arg(socketPath());
    return Outcome::failed;
}

} // namespace Platform::Desktop
