// The Mail reader over a Mail folder of 5000 messages in 10 mailboxes (one of them Junk), four in five
// with a downloaded message file: one ingest page of 500, the download progress over all of them, a
// re-read of 2000 waiting bodies, and the walk of the version folder alone, which every one of them
// pays once. Reading every message of folders of 5,000 to 40,000 messages, 500 a page as one ingest
// run does, shows the cost staying linear: the folder is walked once per run, not once per page.
#include "BenchSQLite.h"

#include "HalvornReaders/MailLocator.h"
#include "HalvornReaders/MailReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

using namespace BenchSQLite;

// Times the Mail reader's calls and the bare folder walk over generated Mail folders. home builds
// a folder for a given message count once and returns its path from then on, so benchmarks that
// ask for the same size share it, and none may change its files. Row numbers decide everything
// about a message: its mailbox, conversation, date and kind of file. The expected counts in the
// benchmarks follow from that arithmetic and must change with it.
constexpr int defaultCount = 5000;
constexpr double now = 1700000000;

QByteArray messageFile(int i)
{
    QByteArray message = "From: Person " + QByteArray::number(i % 97) + " <person" + QByteArray::number(i % 97)
                         + "@example.org>\r\nTo: me@example.org\r\nSubject: Status " + QByteArray::number(i)
                         + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    for (int line = 0; line < 30; ++line)
        message += "Could you send the numbers for the quarterly review by Friday? Gr=C3=BC=C3=9Fe\r\n";
    // The length in front covers the message alone, neither its own line nor the property list
    // behind, so it marks where the message ends.
    return QByteArray::number(message.size()) + "\n" + message + "<?xml version=\"1.0\"?><plist version=\"1.0\"/>\n";
}

// Returns the home folder of a Mail folder with messageCount messages.
QString home(int messageCount = defaultCount)
{
    // Static, so the temporary folders last until the program ends; a QTemporaryDir removes its
    // folder when destroyed.
    static std::map<int, QTemporaryDir> dirs;
    if (const auto found = dirs.find(messageCount); found != dirs.end())
        return found->second.path();
    // Creates the QTemporaryDir in place in the map, as it cannot be copied. References to map
    // entries stay valid when other sizes are added.
    QTemporaryDir& dir = dirs[messageCount];
    const QString path = [&dir, messageCount] {
        const QDir version(dir.filePath("Library/Mail/V10"));
        QDir().mkpath(version.filePath("MailData"));
        const Database db = create(version.filePath("MailData/Envelope Index"));
        exec(db.get(),
             "CREATE TABLE messages (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, sender INTEGER,"
             " subject INTEGER NOT NULL, summary INTEGER, date_received INTEGER, mailbox INTEGER NOT NULL,"
             " conversation_id INTEGER NOT NULL DEFAULT 0);"
             "CREATE TABLE subjects (ROWID INTEGER PRIMARY KEY, subject NOT NULL UNIQUE);"
             "CREATE TABLE addresses (ROWID INTEGER PRIMARY KEY, address NOT NULL, comment NOT NULL DEFAULT '');"
             "CREATE TABLE summaries (ROWID INTEGER PRIMARY KEY, summary TEXT NOT NULL);"
             "CREATE TABLE mailboxes (ROWID INTEGER PRIMARY KEY, url UNIQUE NOT NULL);"
             "BEGIN;");
        for (int b = 1; b <= 10; ++b) {
            // Mailbox 10 is Junk by its URL alone; on disk its files lie under Folder10.mbox like
            // the others. It gets the rows with i % 10 == 9, a tenth of the messages.
            const std::string url = "imap://me@imap.example.org/" + (b == 10 ? std::string("Junk") : "Folder" + std::to_string(b));
            exec(db.get(), "INSERT INTO mailboxes VALUES (" + std::to_string(b) + ", '" + url + "')");
        }
        // The row IDs run from 1 to 97 and match the senders 1 + i % 97 bound below.
        for (int a = 1; a <= 97; ++a) {
            exec(db.get(), "INSERT INTO addresses(address) VALUES ('person" + std::to_string(a) + "@example.org')");
        }
        const Statement subject = prepare(db.get(), "INSERT INTO subjects VALUES (?1, 'Re: Status ' || ?1)");
        const Statement summary = prepare(db.get(), "INSERT INTO summaries VALUES (?1, 'Could you send the numbers?')");
        const Statement message = prepare(db.get(), "INSERT INTO messages VALUES (?1, ?2, ?1, ?1, ?3, ?4, ?5)");
        for (int i = 1; i <= messageCount; ++i) {
            // Both statements take only the row number, so message i has subject i and summary i.
            for (sqlite3_stmt* s : {subject.get(), summary.get()}) {
                sqlite3_bind_int(s, 1, i);
                stepAndReset(s);
            }
            sqlite3_bind_int(message.get(), 1, i);
            sqlite3_bind_int(message.get(), 2, 1 + i % 97);
            // The last row is dated now and each earlier one a minute before the next. With 5000
            // messages the first is 299,940 seconds old, about three and a half days, so all count
            // as recent for downloadProgress.
            sqlite3_bind_int64(message.get(), 3, static_cast<qint64>(now) - (messageCount - i) * 60);
            sqlite3_bind_int(message.get(), 4, 1 + i % 10);
            // Every third row gets 0, the column's default. The rest share a number within each
            // block of four: rows 4, 5 and 7 get 2, while row 6 gets 0.
            sqlite3_bind_int(message.get(), 5, i % 3 == 0 ? 0 : 1 + i / 4);
            stepAndReset(message.get());
            if (i % 5 == 0)
                continue;
            const QDir messages(version.filePath("ACCOUNT/Folder" + QString::number(1 + i % 10) + ".mbox/STORE/Data/Messages"));
            messages.mkpath(".");
            // Remainder 1 gives a partial file and 2 to 4 a full one. Of 5000 messages, 1000 have
            // no file, 1000 a partial one and 3000 a full one.
            QFile file(messages.filePath(QString::number(i) + (i % 5 == 1 ? ".partial.emlx" : ".emlx")));
            file.open(QIODevice::WriteOnly);
            file.write(messageFile(i));
        }
        // The readers open the index on their own connection and see the rows only once they are
        // committed.
        exec(db.get(), "COMMIT");
        return dir.path();
    }();
    return path;
}

