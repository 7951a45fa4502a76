/*
 * Tests a builder that lays out a Mail folder below a home directory: an SQLite index of mailboxes
 * and messages, and one .emlx file for each message that has a body to store. Mailboxes and
 * messages are registered first, and write() then puts them on disk, the index before the message
 * files. What was written is read back by other means, namely the sqlite3 CLI, MailLocator and
 * Python's email and plistlib modules, so a mistake in the builder can't hide behind matching
 * reader code. The last tests cover a second write into the same home and writes that fail
 * halfway.
 */
#include "HalvornFixtures/MailTreeBuilder.h"

#include "FixtureTesting.h"

#include <HalvornLocalStore/DBError.h>
#include <HalvornReaders/MailLocator.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <filesystem>

#include <gtest/gtest.h>

using namespace Halvorn;
using FixtureTesting::sqlite;
using FixtureTesting::thrownBy;
using Platform::Date;

using FixtureTesting::ann;

namespace {

const QString bob = "bob@example.org";

// GoogleTest makes a new fixture for each test, so every test starts with an empty home folder,
// which is deleted together with the fixture.
class MailTreeTest : public ::testing::Test {
protected:
    QString home() const { return m_home.path(); }
    QString versionFolder(int version = 10) const { return m_home.filePath(QString("Library/Mail/V%1").arg(version)); }
    QString indexPath() const { return versionFolder() + "/MailData/Envelope Index"; }
    // The number is the one addMailbox returned: messages of mailbox 1 are below Mailbox-1.mbox.
    QString messagesFolder(qint64 mailbox) const
    {
        return versionFolder() + QString("/TEST-ACCOUNT/Mailbox-%1.mbox/Data/Messages").arg(mailbox);
    }
    QString query(const QString& sql) const { return sqlite(indexPath(), sql); }

    // For tests in which only the row id, the file and the mailbox matter. The three empty options
    // are the summary, the conversation id and the message id.
    static void add(MailTreeBuilder& builder, qint64 rowID, const MailFile& file, qint64 mailbox = 1)
    {
        builder.addMessage(rowID, mailbox, ann, "Hello", Date(1000), std::nullopt, std::nullopt, std::nullopt, file);
    }

    QTemporaryDir m_home;
};

} // namespace

TEST_F(MailTreeTest, PutsTheIndexAndMessageFilesWhereTheMailLocatorFindsThem)
{
    MailTreeBuilder builder(10);
    const qint64 inbox = builder.addMailbox("imap://ann@example.org/INBOX");
    const qint64 sent = builder.addMailbox("imap://ann@example.org/Sent%20Messages");
    const qint64 archive = builder.addMailbox("imap://ann@example.org/Archive");
    // Mailbox ids start at 1 and follow the order of the calls; message paths and index rows both
    // use them.
    EXPECT_EQ(inbox, 1);
    EXPECT_EQ(archive, 3);
    add(builder, 101, MailFile::whole("whole"), inbox);
    add(builder, 102, MailFile::partial(std::nullopt), sent);
    add(builder, 103, MailFile::html("<p>html</p>"), inbox);
    add(builder, 104, MailFile::quotedPrintable("caf=E9", "iso-8859-1"), inbox);
    add(builder, 105, MailFile::missing(), sent);
    add(builder, 106, MailFile::missing(), archive);
    builder.write(home());

    EXPECT_EQ(MailLocator::envelopeIndexPath(home()), indexPath());
    EXPECT_TRUE(QFileInfo(indexPath()).isFile());
    const QHash<qint64, QString> files = MailLocator::emlxIndex(MailLocator::mailFolder(home()));
    // 105 and 106 are left out because they have no file. A partial message is found under its own
    // row id although its file name has the extra ".partial" part.
    const QHash<qint64, QString> expected{{101, messagesFolder(inbox) + "/101.emlx"},
                                          {102, messagesFolder(sent) + "/102.partial.emlx"},
                                          {103, messagesFolder(inbox) + "/103.emlx"},
                                          {104, messagesFolder(inbox) + "/104.emlx"}};
    EXPECT_EQ(files, expected);
    // A mailbox whose only message has no file gets no folder.
    EXPECT_FALSE(QFileInfo::exists(versionFolder() + "/TEST-ACCOUNT/Mailbox-3.mbox"));
    // All six messages have a row, including the two without a file.
    EXPECT_EQ(query("SELECT ROWID FROM messages ORDER BY ROWID"), "101\n102\n103\n104\n105\n106");
}

