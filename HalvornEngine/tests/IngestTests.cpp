/*
 * Runs ingest passes over a small chat.db and mail tree built in a temporary home, then compares
 * the pass's report with what the local store holds. A fixture owns the home, a fixed clock and
 * the store; a test fills the sources, runs a pass to its end and reads the store file back with
 * separate SQL. State that must carry from pass to pass sits in the store's cursors and in the
 * last health kept by the Ingest object, so several tests run one object repeatedly. A table of
 * faults covers failing passes. The last test starts this program again as a child that kills
 * itself in the middle of a pass.
 */
#include <HalvornEngine/Ingest.h>

#include <HalvornFixtures/ChatDBBuilder.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornFixtures/MailTreeBuilder.h>
#include <HalvornLocalStore/LocalStore.h>
#include <TestSupport/Coro.h>
#include <TestSupport/Oracle.h>

#include "EngineTesting.h"
#include "LocalStoreWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace Halvorn {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of SourceReport. Without it a failed comparison could not show the fields by name. The fields
// come in the order used by the brace lists in the tests, and the flags print as 0 or 1.
void PrintTo(const SourceReport& r, std::ostream* os)
{
    *os << "{ran " << r.ran << ", read " << r.read << ", stored " << r.stored << ", health "
        << Platform::rawValue(r.health).toStdString() << ", storeFailed " << r.storeFailed << ", bodies " << r.bodiesFilled
        << "}";
}
} // namespace Halvorn

namespace {

using namespace Halvorn;
using Platform::Date;

// Seconds since 1970, and the start time of the fixture's clock. Test dates are written as offsets
// from it, so that the age of a message is exact whatever day the tests run.
constexpr double t0 = 1800000000;
constexpr double hour = 3600;
constexpr double day = 86400;

const QString inboxURL = QStringLiteral("imap://me@imap.example.org/INBOX");
const QString sentURL = QStringLiteral("imap://me@imap.example.org/Sent%20Messages");

// SQL that appends a chat message through the sqlite3 CLI; dates as chat.db keeps them (ns since 2001).
QString messageSQL(qint64 rowID, qint64 chat, qint64 handle, const QString& text, double at, bool fromMe = false)
{
    // For t0 this is (1800000000 - 978307200) * 1e9 = 821692800000000000, which fits a qint64. A
    // double of that size moves in steps of 128, but a whole number of seconds times 1e9 is a
    // multiple of 512, so whole seconds convert exactly.
    const qint64 nanoseconds = static_cast<qint64>((at - Platform::Date::referenceDateOffset) * 1e9);
    // The first arg call fills all four places of %1, so row 5 gets the guid g5 and is joined
    // under the same number. The text goes between quotes as it is: it must hold no single quote,
    // and no %3 to %6, which the later calls would replace.
    return QStringLiteral("INSERT INTO message(ROWID, guid, text, handle_id, service, date, is_from_me) "
                          "VALUES (%1, 'g%1', '%2', %3, 'iMessage', %4, %5);"
                          "INSERT INTO chat_message_join(chat_id, message_id) VALUES (%6, %1);")
        .arg(rowID)
        .arg(text)
        .arg(handle)
        .arg(nanoseconds)
        .arg(fromMe ? 1 : 0)
        .arg(chat);
}

// The members are public because the fault table's free functions and lambdas work on the fixture
// from outside.
class IngestTest : public testing::Test {
public:
    QString home() const { return m_home.path(); }
    QString chatDBPath() const { return MessagesReader::forHome(home()).dbPath; }
    QString localPath() const { return m_home.filePath("local.sqlite"); }
    // Goes to the file and not through m_store, so it sees what is committed. It may also change
    // the file: the failure tests create and drop triggers with it.
    QString local(const QString& sql) const { return TestSupport::sqliteOutput(localPath(), sql); }
    QString chat(const QString& sql) const { return TestSupport::sqliteOutput(chatDBPath(), sql); }

    // A failed ASSERT in a void helper leaves this function alone; the calling test goes on.
    void makeMessagesFolder() const { ASSERT_TRUE(QDir().mkpath(QFileInfo(chatDBPath()).path())); }

    // A chat.db made only by SQL text: the reader tests' independent schema, then `rows`.
    void chatDBFromSQL(const QString& rows) const
    {
        makeMessagesFolder();
        // The write-ahead log and its index go together with the database. SQLite finds them by
        // name, so leftovers of the old file would be taken as belonging to the new one. A missing
        // file makes remove return false, which is ignored, so the first call works too.
        QFile::remove(chatDBPath());
        QFile::remove(chatDBPath() + "-wal");
        QFile::remove(chatDBPath() + "-shm");
        // Taking the schema from the reader tests' Python module keeps these databases independent
        // of ChatDBBuilder. The exit code is checked first, because an empty schema would
        // otherwise show up later as confusing SQL errors.
        const auto schema = TestSupport::python(
            QStringLiteral("import sys; sys.path.insert(0, sys.argv[1]); import chatdb; print(chatdb.SCHEMA)"),
            {QStringLiteral(HALVORN_SOURCE_DIR "/HalvornReaders/tests/data")});
        ASSERT_EQ(schema.exitCode, 0) << schema.err.constData();
        // Handle 1 and chat 1 are what messageSQL(row, 1, 1, ...) refers to, so the inserts must
        // come before the rows. Empty rows give a valid database without messages.
        chat(QString::fromUtf8(schema.out) +
             "INSERT INTO handle(ROWID, id, service) VALUES (1, '+1 555 0100', 'iMessage');"
             "INSERT INTO chat(ROWID, guid) VALUES (1, 'iMessage;-;+1 555 0100');"
             "INSERT INTO chat_handle_join VALUES (1, 1);" +
             rows);
    }

