/*
 * Writes a small mail store under a home folder: an SQLite envelope index plus a file for each
 * message that has one. addMailbox and addMessage only collect; write() then replaces the index,
 * fills it through writeEnvelopeIndex, and renders the message files. Mailbox numbers tie the two
 * halves together, appearing both in the index rows and in the folder names. Senders, subjects and
 * summaries are stored once each in lookup tables, and message rows refer to them by number.
 */
#include "HalvornFixtures/MailTreeBuilder.h"

#include <HalvornLocalStore/SQLiteDB.h>

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace Halvorn {

namespace fs = std::filesystem;

namespace {

// Row numbers in these tables are chosen by the builder, not by SQLite, so that message rows can
// refer to them. The comment column of addresses stays NULL.
const char* const lookupTablesSQL = "CREATE TABLE addresses (ROWID INTEGER PRIMARY KEY, address TEXT, comment TEXT);\n"
                                    "CREATE TABLE subjects (ROWID INTEGER PRIMARY KEY, subject TEXT);\n"
                                    "CREATE TABLE mailboxes (ROWID INTEGER PRIMARY KEY, url TEXT);\n"
                                    "CREATE TABLE summaries (ROWID INTEGER PRIMARY KEY, summary TEXT);";

// The messages columns the reader needs; only these can be left out.
const QStringList& baseMessageColumns()
{
    static const QStringList columns{QStringLiteral("sender"), QStringLiteral("subject"), QStringLiteral("summary"),
                                     QStringLiteral("mailbox"), QStringLiteral("date_received")};
    return columns;
}

const QByteArray emlxTrailer("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<plist version=\"1.0\">\n"
                             "<dict>\n"
                             "\t<key>flags</key>\n"
                             "\t<integer>0</integer>\n"
                             "</dict>\n"
                             "</plist>\n");

// Converts through Qt's own file name encoding, as qtPath does in reverse, so that Qt and
// std::filesystem name the same file.
fs::path nativePath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString qtPath(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// Closes the descriptor on every way out of the scope, including a throw; -1 marks one that is not
// open or is closed by hand.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Callers pass errno as an argument, so it is read before unwinding closes the descriptor and can
// change it.
[[noreturn]] void throwFileError(const char* what, const fs::path& path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// In place and not atomically, replacing a file of that name, as Mail's own files are rewritten.
void writeFile(const fs::path& path, const QByteArray& bytes)
{
    FileDescriptor file;
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0)
        throwFileError("cannot open message file", path, errno);
    // write() may accept fewer bytes than asked, so the loop goes on from what is done: 100 bytes
    // taken as 60 and then 40 need two calls.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwFileError("cannot write message file", path, errno);
        }
        done += n;
    }
    // The destructor must not close the descriptor a second time, since the number may by then
    // belong to another file. Closing by hand also lets a late write error be reported.
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0)
        throwFileError("cannot write message file", path, errno);
}

struct MessageText {
    QString fileName;
    QString text;
};