TEST_F(MailTreeTest, TheIndexNumbersEachTextOnceInOrderOfFirstUse)
{
    MailTreeBuilder builder(3);
    builder.addMailbox("imap://ann@example.org/INBOX");
    builder.addMailbox("ews://bob@example.org/Sent");
    // First use of this sender, subject and summary, so each becomes row 1 of its own table.
    builder.addMessage(7, 1, bob, "Invoice", Date(10.9), QString("Please pay"), std::nullopt, std::nullopt,
                       MailFile::whole("a"));
    // Sender 2, but subject 1 again. The date -0.5 is stored as -1, so dates are rounded down and
    // not towards zero, which would give 0.
    builder.addMessage(8, 2, ann, "Invoice", Date(-0.5), std::nullopt, std::nullopt, std::nullopt, MailFile::whole("b"));
    // An empty summary is a text of its own and gets row 2, whereas a message without a summary
    // stores NULL.
    builder.addMessage(9, 1, bob, "Re: Invoice", Date(1700000000), QString(""), std::nullopt, std::nullopt,
                       MailFile::whole("c"));
    // Each table numbers its texts separately: "Please pay" is new as a subject and becomes 3, but
    // as a summary it is already row 1.
    builder.addMessage(10, 2, "carl@example.org", "Please pay", Date(1700000000.999), QString("Please pay"),
                       std::nullopt, std::nullopt, MailFile::missing());
    builder.write(home());

    const QString index = versionFolder(3) + "/MailData/Envelope Index";
    // SQLite keeps the text of each CREATE statement, so this compares the builder's SQL
    // literally, spaces included, and also the order in which the tables are made.
    EXPECT_EQ(sqlite(index, "SELECT sql FROM sqlite_master ORDER BY rowid"),
              "CREATE TABLE addresses (ROWID INTEGER PRIMARY KEY, address TEXT, comment TEXT)\n"
              "CREATE TABLE subjects (ROWID INTEGER PRIMARY KEY, subject TEXT)\n"
              "CREATE TABLE mailboxes (ROWID INTEGER PRIMARY KEY, url TEXT)\n"
              "CREATE TABLE summaries (ROWID INTEGER PRIMARY KEY, summary TEXT)\n"
              "CREATE TABLE messages (ROWID INTEGER PRIMARY KEY, sender INTEGER, subject INTEGER, summary INTEGER, "
              "mailbox INTEGER, date_received INTEGER)");
    EXPECT_EQ(sqlite(index, "SELECT ROWID, url FROM mailboxes"), "1|imap://ann@example.org/INBOX\n2|ews://bob@example.org/Sent");
    // The CLI prints NULL as nothing, just like an empty text; quote() makes the two
    // distinguishable.
    EXPECT_EQ(sqlite(index, "SELECT ROWID, address, quote(comment) FROM addresses"),
              "1|bob@example.org|NULL\n2|" + ann + "|NULL\n3|carl@example.org|NULL");
    EXPECT_EQ(sqlite(index, "SELECT ROWID, subject FROM subjects"), "1|Invoice\n2|Re: Invoice\n3|Please pay");
    EXPECT_EQ(sqlite(index, "SELECT ROWID, quote(summary) FROM summaries"), "1|'Please pay'\n2|''");
    // Row 8 reads: sender 2, subject 1, no summary, mailbox 2, date -1.
    EXPECT_EQ(sqlite(index, "SELECT ROWID, sender, subject, quote(summary), mailbox, date_received FROM messages"),
              "7|1|1|1|1|10\n8|2|1|NULL|2|-1\n9|1|2|2|1|1700000000\n10|3|3|1|2|1700000000");
    // The index is a plain rollback-journal database, as Mail leaves it.
    EXPECT_EQ(sqlite(index, "PRAGMA journal_mode"), "delete");
}

