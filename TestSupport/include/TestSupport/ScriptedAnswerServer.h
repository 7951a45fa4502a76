#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>

#include <chrono>

class QTcpSocket;

namespace TestSupport {

// A server on 127.0.0.1 that answers each request by a script of its own: what it writes at once, and
// what it writes again at every tick of a timer for as long as the connection lasts, so that an answer
// can trickle, never end or grow without bound. It runs on the thread that made it.
class ScriptedAnswerServer {
public:
    struct Script {
        QByteArray first;
        QByteArray everyTick;
        std::chrono::milliseconds tick{5};
    };

    explicit ScriptedAnswerServer(Script script);

    quint16 port() const { return m_server.serverPort(); }
    qint64 bytesWritten() const { return m_written; }
    // The head of every request received, as sent.
    const QList<QByteArray>& heads() const { return m_heads; }

private:
    void serve(QTcpSocket* socket);

    Script m_script;
    QTcpServer m_server;
    qint64 m_written = 0;
    QList<QByteArray> m_heads;
};

} // namespace TestSupport
