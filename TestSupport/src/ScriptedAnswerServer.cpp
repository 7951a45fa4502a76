/*
 * Listens on a free loopback port and answers each request head with the script's first bytes,
 * whatever was asked. If the script has tick bytes, a timer then keeps sending them until the
 * client disconnects. Everything runs in socket and timer signals, so the thread's event loop must
 * be turning.
 */
#include "TestSupport/ScriptedAnswerServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <stdexcept>

namespace TestSupport {

ScriptedAnswerServer::ScriptedAnswerServer(Script script) : m_script(std::move(script))
{
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the scripted server cannot listen on 127.0.0.1");
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

void ScriptedAnswerServer::serve(QTcpSocket* socket)
{
    auto buffer = std::make_shared<QByteArray>();
    // The lambda's copy of the shared pointer keeps the buffer alive between reads, since a head
    // may arrive in several pieces.
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_heads.append(buffer->left(end));
        buffer->clear();
        m_written += socket->write(m_script.first);
        if (m_script.everyTick.isEmpty())
            return;
        // Parented to the socket, the timer is deleted with it after a disconnect, and the ticks
        // end there.
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket] {
            // Only as fast as the client reads: the kernel's buffers would hide a client that stopped.
            if (socket->bytesToWrite() < 1024 * 1024)
                m_written += socket->write(m_script.everyTick);
        });
        timer->start(m_script.tick);
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace TestSupport