TEST_F(MailTreeTest, MailboxesWithoutMessagesGiveAnEmptyMessagesTable)
{
    MailTreeBuilder builder(10);
    builder.addMailbox("imap://ann@example.org/INBOX");
    builder.write(home());
    // Each statement prints its own line, and the last one shows that the table has its columns
    // even without rows.
    EXPECT_EQ(query("SELECT count(*) FROM mailboxes; SELECT count(*) FROM messages;"
                    "SELECT group_concat(name, ' ') FROM pragma_table_info('messages')"),
              "1\n0\nROWID sender subject summary mailbox date_received");
    // The account folder comes into being with the first message file, not with a mailbox.
    EXPECT_FALSE(QFileInfo::exists(versionFolder() + "/TEST-ACCOUNT"));
}

namespace {

// One choice of left-out columns and optional ids, with the table layout and the two rows it
// should lead to.
struct ColumnCase {
    const char* name;
    // Affects only the base columns; naming an optional column here changes nothing.
    QSet<QString> leftOut;
    // An optional column exists as soon as one message has a value for it, and the other message
    // then shows NULL.
    std::optional<qint64> conversationID; // of the first of two messages
    std::optional<qint64> messageID;      // of the second
    QString columns;
    QString rows; // every column, as the sqlite3 CLI quotes it
};

// MailTreeTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MessagesColumns : public MailTreeTest, public ::testing::WithParamInterface<ColumnCase> {};

} // namespace

TEST_P(MessagesColumns, FollowTheLeftOutNamesAndTheOptionalIDs)
{
    const ColumnCase& c = GetParam();
    MailTreeBuilder builder(10);
    builder.leaveOutMessageColumns = c.leftOut;
    builder.addMailbox("imap://ann@example.org/INBOX");
    builder.addMessage(1, 1, ann, "One", Date(100), QString("first"), c.conversationID, std::nullopt,
                       MailFile::whole("1"));
    builder.addMessage(2, 1, bob, "Two", Date(200), std::nullopt, std::nullopt, c.messageID, MailFile::whole("2"));
    builder.write(home());

    EXPECT_EQ(query("SELECT group_concat(name || ' ' || type, ', ') FROM pragma_table_info('messages')"), c.columns);
    // A dot command ends at the line break, so the SELECT has to start on a new line.
    EXPECT_EQ(query(".mode quote\nSELECT * FROM messages ORDER BY ROWID"), c.rows);
    // The lookup tables are filled whether or not the messages table points at them.
    EXPECT_EQ(query("SELECT count(*) FROM addresses; SELECT count(*) FROM subjects; SELECT count(*) FROM summaries"),
              "2\n2\n1");
}

