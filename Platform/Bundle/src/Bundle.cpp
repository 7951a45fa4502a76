/*
 * Finds an application bundle from the path of an executable and answers from its Info.plist.
 * main() follows /proc/self/exe and passes the target to containingExecutable(), which checks the
 * folders above the file before it makes a Bundle. The constructor reads the plist once, so
 * infoString() and executablePath() take their values from that copy and miss later edits to the
 * file.
 */
#include "PlatformBundle/Bundle.h"

#include <PlatformDefaults/PropertyList.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Platform {

std::optional<Bundle> Bundle::containingExecutable(const QString& executablePath)
{
    const QFileInfo executable(executablePath);
    // Empty when the file does not exist; the fallback then tidies the path as text and follows no
    // links.
    QString resolved = executable.canonicalFilePath();
    if (resolved.isEmpty())
        resolved = QDir::cleanPath(executable.absoluteFilePath());

    const QFileInfo macOS(QFileInfo(resolved).path());
    const QFileInfo contents(macOS.path());
    const QFileInfo root(contents.path());
    const QString name = root.fileName();
    // The size check turns away a folder called just ".app", which is 4 characters long.
    if (macOS.fileName() != u"MacOS" || contents.fileName() != u"Contents" || !name.endsWith(QStringLiteral(".app"))
        || name.size() <= 4)
        return std::nullopt;
    return Bundle(root.filePath());
}

std::optional<Bundle> Bundle::main()
{
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (self.isEmpty())
        return std::nullopt;
    return containingExecutable(self);
}

Bundle::Bundle(QString rootPath) : m_rootPath(std::move(rootPath))
{
    // infoPlistPath() reads m_rootPath, so that member must be set before this runs.
    if (const auto parsed = PropertyList::readFile(infoPlistPath()); parsed && parsed->isDictionary())
        m_info = *parsed->dictionaryPointer();
}

QString Bundle::infoPlistPath() const
{
    return m_rootPath + QStringLiteral("/Contents/Info.plist");
}

std::optional<QString> Bundle::infoString(const QString& key) const
{
    if (!m_info)
        return std::nullopt;
    const auto it = m_info->constFind(key);
    return it == m_info->cend() ? std::nullopt : it->toString();
}

std::optional<QString> Bundle::executablePath() const
{
    const auto name = infoString(QStringLiteral("CFBundleExecutable"));
    // The name comes from a file that may have been downloaded: it must not lead out of MacOS.
    if (!name || name->isEmpty() || name->contains(u'/') || *name == u"." || *name == u"..")
        return std::nullopt;
    const QString path = m_rootPath + QStringLiteral("/Contents/MacOS/") + *name;
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

} // namespace Platform
