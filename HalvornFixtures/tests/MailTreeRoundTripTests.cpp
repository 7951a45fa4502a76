// What the sample Mail tree writer puts on disk, read back by the real Mail reader: demo mode relies on
// the two agreeing about every file kind, index column and mailbox name.
#include "HalvornFixtures/MailTreeBuilder.h"

#include "FixtureTesting.h"

#include <HalvornReaders/MailReader.h>

#include <PlatformFoundation/RawEnum.h>
#include <PlatformSqlite/Connection.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using namespace Halvorn;
using FixtureTesting::thrownBy;
using Platform::Date;

namespace Halvorn {
// Readable failures: GoogleTest would otherwise print a message as raw bytes.
inline void PrintTo(const MailMessage& m, std::ostream* os)
{
    const QStringList fields{QString::number(m.rowID),
                             Platform::rawValue(m.kind),
                             m.sender,
                             m.subject,
                             QString::number(m.date.secondsSince1970(), 'f', 3),
                             m.conversationID,
                             m.text,
                             m.automated ? "automated" : "personal",
                             Platform::rawValue(m.bodySource)};
    *os << "{" << fields.join(" | ").toStdString() << "}";
}
} // namespace Halvorn

using FixtureTesting::ann;

namespace {

const QString inboxURL = "imap://ann@imap.example.org/INBOX";
// A whole second, because dates come back from the index without their fraction; anything finer
// would not compare equal after the round trip.
constexpr double received = 1700000000;

// GoogleTest makes a new fixture object for each test and each parameter case, so every one starts
// with its own empty home folder, which goes when the fixture does.
class MailTreeRoundTrip : public ::testing::Test {
protected:
    QString home() const { return m_home.path(); }
    // Builds a new reader on each call, so a check made after a write does not depend on what an
    // earlier reader had found.
    MailReader reader() const { return MailReader::forHome(home()); }
    // Reads rows above 0 with no time bound. The largest tree in these tests holds four messages,
    // so the limit of 100 never cuts a result short.
    std::vector<MailMessage> readAll() const { return reader().read(0, std::nullopt, 100); }

    static std::vector<qint64> rowIDsOf(const std::vector<MailMessage>& messages)
    {
        std::vector<qint64> ids;
        for (const MailMessage& message : messages)
            ids.push_back(message.rowID);
        return ids;
    }

    QTemporaryDir m_home;
};

// ---- every kind of message file --------------------------------------------------------------

struct FileCase {
    // Becomes the last part of the test name, which GoogleTest requires to be unique and free of
    // spaces and punctuation; hence the run-together words.
    const char* name;
    MailFile file;
    std::optional<QString> summary;
    QString subject;
    BodySource source;
    // The whole text expected from the reader: subject, line break, then body or summary, with no
    // line break when either side is empty.
    QString text;
    bool automated = false;

    friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
};

class MessageFileKinds : public MailTreeRoundTrip, public ::testing::WithParamInterface<FileCase> {};

} // namespace

TEST_P(MessageFileKinds, GiveTheBodyFromTheBestSource)
{
    const FileCase& c = GetParam();
    MailTreeBuilder builder(10);
    const qint64 inbox = builder.addMailbox(inboxURL);
    builder.addMessage(7, inbox, ann, c.subject, Date(received), c.summary, std::nullopt, std::nullopt, c.file);
    builder.write(home());

    const std::vector<MailMessage> messages = readAll();
    // No subject here has a reply prefix, so the conversation key is the subject in lower case.
    const MailMessage expected{7,      MailboxKind::inbox, ann,         c.subject,
                               Date(received), c.subject.toLower(), c.text, c.automated, c.source};
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], expected);

    // A body in a message file is what a later re-read picks up; the index alone never is.
    const bool fromFile = c.source == BodySource::emlx || c.source == BodySource::partialEmlx;
    EXPECT_EQ(reader().refetch({7}), fromFile ? messages : std::vector<MailMessage>{});
    // Progress counts files, not bodies: a partial file without a body still gives {1, 1},
    // although its text comes from the summary or the subject. Only a missing file gives {1, 0}.
    EXPECT_EQ(reader().downloadProgress(Date(received)),
              (MailDownloadProgress{1, std::holds_alternative<MailFile::Missing>(c.file.kind) ? 0 : 1}));
}

