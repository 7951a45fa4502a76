/*
 * Settles which home folder the Messages and Mail data is looked up under, and words the reason
 * when that folder can't be used. The two path getters don't check the folder, so a caller learns
 * of a bad one from problem() or refusal().
 */
#include "HalvornReaders/SourceHome.h"

#include "HalvornReaders/MailLocator.h"
#include "HalvornReaders/MessagesReader.h"

#include <QDir>
#include <QFileInfo>

namespace Halvorn {

SourceHome SourceHome::named(const std::optional<QString>& setting, const QString& home)
{
    if (!setting || setting->isEmpty())
        return SourceHome(home, false);
    return SourceHome(*setting, true);
}

SourceHome::Problem SourceHome::problem() const
{
    // Tested before the disk, since a relative path would be resolved against the working
    // directory and could pass as existing.
    if (!QDir::isAbsolutePath(m_folder))
        return Problem::notFullPath;
    if (!QFileInfo(m_folder).isDir())
        return Problem::missing;
    return Problem::none;
}

std::optional<QString> SourceHome::refusal() const
{
    const QString setting = QStringLiteral("\u201C%1\u201D").arg(QString::fromLatin1(settingKey));
    switch (problem()) {
    case Problem::none:
        return std::nullopt;
    case Problem::notFullPath:
        // One arg call fills both places, so a folder name that itself contains %1 is not expanded
        // again.
        return QStringLiteral("Not read: %1 holds \u201C%2\u201D, not a full path.").arg(setting, m_folder);
    case Problem::missing:
        return m_named ? QStringLiteral("Not read: %1 names %2, which isn't there.").arg(setting, m_folder)
                       : QStringLiteral("Not read: your home folder %1 isn't there.").arg(m_folder);
    }
    return std::nullopt;
}

QString SourceHome::messagesDatabase() const
{
    return MessagesReader::forHome(m_folder).dbPath;
}

QString SourceHome::mailFolder() const
{
    return MailLocator::mailFolder(m_folder);
}

} // namespace Halvorn