// Builds the file name and the full message text, or nothing for a kind that has no file. Row 7 as
// a Partial becomes 7.partial.emlx, and as the other written kinds 7.emlx.
std::optional<MessageText> messageText(qint64 rowID, const QString& sender, const QString& subject,
                                       const MailFile& file)
{
    QStringList headers{QStringLiteral("From: ") + sender, QStringLiteral("Subject: ") + subject};
    const QString plainUtf8 = QStringLiteral("Content-Type: text/plain; charset=utf-8");
    QString suffix = QStringLiteral(".emlx");
    QString body;
    const bool present = std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, MailFile::Whole>) {
                headers.append(plainUtf8);
                for (auto it = kind.headers.cbegin(); it != kind.headers.cend(); ++it)
                    headers.append(it.key() + QStringLiteral(": ") + it.value());
                body = kind.body;
            } else if constexpr (std::is_same_v<Kind, MailFile::Partial>) {
                headers.append(plainUtf8);
                suffix = QStringLiteral(".partial.emlx");
                body = kind.body.value_or(QString());
            } else if constexpr (std::is_same_v<Kind, MailFile::Html>) {
                headers.append(QStringLiteral("Content-Type: text/html; charset=utf-8"));
                body = kind.html;
            } else if constexpr (std::is_same_v<Kind, MailFile::QuotedPrintable>) {
                headers.append(QStringLiteral("Content-Type: text/plain; charset=") + kind.charset);
                headers.append(QStringLiteral("Content-Transfer-Encoding: quoted-printable"));
                // Taken as given: nothing here encodes it, so the caller supplies text that is
                // already quoted-printable.
                body = kind.body;
            } else {
                return false;
            }
            return true;
        },
        file.kind);
    if (!present)
        return std::nullopt;
    // The empty line ends the headers, so it must stay between the last header and the body.
    return MessageText{QString::number(rowID) + suffix,
                       headers.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + body + QLatin1Char('\n')};
}

// The count line counts the message's UTF-8 bytes alone, without itself or the trailer.
QByteArray emlxData(const QString& text)
{
    const QByteArray message = text.toUtf8();
    return QByteArray::number(message.size()) + '\n' + message + emlxTrailer;
}

// Ids run 1, 2, 3 ... in order of first appearance; a text met again reuses its row.
qint64 lookupOrInsert(SQLiteDB& db, QHash<QString, qint64>& ids, const QString& text, const QString& table,
                      const QString& column)
{
    if (const auto found = ids.constFind(text); found != ids.cend())
        return *found;
    // Texts a, b, a in that order get ids 1, 2 and 1, with two rows inserted. Each table needs its
    // own map, or ids from one would point into another.
    const qint64 id = ids.size() + 1;
    ids.insert(text, id);
    db.query(QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (ROWID, ") + column
                 + QStringLiteral(") VALUES (?, ?)"),
             {SQLValue::integer(id), SQLValue::text(text)});
    return id;
}

SQLValue optionalInteger(std::optional<qint64> value)
{
    return value ? SQLValue::integer(*value) : SQLValue::null();
}

} // namespace

// The returned number is the mailbox's place in the list, counted from 1, and matches the ROWID
// that writeEnvelopeIndex gives it.
qint64 MailTreeBuilder::addMailbox(const QString& url)
{
    m_mailboxes.append(url);
    return m_mailboxes.size();
}

// Nothing is written or checked here. The mailbox is expected to be a number from addMailbox, and
// rowID becomes both the index key and the file name.
void MailTreeBuilder::addMessage(qint64 rowID, qint64 mailbox, const QString& sender, const QString& subject,
                                 Platform::Date date, const std::optional<QString>& summary,
                                 std::optional<qint64> conversationID, std::optional<qint64> messageID,
                                 const MailFile& file)
{
    m_messages.push_back(Message{rowID, mailbox, sender, subject, date, summary, conversationID, messageID, file});
}

void MailTreeBuilder::write(const QString& home) const
{
    const fs::path versionFolder = nativePath(home) / "Library" / "Mail" / ("V" + std::to_string(m_version));
    const fs::path mailData = versionFolder / "MailData";
    fs::create_directories(mailData);

    const fs::path index = mailData / "Envelope Index";
    // A -wal or -journal file left from an earlier database could be applied to the new one, so
    // the side files go together with the index.
    for (const char* extra : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ignored;
        fs::remove(fs::path(index.native() + extra), ignored);
    }
    writeEnvelopeIndex(qtPath(index));

    for (const Message& message : m_messages) {
        const std::optional<MessageText> text = messageText(message.rowID, message.sender, message.subject, message.file);
        if (!text)
            continue;
        const fs::path folder = versionFolder / "TEST-ACCOUNT" / ("Mailbox-" + std::to_string(message.mailbox) + ".mbox")
                                / "Data" / "Messages";
        fs::create_directories(folder);
        writeFile(folder / nativePath(text->fileName), emlxData(text->text));
    }
}