    // A nullopt reader stands for a source that is not set up. The page size is a parameter so
    // that tests can put page borders where they need them.
    Ingest ingest(int pageSize, bool messages = true, bool mail = false)
    {
        return Ingest(m_store, messages ? std::optional(MessagesReader::forHome(home())) : std::nullopt,
                      mail ? std::optional(MailReader::forHome(home())) : std::nullopt, m_clock, pageSize);
    }

    // The order of declaration matters: the store's path comes from m_home, so the folder must
    // exist first. Destruction runs the other way and closes the store before the folder is
    // deleted.
    QTemporaryDir m_home;
    FixedClock m_clock{Date(t0)};
    LocalStore m_store{m_home.filePath("local.sqlite")};
};

// One Ingest object makes four passes here: at t0, an hour later, 25 hours after that, and once
// more at the same time over a replaced chat.db. The expected counts of a pass build on the
// cursors and rows left by the ones before it.
TEST_F(IngestTest, PassesOverBothSourcesAsTheyGrowAndAreReplaced)
{
    makeMessagesFolder();
    ChatDBBuilder chats;
    const qint64 solo = chats.addChat("iMessage;-;+1 555 0100", std::nullopt, {"+1 555 0100"});
    const qint64 team = chats.addChat("iMessage;+;chat7", QString("Team"), {"+1 555 0100", "bo@example.org"});
    auto add = [&](qint64 chatID, std::optional<QString> sender, QString text, double at, bool fromMe) {
        chats.addMessage(chatID, {}, sender, text, std::nullopt, fromMe, "iMessage", Date(at), 0, 0);
    };
    add(solo, QString("+1 555 0100"), "too old", t0 - 4 * day, false);    // 1: outside the first window
    add(solo, QString("+1 555 0100"), "  lunch?  ", t0 - 2 * day, false); // 2
    add(team, QString("bo@example.org"), "deploy today", t0 - day, false); // 3
    add(solo, QString("+1 555 0100"), "sure", t0 - hour, true);           // 4: from me, handle kept by Messages
    // Messages 3 and 4 stay in the write-ahead log while the fixture lives.
    const auto chatFixture = chats.write(QFileInfo(chatDBPath()).path(), 2);

    // Mail 2 first has no message file; mail 4 comes later, also without one.
    auto writeMail = [&](bool secondHasFile, bool withFourth, bool fourthHasFile) {
        // The tree is built anew on each call with the same row numbers. To the reader, mails 1 to
        // 3 are therefore still the ones already covered by the cursor, and just the files and
        // mail 4 differ.
        MailTreeBuilder mails(10);
        const qint64 inbox = mails.addMailbox(inboxURL);
        const qint64 sent = mails.addMailbox(sentURL);
        // Mails 1 and 3 share the number 42 and so land in one conversation, mail:42. Mail 2 has
        // none and falls back to its own row, mail:row:2.
        mails.addMessage(1, inbox, "cy@example.org", "Invoice", Date(t0 - day), std::nullopt, 42, 1,
                         MailFile::whole("Please pay."));
        // The empty subject shows that no blank first line is stored: the text is the index
        // summary alone, and later the body alone.
        mails.addMessage(2, inbox, "dee@example.org", "", Date(t0 - hour), QString("From the index"), std::nullopt,
                         2, secondHasFile ? MailFile::whole("The whole body") : MailFile::missing());
        // Lying in the sent mailbox makes this one count as from me, so it is stored without a
        // sender key.
        mails.addMessage(3, sent, "me@example.org", "Re: Invoice", Date(t0 - hour), std::nullopt, 42, 3,
                         MailFile::whole("Paid."));
        if (withFourth)
            mails.addMessage(4, inbox, "eve@example.org", "Late", Date(t0 + 10), QString("Summary"), std::nullopt, 4,
                             fourthHasFile ? MailFile::whole("Body at last") : MailFile::missing());
        mails.write(home());
    };
    writeMail(false, false, false);

    // First pass, page size 3: exactly 3 messages make a second, empty page.
    Ingest pass = ingest(3, true, true);
    IngestReport report = TestSupport::waitFor(pass.run());
    // The fields are: ran, read, stored, health, storeFailed, bodiesFilled. Message 1 falls
    // outside the window and is not even counted as read.
    EXPECT_EQ(report.messages, (SourceReport{true, 3, 3, ReaderHealth::ok, false, 0}));
    EXPECT_EQ(report.mail, (SourceReport{true, 3, 3, ReaderHealth::ok, false, 0}));
    // A cursor holds the highest row taken in from its source: mail row 3 and message row 4.
    EXPECT_EQ(local("SELECT key, value FROM cursors ORDER BY key;"), "mail|3\nmessages|4");
    // quote() tells a NULL sender key from an empty one. The cast orders ids as numbers, since as
    // text 10 would come before 2. The comparison with ingested_at yields 1 when the row carries
    // the clock's time.
    EXPECT_EQ(local("SELECT source, ext_id, conv_id, conv_label, participants, quote(sender_key), from_me, "
                    "text, awaiting_body, ingested_at = " + QString::number(t0, 'f', 0) +
                    " FROM items ORDER BY source DESC, CAST(ext_id AS INTEGER);"),
              "messages|2|iMessage;-;+1 555 0100||1|'phone:15550100'|0|lunch?|0|1\n"
              "messages|3|iMessage;+;chat7|Team|2|'email:bo@example.org'|0|deploy today|0|1\n"
              "messages|4|iMessage;-;+1 555 0100||1|NULL|1|sure|0|1\n"
              "mail|1|mail:42|Invoice|1|'email:cy@example.org'|0|Invoice\nPlease pay.|0|1\n"
              "mail|2|mail:row:2||1|'email:dee@example.org'|0|From the index|1|1\n"
              "mail|3|mail:42|Re: Invoice|1|NULL|1|Re: Invoice\nPaid.|0|1");

    // An hour later: six more messages (two full pages and an empty one), made by SQL; the missing
    // message file has arrived, and a new mail comes without its file.
    m_clock.advance(hour);
    // Rows 5 to 10 lie above the cursor of 4. They are joined to the solo chat and to handle 1.
    QString more;
    for (int i = 5; i <= 10; ++i)
        more += messageSQL(i, solo, 1, QStringLiteral("m%1").arg(i), t0 + i);
    chat(more);
    writeMail(true, true, false);
    report = TestSupport::waitFor(pass.run());
    EXPECT_EQ(report.messages, (SourceReport{true, 6, 6, ReaderHealth::ok, false, 0}));
    // Mail 4 is the one mail read and stored. Filling the body of mail 2 is counted apart, in the
    // last field, because that row lies below the cursor and is not read as new.
    EXPECT_EQ(report.mail, (SourceReport{true, 1, 1, ReaderHealth::ok, false, 1}));
    EXPECT_EQ(local("SELECT text, awaiting_body FROM items WHERE source = 'mail' AND ext_id = '2';"),
              "The whole body|0");
    EXPECT_EQ(local("SELECT value FROM cursors WHERE key = 'messages';"), "10");

    // Twenty-five hours after mail 4 was stored its file arrives: too late to fill it.
    m_clock.advance(25 * hour);
    writeMail(true, true, true);
    report = TestSupport::waitFor(pass.run());
    // Mail 2 was filled an hour after it was stored, mail 4 is not after 25 hours. The time
    // allowed for a body to arrive lies between the two.
    EXPECT_EQ(report.mail, (SourceReport{true, 0, 0, ReaderHealth::ok, false, 0}));
    EXPECT_EQ(local("SELECT awaiting_body FROM items WHERE source = 'mail' AND ext_id = '4';"), "1");

    // chat.db replaced by a smaller one: its highest ROWID lies below the cursor, so it is read again
    // from 0 within three days; rows already stored are not stored twice.
    const double now = t0 + 26 * hour;
    chatDBFromSQL(messageSQL(1, 1, 1, "fresh start", now - hour) + messageSQL(2, 1, 1, "lunch?", now - 2 * day) +
                  messageSQL(3, 1, 1, "old again", now - 5 * day));
    report = TestSupport::waitFor(pass.run());
    // Rows 1 and 2 are inside three days and row 3, five days old, is not: two read. Id 2 is
    // already stored from the old database, while id 1 was too old the first time, so one is
    // stored.
    EXPECT_EQ(report.messages, (SourceReport{true, 2, 1, ReaderHealth::ok, false, 0}));
    // The cursor stops at the last row read, 2, although the database goes up to row 3.
    EXPECT_EQ(local("SELECT value FROM cursors WHERE key = 'messages';"), "2");
    // Three rows from the first pass, six from the second and one from this pass.
    EXPECT_EQ(local("SELECT count(*), count(DISTINCT ext_id) FROM items WHERE source = 'messages';"), "10|10");
    EXPECT_EQ(local("SELECT text FROM items WHERE source = 'messages' AND ext_id = '1';"), "fresh start");
}

TEST_F(IngestTest, FirstReadThatFindsNothingWritesNoCursor)
{
    // Twenty days is outside the first window, so the database has a row but the pass finds
    // nothing to read.
    chatDBFromSQL(messageSQL(1, 1, 1, "old", t0 - 20 * day));
    Ingest pass = ingest(500);
    EXPECT_EQ(TestSupport::waitFor(pass.run()).messages, (SourceReport{true, 0, 0, ReaderHealth::nothingFound, false, 0}));
    // With no cursor written, the next pass is still a first read with its limited window.
    EXPECT_EQ(local("SELECT count(*) FROM cursors;"), "0");
    // An empty source with a cursor of 0 is no reset: one empty page, health from the probe.
    chatDBFromSQL("");
    m_store.setCursor(Ingest::messagesCursor, 0);
    EXPECT_EQ(TestSupport::waitFor(pass.run()).messages, (SourceReport{true, 0, 0, ReaderHealth::nothingFound, false, 0}));
    EXPECT_EQ(local("SELECT value FROM cursors;"), "0");
    // A cursor above 0 with an empty source is reset.
    m_store.setCursor(Ingest::messagesCursor, 5);
    EXPECT_EQ(TestSupport::waitFor(pass.run()).messages.ran, true);
    // The reset removes the row instead of setting it to 0, and the empty page that follows writes
    // no new one.
    EXPECT_EQ(local("SELECT count(*) FROM cursors;"), "0");
}

TEST_F(IngestTest, EveryPageLandsWithItsCursorAndTheLoopTurnsBeforeThePassEnds)
{
    // Seven rows at page size 3 make pages of 3, 3 and 1, with the cursor at 3, 6 and 7 after
    // them.
    QString rows;
    for (qint64 row = 1; row <= 7; ++row)
        rows += messageSQL(row, 1, 1, QStringLiteral("m%1").arg(row), t0 - hour + double(row));
    chatDBFromSQL(rows);
    Ingest pass = ingest(3);

    // What another user of the thread sees whenever the pass lets the event loop run.
    std::vector<std::pair<qint64, qint64>> seen; // items stored, cursor
    // A timer with interval 0 fires on each turn of the event loop, so it samples the store at the
    // points where the pass gives up the thread.
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // One read of both: the writer may commit at any moment.
        const QStringList both = local("SELECT count(*), ifnull((SELECT value FROM cursors), 0) FROM items;").trimmed().split('|');
        seen.emplace_back(both.value(0).toLongLong(), both.value(1).toLongLong());
    });
    watcher.start();

    // A QCoro task starts running when it is called and returns here at its first suspension. The
    // watcher cannot fire until waitFor below turns the loop.
    QCoro::Task<IngestReport> running = pass.run();
    // Suspended while its first page is read on a worker thread, with nothing written yet.
    EXPECT_EQ(local("SELECT count(*), (SELECT value FROM cursors) FROM items;").trimmed(), "0|");
    const IngestReport report = TestSupport::waitFor(std::move(running));
    watcher.stop();

    EXPECT_EQ(report.messages, (SourceReport{true, 7, 7, ReaderHealth::ok, false, 0}));
    ASSERT_FALSE(seen.empty());
    std::vector<qint64> cursors;
    for (const auto& [stored, cursor] : seen) {
        // The row numbers run from 1 without gaps, so after a whole page the count of items equals
        // the cursor.
        EXPECT_EQ(stored, cursor) << "a page was seen half stored";
        if (cursors.empty() || cursors.back() != cursor)
            cursors.push_back(cursor);
    }
    // 3 is the cursor after the first page. Seeing it proves a turn in the middle of the pass; a
    // loop blocked throughout could show nothing but 0 and 7.
    EXPECT_NE(std::find(cursors.begin(), cursors.end(), 3), cursors.end()) << "the loop got a turn only after the whole pass";
}

