#include "HalvornReaders/MailLocator.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <limits>
#include <memory>
#include <vector>

namespace Halvorn::MailLocator {

namespace {

const QLatin1String fallbackVersion("V10");
const QLatin1String mailDataName("MailData");
const QLatin1String indexName("Envelope Index");
const QLatin1String partialSuffix(".partial.emlx");
const QLatin1String fullSuffix(".emlx");

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A non-empty run of ASCII digits as a non-negative 64-bit number; absent on anything else or overflow.
std::optional<qint64> parseDigits(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// "V" followed by a decimal integer with an optional sign, kept when it is at least 0.
std::optional<qint64> versionNumber(const QString& name)
{
    if (name.size() < 2 || name.front() != QLatin1Char('V'))
        return std::nullopt;
    QStringView rest = QStringView(name).sliced(1);
    bool negative = false;
    if (rest.front() == QLatin1Char('+') || rest.front() == QLatin1Char('-')) {
        negative = rest.front() == QLatin1Char('-');
        rest = rest.sliced(1);
    }
    const std::optional<qint64> value = parseDigits(rest);
    if (!value || (negative && *value != 0))
        return std::nullopt;
    return value;
}

// Files and folders of one folder in the order the file system lists them. Hidden entries are not
// listed, nor symbolic links: the walk stays inside the folder it was given and cannot loop.
std::unique_ptr<QDirIterator> listing(const QString& folder)
{
    return std::make_unique<QDirIterator>(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::NoSymLinks);
}

} // namespace

QString mailFolder(const QString& homeFolder)
{
    return QDir(homeFolder).filePath(QStringLiteral("Library/Mail"));
}

std::optional<VersionFolder> newestVersionFolder(const QString& mailFolder)
{
    std::optional<VersionFolder> newest;
    QDirIterator entries(mailFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        entries.next();
        const std::optional<qint64> number = versionNumber(entries.fileName());
        if (number && (!newest || *number > newest->number))
            newest = VersionFolder{entries.filePath(), *number};
    }
    return newest;
}

QString envelopeIndexPath(const QString& homeFolder)
{
    const QString mail = mailFolder(homeFolder);
    const std::optional<VersionFolder> newest = newestVersionFolder(mail);
    const QDir version(newest ? newest->path : QDir(mail).filePath(fallbackVersion));
    return version.filePath(mailDataName + QLatin1Char('/') + indexName);
}

QHash<qint64, QString> emlxIndex(const QString& mailFolder)
{
    QHash<qint64, QString> index;
    const std::optional<VersionFolder> newest = newestVersionFolder(mailFolder);
    if (!newest || QFileInfo(newest->path).isSymLink())
        return index;

    // Depth first, each folder entered as soon as it is met, as a directory enumerator walks.
    std::vector<std::unique_ptr<QDirIterator>> folders;
    folders.push_back(listing(newest->path));
    while (!folders.empty()) {
        QDirIterator& entries = *folders.back();
        if (!entries.hasNext()) {
            folders.pop_back();
            continue;
        }
        const QString path = entries.next();
        const QString name = entries.fileName();
        // The listing leaves out links it can follow; a dangling one still shows up as a system entry.
        const QFileInfo info = entries.fileInfo();
        if (name == mailDataName || info.isSymLink())
            continue;
        if (info.isDir())
            folders.push_back(listing(path));

        const bool partial = name.endsWith(partialSuffix);
        if (!partial && !name.endsWith(fullSuffix))
            continue;
        const qsizetype stemLength = name.size() - (partial ? partialSuffix.size() : fullSuffix.size());
        const std::optional<qint64> rowID = parseDigits(QStringView(name).first(stemLength));
        if (!rowID)
            continue;
        const auto existing = index.constFind(*rowID);
        if (existing == index.constEnd() || (!partial && existing->endsWith(partialSuffix)))
            index.insert(*rowID, path);
    }
    return index;
}

const QSet<QString>& skippedMailboxNames()
{
    static const QSet<QString> names{QStringLiteral("drafts"), QStringLiteral("trash"),
                                     QStringLiteral("deleted messages"), QStringLiteral("deleted items"),
                                     QStringLiteral("bin"), QStringLiteral("junk"), QStringLiteral("spam"),
                                     QStringLiteral("outbox")};
    return names;
}

const QSet<QString>& sentMailboxNames()
{
    static const QSet<QString> names{QStringLiteral("sent"), QStringLiteral("sent messages"),
                                     QStringLiteral("sent items"), QStringLiteral("sent mail")};
    return names;
}

} // namespace Halvorn::MailLocator