// The cases walk down the order of sources: file body, summary, subject. "> what you wrote" is
// dropped as a quotation, so the summary steps in. White space is tidied too: three line breaks in
// a body shrink to two, and a summary loses its outer blanks. In the quoted-printable cases the
// charset decides what a byte means, so =80 is the euro sign only under Windows-1252, and an = at
// the end of a line joins it to the next.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageFileKinds,
    ::testing::Values(
        FileCase{"Whole", MailFile::whole("See you at noon.\n\n\nAnn"), QString("Lunch"), "Lunch on Friday",
                 BodySource::emlx, "Lunch on Friday\nSee you at noon.\n\nAnn"},
        FileCase{"WholeInUtf8", MailFile::whole(QString::fromUtf8("Gr\u00fc\u00dfe \U0001F44B")), std::nullopt,
                 "Lunch", BodySource::emlx, QString::fromUtf8("Lunch\nGr\u00fc\u00dfe \U0001F44B")},
        FileCase{"WholeWithAListHeader", MailFile::whole("News of the week", {{"List-Id", "<news.example.org>"}}),
                 std::nullopt, "Weekly", BodySource::emlx, "Weekly\nNews of the week", true},
        FileCase{"WholeWithAnEmptySubject", MailFile::whole("Just the body"), std::nullopt, "", BodySource::emlx,
                 "Just the body"},
        FileCase{"WholeWithOnlyQuotedLinesFallsBackToTheSummary", MailFile::whole("> what you wrote"),
                 QString("From the index"), "Lunch", BodySource::indexSummary, "Lunch\nFrom the index"},
        FileCase{"PartialWithBody", MailFile::partial(QString("The first part")), QString("From the index"), "Lunch",
                 BodySource::partialEmlx, "Lunch\nThe first part"},
        FileCase{"PartialWithoutBodyFallsBackToTheSummary", MailFile::partial(std::nullopt),
                 QString("From the index"), "Lunch", BodySource::indexSummary, "Lunch\nFrom the index"},
        FileCase{"PartialWithoutBodyOrSummaryIsTheSubject", MailFile::partial(std::nullopt), std::nullopt, "Lunch",
                 BodySource::subjectOnly, "Lunch"},
        FileCase{"Html",
                 MailFile::html("<html><head><title>x</title></head><p>Lunch <b>at noon</b>?</p>Ann &amp; Bo</html>"),
                 std::nullopt, "Lunch", BodySource::emlx, "Lunch\nLunch at noon?\nAnn & Bo"},
        FileCase{"QuotedPrintableLatin1",
                 MailFile::quotedPrintable("Caf=E9 cr=E8me=\n br=FBl=E9e", "iso-8859-1"), std::nullopt, "Dessert",
                 BodySource::emlx, QString::fromUtf8("Dessert\nCaf\u00e9 cr\u00e8me br\u00fbl\u00e9e")},
        FileCase{"QuotedPrintableWindows1252", MailFile::quotedPrintable("Preis: 5 =80 =96 fair", "Windows-1252"),
                 std::nullopt, "Offer", BodySource::emlx, QString::fromUtf8("Offer\nPreis: 5 \u20ac \u2013 fair")},
        FileCase{"MissingWithSummary", MailFile::missing(), QString("  Please pay by Friday \n"), "Invoice",
                 BodySource::indexSummary, "Invoice\nPlease pay by Friday"},
        FileCase{"MissingWithEmptySummaryIsTheSubject", MailFile::missing(), QString(""), "Invoice",
                 BodySource::subjectOnly, "Invoice"},
        FileCase{"MissingWithoutSummaryIsTheSubject", MailFile::missing(), std::nullopt, "Invoice",
                 BodySource::subjectOnly, "Invoice"},
        FileCase{"MissingWithNothingIsEmpty", MailFile::missing(), std::nullopt, "", BodySource::subjectOnly, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what the index holds ----------------------------------------------------------------------

TEST_F(MailTreeRoundTrip, SenderSubjectSummaryMailboxAndDateComeFromTheIndex)
{
    MailTreeBuilder builder(10);
    const qint64 inbox = builder.addMailbox(inboxURL);
    const qint64 sent = builder.addMailbox("imap://ann@imap.example.org/Sent%20Messages");
    // The padded subject comes back trimmed and 10.9 comes back as 10. Row 9 has the same subject
    // and summary but is not automated, so it is the noreply sender that makes the difference.
    builder.addMessage(3, inbox, "noreply@shop.example", "  Your order \t", Date(10.9), QString("Shipped today"),
                       std::nullopt, std::nullopt, MailFile::missing());
    // A time before 1970 shows that fractions are rounded down, not towards zero: -0.5 becomes -1,
    // where cutting off the fraction would give 0.
    builder.addMessage(4, sent, ann, "Re: Your order", Date(-0.5), std::nullopt, std::nullopt, std::nullopt,
                       MailFile::missing());
    builder.addMessage(9, inbox, "bob@example.org", "Your order", Date(received + 0.999), QString("Shipped today"),
                       std::nullopt, std::nullopt, MailFile::missing());
    // A mailbox the index does not list reads as the inbox.
    builder.addMessage(10, 99, "carl@example.org", "Hello", Date(received), std::nullopt, std::nullopt, std::nullopt,
                       MailFile::missing());
    builder.write(home());

    // Rows 3, 4 and 9 share the key "your order": the reply prefix is dropped for the key only and
    // stays in the subject and text of row 4. Messages come in row order, even though row 4 is
    // older than row 3.
    EXPECT_EQ(readAll(), (std::vector<MailMessage>{
                             {3, MailboxKind::inbox, "noreply@shop.example", "Your order", Date(10), "your order",
                              "Your order\nShipped today", true, BodySource::indexSummary},
                             {4, MailboxKind::sent, ann, "Re: Your order", Date(-1), "your order", "Re: Your order",
                              false, BodySource::subjectOnly},
                             {9, MailboxKind::inbox, "bob@example.org", "Your order", Date(received), "your order",
                              "Your order\nShipped today", false, BodySource::indexSummary},
                             {10, MailboxKind::inbox, "carl@example.org", "Hello", Date(received), "hello", "Hello",
                              false, BodySource::subjectOnly},
                         }));
    // The whole second at or before a time finds what was received in it.
    EXPECT_EQ(rowIDsOf(reader().read(0, Date(received + 0.5), 100)), (std::vector<qint64>{9, 10}));
    // The first argument is an exclusive lower bound: row 3 itself is left out, and the limit of 1
    // then keeps row 4 and drops 9 and 10.
    EXPECT_EQ(rowIDsOf(reader().read(3, std::nullopt, 1)), (std::vector<qint64>{4}));
    EXPECT_EQ(reader().maxRowID(), 10);
}

namespace {

// ---- the schema the reader requires ------------------------------------------------------------

struct MailLeftOutCase {
    const char* name;
    QSet<QString> leftOut;
    // A list, not a set, because the order in which the error names the columns is compared too.
    QStringList missing;

    friend void PrintTo(const MailLeftOutCase& c, std::ostream* os) { *os << c.name; }
};

class LeftOutMailColumns : public MailTreeRoundTrip, public ::testing::WithParamInterface<MailLeftOutCase> {};

} // namespace

// The calls read, refetch and downloadProgress must all throw the same error naming the lacking
// columns, whereas probeHealth reports the state as a value and maxRowID still works.
TEST_P(LeftOutMailColumns, AreNamedByFormatNotRecognised)
{
    MailTreeBuilder builder(10);
    builder.leaveOutMessageColumns = GetParam().leftOut;
    builder.addMailbox(inboxURL);
    // Both optional numbers are filled in, so the left-out columns are the only departure from a
    // full index. Mailbox 1 is the number the first addMailbox call gives out.
    builder.addMessage(1, 1, ann, "Lunch", Date(received), QString("Soon"), 5, 6, MailFile::whole("At noon"));
    builder.write(home());

    const ReaderError expected = ReaderError::formatNotRecognised(GetParam().missing);
    EXPECT_EQ(thrownBy<ReaderError>([&] { reader().read(0, std::nullopt, 10); }), expected);
    EXPECT_EQ(thrownBy<ReaderError>([&] { reader().refetch({1}); }), expected);
    EXPECT_EQ(thrownBy<ReaderError>([&] { reader().downloadProgress(Date(received)); }), expected);
    // The health passed in is ok, so formatNotRecognised can only be the probe's own finding.
    EXPECT_EQ(reader().probeHealth(Date(received), ReaderHealth::ok), ReaderHealth::formatNotRecognised);
    // The highest ROWID needs no more than the messages table itself.
    EXPECT_EQ(reader().maxRowID(), 1);
}

// One case for each required column, then all five at once. The last case lists them in reverse,
// while the error must name them in table order.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeftOutMailColumns,
    ::testing::Values(MailLeftOutCase{"Sender", {"sender"}, {"messages.sender"}},
                      MailLeftOutCase{"Subject", {"subject"}, {"messages.subject"}},
                      MailLeftOutCase{"Summary", {"summary"}, {"messages.summary"}},
                      MailLeftOutCase{"Mailbox", {"mailbox"}, {"messages.mailbox"}},
                      MailLeftOutCase{"DateReceived", {"date_received"}, {"messages.date_received"}},
                      MailLeftOutCase{"AllFiveInTableOrder",
                                  {"date_received", "mailbox", "summary", "subject", "sender"},
                                  {"messages.sender", "messages.subject", "messages.summary", "messages.mailbox",
                                   "messages.date_received"}}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// ---- the optional columns ----------------------------------------------------------------------

struct OptionalColumnsCase {
    const char* name;
    std::optional<qint64> conversationID; // of the message read
    std::optional<qint64> otherConversationID; // of a second message, which may add the column alone
    std::optional<qint64> messageID;
    QSet<QString> leftOut;
    // Whether the table has a conversation_id column at all, which is what checkSchema returns. It
    // can be true while the message read has no number of its own.
    bool conversationColumn;
    // The conversation number as text if it is above zero, otherwise the subject in lower case
    // without its reply and forward prefixes.
    QString key;

    friend void PrintTo(const OptionalColumnsCase& c, std::ostream* os) { *os << c.name; }
};

class OptionalColumns : public MailTreeRoundTrip, public ::testing::WithParamInterface<OptionalColumnsCase> {};

} // namespace

// Two messages are needed because the column exists as soon as one message in the tree has a
// conversation number: the second can bring it in while the first stays null.
TEST_P(OptionalColumns, GiveTheConversationKeyWhenPresentAndTheSubjectOtherwise)
{
    const OptionalColumnsCase& c = GetParam();
    MailTreeBuilder builder(10);
    builder.leaveOutMessageColumns = c.leftOut;
    builder.addMailbox(inboxURL);
    // Two stacked prefixes, so stripping just one, to "fwd: budget", would fail against the
    // expected "budget".
    builder.addMessage(1, 1, ann, "Re: Fwd: Budget", Date(received), std::nullopt, c.conversationID, c.messageID,
                       MailFile::whole("Numbers attached"));
    builder.addMessage(2, 1, ann, "Other", Date(received), std::nullopt, c.otherConversationID, std::nullopt,
                       MailFile::missing());
    builder.write(home());

    {
        const Platform::Sqlite::Connection db(reader().indexPath, SQLITE_OPEN_READONLY);
        EXPECT_EQ(MailReader::checkSchema(db), c.conversationColumn);
    }
    const std::vector<MailMessage> messages = readAll();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].conversationID, c.key);
    EXPECT_EQ(messages[0].text, "Re: Fwd: Budget\nNumbers attached");
    // Row 2 is asked for as well but has no file, so only row 1 comes back, equal to what the read
    // gave.
    EXPECT_EQ(reader().refetch({1, 2}), (std::vector<MailMessage>{messages[0]}));
}

