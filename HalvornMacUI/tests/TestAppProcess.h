#pragma once

#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

// Runs the small test application as real processes that share one runtime folder and one log, and
// waits on the log file's changes (inotify), never on a timer of its own.
class TestApp {
public:
    TestApp()
    {
        m_runtime = m_dir.path() + QStringLiteral("/run");
        QDir().mkpath(m_runtime);
        QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_log = m_dir.path() + QStringLiteral("/log");
        QFile file(m_log);
        file.open(QIODevice::WriteOnly);
    }

    QString runtime() const { return m_runtime; }

    // Starts one instance with extra environment entries.
    std::unique_ptr<QProcess> launch(const QStringList& environment = {}) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        env.insert(QStringLiteral("MACUI_TEST_LOG"), m_log);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("PLATFORM_DESKTOP_PREDECESSOR_PID"));
        for (const QString& entry : environment)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(HALVORN_MACUI_TEST_APP), {});
        process->waitForStarted(10000);
        return process;
    }

    QStringList lines() const
    {
        QFile file(m_log);
        file.open(QIODevice::ReadOnly);
        QStringList result = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        return result;
    }

    // Waits until `count` lines start with `prefix`; the lines so far either way.
    bool waitFor(const QString& prefix, int count = 1, int milliseconds = 20000) const
    {
        auto enough = [&] {
            int n = 0;
            for (const QString& line : lines())
                n += line.startsWith(prefix);
            return n >= count;
        };
        if (enough())
            return true;
        QFileSystemWatcher watcher({m_log});
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, [&] {
            if (enough())
                loop.quit();
        });
        limit.start(milliseconds);
        if (!enough())
            loop.exec();
        return enough();
    }

    // The value of `key=` in the first line starting with `prefix`.
    QString field(const QString& prefix, const QString& key, int occurrence = 0) const
    {
        for (const QString& line : lines()) {
            if (!line.startsWith(prefix) || occurrence-- > 0)
                continue;
            for (const QString& part : line.split(u' ')) {
                if (part.startsWith(key + u'='))
                    return part.mid(key.size() + 1);
            }
        }
        return {};
    }

private:
    QTemporaryDir m_dir;
    QString m_runtime;
    QString m_log;
};
