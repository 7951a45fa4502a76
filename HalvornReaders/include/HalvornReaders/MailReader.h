#pragma once

#include "HalvornReaders/MailDownloadProgress.h"
#include "HalvornReaders/MailMessage.h"
#include "HalvornReaders/ReaderError.h"

#include <HalvornModel/ModelEnums.h>
#include <PlatformFoundation/Date.h>

#include <QFuture>
#include <QHash>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Platform::Sqlite {
class Connection;
}

namespace Halvorn {

// Reads the user's mail out of Apple Mail's own data, read-only: the list from the Envelope Index
// database, the bodies from the message files where Mail has downloaded them. Every call opens its
// own connection; the message files are found by one walk of the version folder, started on a worker
// thread by findMessageFiles() or else made at the first call that needs them, and that walk serves
// every later call of this reader and its copies. A reader therefore serves one run: take startRun()
// (or a new reader) for the next run, which then finds the bodies that arrived meanwhile. Safe to use
// from any thread.
struct MailReader {
    QString indexPath; // the Envelope Index database
    QString mailRoot;  // Mail's data folder (<home>/Library/Mail), under which the message files lie

    // The message files by ROWID, walked for once: walking the whole version folder for every page,
    // refetch and progress call made a run cost the mailbox's size times its pages.
    class MessageFiles : public std::enable_shared_from_this<MessageFiles> {
    public:
        // Starts the walk on `pool` unless a walk has started already; the future finishes with it.
        QFuture<void> find(const QString& mailRoot, QThreadPool& pool) const;
        // The files, walked here unless a walk has started; a started walk is waited for.
        const QHash<qint64, QString>& of(const QString& mailRoot) const;

    private:
        mutable std::mutex m_mutex;
        mutable std::optional<QFuture<void>> m_walk; // set once a walk has started, finished once it is done
        mutable QHash<qint64, QString> m_files;
    };
    std::shared_ptr<const MessageFiles> messageFiles = std::make_shared<MessageFiles>();

    // One row of the index, before its message file is looked at.
    struct IndexRow {
        qint64 rowID = 0;
        MailboxKind kind = MailboxKind::inbox;
        QString sender;
        QString subject; // trimmed
        std::optional<QString> summary;
        Platform::Date date;
        std::optional<qint64> conversation; // only when the index has conversation_id

        friend bool operator==(const IndexRow&, const IndexRow&) = default;
    };

    // The reader of the user's own Mail data under a home folder.
    static MailReader forHome(const QString& homeFolder);

    // A copy for one more run: it walks the message files afresh at its first call that needs them,
    // so it finds the bodies that arrived since this reader walked.
    MailReader startRun() const { return MailReader{indexPath, mailRoot}; }

    // Walks the message files of this run on `pool` unless a walk has started; the future finishes when
    // the files are known, so that no later call waits for them. A large mail folder takes a fifth of
    // a second and more to walk, too long for the thread that runs the user's window.
    QFuture<void> findMessageFiles(QThreadPool& pool = *QThreadPool::globalInstance()) const
    {
        return messageFiles->find(mailRoot, pool);
    }

    // Mail after the ROWID `after`, oldest first, at most `limit`, received at or after `since` when
    // given; never mail of a skipped mailbox. Fewer than `limit` means there is nothing more for now.
    // Throws ReaderError.
    std::vector<MailMessage> read(qint64 after, std::optional<Platform::Date> since, int limit) const;

    // The mail among `rowIDs` whose body now comes from a message file, full or partial. Throws
    // ReaderError.
    std::vector<MailMessage> refetch(const std::vector<qint64>& rowIDs) const;

    // How much mail of the 14 days before `now` has a message file. Throws ReaderError.
    MailDownloadProgress downloadProgress(Platform::Date now) const;

    // Whether the source works: notSetUp without an index file, ok with mail of the 14 days before
    // `now`. A failing statement keeps `previous`. Never throws.
    ReaderHealth probeHealth(Platform::Date now, ReaderHealth previous) const;

    // The highest messages ROWID, absent for an empty table. Throws ReaderError.
    std::optional<qint64> maxRowID() const;

    // Throws ReaderError::formatNotRecognised listing every required "table.column" that is missing;
    // otherwise tells whether messages has conversation_id.
    static bool checkSchema(const Platform::Sqlite::Connection& db);

    // The kind of mailbox a mailbox URL names, by its last path component.
    static MailboxKind mailboxKind(const QString& url);
};

// Whether nothing is at `path`: true only when lstat fails because the path does not exist or one of
// its folders is not a folder. Any other failure (no permission among them) means something is there.
bool pathIsMissing(const QString& path);

// The conversation key of a subject: lower-cased, without any mix of leading reply and forward prefixes.
QString normalisedSubject(const QString& subject);

} // namespace Halvorn
