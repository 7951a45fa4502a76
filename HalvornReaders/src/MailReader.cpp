#include "HalvornReaders/MailReader.h"

#include "HalvornReaders/AutomatedSender.h"
#include "HalvornReaders/MailFile.h"
#include "HalvornReaders/MailLocator.h"

#include "ReaderDatabase.h"

#include <HalvornModel/Caps.h>

#include <QFile>
#include <QFileInfo>
#include <QPromise>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>

namespace Halvorn {

namespace {

using ReaderDatabase::RequiredTable;
using ReaderDatabase::Statement;
using ReaderDatabase::Value;

const std::vector<RequiredTable>& requiredSchema()
{
    static const std::vector<RequiredTable> schema{
        {"messages", {"ROWID", "sender", "subject", "summary", "mailbox", "date_received"}},
        {"addresses", {"ROWID", "address"}},
        {"subjects", {"ROWID", "subject"}},
        {"mailboxes", {"ROWID", "url"}},
        {"summaries", {"ROWID", "summary"}},
    };
    return schema;
}

const QLatin1String conversationColumn("conversation_id");
const QLatin1String partialSuffix(".partial.emlx");

// Each statement asks for at least this many rows, so that a page spent on skipped mailboxes does not
// cost one statement per row.
constexpr qint64 smallestRequest = 100;
constexpr qsizetype refetchSlice = 500;
constexpr double recentWindowSeconds = 14 * 86400;

QString selectAndJoins(bool withConversation)
{
    return QStringLiteral("SELECT m.ROWID AS rowid, a.address AS sender, s.subject AS subject, su.summary AS summary,\n"
                          "    mb.url AS url, m.date_received AS date")
           + (withConversation ? QStringLiteral(", m.conversation_id AS conversation") : QString())
           + QStringLiteral("\nFROM messages m\n"
                            "LEFT JOIN addresses a ON a.ROWID = m.sender\n"
                            "LEFT JOIN subjects s ON s.ROWID = m.subject\n"
                            "LEFT JOIN summaries su ON su.ROWID = m.summary\n"
                            "LEFT JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                            "WHERE ");
}

// The result columns of selectAndJoins, in its order; the conversation only where asked for.
enum IndexColumn { rowIDColumn, senderColumn, subjectColumn, summaryColumn, urlColumn, dateColumn, conversationColumnIndex };

QString pageSQL(bool withConversation)
{
    return selectAndJoins(withConversation)
           + QStringLiteral("m.ROWID > ?1 AND (?2 IS NULL OR m.date_received >= ?2)\n"
                            "ORDER BY m.ROWID\n"
                            "        LIMIT ?3");
}

QString byRowIDsSQL(bool withConversation, qsizetype count)
{
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return selectAndJoins(withConversation) + QStringLiteral("m.ROWID IN (") + marks.join(QStringLiteral(", "))
           + QStringLiteral(")\nORDER BY m.ROWID");
}

// Envelope Index dates are seconds since 1970; a bound is the whole second at or before `since`.
Value sinceValue(std::optional<Platform::Date> since)
{
    if (!since)
        return Value();
    return Value(ReaderDatabase::clampedInteger(std::floor(since->secondsSince1970())));
}

QString trimmed(const QString& text)
{
    // No limit a QString can reach: clip only trims white space and line breaks at both ends.
    return Caps::clip(text, std::numeric_limits<int>::max());
}

MailReader::IndexRow indexRow(const Statement& row, qint64 rowID, bool withConversation)
{
    MailReader::IndexRow index;
    index.rowID = rowID;
    index.kind = MailReader::mailboxKind(row.textValue(urlColumn).value_or(QString()));
    index.sender = row.textValue(senderColumn).value_or(QString());
    index.subject = trimmed(row.textValue(subjectColumn).value_or(QString()));
    index.summary = row.textValue(summaryColumn);
    index.date = Platform::Date(row.realValue(dateColumn).value_or(0));
    if (withConversation)
        index.conversation = row.integerValue(conversationColumnIndex);
    return index;
}

// Rows after `after`, skipped mailboxes left out, at most `limit`. Statements are repeated after the
// last row scanned until one comes back short, so skipped rows never shorten a page.
std::vector<MailReader::IndexRow> page(const ReaderDatabase::Connection& db, bool withConversation, qint64 after,
                                       std::optional<Platform::Date> since, qint64 limit)
{
    std::vector<MailReader::IndexRow> result;
    if (limit < 1)
        return result;
    const QString sql = pageSQL(withConversation);
    const Value sinceArg = sinceValue(since);
    qint64 scanned = after;
    for (;;) {
        const qint64 wanted = std::max(limit - static_cast<qint64>(result.size()), smallestRequest);
        qint64 rows = 0;
        ReaderDatabase::forEachRow(db, sql, {Value(scanned), sinceArg, Value(wanted)}, [&](const Statement& row) {
            ++rows;
            const std::optional<qint64> rowID = row.integerValue(rowIDColumn);
            if (!rowID)
                return;
            scanned = *rowID;
            MailReader::IndexRow index = indexRow(row, *rowID, withConversation);
            // Rows beyond the limit are read again by the next call, after the last one handed out.
            if (index.kind != MailboxKind::skipped && static_cast<qint64>(result.size()) < limit)
                result.push_back(std::move(index));
        });
        if (rows < wanted || static_cast<qint64>(result.size()) >= limit)
            return result;
    }
}

// Whether a mailbox that is not skipped holds mail received at or after `since`. Newest rows first:
// recent mail lies at the end of the table, so a working account answers after a few rows where
// reading in ROWID order passed over every older one first.
bool hasRecentMail(const ReaderDatabase::Connection& db, Platform::Date since)
{
    const QString sql = QStringLiteral("SELECT m.ROWID AS rowid, mb.url AS url FROM messages m\n"
                                       "LEFT JOIN mailboxes mb ON mb.ROWID = m.mailbox\n"
                                       "WHERE m.ROWID > 0 AND m.ROWID < ?1 AND m.date_received >= ?2\n"
                                       "ORDER BY m.ROWID DESC\n"
                                       "LIMIT ?3");
    const Value sinceArg = sinceValue(since);
    qint64 below = std::numeric_limits<qint64>::max();
    for (;;) {
        qint64 rows = 0;
        bool found = false;
        ReaderDatabase::forEachRow(db, sql, {Value(below), sinceArg, Value(smallestRequest)}, [&](const Statement& row) {
            ++rows;
            if (const std::optional<qint64> rowID = row.integerValue(0))
                below = *rowID;
            if (MailReader::mailboxKind(row.textValue(1).value_or(QString())) != MailboxKind::skipped)
                found = true;
        });
        if (found)
            return true;
        if (rows < smallestRequest)
            return false;
    }
}

// The bytes of a message file, absent when it cannot be read. The file is read rather than mapped:
// Mail rewrites these files while we read, and a mapped file cut short under us would end the process.
std::optional<QByteArray> readMailFile(const QString& path)
{
    // Only a plain file: opening anything else (a FIFO) could block the run.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Only the announced message is read: whatever follows it (however large the file has grown)
    // is never needed, and a file shorter than its announcement cannot be parsed at all.
    const std::optional<qint64> wanted = EMLX::bytesToRead(file.peek(EMLX::lengthLineLimit));
    if (!wanted || *wanted > file.size())
        return std::nullopt;
    QByteArray bytes = file.read(*wanted);
    if (file.error() != QFileDevice::NoError || bytes.size() != *wanted)
        return std::nullopt;
    return bytes;
}

MailMessage buildMessage(const MailReader::IndexRow& row, const QString* file)
{
    MIME::HeaderDictionary headers;
    std::optional<QString> body;
    BodySource source = BodySource::subjectOnly;
    if (file) {
        if (const std::optional<QByteArray> bytes = readMailFile(*file)) {
            if (std::optional<ParsedMail> parsed = EMLX::parse(*bytes)) {
                headers = std::move(parsed->headers);
                if (parsed->text) {
                    body = std::move(parsed->text);
                    source = file->endsWith(partialSuffix) ? BodySource::partialEmlx : BodySource::emlx;
                }
            }
        }
    }
    if (!body && row.summary) {
        QString summary = Caps::clip(*row.summary, Caps::messageText);
        if (!summary.isEmpty()) {
            body = std::move(summary);
            source = BodySource::indexSummary;
        }
    }

    MailMessage message;
    message.rowID = row.rowID;
    message.kind = row.kind;
    message.sender = row.sender;
    message.subject = row.subject;
    message.date = row.date;
    if (body) {
        message.text =
            Caps::clip(row.subject.isEmpty() ? *body : row.subject + QLatin1Char('\n') + *body, Caps::messageText);
    } else {
        message.text = Caps::clip(row.subject, Caps::messageText);
    }
    message.conversationID = row.conversation && *row.conversation >= 1 ? QString::number(*row.conversation)
                                                                        : normalisedSubject(row.subject);
    message.automated = EMLX::isAutomated(headers, row.sender);
    message.bodySource = source;
    return message;
}

} // namespace

QFuture<void> MailReader::MessageFiles::find(const QString& mailRoot, QThreadPool& pool) const
{
    const std::lock_guard lock(m_mutex);
    if (m_walk)
        return *m_walk;
    auto promise = std::make_shared<QPromise<void>>();
    m_walk = promise->future();
    promise->start();
    pool.start([self = shared_from_this(), promise, mailRoot] {
        // Written before the future finishes, and read only after it has.
        self->m_files = MailLocator::emlxIndex(mailRoot);
        promise->finish();
    });
    return *m_walk;
}

const QHash<qint64, QString>& MailReader::MessageFiles::of(const QString& mailRoot) const
{
    std::unique_lock lock(m_mutex);
    if (!m_walk) {
        m_files = MailLocator::emlxIndex(mailRoot);
        QPromise<void> done;
        m_walk = done.future();
        done.start();
        done.finish();
        return m_files;
    }
    QFuture<void> walk = *m_walk;
    lock.unlock();
    walk.waitForFinished();
    return m_files;
}

MailReader MailReader::forHome(const QString& homeFolder)
{
    return MailReader{MailLocator::envelopeIndexPath(homeFolder), MailLocator::mailFolder(homeFolder)};
}

bool MailReader::checkSchema(const Platform::Sqlite::Connection& db)
{
    return ReaderDatabase::checkSchema(db, requiredSchema())
        .value(QStringLiteral("messages"))
        .contains(conversationColumn);
}

std::vector<MailMessage> MailReader::read(qint64 after, std::optional<Platform::Date> since, int limit) const
{
    if (limit < 1)
        return {};
    const ReaderDatabase::Connection db = ReaderDatabase::open(indexPath);
    const bool withConversation = checkSchema(db);
    const std::vector<IndexRow> rows = page(db, withConversation, after, since, limit);
    if (rows.empty())
        return {};

    const QHash<qint64, QString>& files = messageFiles->of(mailRoot);
    std::vector<MailMessage> messages;
    messages.reserve(rows.size());
    for (const IndexRow& row : rows) {
        const auto file = files.constFind(row.rowID);
        messages.push_back(buildMessage(row, file == files.constEnd() ? nullptr : &*file));
    }
    return messages;
}

std::vector<MailMessage> MailReader::refetch(const std::vector<qint64>& rowIDs) const
{
    if (rowIDs.empty())
        return {};
    const ReaderDatabase::Connection db = ReaderDatabase::open(indexPath);
    const bool withConversation = checkSchema(db);

    std::vector<IndexRow> rows;
    for (std::size_t start = 0; start < rowIDs.size(); start += refetchSlice) {
        const std::size_t end = std::min<std::size_t>(rowIDs.size(), start + refetchSlice);
        std::vector<Value> args;
        args.reserve(end - start);
        for (std::size_t i = start; i < end; ++i)
            args.push_back(Value(rowIDs[i]));
        const QString sql = byRowIDsSQL(withConversation, static_cast<qsizetype>(args.size()));
        ReaderDatabase::forEachRow(db, sql, args, [&](const Statement& row) {
            const std::optional<qint64> rowID = row.integerValue(rowIDColumn);
            if (!rowID)
                return;
            IndexRow index = indexRow(row, *rowID, withConversation);
            if (index.kind != MailboxKind::skipped)
                rows.push_back(std::move(index));
        });
    }
    if (rows.empty())
        return {};

    const QHash<qint64, QString>& files = messageFiles->of(mailRoot);
    std::vector<MailMessage> messages;
    for (const IndexRow& row : rows) {
        const auto file = files.constFind(row.rowID);
        if (file == files.constEnd())
            continue;
        MailMessage message = buildMessage(row, &*file);
        if (message.bodySource == BodySource::emlx || message.bodySource == BodySource::partialEmlx)
            messages.push_back(std::move(message));
    }
    return messages;
}

MailDownloadProgress MailReader::downloadProgress(Platform::Date now) const
{
    const ReaderDatabase::Connection db = ReaderDatabase::open(indexPath);
    const bool withConversation = checkSchema(db);
    // One statement for every recent row: the request size is the limit itself.
    const std::vector<IndexRow> rows = page(db, withConversation, 0, now.addingSeconds(-recentWindowSeconds),
                                            std::numeric_limits<qint64>::max());
    MailDownloadProgress progress;
    if (rows.empty())
        return progress;
    const QHash<qint64, QString>& files = messageFiles->of(mailRoot);
    for (const IndexRow& row : rows) {
        if (files.contains(row.rowID))
            ++progress.withBody;
    }
    progress.recent = static_cast<int>(std::min<std::size_t>(rows.size(), std::numeric_limits<int>::max()));
    return progress;
}

ReaderHealth MailReader::probeHealth(Platform::Date now, ReaderHealth previous) const
{
    if (pathIsMissing(indexPath))
        return ReaderHealth::notSetUp;
    try {
        const ReaderDatabase::Connection db = ReaderDatabase::open(indexPath);
        checkSchema(db);
        return hasRecentMail(db, now.addingSeconds(-recentWindowSeconds)) ? ReaderHealth::ok
                                                                         : ReaderHealth::nothingFound;
    } catch (const ReaderError& error) {
        return ReaderDatabase::healthAfter(error, previous);
    }
}

bool pathIsMissing(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    if (::lstat(native.constData(), &info) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR;
}

std::optional<qint64> MailReader::maxRowID() const
{
    const ReaderDatabase::Connection db = ReaderDatabase::open(indexPath);
    return ReaderDatabase::firstInteger(db, QStringLiteral("SELECT MAX(ROWID) AS m FROM messages"));
}

} // namespace Halvorn
