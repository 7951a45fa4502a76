// Reading a whole chat.db of 10,000 to 1,000,000 messages through MessagesReader, 500 a page as the
// ingest does, against the sqlite3 C API running the reader's own statement once over the whole table.
// The database carries the index a real one has on chat_message_join(message_id); the reported
// complexity shows the cost staying linear in the number of messages. The
// difference is what paging costs (a connection and a schema check per page, the statement run 200
// times) plus materialising and decoding the rows.
#include "BenchSQLite.h"

#include "HalvornReaders/MessagesReader.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

using namespace BenchSQLite;

// Also the sign for the end of paging: a page with fewer rows than this is the last one. At 10,000
// messages 9,500 rows pass the filter, so 19 full pages are followed by a twentieth, empty read.
constexpr int pageSize = 500;

// An attributedBody as Messages archives it, with the text's length in the form its size needs.
std::string typedStream(const std::string& text)
{
    static const char head[] = "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x12NSAttributedString\x00"
                               "\x84\x84\x08NSObject\x00\x85\x92\x84\x84\x84\x08NSString\x01\x94\x84\x01+";
    static const char tail[] = "\x86\x84\x02iI\x01\x05\x92\x84\x84\x84\x0cNSDictionary\x00\x94\x84\x01i\x01\x86\x86";
    // The archive bytes contain zeros, so the length comes from sizeof less the closing zero;
    // building the string from the pointer alone would stop at the first zero inside.
    std::string bytes(head, sizeof head - 1);
    // A length below 0x80 is its own single byte. A longer one is the marker 0x81 and two bytes,
    // low byte first: 300 is 0x012c and becomes 81 2c 01. Two bytes hold at most 65535, which is
    // the limit for text.
    if (text.size() < 0x80) {
        bytes += static_cast<char>(text.size());
    } else {
        bytes += '\x81';
        bytes += static_cast<char>(text.size() & 0xff);
        bytes += static_cast<char>(text.size() >> 8);
    }
    bytes += text;
    bytes.append(tail, sizeof tail - 1);
    return bytes;
}