// The base row "1,1,1,1,1,100" is row id, sender, subject, summary, mailbox and date. Leaving out
// the sender turns the second row from "2,2,2,NULL,1,200" into "2,2,NULL,1,200": the remaining
// columns keep their order and close the gap. When both optional columns are present, the
// conversation comes before the message id.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessagesColumns,
    ::testing::Values(
        ColumnCase{"BaseColumnsOnly", {}, std::nullopt, std::nullopt,
                   "ROWID INTEGER, sender INTEGER, subject INTEGER, summary INTEGER, mailbox INTEGER, "
                   "date_received INTEGER",
                   "1,1,1,1,1,100\n2,2,2,NULL,1,200"},
        ColumnCase{"OneConversationAddsItsColumn", {}, 7, std::nullopt,
                   "ROWID INTEGER, sender INTEGER, subject INTEGER, summary INTEGER, mailbox INTEGER, "
                   "date_received INTEGER, conversation_id INTEGER",
                   "1,1,1,1,1,100,7\n2,2,2,NULL,1,200,NULL"},
        ColumnCase{"OneMessageIDAddsItsColumn", {}, std::nullopt, 42,
                   "ROWID INTEGER, sender INTEGER, subject INTEGER, summary INTEGER, mailbox INTEGER, "
                   "date_received INTEGER, message_id INTEGER",
                   "1,1,1,1,1,100,NULL\n2,2,2,NULL,1,200,42"},
        ColumnCase{"ConversationBeforeMessageID", {}, 7, 42,
                   "ROWID INTEGER, sender INTEGER, subject INTEGER, summary INTEGER, mailbox INTEGER, "
                   "date_received INTEGER, conversation_id INTEGER, message_id INTEGER",
                   "1,1,1,1,1,100,7,NULL\n2,2,2,NULL,1,200,NULL,42"},
        ColumnCase{"SenderLeftOut", {"sender"}, std::nullopt, std::nullopt,
                   "ROWID INTEGER, subject INTEGER, summary INTEGER, mailbox INTEGER, date_received INTEGER",
                   "1,1,1,1,100\n2,2,NULL,1,200"},
        ColumnCase{"SummaryAndDateLeftOut", {"summary", "date_received"}, std::nullopt, std::nullopt,
                   "ROWID INTEGER, sender INTEGER, subject INTEGER, mailbox INTEGER", "1,1,1,1\n2,2,2,1"},
        ColumnCase{"OptionalColumnsCannotBeLeftOut", {"conversation_id", "message_id"}, 7, 42,
                   "ROWID INTEGER, sender INTEGER, subject INTEGER, summary INTEGER, mailbox INTEGER, "
                   "date_received INTEGER, conversation_id INTEGER, message_id INTEGER",
                   "1,1,1,1,1,100,7,NULL\n2,2,2,NULL,1,200,NULL,42"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Reads an .emlx with python alone: the count line, exactly that many bytes of RFC 822 message, parsed
// by the email package, and a property-list trailer read by plistlib.
const char* const emlxScript = R"(
import email, email.policy, json, plistlib, sys
data = open(sys.argv[1], 'rb').read()
line, rest = data.split(b'\n', 1)
assert line.isdigit() and not (len(line) > 1 and line.startswith(b'0')), line
count = int(line)
message, trailer = rest[:count], rest[count:]
parsed = email.message_from_bytes(message, policy=email.policy.default)
print(json.dumps({
    'text': message.decode('utf-8'),
    'headers': [[k, v] for k, v in parsed.raw_items()],
    'contentType': parsed.get_content_type(),
    'charset': parsed.get_content_charset(),
    'content': parsed.get_content(),
    'trailerLength': len(trailer),
    'trailer': plistlib.loads(trailer),
}))
)";

// One message body variant, with the file it should produce seen in two ways: as raw text and as a
// mail parser understands it.
struct EmlxCase {
    const char* name;
    MailFile file;
    QString fileName;
    QString text; // the message between the count line and the trailer
    QStringList headers; // as the email package reads them, "Name: value"
    // The type without parameters; the charset is visible only in the header lines.
    QString contentType;
    QString content; // the body decoded by the email package
};

class MessageFiles : public MailTreeTest, public ::testing::WithParamInterface<EmlxCase> {};

// Has to agree with the sender and subject that the test passes to addMessage, since the expected
// texts are built on it.
const QString from = "From: " + ann + "\nSubject: Lunch\n";
const QString plain = "Content-Type: text/plain; charset=utf-8";

// The same two headers as above, in the list form the parser gives back.
QStringList headerLines(const QStringList& more)
{
    return QStringList{"From: " + ann, "Subject: Lunch"} + more;
}

} // namespace