TEST_F(IngestTest, WithNeitherSourcePruningStillRunsAndCursorsStayAlone)
{
    StoredItem old;
    old.extID = "1";
    old.convID = "c";
    old.at = Date(t0 - 15 * day);
    old.text = "secret";
    StoredItem recent = old;
    recent.extID = "2";
    recent.at = Date(t0 - 13 * day);
    StoredItem untriaged = old;
    untriaged.extID = "3";
    // The three get the ids 1, 2 and 3 in this order. They share one ingestion time, 15 days back,
    // so the different fate of the second shows that pruning goes by the message's own date.
    m_store.insertItems({old, recent, untriaged}, Date(t0 - 15 * day));
    // Item 3 is left without an outcome and must keep its text however old it is.
    m_store.setOutcome({1, 2}, TriageOutcome::applied);
    m_store.setCursor(Ingest::mailCursor, 9);

    Ingest pass = ingest(500, false, false);
    const IngestReport report = TestSupport::waitFor(pass.run());
    const SourceReport notSetUp{false, 0, 0, ReaderHealth::notSetUp, false, 0};
    EXPECT_EQ(report, (IngestReport{notSetUp, notSetUp}));
    EXPECT_TRUE(pass.lastHealth().isEmpty());
    // Pruning empties the text and keeps the row. The limit lies between the 13 and 15 days used
    // here, and it applies to triaged items.
    EXPECT_EQ(local("SELECT ext_id, text FROM items ORDER BY id;"), "1|\n2|secret\n3|secret");
    EXPECT_EQ(local("SELECT key, value FROM cursors;"), "mail|9");
}

