#pragma once

#include <PlatformDefaults/PlistValue.h>

#include <QString>

#include <optional>

namespace Platform {

// An application bundle directory, <Name>.app/Contents/{Info.plist, MacOS/<executable>, Resources/},
// with its Info.plist read once when the value is made.
class Bundle {
public:
    // The bundle whose Contents/MacOS holds the executable at `executablePath`, after symbolic links
    // are resolved; nothing when the executable does not lie in such a place.
    static std::optional<Bundle> containingExecutable(const QString& executablePath);
    // The bundle of the running program (/proc/self/exe); nothing when it runs from no bundle.
    static std::optional<Bundle> main();

    explicit Bundle(QString rootPath);

    const QString& rootPath() const { return m_rootPath; }
    QString infoPlistPath() const;

    // Nothing when Info.plist is missing, unreadable, or holds no dictionary at its top.
    const std::optional<PlistValue::Dictionary>& infoDictionary() const { return m_info; }
    // The value under `key` when it is a string, as written (not trimmed).
    std::optional<QString> infoString(const QString& key) const;
    // Contents/MacOS/<CFBundleExecutable> when that names a plain file name of a file that exists.
    std::optional<QString> executablePath() const;

private:
    QString m_rootPath;
    std::optional<PlistValue::Dictionary> m_info;
};

} // namespace Platform
