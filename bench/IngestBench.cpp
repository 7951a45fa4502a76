// One ingest pass over 100,000 messages and 20,000 mails (four in five with a message file) into an
// empty on-disk local store, every cursor at 0 so that all is read; against a baseline of the same
// reads (both readers, 500 rows a page) with the rows written through one reused prepared INSERT OR
// IGNORE in 500-row transactions. The last two measure the stores' writes alone over rows read once.
#include "BenchEventLoop.h"
#include "BenchSQLite.h"

#include <HalvornEngine/Clock.h>
#include <HalvornEngine/Ingest.h>
#include <HalvornFixtures/ChatDBBuilder.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornFixtures/MailTreeBuilder.h>
#include <HalvornLocalStore/LocalStore.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace BenchSQLite;
using Halvorn::StoredItem;

constexpr int messageCount = 100000;
constexpr int mailCount = 20000;
constexpr double now = 1800000000;

// The sources are written once to memory: the fixture writers commit row by row, which on disk would
// take longer than the measurements. Only the local store, which is measured, lies on disk.
const QString& home()
{
    static QTemporaryDir dir(QStringLiteral("/dev/shm/halvorn-ingest-bench-XXXXXX"));
    static const QString path = [] {
        Halvorn::ChatDBBuilder chats;
        std::vector<qint64> chatIDs;
        for (int c = 0; c < 500; ++c)
            chatIDs.push_back(chats.addChat(QStringLiteral("iMessage;-;+1555%1").arg(c, 6, 10, QLatin1Char('0')),
                                            std::nullopt, {QStringLiteral("+1555%1").arg(c, 6, 10, QLatin1Char('0'))}));
        for (int i = 0; i < messageCount; ++i) {
            const qint64 chat = chatIDs[static_cast<size_t>(i) % chatIDs.size()];
            chats.addMessage(chat, {}, chats.handles()[static_cast<int>(chat - 1)],
                             QStringLiteral("Could you send the numbers for the review by Friday? #%1").arg(i),
                             std::nullopt, i % 4 == 0, "iMessage", Platform::Date(now - (messageCount - i)), 0, 0);
        }
        QDir().mkpath(dir.filePath("Library/Messages"));
        chats.write(dir.filePath("Library/Messages"), 0);
        // Without statistics SQLite finds each message's chat by walking the whole join index, which
        // makes a page cost about half a second here; with them, a fraction of that.
        exec(create(dir.filePath("Library/Messages/chat.db")).get(), "ANALYZE");

        Halvorn::MailTreeBuilder mails(10);
        const qint64 inbox = mails.addMailbox("imap://me@imap.example.org/INBOX");
        for (int i = 1; i <= mailCount; ++i) {
            mails.addMessage(i, inbox, QStringLiteral("person%1@example.org").arg(i % 97),
                             QStringLiteral("Status %1").arg(i / 3), Platform::Date(now - (mailCount - i)),
                             QString("Could you send the numbers?"), i / 3, i,
                             i % 5 == 0 ? Halvorn::MailFile::missing()
                                        : Halvorn::MailFile::whole("Could you send the numbers for the review?"));
        }
        mails.write(dir.path());
        return dir.path();
    }();
    return path;
}

struct Target {
    QTemporaryDir dir;
    QString path() const { return dir.filePath("local.sqlite"); }
};

void ingest(benchmark::State& state)
{
    const QString folder = home();
    const Halvorn::FixedClock clock{Platform::Date(now)};
    for (auto _ : state) {
        state.PauseTiming();
        Target target;
        auto store = std::make_unique<Halvorn::LocalStore>(target.path());
        store->setCursor(Halvorn::Ingest::messagesCursor, 0);
        store->setCursor(Halvorn::Ingest::mailCursor, 0);
        Halvorn::Ingest pass(*store, Halvorn::MessagesReader::forHome(folder), Halvorn::MailReader::forHome(folder),
                             clock, 500);
        state.ResumeTiming();
        const Halvorn::IngestReport report = QCoro::waitFor(pass.run());
        if (report.messages.stored != messageCount || report.mail.stored != mailCount)
            state.SkipWithError("not everything stored");
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (messageCount + mailCount));
}