// An address is trimmed and put in lower case. A phone number is reduced to its last nine digits:
// +49 151 2345 6789 is 4915123456789 and gives 123456789, while the eight digits of +1 555 0100
// are kept whole. Names and empty text give no key.
TEST(SenderKeys, OnlyHandlesThatNameOnePerson)
{
    EXPECT_EQ(senderKeyFor(std::nullopt), std::nullopt);
    EXPECT_EQ(senderKeyFor(QString(" Ann@Example.ORG ")), QString("email:ann@example.org"));
    EXPECT_EQ(senderKeyFor(QString("+49 151 2345 6789")), QString("phone:123456789"));
    EXPECT_EQ(senderKeyFor(QString("Short Code")), std::nullopt);
    EXPECT_EQ(senderKeyFor(QString("")), std::nullopt);
}

// A failure of one pass: what the report and the kept health say, where the cursor stands, and, for
// the local store's failures, what the next pass finds once the fault is gone.
struct FailureCase {
    const char* name;
    // Picks the source under test: which reader the pass gets, which report is compared and which
    // cursor and health key are looked up.
    bool mail;
    int pageSize;
    std::function<void(IngestTest&)> setup;
    // Without such a pass there is no earlier health, and a failure that leaves the health
    // untouched must leave no entry at all.
    bool passBeforeFault; // a successful pass first, so that the failure has a previous health
    std::function<void(IngestTest&)> fault;
    SourceReport expected;
    std::optional<ReaderHealth> kept; // lastHealth afterwards; none when it must stay untouched
    const char* cursor;               // after the failed pass; "" for none
    // Set just for faults made with a trigger, since healing means dropping the trigger named
    // fault.
    std::optional<SourceReport> afterHeal;
    // A friend defined here is found through the type of its argument. GoogleTest then prints the
    // name of the case instead of the raw bytes of the struct.
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class IngestFailures : public IngestTest, public testing::WithParamInterface<FailureCase> {};

// The order is setup, an optional good pass, the fault, the failing pass, then the healed pass.
// One Ingest object serves for all of them, because the last health lives in it.
TEST_P(IngestFailures, EndThePassWithTheTabledHealth)
{
    const FailureCase& c = GetParam();
    c.setup(*this);
    Ingest pass = ingest(c.pageSize, !c.mail, c.mail);
    std::optional<ReaderHealth> before;
    if (c.passBeforeFault) {
        const IngestReport first = TestSupport::waitFor(pass.run());
        ASSERT_TRUE((c.mail ? first.mail : first.messages).ran);
        before = pass.lastHealth().value(c.mail ? Ingest::mailCursor : Ingest::messagesCursor);
    }
    c.fault(*this);
    const IngestReport report = TestSupport::waitFor(pass.run());
    EXPECT_EQ(c.mail ? report.mail : report.messages, c.expected);
    const QString key = c.mail ? Ingest::mailCursor : Ingest::messagesCursor;
    // value() alone would return a default for a missing key, so contains() is asked first to keep
    // "no entry" apart from a real health.
    const std::optional<ReaderHealth> kept =
        pass.lastHealth().contains(key) ? std::optional(pass.lastHealth().value(key)) : std::nullopt;
    // A case without its own kept health expects what was there before the fault, which may be
    // nothing.
    EXPECT_EQ(kept, c.kept ? c.kept : before);
    EXPECT_EQ(local("SELECT value FROM cursors WHERE key = '" + key + "';"), QString(c.cursor));
    if (c.afterHeal) {
        local("DROP TRIGGER fault;");
        const IngestReport healed = TestSupport::waitFor(pass.run());
        EXPECT_EQ(c.mail ? healed.mail : healed.messages, *c.afterHeal);
        // Gives 1 when no id is stored twice, that is, when reading a page again made no
        // duplicates.
        EXPECT_EQ(local("SELECT count(*) = count(DISTINCT ext_id) FROM items;"), "1");
    }
}

// Rows 1 to count, a second apart and about an hour old, which is well inside the first window.
void recentMessages(IngestTest& test, int count)
{
    QString rows;
    for (int i = 1; i <= count; ++i)
        rows += messageSQL(i, 1, 1, QStringLiteral("m%1").arg(i), t0 - hour + i);
    test.chatDBFromSQL(rows);
}

// Calling it again rewrites the tree under the same row numbers, so a later call can give mail 1
// its missing file or add mail 2.
void mailTree(IngestTest& test, bool secondMail, bool firstHasFile)
{
    MailTreeBuilder mails(10);
    const qint64 inbox = mails.addMailbox(inboxURL);
    mails.addMessage(1, inbox, "cy@example.org", "One", Date(t0 - hour), QString("Summary"), std::nullopt, 1,
                     firstHasFile ? MailFile::whole("Body one") : MailFile::missing());
    if (secondMail)
        mails.addMessage(2, inbox, "cy@example.org", "Two", Date(t0 - hour), std::nullopt, std::nullopt, 2,
                         MailFile::whole("Body two"));
    mails.write(test.home());
}

const auto noFault = [](IngestTest&) {};
// Puts a view in place of the table, with the columns the reader needs, so the format is still
// recognised and the failure comes from the query. abs() of the smallest 64-bit integer has no
// result and SQLite raises an overflow error. The term 0 * date ties the expression to a row, so
// it fails when rows are read.
const QString failingView = QStringLiteral(
    "ALTER TABLE message RENAME TO stored_message;"
    "CREATE VIEW message AS SELECT ROWID, guid, text, attributedBody, handle_id, is_from_me, service,"
    " item_type, associated_message_type, abs(-9223372036854775808 + 0 * date) AS date FROM stored_message;");

// The case names become parts of the test names, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, IngestFailures,
    testing::Values(
        FailureCase{"CursorWriteFailsAndThePageIsReadAgain", false, 10, [](IngestTest& t) { recentMessages(t, 2); },
                    false,
                    [](IngestTest& t) {
                        // The page's items and its cursor are written in one transaction. Refusing
                        // the cursor therefore takes back the items as well: two read, none
                        // stored, and both stored once the trigger is gone.
                        t.local("CREATE TRIGGER fault BEFORE INSERT ON cursors BEGIN SELECT RAISE(ABORT, 'x'); END;");
                    },
                    SourceReport{false, 2, 0, ReaderHealth::ok, true, 0}, std::nullopt, "",
                    SourceReport{true, 2, 2, ReaderHealth::ok, false, 0}},
        FailureCase{"SecondPageInsertFailsKeepingTheCounts", false, 2, [](IngestTest& t) { recentMessages(t, 4); },
                    false,
                    [](IngestTest& t) {
                        // Page size 2 puts rows 1 and 2 in a page that is stored. The second page
                        // fails at row 3 and row 4 goes with it, so four are read, two stored and
                        // the cursor stays at 2.
                        t.local("CREATE TRIGGER fault BEFORE INSERT ON items WHEN NEW.ext_id = '3' "
                                "BEGIN SELECT RAISE(ABORT, 'x'); END;");
                    },
                    SourceReport{false, 4, 2, ReaderHealth::ok, true, 0}, std::nullopt, "2",
                    SourceReport{true, 2, 2, ReaderHealth::ok, false, 0}},
        FailureCase{"QueryOnTheFirstPassIsOk", false, 10, [](IngestTest& t) { recentMessages(t, 1); }, false,
                    [](IngestTest& t) { t.chat(failingView); }, SourceReport{false, 0, 0, ReaderHealth::ok, false, 0},
                    ReaderHealth::ok, "", std::nullopt},
        FailureCase{"QueryKeepsThePreviousHealth", false, 10, [](IngestTest& t) { t.chatDBFromSQL(messageSQL(1, 1, 1, "old", t0 - 20 * day)); }, true,
                    [](IngestTest& t) { t.chat(failingView); },
                    SourceReport{false, 0, 0, ReaderHealth::nothingFound, false, 0}, ReaderHealth::nothingFound, "",
                    std::nullopt},
        FailureCase{"FormatNotRecognised", false, 10, [](IngestTest& t) { recentMessages(t, 1); }, true,
                    [](IngestTest& t) { t.chat("ALTER TABLE message DROP COLUMN is_from_me;"); },
                    SourceReport{false, 0, 0, ReaderHealth::formatNotRecognised, false, 0},
                    ReaderHealth::formatNotRecognised, "1", std::nullopt},
        FailureCase{"CannotOpenAFolder", false, 10, [](IngestTest& t) { recentMessages(t, 1); }, true,
                    [](IngestTest& t) {
                        // The file has to go before a folder can take its name. The path then
                        // exists but cannot be opened as a database, which is reported as noAccess
                        // and not as notSetUp.
                        ASSERT_TRUE(QFile::remove(t.chatDBPath()));
                        ASSERT_TRUE(QDir().mkpath(t.chatDBPath()));
                    },
                    SourceReport{false, 0, 0, ReaderHealth::noAccess, false, 0}, ReaderHealth::noAccess, "1",
                    std::nullopt},
        FailureCase{"CannotOpenANonDatabase", false, 10, [](IngestTest&) {}, false,
                    [](IngestTest& t) {
                        // The setup is empty, so the folder must be made here. The 4096 bytes lack
                        // the header of an SQLite file; closing at the end of the lambda writes
                        // them out before the pass starts.
                        t.makeMessagesFolder();
                        QFile file(t.chatDBPath());
                        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                        file.write(QByteArray(4096, 'x'));
                    },
                    SourceReport{false, 0, 0, ReaderHealth::noAccess, false, 0}, ReaderHealth::noAccess, "",
                    std::nullopt},
        FailureCase{"MailIndexMissingTakesTheProbe", true, 10, [](IngestTest&) {}, false, noFault,
                    SourceReport{false, 0, 0, ReaderHealth::notSetUp, false, 0}, ReaderHealth::notSetUp, "",
                    std::nullopt},
        FailureCase{"MailBodyStepFailsKeepingTheCursor", true, 10, [](IngestTest& t) { mailTree(t, false, false); },
                    true,
                    [](IngestTest& t) {
                        mailTree(t, true, true);
                        // Fires on updates, so storing the new mail 2 succeeds and moves the
                        // cursor to 2. Filling the body of mail 1, left waiting by the first pass,
                        // then fails. The healed pass has nothing to read and fills that one body.
                        t.local("CREATE TRIGGER fault BEFORE UPDATE OF awaiting_body ON items "
                                "BEGIN SELECT RAISE(ABORT, 'x'); END;");
                    },
                    SourceReport{false, 1, 1, ReaderHealth::ok, true, 0}, std::nullopt, "2",
                    SourceReport{true, 0, 0, ReaderHealth::ok, false, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IngestTest, APruningFailureMarksOnlyTheMessagesReport)
{
    recentMessages(*this, 1);
    mailTree(*this, false, true);
    // Pruning is the one step here that updates a text: inserting rows does not fire the trigger,
    // and mail 1 already has its file and waits for no body.
    local("CREATE TRIGGER fault BEFORE UPDATE OF text ON items BEGIN SELECT RAISE(ABORT, 'x'); END;");
    StoredItem old;
    old.extID = "old";
    old.convID = "c";
    old.at = Date(t0 - 20 * day);
    old.text = "secret";
    m_store.insertItems({old}, Date(t0 - 20 * day));
    // Id 1 is the item just inserted into the empty store. It needs an outcome, or pruning would
    // pass it over and the trigger would never fire.
    m_store.setOutcome({1}, TriageOutcome::filtered);
    // The temporary Ingest lives until the end of this full expression, so it outlasts the task
    // that waitFor drives.
    const IngestReport report = TestSupport::waitFor(ingest(10, true, true).run());
    // ran stays true next to storeFailed: the messages were read and stored, and the pruning
    // failure takes nothing back.
    EXPECT_EQ(report.messages, (SourceReport{true, 1, 1, ReaderHealth::ok, true, 0}));
    EXPECT_EQ(report.mail, (SourceReport{true, 1, 1, ReaderHealth::ok, false, 0}));
    EXPECT_EQ(local("SELECT text FROM items WHERE ext_id = 'old';"), "secret");
}

} // namespace

namespace {

TEST_F(IngestTest, BodiesAreFilledOnlyForDecimalIDsThatMatchAsWritten)
{
    MailTreeBuilder mails(10);
    const qint64 inbox = mails.addMailbox(inboxURL);
    for (qint64 row : {1, 3})
        mails.addMessage(row, inbox, "cy@example.org", "S", Date(t0 - hour), std::nullopt, std::nullopt, row,
                         MailFile::whole("Body"));
    mails.write(home());
    // The cursor already covers both mails, so the pass reads nothing new and its work is the
    // filling of bodies.
    m_store.setCursor(Ingest::mailCursor, 3);
    StoredItem waiting;
    waiting.source = SourceKind::mail;
    waiting.convID = "mail:x";
    waiting.at = Date(t0 - hour);
    waiting.text = "S";
    waiting.awaitingBody = true;
    std::vector<StoredItem> items;
    // The id x1 is no number. The id +3 would parse as 3, a mail that exists with a body, but is
    // not how 3 is written. The last has 20 digits and is beyond the range of a qint64. Just the
    // first may be filled.
    for (const char* extID : {"1", "x1", "+3", "99999999999999999999"}) {
        waiting.extID = extID;
        items.push_back(waiting);
    }
    m_store.insertItems(items, Date(t0 - hour));
    const IngestReport report = TestSupport::waitFor(ingest(10, false, true).run());
    EXPECT_EQ(report.mail, (SourceReport{true, 0, 0, ReaderHealth::ok, false, 1}));
    // The filled text is the subject, a line break and the body, so the first row takes two lines
    // of the output.
    EXPECT_EQ(local("SELECT ext_id, awaiting_body, text FROM items ORDER BY id;"),
              "1|0|S\nBody\nx1|1|S\n+3|1|S\n99999999999999999999|1|S");
}

TEST_F(IngestTest, BodiesAreWrittenAPageAtATimeWithATurnBetweenPages)
{
    constexpr int mailCount = 450;
    MailTreeBuilder mails(10);
    const qint64 inbox = mails.addMailbox(inboxURL);
    for (qint64 row = 1; row <= mailCount; ++row)
        mails.addMessage(row, inbox, "cy@example.org", "S", Date(t0 - hour), std::nullopt, std::nullopt, row,
                         MailFile::whole("Body"));
    mails.write(home());
    // Set to the last row, so that no page of new mails adds a commit to the ones counted below.
    m_store.setCursor(Ingest::mailCursor, mailCount);
    std::vector<StoredItem> items;
    for (int row = 1; row <= mailCount; ++row) {
        StoredItem waiting;
        waiting.source = SourceKind::mail;
        waiting.extID = QString::number(row);
        waiting.convID = "mail:x";
        waiting.at = Date(t0 - hour);
        waiting.text = "S";
        waiting.awaitingBody = true;
        items.push_back(waiting);
    }
    m_store.insertItems(items, Date(t0 - hour));

    // Started after the items are inserted, so that the commits of the preparation are not among
    // its events.
    LocalStoreWatching::LocalStoreWatch watch;
    const IngestReport report = TestSupport::waitFor(ingest(200, false, true).run());
    EXPECT_EQ(report.mail.bodiesFilled, mailCount);
    EXPECT_EQ(local("SELECT count(*) FROM items WHERE awaiting_body = 0 AND text = 'S\nBody';"), "450");
    // Three pages of bodies, each one commit; none follows another without a turn of the loop between.
    EXPECT_EQ(watch.count("commit"), 3u);
    const std::vector<std::string>& events = watch.events();
    // Two commits side by side in the list would mean that nothing else was recorded between two
    // pages. Starting at 1 keeps i - 1 valid, also for an empty list.
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_FALSE(events[i] == "commit" && events[i - 1] == "commit") << "at event " << i;
}

} // namespace

namespace {

constexpr const char* ingestKillVariable = "HALVORN_INGEST_KILL_CHILD";
constexpr int killPageSize = 50;
// 500 messages against a kill at 150 leave seven pages to go, so the child dies in the middle of
// the pass.
constexpr int killMessages = 10 * killPageSize;
constexpr int killAfterPages = 3;

// The child of the ingest kill test: the test program started again with the home folder in
// ingestKillVariable. It stores the home's messages a page at a time and kills itself the moment its
// own store shows a page stored, once three pages are in.
[[noreturn]] void ingestUntilKilled(const QString& home)
{
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
    // locals that outlive it.
    int argc = 1;
    char name[] = "ingest-kill-child";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    FixedClock clock{Date(t0)};
    LocalStore store(QDir(home).filePath(QStringLiteral("local.sqlite")));
    Ingest pass(store, MessagesReader::forHome(home), std::nullopt, clock, killPageSize);
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&store] {
        // A read sees only what the writer has committed.
        const std::optional<qint64> cursor = store.cursor(Ingest::messagesCursor);
        if (!cursor || *cursor < killAfterPages * killPageSize)
            return;
        std::printf("stored %lld\n", static_cast<long long>(*cursor));
        // SIGKILL gives the process no chance to flush, and output to a pipe is buffered, so
        // without this the parent would read nothing.
        std::fflush(stdout);
        std::raise(SIGKILL);
    });
    watch.start();
    QCoro::waitFor(pass.run());
    // Reaching this line ends the child with a normal exit, which the parent's check for CrashExit
    // turns into a test failure.
    std::_Exit(3); // meant to be killed long before the pass ends
}

// Initialised before main, so a child started with the variable set goes straight into the ingest
// and never runs the tests. In a normal run the variable is empty and the value is false.
const bool isIngestKillChild = [] {
    const QByteArray setting = qgetenv(ingestKillVariable);
    if (!setting.isEmpty())
        ingestUntilKilled(QString::fromLocal8Bit(setting));
    return false;
}();

// A process killed right after a page is stored loses none of what it stored, and its cursor is never
// ahead of the items on the disk: the next pass stores the rest, every message once.
TEST_F(IngestTest, AKillRightAfterAPageIsStoredLosesNothingAndLeavesNoCursorAhead)
{
    ASSERT_FALSE(isIngestKillChild);
    // One transaction for the 500 messages; otherwise SQLite would commit each insert on its own,
    // which is much slower.
    QString rows = QStringLiteral("BEGIN;");
    for (int row = 1; row <= killMessages; ++row)
        rows += messageSQL(row, 1, 1, QStringLiteral("m%1").arg(row), t0 - hour + row);
    chatDBFromSQL(rows + QStringLiteral("COMMIT;"));

    QProcess child;
    // The child gets a copy of the whole environment, since it may need the library paths in it.
    // The extra variable is set in the copy, not in this process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ingestKillVariable), home());
    child.setProcessEnvironment(environment);
    child.setProgram(QCoreApplication::applicationFilePath());
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(60'000));
    // On Unix, QProcess reports death by a signal as CrashExit.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
    const QString said = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(said.startsWith("stored ")) << said.toStdString();
    // Skips the seven characters of "stored " with its space.
    const qint64 reported = said.mid(7).toLongLong();
    EXPECT_GE(reported, killAfterPages * killPageSize);

    // Read back with the sqlite3 CLI: the cursor covers exactly the rows stored, from the first on.
    const QStringList found = local("SELECT (SELECT value FROM cursors WHERE key = 'messages'), count(*),"
                                    " min(CAST(ext_id AS INTEGER)), max(CAST(ext_id AS INTEGER)) FROM items;")
                                  .trimmed()
                                  .split('|');
    ASSERT_EQ(found.size(), 4) << found.join('|').toStdString();
    const qint64 cursor = found[0].toLongLong();
    // The cursor may be higher than reported, because another page can be committed between the
    // child's read and its kill.
    EXPECT_GE(cursor, reported) << "a stored page was lost";
    EXPECT_EQ(found[1].toLongLong(), cursor) << "the cursor is not where the stored items end";
    EXPECT_EQ(found[2], "1");
    // With the lowest id 1, the highest equal to the cursor and as many rows as the cursor says,
    // the stored ids run from 1 to the cursor, provided none occurs twice; the last check of this
    // test covers that.
    EXPECT_EQ(found[3].toLongLong(), cursor);
    EXPECT_EQ(local("PRAGMA integrity_check;").trimmed(), "ok");

    const IngestReport next = TestSupport::waitFor(ingest(killPageSize).run());
    // A child killed with the cursor at 150, for example, leaves 350 messages for this pass.
    EXPECT_EQ(next.messages.stored, killMessages - cursor);
    EXPECT_EQ(local("SELECT count(*), count(DISTINCT ext_id) FROM items;").trimmed(),
              QStringLiteral("%1|%1").arg(killMessages));
}

} // namespace