TEST_P(MessageFiles, AreCountedMessagesWithAPlistTrailer)
{
    const EmlxCase& c = GetParam();
    MailTreeBuilder builder(10);
    builder.addMailbox("imap://ann@example.org/INBOX");
    builder.addMessage(55, 1, ann, "Lunch", Date(0), std::nullopt, std::nullopt, std::nullopt, c.file);
    builder.write(home());

    const QString path = messagesFolder(1) + "/" + c.fileName;
    // Stops here if the file is absent or has another name, as the script could only fail on it.
    ASSERT_TRUE(QFileInfo(path).isFile());
    const QJsonObject parsed = FixtureTesting::pythonJson(emlxScript, {path});
    EXPECT_EQ(parsed["text"].toString(), c.text);
    // The script returns the headers in file order with repeated names kept, so this comparison
    // covers both order and duplicates.
    QStringList headers;
    for (const QJsonValue& header : parsed["headers"].toArray())
        headers.append(header[0].toString() + ": " + header[1].toString());
    EXPECT_EQ(headers, c.headers);
    EXPECT_EQ(parsed["contentType"].toString(), c.contentType);
    EXPECT_EQ(parsed["content"].toString(), c.content);
    // The exact length catches changes in the trailer's spacing or wording that plistlib would
    // read without complaint.
    EXPECT_EQ(parsed["trailerLength"].toInt(), 125);
    EXPECT_EQ(parsed["trailer"].toObject(), QJsonObject({{"flags", 0}}));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The count is in UTF-8 bytes and not in characters. "Café" plus a space and the emoji is 6
    // characters but 10 bytes, because the accented letter takes two and the emoji four.
    EXPECT_EQ(file.readLine(), QByteArray::number(c.text.toUtf8().size()) + "\n");
}

