#include "PlatformDesktop/DesktopEffects.h"

#include <PlatformLog/Logger.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace Platform::Desktop {

namespace {

Platform::Logger desktopLog()
{
    return Platform::Logger(QStringLiteral("com.halvorn"), QStringLiteral("desktop"));
}

bool openWithXdgOpen(const QString& argument)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        desktopLog().log(QStringLiteral("xdg-open not found"));
        return false;
    }
    return startDetachedProgram(opener, {argument});
}

// Characters after which a desktop entry's Exec argument must be quoted, and those that must be
// escaped inside the quotes.
const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
const QString escapedInQuotes = QStringLiteral("\"`$\\");

} // namespace

bool startDetachedProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached();
}

SystemDesktopEffects::SystemDesktopEffects(QString entryName, QString displayName)
    : m_entryName(std::move(entryName)), m_displayName(std::move(displayName))
{
}

bool SystemDesktopEffects::openURL(const QUrl& url)
{
    // A page of the web only: a file, a script or another program's scheme handed to xdg-open could
    // run something on this machine.
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty()) {
        desktopLog().log(QStringLiteral("refused to open an address that is not https (scheme \"%1\")").arg(url.scheme()));
        return false;
    }
    return openWithXdgOpen(url.toString(QUrl::FullyEncoded));
}

bool SystemDesktopEffects::revealFile(const QString& path)
{
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return openWithXdgOpen(QUrl::fromLocalFile(info.absolutePath()).toString(QUrl::FullyEncoded));
}

QString SystemDesktopEffects::loginItemPath() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart/") + m_entryName + QStringLiteral(".desktop"));
}

std::optional<QString> SystemDesktopEffects::setLoginItem(const QString& executablePath)
{
    if (QDir::isRelativePath(executablePath))
        return QStringLiteral("not an absolute path: %1").arg(executablePath);
    const auto exec = desktopExecValue(executablePath);
    if (!exec)
        return QStringLiteral("a desktop entry cannot name this path");
    const QString path = loginItemPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot make %1").arg(QFileInfo(path).absolutePath());
    QString name = m_displayName;
    name.replace(u'\\', QStringLiteral("\\\\"));
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(name, *exec);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(entry.toUtf8());
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> desktopExecValue(const QString& program)
{
    QString argument;
    bool needsQuotes = program.isEmpty();
    for (const QChar c : program) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return std::nullopt;
        if (reserved.contains(c))
            needsQuotes = true;
        if (c == u'%') {
            // A literal percent sign is written twice: alone it starts a field code.
            argument += QStringLiteral("%%");
            continue;
        }
        if (escapedInQuotes.contains(c))
            argument += u'\\';
        argument += c;
    }
    if (needsQuotes)
        argument = u'"' + argument + u'"';
    // GLib looks for the program named before it reads "%%" as "%", and finds none: env is found, and
    // the path follows it as an argument. env would take an argument holding "=" for a variable.
    if (program.contains(u'%')) {
        if (program.contains(u'='))
            return std::nullopt;
        argument = QStringLiteral("/usr/bin/env ") + argument;
    }
    // The Exec value is a string of the file, whose own escapes read "\\" as one backslash.
    argument.replace(u'\\', QStringLiteral("\\\\"));
    return argument;
}

} // namespace Platform::Desktop
