#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

// A message bus of the test's own: a dbus-daemon with no service folders, so nothing on the machine
// can be started on it by activation and only the stand-ins a test runs answer on it. Stands in for
// the system bus or the session bus of code that takes its connection as an argument.
class PrivateBus {
public:
    PrivateBus()
    {
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                        QStringLiteral("--config-file=") + config});
        if (!m_daemon.waitForStarted(10000))
            return;
        while (!m_output.contains('\n') && m_daemon.waitForReadyRead(10000))
            m_output += m_daemon.readAllStandardOutput();
        m_address = QString::fromUtf8(m_output.left(m_output.indexOf('\n')).trimmed());
        m_name = QStringLiteral("private-bus-%1").arg(++counter());
        if (!m_address.isEmpty())
            QDBusConnection::connectToBus(m_address, m_name);
    }

    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(m_name);
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    QString address() const { return m_address; }
    QDBusConnection connection() const { return QDBusConnection(m_name); }
    bool ready() const { return connection().isConnected(); }

private:
    static int& counter()
    {
        static int value = 0;
        return value;
    }

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QByteArray m_output;
    QString m_address;
    QString m_name;
};

// A stand-in service written in python (python3-dbus) on a bus: the script gets the bus address as its
// first argument and the given ones after it, prints "ready" once it owns its name, and takes one
// command a line on standard input.
class PythonService {
public:
    PythonService(const QString& script, const QString& busAddress, const QStringList& arguments = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        QStringList{QStringLiteral("-c"), script, busAddress} + arguments);
        if (!m_process.waitForStarted(10000))
            return;
        while (!m_output.contains("ready\n") && m_process.waitForReadyRead(10000))
            m_output += m_process.readAllStandardOutput();
    }
    ~PythonService()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    PythonService(const PythonService&) = delete;
    PythonService& operator=(const PythonService&) = delete;

    bool ready() const { return m_output.contains("ready\n"); }
    // Waits until the service has printed `line` `times` times in all.
    bool waitForLines(const QByteArray& line, int times = 1)
    {
        while (m_output.count(line + '\n') < times) {
            if (!m_process.waitForReadyRead(10000))
                return false;
            m_output += m_process.readAllStandardOutput();
        }
        return true;
    }
    void send(const QByteArray& command)
    {
        m_process.write(command + '\n');
        m_process.waitForBytesWritten(10000);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Makes sure every message a service sent before now has been handed to its receivers in this
// process: a ping is answered after the messages the service queued earlier, and the reply reaches
// the main thread behind them.
inline bool roundTrip(const QDBusConnection& bus, const QString& service, const QString& path)
{
    const QDBusMessage ping =
        QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    QDBusPendingCallWatcher watcher(bus.asyncCall(ping, 10000));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!watcher.isFinished())
        loop.exec();
    QCoreApplication::processEvents();
    return !watcher.isError();
}
