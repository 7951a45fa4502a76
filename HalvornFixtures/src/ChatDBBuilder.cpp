#include "HalvornFixtures/ChatDBBuilder.h"

#include <QDir>

#include <array>
#include <cmath>
#include <limits>

namespace Halvorn {

namespace {

const char* const fixedTablesSQL =
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL);\n"
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, chat_identifier TEXT, "
    "display_name TEXT);\n"
    "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id));\n"
    "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE (chat_id, handle_id));\n"
    // A real Messages database indexes the joins by message and by handle; without the first, finding a
    // message's chat scans the whole join table for every message read.
    "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id);\n"
    "CREATE INDEX chat_handle_join_idx_handle_id ON chat_handle_join(handle_id);";

struct MessageColumn {
    const char* name;
    const char* declaration;
};

// The order of this table is the order of the columns in CREATE and INSERT alike.
constexpr std::array<MessageColumn, 9> messageColumns{{
    {"guid", "TEXT"},
    {"text", "TEXT"},
    {"attributedBody", "BLOB"},
    {"handle_id", "INTEGER DEFAULT 0"},
    {"is_from_me", "INTEGER DEFAULT 0"},
    {"service", "TEXT"},
    {"date", "INTEGER"},
    {"associated_message_type", "INTEGER DEFAULT 0"},
    {"item_type", "INTEGER DEFAULT 0"},
}};

SQLValue optionalText(const std::optional<QString>& text)
{
    return text ? SQLValue::text(*text) : SQLValue::null();
}

// chat.db keeps dates as integer nanoseconds since 2001-01-01 UTC.
qint64 nanosecondsSinceReferenceDate(Platform::Date date)
{
    const double nanoseconds = std::round(date.secondsSinceReferenceDate() * 1e9);
    // Out of range is the caller's mistake; held at the ends so the conversion stays defined.
    constexpr double top = 9223372036854775808.0; // 2^63
    Q_ASSERT(nanoseconds >= -top && nanoseconds < top);
    if (!(nanoseconds < top))
        return std::numeric_limits<qint64>::max();
    if (nanoseconds < -top)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(nanoseconds);
}

void appendLittleEndian(QByteArray& out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

qint64 ChatDBBuilder::handleRow(const QString& handle)
{
    const qsizetype index = m_handles.indexOf(handle);
    if (index >= 0)
        return index + 1;
    m_handles.append(handle);
    return m_handles.size();
}

qint64 ChatDBBuilder::addChat(const QString& guid, const std::optional<QString>& name, const QStringList& members)
{
    Chat chat{guid, name, {}};
    for (const QString& member : members)
        chat.handles.push_back(handleRow(member));
    m_chats.push_back(std::move(chat));
    return static_cast<qint64>(m_chats.size());
}

void ChatDBBuilder::addMessage(qint64 chat, const std::vector<qint64>& moreChats, const std::optional<QString>& sender,
                               const std::optional<QString>& text, const std::optional<QString>& attributed,
                               bool fromMe, const QString& service, Platform::Date date, int reaction, int itemType)
{
    Message message;
    message.chats.push_back(chat);
    message.chats.insert(message.chats.end(), moreChats.begin(), moreChats.end());
    message.handle = sender ? handleRow(*sender) : 0;
    message.text = text;
    message.attributed = attributed;
    message.fromMe = fromMe;
    message.service = service;
    message.date = date;
    message.reaction = reaction;
    message.itemType = itemType;
    m_messages.push_back(std::move(message));
}

std::shared_ptr<ChatDBFixture> ChatDBBuilder::write(const QString& folder, int walTail) const
{
    const QString path = QDir(folder).filePath(QStringLiteral("chat.db"));
    auto db = std::make_unique<SQLiteDB>(path, false);
    db->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // A written fixture need not survive a power cut: without a flush to disk after every statement,
    // the demo's start does not wait on the disk a hundred times.
    db->exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    db->exec(QString::fromLatin1(fixedTablesSQL));

    QStringList definitions;
    QSet<QString> kept;
    for (const MessageColumn& column : messageColumns) {
        const QString name = QString::fromLatin1(column.name);
        if (leaveOutMessageColumns.contains(name))
            continue;
        kept.insert(name);
        definitions.append(name + QLatin1Char(' ') + QString::fromLatin1(column.declaration));
    }
    db->exec(QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, ")
             + definitions.join(QStringLiteral(", ")) + QLatin1Char(')'));
    // Messages indexes its message table by sender and by date; only columns that exist get one.
    if (kept.contains(QStringLiteral("handle_id")))
        db->exec(QStringLiteral("CREATE INDEX message_idx_handle ON message(handle_id)"));
    if (kept.contains(QStringLiteral("date")))
        db->exec(QStringLiteral("CREATE INDEX message_idx_date ON message(date)"));

    for (qsizetype i = 0; i < m_handles.size(); ++i) {
        db->query(QStringLiteral("INSERT INTO handle (ROWID, id) VALUES (?, ?)"),
                  {SQLValue::integer(i + 1), SQLValue::text(m_handles[i])});
    }
    for (std::size_t i = 0; i < m_chats.size(); ++i) {
        const Chat& chat = m_chats[i];
        const auto rowID = static_cast<qint64>(i) + 1;
        db->query(QStringLiteral("INSERT INTO chat (ROWID, guid, chat_identifier, display_name) VALUES (?, ?, ?, ?)"),
                  {SQLValue::integer(rowID), SQLValue::text(chat.guid), SQLValue::text(chat.guid),
                   optionalText(chat.name)});
        for (const qint64 handle : chat.handles) {
            db->query(QStringLiteral("INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (?, ?)"),
                      {SQLValue::integer(rowID), SQLValue::integer(handle)});
        }
    }

    // Everything before the first tail message is checkpointed into the main file; with automatic
    // checkpoints off, the tail then stays in the log for as long as this connection is open.
    const auto count = static_cast<qint64>(m_messages.size());
    const qint64 tail = walTail > 0 ? walTail : 0;
    const qint64 inMainFile = count > tail ? count - tail : 0;
    for (qint64 j = 0; j < count; ++j) {
        if (j == inMainFile) {
            db->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            db->exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
        }
        insertMessage(*db, m_messages[static_cast<std::size_t>(j)], j + 1, kept);
    }
    if (inMainFile == count)
        db->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));