// The same statement the local store runs, bound by hand.
class PlainInsert {
public:
    explicit PlainInsert(const QString& path)
        : m_db(create(path))
        , m_insert(prepare(m_db.get(), "INSERT OR IGNORE INTO items (source, ext_id, conv_id, conv_label, "
                                       "participants, sender_key, from_me, automated, at, text, awaiting_body, "
                                       "ingested_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
    {
        exec(m_db.get(), "PRAGMA secure_delete = ON");
    }

    void page(const std::vector<StoredItem>& items)
    {
        exec(m_db.get(), "BEGIN");
        for (const StoredItem& item : items) {
            sqlite3_stmt* s = m_insert.get();
            const QByteArray extID = item.extID.toUtf8(), convID = item.convID.toUtf8(),
                             label = item.convLabel.toUtf8(), text = item.text.toUtf8();
            sqlite3_bind_text(s, 1, item.source == Halvorn::SourceKind::mail ? "mail" : "messages", -1, SQLITE_STATIC);
            sqlite3_bind_text(s, 2, extID.constData(), static_cast<int>(extID.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 3, convID.constData(), static_cast<int>(convID.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 4, label.constData(), static_cast<int>(label.size()), SQLITE_STATIC);
            sqlite3_bind_int64(s, 5, item.participants);
            QByteArray sender;
            if (item.senderKey) {
                sender = item.senderKey->toUtf8();
                sqlite3_bind_text(s, 6, sender.constData(), static_cast<int>(sender.size()), SQLITE_STATIC);
            } else {
                sqlite3_bind_null(s, 6);
            }
            sqlite3_bind_int(s, 7, item.fromMe);
            sqlite3_bind_int(s, 8, item.automated);
            sqlite3_bind_double(s, 9, item.at.secondsSince1970());
            sqlite3_bind_text(s, 10, text.constData(), static_cast<int>(text.size()), SQLITE_STATIC);
            sqlite3_bind_int(s, 11, item.awaitingBody);
            sqlite3_bind_double(s, 12, now);
            stepAndReset(s);
        }
        exec(m_db.get(), "COMMIT");
    }

private:
    Database m_db;
    Statement m_insert;
};

// An empty store with the local store's own schema, written to by hand.
std::unique_ptr<PlainInsert> plainInsertInto(const Target& target)
{
    { Halvorn::LocalStore schema(target.path()); }
    return std::make_unique<PlainInsert>(target.path());
}

template <class Reader>
void readAll(const Reader& reader, PlainInsert& insert)
{
    qint64 after = 0;
    for (;;) {
        const auto page = reader.read(after, std::nullopt, 500);
        std::vector<StoredItem> items;
        items.reserve(page.size());
        for (const auto& row : page)
            items.push_back(Halvorn::storedItem(row));
        insert.page(items);
        if (page.size() < 500)
            break;
        after = page.back().rowID;
    }
}

void baseline(benchmark::State& state)
{
    const QString folder = home();
    for (auto _ : state) {
        state.PauseTiming();
        Target target;
        auto insert = plainInsertInto(target);
        state.ResumeTiming();
        readAll(Halvorn::MessagesReader::forHome(folder), *insert);
        readAll(Halvorn::MailReader::forHome(folder), *insert);
        state.PauseTiming();
        insert.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (messageCount + mailCount));
}

// Every row read once and mapped, in pages of 500.
const std::vector<std::vector<StoredItem>>& pages()
{
    static const std::vector<std::vector<StoredItem>> all = [] {
        std::vector<std::vector<StoredItem>> result;
        auto collect = [&](const auto& reader) {
            qint64 after = 0;
            for (;;) {
                const auto page = reader.read(after, std::nullopt, 500);
                result.emplace_back();
                for (const auto& row : page)
                    result.back().push_back(Halvorn::storedItem(row));
                if (page.size() < 500)
                    break;
                after = page.back().rowID;
            }
        };
        collect(Halvorn::MessagesReader::forHome(home()));
        collect(Halvorn::MailReader::forHome(home()));
        return result;
    }();
    return all;
}

void insertItemsOnly(benchmark::State& state)
{
    const auto& all = pages();
    for (auto _ : state) {
        state.PauseTiming();
        Target target;
        auto store = std::make_unique<Halvorn::LocalStore>(target.path());
        state.ResumeTiming();
        for (const auto& page : all)
            store->insertItems(page, Platform::Date(now));
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}

void plainInsertOnly(benchmark::State& state)
{
    const auto& all = pages();
    for (auto _ : state) {
        state.PauseTiming();
        Target target;
        auto insert = plainInsertInto(target);
        state.ResumeTiming();
        for (const auto& page : all)
            insert->page(page);
        state.PauseTiming();
        insert.reset();
        state.ResumeTiming();
    }
}

} // namespace

// One iteration each: writes to disk wait on fsync, which costs little CPU, so a count chosen by CPU
// time would run for a very long time.
BENCHMARK(ingest)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(baseline)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(insertItemsOnly)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(plainInsertOnly)->Unit(benchmark::kMillisecond)->Iterations(1);
HALVORN_BENCHMARK_MAIN_WITH_EVENT_LOOP()
