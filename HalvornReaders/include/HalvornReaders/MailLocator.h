#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

// Finds Apple Mail's data under a home folder: the newest version folder of ~/Library/Mail, its index
// database and the downloaded message files. Reads the file system only, keeps nothing between calls
// and never fails: a missing or unreadable folder gives an absent result, the fallback path or an
// empty map. Safe to call from any thread.
namespace Halvorn::MailLocator {

struct VersionFolder {
    QString path;   // e.g. <home>/Library/Mail/V10
    qint64 number;  // 10

    friend bool operator==(const VersionFolder&, const VersionFolder&) = default;
};

// <home>/Library/Mail
QString mailFolder(const QString& homeFolder);

// The entry "V<n>" of the mail folder with the highest n (n >= 0); on a tie the first listed.
std::optional<VersionFolder> newestVersionFolder(const QString& mailFolder);

// <newest version folder>/MailData/Envelope Index, or the same under "V10" when there is no version
// folder. Returned whether or not the file exists.
QString envelopeIndexPath(const QString& homeFolder);

// Message files of the newest version folder by ROWID: "<rowid>.emlx" preferred over
// "<rowid>.partial.emlx", otherwise the first met. "MailData" folders, hidden entries and symbolic
// links (to folders or files) are never followed.
QHash<qint64, QString> emlxIndex(const QString& mailFolder);

// Lower-case mailbox names, compared with names already lower-cased and trimmed.
const QSet<QString>& skippedMailboxNames(); // drafts, trash, junk, outbox and the like: never read
const QSet<QString>& sentMailboxNames();

} // namespace Halvorn::MailLocator
