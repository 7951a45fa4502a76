#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What the application does to the desktop outside itself: open a web page, show a file in the file
// manager, start at login. Behind one small interface, so that the layers above can be tested with
// a recording stand-in; SystemDesktopEffects is the real one.
namespace Platform::Desktop {

class DesktopEffects {
public:
    virtual ~DesktopEffects() = default;

    // Opens an https address in the user's browser. Anything else is refused (and logged): false.
    virtual bool openURL(const QUrl& url) = 0;
    // Shows the file selected in the file manager where one answers, otherwise opens its folder.
    virtual bool revealFile(const QString& path) = 0;
    // Makes the program at `executablePath` (absolute) start at login, without arguments; replaces
    // an earlier entry. The error when the entry could not be written.
    virtual std::optional<QString> setLoginItem(const QString& executablePath) = 0;
};

class SystemDesktopEffects final : public DesktopEffects {
public:
    // `entryName` names the autostart file (<entryName>.desktop); `displayName` is its Name.
    SystemDesktopEffects(QString entryName, QString displayName);

    bool openURL(const QUrl& url) override;
    bool revealFile(const QString& path) override;
    std::optional<QString> setLoginItem(const QString& executablePath) override;

    // $XDG_CONFIG_HOME/autostart/<entryName>.desktop (~/.config when unset).
    QString loginItemPath() const;

private:
    QString m_entryName;
    QString m_displayName;
};

// The Exec value of a desktop entry that runs `program` with no arguments, quoted and escaped by
// the Desktop Entry rules; a path with "%" is run through /usr/bin/env. None for a path such a line
// cannot hold (control characters, or "=" beside "%").
std::optional<QString> desktopExecValue(const QString& program);

// Starts `program` with `arguments`, no shell, detached: the helpers the effects run (xdg-open).
bool startDetachedProgram(const QString& program, const QStringList& arguments);

} // namespace Platform::Desktop
