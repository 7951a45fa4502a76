#pragma once

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <functional>

// Waits until `ready` holds, checking whenever the folder of `path` or the file changes (inotify);
// the timer only bounds a failing test. True when it held.
inline bool waitForFile(const QString& path, const std::function<bool()>& ready, int milliseconds = 20000)
{
    if (ready())
        return true;
    QFileSystemWatcher watcher;
    watcher.addPath(QFileInfo(path).absolutePath());
    if (QFile::exists(path))
        watcher.addPath(path);
    QEventLoop loop;
    auto check = [&] {
        if (QFile::exists(path) && !watcher.files().contains(path))
            watcher.addPath(path);
        if (ready())
            loop.quit();
    };
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, check);
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, check);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(milliseconds);
    check();
    if (!ready())
        loop.exec();
    return ready();
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