    return std::shared_ptr<ChatDBFixture>(new ChatDBFixture(path, std::move(db)));
}

void ChatDBBuilder::insertMessage(SQLiteDB& db, const Message& message, qint64 rowID, const QSet<QString>& kept)
{
    const std::array<SQLValue, messageColumns.size()> values{
        SQLValue::text(QStringLiteral("message-") + QString::number(rowID)),
        optionalText(message.text),
        message.attributed ? SQLValue::blob(typedStreamBlob(*message.attributed)) : SQLValue::null(),
        SQLValue::integer(message.handle),
        SQLValue::integer(message.fromMe ? 1 : 0),
        SQLValue::text(message.service),
        SQLValue::integer(nanosecondsSinceReferenceDate(message.date)),
        SQLValue::integer(message.reaction),
        SQLValue::integer(message.itemType),
    };
    QStringList names{QStringLiteral("ROWID")};
    std::vector<SQLValue> args{SQLValue::integer(rowID)};
    for (std::size_t i = 0; i < messageColumns.size(); ++i) {
        const QString name = QString::fromLatin1(messageColumns[i].name);
        if (!kept.contains(name))
            continue;
        names.append(name);
        args.push_back(values[i]);
    }
    const QStringList placeholders(names.size(), QStringLiteral("?"));
    db.query(QStringLiteral("INSERT INTO message (") + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
                 + placeholders.join(QStringLiteral(", ")) + QLatin1Char(')'),
             args);
    for (const qint64 chat : message.chats) {
        db.query(QStringLiteral("INSERT INTO chat_message_join (chat_id, message_id) VALUES (?, ?)"),
                 {SQLValue::integer(chat), SQLValue::integer(rowID)});
    }
}

QByteArray typedStreamLength(qint64 count)
{
    Q_ASSERT(count >= 0 && count <= std::numeric_limits<qint32>::max());
    QByteArray out;
    const auto value = static_cast<quint32>(count);
    if (count < 0x80) {
        out.append(static_cast<char>(value));
    } else if (count < 0x8000) {
        out.append('\x81');
        appendLittleEndian(out, value, 2);
    } else {
        out.append('\x82');
        appendLittleEndian(out, value, 4);
    }
    return out;
}

QByteArray typedStreamBlob(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // In a typedstream 0x84 opens something new (type string, object, class, class name), 0x85 is nil,
    // 0x86 ends an object, 0x92 refers back to the first type string ("@", an object follows) and 0x94
    // to the first class, NSObject. Class versions follow the names: NSString is version 1.
    QByteArray blob;
    blob.reserve(utf8.size() + 116);
    blob.append("\x04\x0bstreamtyped", 13);
    blob.append("\x81\xe8\x03", 3);
    blob.append("\x84\x01\x40", 3);
    blob.append("\x84\x84\x84\x12NSAttributedString\x00", 23);
    blob.append("\x84\x84\x08NSObject\x00\x85", 13);
    blob.append('\x92');
    blob.append("\x84\x84\x84\x08NSString\x01", 13);
    blob.append('\x94');
    blob.append("\x84\x01\x2b", 3);
    blob.append(typedStreamLength(utf8.size()));
    blob.append(utf8);
    blob.append('\x86');
    // The one attribute run: index 1 (the dictionary below) over all UTF-16 units of the text.
    blob.append("\x84\x02\x69\x49\x01", 5);
    blob.append(typedStreamLength(text.size()));
    blob.append('\x92');
    blob.append("\x84\x84\x84\x0cNSDictionary\x00", 17);
    blob.append('\x94');
    blob.append("\x84\x01\x69\x00", 4);
    blob.append("\x86\x86", 2);
    return blob;
}

} // namespace Halvorn