// A chat.db with 300 chats of 2 to 5 handles; a third of the messages carry their text only in
// attributedBody, one in twenty is a reaction.
QString chatDBPath(int messageCount)
{
    // Folder and map live until the process ends, so a size is generated once and both benchmarks,
    // on every call the library makes, read the same file.
    static QTemporaryDir dir;
    static std::map<int, QString> made;
    if (const auto found = made.find(messageCount); found != made.end())
        return found->second;
    // The lambda ends the lifetime of db and its statements before the path is handed out. The
    // statements are declared after db and so are destroyed before it.
    const QString path = [messageCount] {
        const QString file = dir.filePath(QStringLiteral("chat-%1.db").arg(messageCount));
        const Database db = create(file);
        // The closing BEGIN puts all the inserts below into one transaction; otherwise SQLite
        // would commit each row separately. In the empty tables ROWIDs count up from 1, which is
        // why the loop counters below can serve as handle, chat and message ids.
        exec(db.get(),
             "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL,"
             " service TEXT NOT NULL);"
             "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,"
             " style INTEGER, display_name TEXT);"
             "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,"
             " text TEXT, handle_id INTEGER DEFAULT 0, attributedBody BLOB, service TEXT, date INTEGER,"
             " is_from_me INTEGER DEFAULT 0, item_type INTEGER DEFAULT 0,"
             " associated_message_type INTEGER DEFAULT 0);"
             "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER,"
             " message_date INTEGER DEFAULT 0, PRIMARY KEY (chat_id, message_id));"
             "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));"
             "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id);"
             "BEGIN;");
        const Statement handle = prepare(db.get(), "INSERT INTO handle(id, service) VALUES (?, 'iMessage')");
        for (int h = 1; h <= 400; ++h) {
            const std::string id = "+49151" + std::to_string(1000000 + h);
            sqlite3_bind_text(handle.get(), 1, id.c_str(), -1, SQLITE_TRANSIENT);
            stepAndReset(handle.get());
        }
        const Statement chat = prepare(db.get(), "INSERT INTO chat(guid, display_name, style) VALUES (?, ?, 43)");
        const Statement member = prepare(db.get(), "INSERT OR IGNORE INTO chat_handle_join VALUES (?, ?)");
        for (int c = 1; c <= 300; ++c) {
            const std::string guid = "iMessage;+;chat" + std::to_string(c);
            // Every third chat has an empty display name rather than NULL.
            const std::string name = c % 3 == 0 ? "" : "Group " + std::to_string(c);
            sqlite3_bind_text(chat.get(), 1, guid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(chat.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
            stepAndReset(chat.get());
            for (int m = 0; m < 2 + c % 4; ++m) {
                sqlite3_bind_int(member.get(), 1, c);
                // Ids stay within 1 to 400. Chat 1 has 2 + 1 % 4 = 3 members: handles 8, 21 and
                // 34. Steps of 13 over at most five members never wrap onto the same handle within
                // a chat.
                sqlite3_bind_int(member.get(), 2, 1 + (c * 7 + m * 13) % 400);
                stepAndReset(member.get());
            }
        }
        const Statement message = prepare(db.get(),
            "INSERT INTO message(guid, text, handle_id, attributedBody, service, date, is_from_me,"
            " associated_message_type) VALUES (?, ?, ?, ?, 'iMessage', ?, ?, ?)");
        const Statement join = prepare(db.get(), "INSERT INTO chat_message_join(chat_id, message_id) VALUES (?, ?)");
        for (int i = 1; i <= messageCount; ++i) {
            const std::string guid = "message-" + std::to_string(i);
            // Every seventh text gets the long tail; the others end in the three UTF-8 bytes of
            // U+FFFC, the object replacement character, so that decoding meets text beyond ASCII.
            const std::string text = "Message number " + std::to_string(i)
                                     + (i % 7 == 0 ? " with a longer tail about dinner plans on Friday at eight, ok?"
                                                   : " \xef\xbf\xbc");
            sqlite3_bind_text(message.get(), 1, guid.c_str(), -1, SQLITE_TRANSIENT);
            // Both branches bind both parameters, because a reset in SQLite leaves bindings in
            // place: without the explicit null, message 4 could keep the body of message 3.
            if (i % 3 == 0) {
                sqlite3_bind_null(message.get(), 2);
                const std::string body = typedStream(text);
                sqlite3_bind_blob(message.get(), 4, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_text(message.get(), 2, text.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_null(message.get(), 4);
            }
            sqlite3_bind_int(message.get(), 3, 1 + i % 400);
            // Dates rise with ROWID in equal steps and exceed 32 bits, hence the 64-bit bind.
            sqlite3_bind_int64(message.get(), 5, 700000000000000000LL + qint64(i) * 1000000000LL);
            sqlite3_bind_int(message.get(), 6, i % 4 == 0);
            // A nonzero type fails the reader's filter, so every twentieth message is stored but
            // not returned.
            sqlite3_bind_int(message.get(), 7, i % 20 == 0 ? 2000 : 0);
            stepAndReset(message.get());
            // Each message joins exactly one chat, with an id from 1 to 300, so the inner join to
            // chat drops none.
            sqlite3_bind_int(join.get(), 1, 1 + i % 300);
            sqlite3_bind_int(join.get(), 2, i);
            stepAndReset(join.get());
        }
        exec(db.get(), "COMMIT");
        return file;
    }();
    made.emplace(messageCount, path);
    return path;
}

// The reader's statement, as the reader runs it.
const char* const readerSQL =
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

// Walks the table by ROWID: each page starts after the last row of the page before, so no offset
// has to be skipped again. Twenty reactions in 400 messages leave gaps, and the first page of 500
// ends at ROWID 526, not 500.
void throughReader(benchmark::State& state)
{
    const auto messageCount = static_cast<int>(state.range(0));
    // Creating the database happens here, before the timed loop.
    const Halvorn::MessagesReader reader{chatDBPath(messageCount)};
    for (auto _ : state) {
        qint64 cursor = 0;
        std::size_t total = 0;
        for (;;) {
            const std::vector<Halvorn::MessageRow> page = reader.read(cursor, std::nullopt, pageSize);
            total += page.size();
            // back() needs a row. After an exactly full last page the next one is empty; the
            // cursor then stays put and the size test below ends the loop.
            if (!page.empty())
                cursor = page.back().rowID;
            if (page.size() < static_cast<std::size_t>(pageSize))
                break;
        }
        // Of 10,000 messages 500 are reactions, so 9,500 must arrive. A row lost or read twice at
        // a page border would show up as a different total.
        if (total != static_cast<std::size_t>(messageCount - messageCount / 20))
            state.SkipWithError("wrong message count");
        benchmark::DoNotOptimize(total);
    }
    // Counts the stored messages, reactions included, in both benchmarks, so their items per
    // second compare directly.
    state.SetItemsProcessed(state.iterations() * messageCount);
    state.SetComplexityN(messageCount);
}

// The text is fetched before its size, since sqlite3_column_bytes then reports the UTF-8 length.
// The QString is a copy, because SQLite's pointer lasts only until the next step; NULL gives a
// null QString.
QString columnText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString();
}

// The baseline opens its connection once, outside the timing, and prepares and steps the statement
// once per iteration.
void throughCAPI(benchmark::State& state)
{
    const auto messageCount = static_cast<int>(state.range(0));
    const Database db = open(chatDBPath(messageCount), SQLITE_OPEN_READONLY);
    for (auto _ : state) {
        const Statement statement = prepare(db.get(), readerSQL);
        // These values lift the statement's limits: ROWIDs start above 0, a null date switches off
        // the date test, and a negative LIMIT means no limit in SQLite.
        sqlite3_bind_int64(statement.get(), 1, 0);
        sqlite3_bind_null(statement.get(), 2);
        sqlite3_bind_int64(statement.get(), 3, -1);
        std::size_t total = 0;
        qint64 sum = 0;
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            ++total;
            sum += sqlite3_column_int64(statement.get(), 0);
            QString text = columnText(statement.get(), 1);
            // Messages without text have their attributedBody copied but not decoded, so the
            // decoding counts only towards the reader's time.
            if (text.isEmpty()) {
                const int bytes = sqlite3_column_bytes(statement.get(), 2);
                const QByteArray body(static_cast<const char*>(sqlite3_column_blob(statement.get(), 2)), bytes);
                sum += body.size();
            }
            // Adding up values and lengths makes the loop fetch all the remaining columns, and
            // DoNotOptimize below keeps the compiler from dropping that work.
            sum += text.size() + sqlite3_column_int64(statement.get(), 3) + columnText(statement.get(), 4).size()
                   + sqlite3_column_int64(statement.get(), 5) + columnText(statement.get(), 6).size()
                   + columnText(statement.get(), 7).size() + columnText(statement.get(), 8).size()
                   + sqlite3_column_int64(statement.get(), 9);
        }
        if (total != static_cast<std::size_t>(messageCount - messageCount / 20))
            state.SkipWithError("wrong message count");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * messageCount);
    state.SetComplexityN(messageCount);
}

} // namespace

// Complexity() fits the times of the three sizes against the value given to SetComplexityN, so it
// needs all of them to run.
BENCHMARK(throughCAPI)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(throughReader)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
