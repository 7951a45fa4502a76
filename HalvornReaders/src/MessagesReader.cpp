#include "HalvornReaders/MessagesReader.h"

#include "HalvornReaders/TypedStreamText.h"

#include "ReaderDatabase.h"

#include <HalvornModel/Caps.h>

#include <QDir>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Halvorn {

namespace {

using ReaderDatabase::RequiredTable;
using ReaderDatabase::Statement;
using ReaderDatabase::Value;

const std::vector<RequiredTable>& requiredSchema()
{
    static const std::vector<RequiredTable> schema{
        {"message",
         {"ROWID", "text", "attributedBody", "handle_id", "is_from_me", "service", "date", "associated_message_type",
          "item_type"}},
        {"chat", {"ROWID", "guid", "display_name"}},
        {"handle", {"ROWID", "id"}},
        {"chat_message_join", {"chat_id", "message_id"}},
        {"chat_handle_join", {"chat_id", "handle_id"}},
    };
    return schema;
}

// The chat of a message is its lowest linked chat; reactions (associated_message_type) and other
// non-message items (item_type) are left out.
const char* const pageSQL =
    "SELECT m.ROWID AS rowid, m.text AS text, m.attributedBody AS body, m.is_from_me AS from_me,\n"
    "    m.service AS service, m.date AS date, h.id AS handle,\n"
    "    c.guid AS chat_guid, c.display_name AS chat_name,\n"
    "    (SELECT COUNT(*) FROM chat_handle_join chj WHERE chj.chat_id = c.ROWID) AS participants\n"
    "FROM message m\n"
    "JOIN chat c ON c.ROWID = (SELECT MIN(cmj.chat_id) FROM chat_message_join cmj WHERE cmj.message_id = m.ROWID)\n"
    "LEFT JOIN handle h ON h.ROWID = m.handle_id\n"
    "WHERE m.ROWID > ?1 AND (?2 IS NULL OR m.date >= ?2)\n"
    "    AND m.associated_message_type = 0 AND m.item_type = 0\n"
    "ORDER BY m.ROWID\n"
    "LIMIT ?3";
// The first ROWID sent at or after ?1. Without the "+ 0" SQLite answers MIN(ROWID) by walking the table
// in ROWID order up to the first match, which for a recent window is nearly every row; with it the date
// index gives the window's rows alone.
const char* const windowStartSQL = "SELECT MIN(ROWID + 0) AS first FROM message WHERE date >= ?1";
// Whether message has an index that leads with date, as the Messages database's own does. Without
// one, the statement above would read the whole table where the page's statement stops at the window.
const char* const dateIndexSQL =
    "SELECT COUNT(*) AS found FROM pragma_index_list('message') AS l, pragma_index_info(l.name) AS i\n"
    "WHERE i.seqno = 0 AND i.name = 'date'";
// The result columns of pageSQL, in its order.
enum PageColumn { rowIDColumn, textColumn, bodyColumn, fromMeColumn, serviceColumn, dateColumn, handleColumn,
                  chatGUIDColumn, chatNameColumn, participantsColumn };

constexpr qint64 nanosecondsPerSecond = 1000000000;
constexpr double probeWindowSeconds = 14 * 86400;

// chat.db dates are integer nanoseconds since 2001-01-01 UTC.
Platform::Date dateFromNanoseconds(qint64 value)
{
    const double seconds = static_cast<double>(value / nanosecondsPerSecond)
                           + static_cast<double>(value % nanosecondsPerSecond) / static_cast<double>(nanosecondsPerSecond);
    return Platform::Date::fromReferenceSeconds(seconds);
}

qint64 nanosecondsFromDate(Platform::Date date)
{
    return ReaderDatabase::clampedInteger(
        std::round(date.secondsSinceReferenceDate() * static_cast<double>(nanosecondsPerSecond)));
}

// Attachments stand in the text as U+FFFC; without them and the surrounding white space, a message
// may turn out to hold nothing.
QString cleaned(QString text)
{
    text.remove(QChar(0xFFFC));
    // No limit a QString can reach: clip only trims white space and line breaks at both ends.
    return Caps::clip(text, std::numeric_limits<int>::max());
}

std::optional<MessageRow> decode(const Statement& row, qint64 rowID)
{
    MessageRow message;
    const std::optional<QString> chatGUID = row.textValue(chatGUIDColumn);
    if (!chatGUID)
        return std::nullopt;
    message.text = cleaned(row.textValue(textColumn).value_or(QString()));
    if (message.text.isEmpty()) {
        if (const std::optional<QByteArray> body = row.blobValue(bodyColumn)) {
            if (const std::optional<QString> decoded = typedStreamText(*body))
                message.text = cleaned(*decoded);
        }
    }
    if (message.text.isEmpty())
        return std::nullopt;

    message.rowID = rowID;
    message.chatGUID = *chatGUID;
    message.chatName = row.textValue(chatNameColumn);
    if (message.chatName && message.chatName->isEmpty())
        message.chatName.reset();
    message.participants = row.integerValue(participantsColumn).value_or(0);
    message.handle = row.textValue(handleColumn);
    message.isFromMe = row.integerValue(fromMeColumn).value_or(0) != 0;
    message.service = row.textValue(serviceColumn).value_or(QString());
    message.date = dateFromNanoseconds(row.integerValue(dateColumn).value_or(0));
    return message;
}

} // namespace