void readOnePage(benchmark::State& state)
{
    // One reader serves all iterations here, unlike in readEverything, which makes a new one each
    // time.
    const Halvorn::MailReader reader = Halvorn::MailReader::forHome(home());
    for (auto _ : state) {
        const std::vector<Halvorn::MailMessage> page = reader.read(0, std::nullopt, 500);
        if (page.size() != 500)
            state.SkipWithError("wrong page size");
        benchmark::DoNotOptimize(page.data());
    }
    state.SetItemsProcessed(state.iterations() * 500);
}

void downloadProgress(benchmark::State& state)
{
    const Halvorn::MailReader reader = Halvorn::MailReader::forHome(home());
    for (auto _ : state) {
        const Halvorn::MailDownloadProgress progress = reader.downloadProgress(Platform::Date(now));
        // Junk is left out of the count: 5000 less 500 makes 4500.
        if (progress.recent != defaultCount - defaultCount / 10)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(progress);
    }
}

void refetch(benchmark::State& state)
{
    const Halvorn::MailReader reader = Halvorn::MailReader::forHome(home());
    std::vector<qint64> rowIDs;
    // The first 2000 rows, whatever their kind: 400 of them have no message file and 200 lie in
    // Junk. The item rate below therefore counts the IDs asked for, not the messages returned.
    for (qint64 id = 1; id <= 2000; ++id)
        rowIDs.push_back(id);
    for (auto _ : state) {
        const std::vector<Halvorn::MailMessage> messages = reader.refetch(rowIDs);
        benchmark::DoNotOptimize(messages.data());
    }
    state.SetItemsProcessed(state.iterations() * 2000);
}

void walkOnly(benchmark::State& state)
{
    const QString mail = Halvorn::MailLocator::mailFolder(home());
    for (auto _ : state) {
        // Needs neither a reader nor the index database, so its time can be set against the other
        // figures to see how much of them is the walk.
        const QHash<qint64, QString> files = Halvorn::MailLocator::emlxIndex(mail);
        benchmark::DoNotOptimize(files.size());
    }
}

void readEverything(benchmark::State& state)
{
    const auto messageCount = static_cast<int>(state.range(0));
    const QString folder = home(messageCount);
    // Declared outside the loop and set to zero in each iteration, so that the check afterwards
    // sees the count of the last run alone.
    std::size_t total = 0;
    for (auto _ : state) {
        // A new reader per iteration: one ingest run, which walks the version folder once.
        const Halvorn::MailReader reader = Halvorn::MailReader::forHome(folder);
        // An index without messages gives 0, and then no page is read.
        const qint64 last = reader.maxRowID().value_or(0);
        qint64 cursor = 0;
        total = 0;
        while (cursor < last) {
            const std::vector<Halvorn::MailMessage> page = reader.read(cursor, std::nullopt, 500);
            // Ends the run when nothing is left after the cursor, for example when only Junk rows
            // remain. Without it back() would be called on an empty vector.
            if (page.empty())
                break;
            total += page.size();
            // The next page starts after the last row returned, so this relies on pages in
            // ascending row order. With 5000 messages, nine pages of 500 bring the cursor to row
            // 5000 and end the loop.
            cursor = page.back().rowID;
        }
        benchmark::DoNotOptimize(total);
    }
    // Junk is one mailbox in ten and is never read.
    if (total != static_cast<std::size_t>(messageCount - messageCount / 10))
        state.SkipWithError("wrong message count");
    state.SetItemsProcessed(state.iterations() * messageCount);
    // Gives the size to which the linear fit requested at registration relates this run's time.
    state.SetComplexityN(messageCount);
}

} // namespace

// The four sizes double each time, and the library fits the times to a line through zero and
// reports the error of the fit, which grows if the cost stops being linear. The 5000 run uses the
// same folder as the benchmarks below.
BENCHMARK(readEverything)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(readOnePage)->Unit(benchmark::kMillisecond);
BENCHMARK(downloadProgress)->Unit(benchmark::kMillisecond);
BENCHMARK(refetch)->Unit(benchmark::kMillisecond);
BENCHMARK(walkOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