// Each body gets one line feed added at its end, so "x" is stored as "x\n" and a partial message
// without a body still has a single line feed after the blank line. Extra headers come after the
// builder's own, sorted by name: X-b was given first but follows X-A. An extra Content-Type
// doesn't replace the first, which is the one the parser uses. Quoted-printable text is stored
// unchanged; on reading, "=E9" becomes an accented e and the "=" at the line end joins the two
// lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageFiles,
    ::testing::Values(
        EmlxCase{"WholeWithHeadersInNameOrder",
                 MailFile::whole("See you at 1?\nAnn", {{"X-b", "two"}, {"X-A", "one"}}),
                 "55.emlx",
                 from + plain + "\nX-A: one\nX-b: two\n\nSee you at 1?\nAnn\n",
                 headerLines({plain, "X-A: one", "X-b: two"}),
                 "text/plain",
                 "See you at 1?\nAnn\n"},
        EmlxCase{"WholeCountsUtf8Bytes", MailFile::whole(QString::fromUtf8("Caf\u00e9 \U0001F600")), "55.emlx",
                 from + plain + QString::fromUtf8("\n\nCaf\u00e9 \U0001F600\n"), headerLines({plain}), "text/plain",
                 QString::fromUtf8("Caf\u00e9 \U0001F600\n")},
        EmlxCase{"ExtraContentTypeIsASecondLine",
                 MailFile::whole("x", {{"Content-Type", "text/html"}}),
                 "55.emlx",
                 from + plain + "\nContent-Type: text/html\n\nx\n",
                 headerLines({plain, "Content-Type: text/html"}),
                 "text/plain",
                 "x\n"},
        EmlxCase{"PartialWithoutBody", MailFile::partial(std::nullopt), "55.partial.emlx", from + plain + "\n\n\n",
                 headerLines({plain}), "text/plain", "\n"},
        EmlxCase{"PartialWithBody", MailFile::partial(QString("The first part")), "55.partial.emlx",
                 from + plain + "\n\nThe first part\n", headerLines({plain}), "text/plain", "The first part\n"},
        EmlxCase{"Html", MailFile::html("<p>Lunch?</p>"), "55.emlx",
                 from + "Content-Type: text/html; charset=utf-8\n\n<p>Lunch?</p>\n",
                 headerLines({"Content-Type: text/html; charset=utf-8"}), "text/html", "<p>Lunch?</p>\n"},
        EmlxCase{"QuotedPrintableInItsCharset", MailFile::quotedPrintable("Caf=E9 cr=E8me=\n br=FBl=E9e", "iso-8859-1"),
                 "55.emlx",
                 from + "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
                        "Caf=E9 cr=E8me=\n br=FBl=E9e\n",
                 headerLines({"Content-Type: text/plain; charset=iso-8859-1",
                              "Content-Transfer-Encoding: quoted-printable"}),
                 "text/plain", QString::fromUtf8("Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e\n")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailTreeTest, WritingAgainRecreatesTheIndexAndLeavesOtherFiles)
{
    MailTreeBuilder first(10);
    first.addMailbox("imap://ann@example.org/INBOX");
    add(first, 1, MailFile::whole("old one"));
    add(first, 2, MailFile::whole("old two"));
    first.write(home());
    // Leftovers of an index that was being written elsewhere must not reach the new one.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        // SQLite looks for these names next to the database, so a stale file could be taken for
        // part of the new index.
        QFile junk(indexPath() + suffix);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("not a database log");
    }

    MailTreeBuilder second(10);
    // Another URL but again mailbox 1, so both builders write into the same Messages folder.
    second.addMailbox("imap://ann@example.org/Archive");
    add(second, 1, MailFile::whole("new one"));
    add(second, 3, MailFile::whole("new three"));
    second.write(home());

    // The index holds only what the second builder knows; nothing of the first one's mailbox or of
    // message 2 remains.
    EXPECT_EQ(query("SELECT url FROM mailboxes; SELECT group_concat(ROWID) FROM messages"),
              "imap://ann@example.org/Archive\n1,3");
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(QFileInfo::exists(indexPath() + suffix)) << suffix;
    // A file that can't be opened is reported by name and gives an empty text, so the checks below
    // fail too.
    const auto body = [&](const QString& name) {
        QFile file(messagesFolder(1) + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        return QString::fromUtf8(file.readAll());
    };
    // The blank line before the text marks the end of the headers, so this matches the start of
    // the body. Message 1 was overwritten, while the file of message 2 stays although no index row
    // refers to it any more.
    EXPECT_TRUE(body("1.emlx").contains("\n\nnew one\n"));
    EXPECT_TRUE(body("2.emlx").contains("\n\nold two\n"));
    EXPECT_TRUE(body("3.emlx").contains("\n\nnew three\n"));
}

TEST_F(MailTreeTest, AFailingIndexWritesNoMessageFile)
{
    MailTreeBuilder builder(10);
    builder.addMailbox("imap://ann@example.org/INBOX");
    add(builder, 5, MailFile::whole("first"));
    // addMessage accepts the repeated row id; the conflict appears only in write(), when the
    // second insert breaks the primary key.
    add(builder, 5, MailFile::whole("same row id"));
    EXPECT_EQ(thrownBy<DBError>([&] { builder.write(home()); }), DBError::query(19));
    // The row inserted before the error remains, so a failed write leaves a partly filled index
    // behind.
    EXPECT_EQ(query("SELECT ROWID FROM messages"), "5");
    // Message files follow only after a complete index, so not even the valid first message has
    // one.
    EXPECT_FALSE(QFileInfo::exists(versionFolder() + "/TEST-ACCOUNT"));
}

TEST_F(MailTreeTest, FoldersThatCannotBeMadeFailWithTheFileSystemError)
{
    MailTreeBuilder builder(10);
    builder.addMailbox("imap://ann@example.org/INBOX");
    add(builder, 5, MailFile::whole("five"));

    // The home folder is a file: nothing can be made below it.
    const QString file = m_home.filePath("not-a-folder");
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(file).open(QIODevice::WriteOnly);
    const auto homeError =
        thrownBy<std::filesystem::filesystem_error>([&] { builder.write(file); });
    // An assertion that stops the test, because the next line dereferences the optional.
    ASSERT_TRUE(homeError.has_value());
    EXPECT_EQ(homeError->code(), std::errc::not_a_directory);

    // The account folder is a file: the index is written, the message file is not.
    ASSERT_TRUE(QDir().mkpath(versionFolder()));
    QFile(versionFolder() + "/TEST-ACCOUNT").open(QIODevice::WriteOnly);
    const auto accountError = thrownBy<std::filesystem::filesystem_error>([&] { builder.write(home()); });
    ASSERT_TRUE(accountError.has_value());
    // The row shows that the index was finished before the account folder failed: a file system
    // error from write() doesn't mean that nothing was written.
    EXPECT_EQ(query("SELECT ROWID FROM messages"), "5");
}