void MailTreeBuilder::writeEnvelopeIndex(const QString& path) const
{
    SQLiteDB db(path, false);

    QStringList columns;
    // The order built here serves the table definition, the INSERT and its arguments alike, so the
    // three cannot drift apart.
    for (const QString& column : baseMessageColumns()) {
        if (!leaveOutMessageColumns.contains(column))
            columns.append(column);
    }
    // One message with a value is enough to add the column; messages without one then hold NULL in
    // it.
    const auto any = [this](auto member) {
        return std::any_of(m_messages.begin(), m_messages.end(), [&](const Message& m) { return (m.*member).has_value(); });
    };
    if (any(&Message::conversationID))
        columns.append(QStringLiteral("conversation_id"));
    if (any(&Message::messageID))
        columns.append(QStringLiteral("message_id"));

    // A written fixture need not survive a power cut; see the chat database builder.
    db.exec(QStringLiteral("PRAGMA synchronous=OFF"));
    db.exec(QString::fromLatin1(lookupTablesSQL));
    QStringList definitions;
    for (const QString& column : columns)
        definitions.append(column + QStringLiteral(" INTEGER"));
    db.exec(QStringLiteral("CREATE TABLE messages (ROWID INTEGER PRIMARY KEY, ") + definitions.join(QStringLiteral(", "))
            + QLatin1Char(')'));

    for (qsizetype i = 0; i < m_mailboxes.size(); ++i) {
        db.query(QStringLiteral("INSERT INTO mailboxes (ROWID, url) VALUES (?, ?)"),
                 {SQLValue::integer(i + 1), SQLValue::text(m_mailboxes[i])});
    }

    QHash<QString, qint64> addresses;
    QHash<QString, qint64> subjects;
    QHash<QString, qint64> summaries;
    // One placeholder more than there are columns, for ROWID: the five base columns alone give six
    // question marks.
    const QString insertStart = QStringLiteral("INSERT INTO messages (ROWID, ") + columns.join(QStringLiteral(", "))
                                + QStringLiteral(") VALUES (")
                                + QStringList(columns.size() + 1, QStringLiteral("?")).join(QStringLiteral(", "))
                                + QLatin1Char(')');
    for (const Message& message : m_messages) {
        const qint64 sender = lookupOrInsert(db, addresses, message.sender, QStringLiteral("addresses"),
                                             QStringLiteral("address"));
        const qint64 subject = lookupOrInsert(db, subjects, message.subject, QStringLiteral("subjects"),
                                              QStringLiteral("subject"));
        std::optional<qint64> summary;
        if (message.summary) {
            summary = lookupOrInsert(db, summaries, *message.summary, QStringLiteral("summaries"),
                                     QStringLiteral("summary"));
        }
        // Mail stores the date received as whole seconds since 1970, earlier second for fractions.
        const auto received = static_cast<qint64>(std::floor(message.date.secondsSince1970()));
        // Holds a value for every column that can be listed; the loop below picks those present,
        // in table order, so a new column needs an entry here as well.
        const QHash<QString, SQLValue> candidates{
            {QStringLiteral("sender"), SQLValue::integer(sender)},
            {QStringLiteral("subject"), SQLValue::integer(subject)},
            {QStringLiteral("summary"), optionalInteger(summary)},
            {QStringLiteral("mailbox"), SQLValue::integer(message.mailbox)},
            {QStringLiteral("date_received"), SQLValue::integer(received)},
            {QStringLiteral("conversation_id"), optionalInteger(message.conversationID)},
            {QStringLiteral("message_id"), optionalInteger(message.messageID)},
        };
        std::vector<SQLValue> args{SQLValue::integer(message.rowID)};
        for (const QString& column : columns)
            args.push_back(candidates.value(column));
        db.query(insertStart, args);
    }
}

} // namespace Halvorn