// Only numbers above zero serve as keys: 4711 gives "4711", while null, 0 and -3 fall back to
// "budget" although the column is there. A message number alone brings in neither the conversation
// column nor a key. In the last case the names in leftOut have no effect, since the values given
// for the optional columns bring those columns in.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionalColumns,
    ::testing::Values(
        OptionalColumnsCase{"NeitherColumn", std::nullopt, std::nullopt, std::nullopt, {}, false, "budget"},
        OptionalColumnsCase{"ConversationNumber", 4711, std::nullopt, std::nullopt, {}, true, "4711"},
        OptionalColumnsCase{"ConversationNullInItsColumn", std::nullopt, 12, std::nullopt, {}, true, "budget"},
        OptionalColumnsCase{"ConversationZero", 0, std::nullopt, std::nullopt, {}, true, "budget"},
        OptionalColumnsCase{"ConversationNegative", -3, std::nullopt, std::nullopt, {}, true, "budget"},
        OptionalColumnsCase{"MessageIDAloneIsNotAConversation", std::nullopt, std::nullopt, 42, {}, false, "budget"},
        OptionalColumnsCase{"BothColumns", 7, std::nullopt, 42, {}, true, "7"},
        OptionalColumnsCase{"OptionalColumnsCannotBeLeftOut", 7, std::nullopt, 42,
                            {"conversation_id", "message_id"}, true, "7"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// ---- mailboxes -------------------------------------------------------------------------------

struct MailboxCase {
    const char* name;
    QString url;
    std::optional<MailboxKind> kind; // absent: skipped, never handed out

    friend void PrintTo(const MailboxCase& c, std::ostream* os) { *os << c.name; }
};

class Mailboxes : public MailTreeRoundTrip, public ::testing::WithParamInterface<MailboxCase> {};

} // namespace

TEST_P(Mailboxes, AreKnownByTheLastPartOfTheirURL)
{
    const MailboxCase& c = GetParam();
    MailTreeBuilder builder(10);
    const qint64 mailbox = builder.addMailbox(c.url);
    builder.addMessage(1, mailbox, ann, "Lunch", Date(received), std::nullopt, std::nullopt, std::nullopt,
                       MailFile::whole("At noon"));
    builder.write(home());

    const std::vector<MailMessage> messages = readAll();
    EXPECT_EQ(reader().refetch({1}).size(), messages.size());
    const int count = static_cast<int>(messages.size());
    // A skipped message leaves the total as well as the downloaded count: the result is {0, 0},
    // not {1, 0}.
    EXPECT_EQ(reader().downloadProgress(Date(received)), (MailDownloadProgress{count, count}));
    // A tree holding nothing but skipped mail probes as nothingFound, even though its index has a
    // row.
    EXPECT_EQ(reader().probeHealth(Date(received), ReaderHealth::ok),
              c.kind ? ReaderHealth::ok : ReaderHealth::nothingFound);
    if (!c.kind) {
        EXPECT_TRUE(messages.empty());
        return;
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, *c.kind);
    EXPECT_EQ(messages[0].text, "Lunch\nAt noon");
}

// An unknown name such as Archive counts as an inbox. A slash at the end is ignored, so Junk/ is
// still Junk. Only the last part decides: Trash/Receipts is judged by Receipts and kept, where a
// search for Trash anywhere in the URL would drop it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mailboxes,
    ::testing::Values(MailboxCase{"Inbox", inboxURL, MailboxKind::inbox},
                      MailboxCase{"Archive", "imap://ann@imap.example.org/Archive", MailboxKind::inbox},
                      MailboxCase{"SentMessagesEscaped", "imap://ann@imap.example.org/Sent%20Messages",
                                  MailboxKind::sent},
                      MailboxCase{"SentMessagesWithASlash", "imap://ann@imap.example.org/Sent%20Messages/",
                                  MailboxKind::sent},
                      MailboxCase{"SentItemsNested", "ews://ann@example.org/Top/Sent%20Items", MailboxKind::sent},
                      MailboxCase{"Trash", "imap://ann@imap.example.org/Trash", std::nullopt},
                      MailboxCase{"JunkWithASlash", "ews://ann@example.org/Junk/", std::nullopt},
                      MailboxCase{"DeletedMessages", "imap://ann@imap.example.org/Deleted%20Messages", std::nullopt},
                      MailboxCase{"Drafts", "local:///Drafts", std::nullopt},
                      MailboxCase{"TrashAsAParentDoesNotCount", "imap://ann@imap.example.org/Trash/Receipts",
                                  MailboxKind::inbox}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- writing again -----------------------------------------------------------------------------

TEST_F(MailTreeRoundTrip, ASecondWriteIsWhatTheReaderSeesNext)
{
    // Between the two writes row 1 changes mailbox, sender, subject, date and body and loses its
    // conversation number 5, and row 2 vanishes, so a leftover of the first tree would show.
    MailTreeBuilder first(10);
    first.addMailbox(inboxURL);
    first.addMessage(1, 1, ann, "Old one", Date(received), std::nullopt, 5, std::nullopt, MailFile::whole("old body"));
    first.addMessage(2, 1, ann, "Old two", Date(received), QString("old summary"), std::nullopt, std::nullopt,
                     MailFile::whole("old two"));
    first.write(home());
    ASSERT_EQ(rowIDsOf(readAll()), (std::vector<qint64>{1, 2}));

    // A new builder numbers its mailboxes from 1 again. Mailbox 1 was the inbox and is now the
    // sent one, so a stale mailbox row would give the wrong kind.
    MailTreeBuilder second(10);
    second.addMailbox("imap://ann@imap.example.org/Sent%20Messages");
    second.addMessage(1, 1, "bob@example.org", "New one", Date(received + 60), std::nullopt, std::nullopt,
                      std::nullopt, MailFile::whole("new body"));
    second.addMessage(3, 1, "bob@example.org", "New three", Date(received), QString("new summary"), std::nullopt,
                      std::nullopt, MailFile::missing());
    second.write(home());

    // Row 2's file stays on disk, but without its index row nothing reads it.
    EXPECT_EQ(readAll(), (std::vector<MailMessage>{
                             {1, MailboxKind::sent, "bob@example.org", "New one", Date(received + 60), "new one",
                              "New one\nnew body", false, BodySource::emlx},
                             {3, MailboxKind::sent, "bob@example.org", "New three", Date(received), "new three",
                              "New three\nnew summary", false, BodySource::indexSummary},
                         }));
    // Row 1 has a file and an index row, row 2 only an old file, row 3 only an index row; a
    // refetch needs both.
    EXPECT_EQ(rowIDsOf(reader().refetch({1, 2, 3})), (std::vector<qint64>{1}));
    EXPECT_EQ(reader().maxRowID(), 3);
    // Two rows in the index, one of them with a file: the old file of row 2 counts in neither
    // number.
    EXPECT_EQ(reader().downloadProgress(Date(received)), (MailDownloadProgress{2, 1}));
}

TEST_F(MailTreeRoundTrip, ANewerVersionFolderTakesOver)
{
    // Compared as text, V9 sorts after V10, so a reader that ordered the version folders that way
    // would go on reading the older tree and fail below.
    MailTreeBuilder older(9);
    older.addMailbox(inboxURL);
    older.addMessage(1, 1, ann, "From V9", Date(received), std::nullopt, std::nullopt, std::nullopt,
                     MailFile::whole("nine"));
    older.write(home());
    ASSERT_EQ(readAll().at(0).text, "From V9\nnine");

    MailTreeBuilder newer(10);
    newer.addMailbox(inboxURL);
    // Has the same row number as the older message but no body or summary of its own, so if the
    // reader looked for files across versions, "nine" would turn up in the text.
    newer.addMessage(1, 1, ann, "From V10", Date(received), std::nullopt, std::nullopt, std::nullopt,
                     MailFile::partial(std::nullopt));
    newer.write(home());
    // The reader is built afresh, as the engine builds it from the home folder; the file of V9 is not
    // taken for the body V10 lacks.
    const std::vector<MailMessage> messages = readAll();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "From V10");
    EXPECT_EQ(messages[0].bodySource, BodySource::subjectOnly);
}