MessagesReader MessagesReader::forHome(const QString& homeFolder)
{
    return MessagesReader{QDir(homeFolder).filePath(QStringLiteral("Library/Messages/chat.db"))};
}

void MessagesReader::checkSchema(const Platform::Sqlite::Connection& db)
{
    ReaderDatabase::checkSchema(db, requiredSchema());
}

std::vector<MessageRow> MessagesReader::read(qint64 after, std::optional<Platform::Date> since, int limit) const
{
    if (limit < 1)
        return {};
    const ReaderDatabase::Connection db = ReaderDatabase::open(dbPath);
    checkSchema(db);

    const Value sinceValue = since ? Value(nanosecondsFromDate(*since)) : Value();
    const QString sql = QString::fromLatin1(pageSQL);
    std::vector<MessageRow> result;
    qint64 scanned = after;
    if (since && ReaderDatabase::firstInteger(db, QString::fromLatin1(dateIndexSQL)).value_or(0) > 0) {
        // The page's statement then starts at the window instead of filtering every older row by date.
        std::optional<qint64> first;
        ReaderDatabase::forEachRow(db, QString::fromLatin1(windowStartSQL), {sinceValue},
                                   [&](const Statement& row) { first = row.integerValue(0); });
        if (!first)
            return {};
        scanned = std::max(scanned, *first - 1);
    }
    // Rows that do not decode are skipped, so a page may take several statements to fill.
    while (result.size() < static_cast<std::size_t>(limit)) {
        const qint64 wanted = limit - static_cast<qint64>(result.size());
        qint64 rows = 0;
        ReaderDatabase::forEachRow(db, sql, {Value(scanned), sinceValue, Value(wanted)}, [&](const Statement& row) {
            ++rows;
            const std::optional<qint64> rowID = row.integerValue(rowIDColumn);
            if (!rowID)
                return;
            scanned = *rowID;
            if (std::optional<MessageRow> message = decode(row, *rowID))
                result.push_back(std::move(*message));
        });
        if (rows < wanted)
            break;
    }
    return result;
}

ReaderHealth MessagesReader::probeHealth(Platform::Date now, ReaderHealth previous) const
{
    try {
        return read(0, now.addingSeconds(-probeWindowSeconds), 1).empty() ? ReaderHealth::nothingFound
                                                                            : ReaderHealth::ok;
    } catch (const ReaderError& error) {
        return ReaderDatabase::healthAfter(error, previous);
    }
}

std::optional<qint64> MessagesReader::maxRowID() const
{
    const ReaderDatabase::Connection db = ReaderDatabase::open(dbPath);
    return ReaderDatabase::firstInteger(db, QStringLiteral("SELECT MAX(ROWID) AS m FROM message"));
}

} // namespace Halvorn
