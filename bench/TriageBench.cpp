// Preparing the triage batches of 50,000 pending records in 2,000 conversations (10 earlier messages
// each, a tenth of the pending records filtered), against the same reads and writes made with the
// sqlite3 C API alone on the same file with the same settings: the pending read in one query, the
// filtered marks in one transaction per piece of 500, the back-off read and one earlier-context read
// per conversation. The marks are synced commits, so the wall time (Time) says more than the CPU time.
#include "BenchEventLoop.h"
#include "BenchSQLite.h"

#include <HalvornEngine/TriageRunner.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/HalvornStore.h>
#include <PlatformStore/Container.h>

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace Halvorn;

// The product is 50,000 pending records, which is also the LIMIT of the plain pending read below,
// and earlierPerConversation equals the LIMIT 10 of the earlier-context read. Raise either product
// or the per-conversation figure and those queries must follow, or the plain side reads less than
// is stored.
constexpr int conversationCount = 2000;
constexpr int pendingPerConversation = 25;
constexpr int earlierPerConversation = 10;
constexpr double now = 1800000000;

QString convID(int c)
{
    // Pads the number to six digits, so 7 gives "iMessage;-;+1555000007". The plain run builds its
    // conv_id values with the same function, so both sides look up what the template stored.
    return QStringLiteral("iMessage;-;+1555%1").arg(c, 6, 10, QLatin1Char('0'));
}

// The store with every record, written once; each iteration works on a fresh copy of it.
const QString& storeTemplate()
{
    // Both statics are set up on the first call and live until the process ends, so the template
    // folder outlasts every copy taken from it. The LocalStore is local to the lambda and is
    // destroyed before the path is handed out, which matters because a copy takes just this one
    // database file.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath("template.sqlite");
        LocalStore store(file);
        std::vector<StoredItem> earlier;
        std::vector<StoredItem> pending;
        int ext = 0;
        for (int c = 0; c < conversationCount; ++c) {
            for (int i = 0; i < earlierPerConversation + pendingPerConversation; ++i) {
                StoredItem item;
                item.extID = QString::number(++ext);
                item.convID = convID(c);
                item.participants = 1;
                item.senderKey = QStringLiteral("phone:555%1").arg(c);
                // Messages of one conversation are a minute apart and each conversation is shifted
                // by c seconds. For c = 5 the ten earlier ones lie 5 to 545 seconds after the
                // start of the day-long span and the first pending one at 605.
                item.at = Platform::Date(now - 86400 + i * 60 + c);
                item.text = QStringLiteral("Could you send the numbers for the review by Friday? %1").arg(i);
                // Numbers the pending records across all conversations and blanks every tenth.
                // Conversation 0 gets blanks at i = 19 and 29, conversation 1 at i = 14, 24 and
                // 34, and the total is 5,000. The text is spaces rather than empty, so it counts
                // as blank after trimming but not in an SQL comparison with ''.
                if (i >= earlierPerConversation && (c * pendingPerConversation + i - earlierPerConversation) % 10 == 9)
                    item.text = QStringLiteral("   "); // filtered
                (i < earlierPerConversation ? earlier : pending).push_back(item);
            }
        }
        // The earlier records must go in first: the store is new, and the loop below takes their
        // ids to be 1 to 20,000.
        store.insertItems(earlier, Platform::Date(now - 86400));
        std::vector<qint64> ids;
        for (qint64 id = 1; id <= static_cast<qint64>(earlier.size()); ++id)
            ids.push_back(id);
        // An outcome takes the earlier records out of the pending set, which is the rows whose
        // triage is NULL, and leaves them as context.
        store.setOutcome(ids, TriageOutcome::applied);
        store.insertItems(pending, Platform::Date(now - 3600));
        return file;
    }();
    return path;
}

struct Copy {
    QTemporaryDir dir;
    QString path;
    Copy() : path(dir.filePath("local.sqlite")) { QFile::copy(storeTemplate(), path); }
};

void prepareBatches(benchmark::State& state)
{
    const FixedClock clock{Platform::Date(now)};
    FakeJobClient client;
    const auto container = HalvornStore::makeContainer(true);
    for (auto _ : state) {
        state.PauseTiming();
        Copy copy;
        auto store = std::make_unique<LocalStore>(copy.path);
        TriageRunner runner(*store, client, nullptr, container->mainContext(), clock, EngineSettings{},
                            QTimeZone::utc());
        TriageRunner::RunState run{TriageReport{}, {}, EngineSettings{}};
        state.ResumeTiming();
        // Blocks until the coroutine is done by running an event loop, which is why the program's
        // main has to provide one.
        const auto batches = QCoro::waitFor(runner.prepareBatches(run));
        benchmark::DoNotOptimize(batches.data());
        // Both benchmarks demand 50,000 read and 5,000 filtered, so their times are compared for
        // the same amount of work. The break is needed because SkipWithError does not leave the
        // loop by itself.
        if (run.report.read != conversationCount * pendingPerConversation ||
            run.report.filtered != conversationCount * pendingPerConversation / 10) {
            state.SkipWithError("unexpected counts");
            break;
        }
        // The store is held by pointer so that it can be closed here, outside the measured time.
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}

// One row as the store hands it on: every column read, the texts as QStrings.
struct PlainRow {
    qint64 id = 0;
    QString source, extID, convID, convLabel, senderKey, text;
    qint64 participants = 0;
    bool fromMe = false, automated = false, awaitingBody = false;
    double at = 0;
};

QString columnText(sqlite3_stmt* statement, int column)
{
    // The text is fetched before its length, so that the byte count is that of the UTF-8 form. SQL
    // NULL becomes a null QString. SQLite's buffer lasts only until the next step, and fromUtf8
    // copies out of it in time.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString();
}

std::vector<PlainRow> plainRows(sqlite3_stmt* statement)
{
    std::vector<PlainRow> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        PlainRow row;
        row.id = sqlite3_column_int64(statement, 0);
        row.source = columnText(statement, 1);
        row.extID = columnText(statement, 2);
        row.convID = columnText(statement, 3);
        row.convLabel = columnText(statement, 4);
        row.participants = sqlite3_column_int64(statement, 5);
        row.senderKey = columnText(statement, 6);
        row.fromMe = sqlite3_column_int64(statement, 7) != 0;
        row.automated = sqlite3_column_int64(statement, 8) != 0;
        row.at = sqlite3_column_double(statement, 9);
        row.text = columnText(statement, 10);
        // Indexes follow the column order shared by the two item queries; number 11, triage, is
        // selected but not copied. A change to one column list has to be made in the other and
        // here.
        row.awaitingBody = sqlite3_column_int64(statement, 12) != 0;
        rows.push_back(std::move(row));
    }
    // Without the reset, new values could not be bound for the next conversation, since the
    // earlier-context statement is reused 2,000 times.
    sqlite3_reset(statement);
    return rows;
}

void batchedSQLAlone(benchmark::State& state)
{
    constexpr std::size_t piece = 500;
    for (auto _ : state) {
        state.PauseTiming();
        Copy copy;
        {
            // The store's own opening, so that the file has its indexes and settings.
            LocalStore opened(copy.path);
        }
        state.ResumeTiming();
        const BenchSQLite::Database db = BenchSQLite::create(copy.path);
        // The synchronous and secure_delete settings belong to a connection, not to the file, so
        // this one has to set them itself. With FULL, each commit in WAL mode waits for a sync.
        BenchSQLite::exec(db.get(), "PRAGMA secure_delete = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;");
        const BenchSQLite::Statement pendingRead = BenchSQLite::prepare(
            db.get(), "SELECT id, source, ext_id, conv_id, conv_label, participants, sender_key, from_me, automated, at,"
                      " text, triage, awaiting_body FROM items WHERE triage IS NULL"
                      " AND (awaiting_body = 0 OR ingested_at IS NULL OR ingested_at <= ?1) ORDER BY at, id LIMIT 50000");
        // The cutoff is a day before now: a row still awaiting its body is left out while it was
        // ingested later than that.
        sqlite3_bind_double(pendingRead.get(), 1, now - 86400);
        const std::vector<PlainRow> pending = plainRows(pendingRead.get());
        std::vector<qint64> filtered;
        for (const PlainRow& row : pending)
            if (row.text.trimmed().isEmpty())
                filtered.push_back(row.id);
        const BenchSQLite::Statement mark =
            BenchSQLite::prepare(db.get(), "UPDATE items SET triage = 'filtered' WHERE id = ?1");
        // The 5,000 marks make ten transactions, starting at 0, 500 and so on to 4,500. The
        // std::min bounds the last piece when the count is not a multiple of 500.
        for (std::size_t from = 0; from < filtered.size(); from += piece) {
            BenchSQLite::exec(db.get(), "BEGIN");
            for (std::size_t i = from; i < std::min(filtered.size(), from + piece); ++i) {
                sqlite3_bind_int64(mark.get(), 1, filtered[i]);
                BenchSQLite::stepAndReset(mark.get());
            }
            BenchSQLite::exec(db.get(), "COMMIT");
        }
        const BenchSQLite::Statement failures = BenchSQLite::prepare(
            db.get(), "SELECT key, count, retry_at FROM failures WHERE substr(key, 1, length('triage:')) = 'triage:'");
        // The rows are stepped through and dropped, so that the cost of the read is still counted.
        while (sqlite3_step(failures.get()) == SQLITE_ROW) {
        }
        const BenchSQLite::Statement earlier = BenchSQLite::prepare(
            db.get(), "SELECT id, source, ext_id, conv_id, conv_label, participants, sender_key, from_me, automated, at,"
                      " text, triage, awaiting_body FROM items WHERE source = 'messages' AND conv_id = ?1 AND at < ?2"
                      " AND text <> '' ORDER BY at DESC, id DESC LIMIT 10");
        for (int c = 0; c < conversationCount; ++c) {
            const QByteArray id = convID(c).toUtf8();
            // SQLITE_TRANSIENT makes SQLite keep its own copy, because a binding survives the
            // reset while id is gone at the end of each turn.
            sqlite3_bind_text(earlier.get(), 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            // This is the time of the conversation's first pending message; with the strict "at <"
            // just the ten earlier ones qualify.
            sqlite3_bind_double(earlier.get(), 2, now - 86400 + earlierPerConversation * 60 + c);
            benchmark::DoNotOptimize(plainRows(earlier.get()));
        }
        if (pending.size() != std::size_t(conversationCount * pendingPerConversation) ||
            filtered.size() != std::size_t(conversationCount * pendingPerConversation / 10)) {
            state.SkipWithError("unexpected counts");
            break;
        }
    }
}

} // namespace

BENCHMARK(prepareBatches)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(batchedSQLAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
HALVORN_BENCHMARK_MAIN_WITH_EVENT_LOOP()
