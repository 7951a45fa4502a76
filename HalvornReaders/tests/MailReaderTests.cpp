/*
 * Runs the mail reader against Envelope Index databases and message files made for each test, and
 * checks pages, bodies, conversation keys, health, download progress and errors. A test first
 * builds its mail folder with python, may then change the database with plain SQL or add files,
 * and then asks the reader. A reader keeps the result of its first walk over the message files, so
 * tests that change files between calls depend on whether they hold one reader or make a new one.
 * Most parameterised tests share the same fixture and carry their setup in the case, as python
 * lines, SQL or a callable.
 */
#include "HalvornReaders/MailReader.h"

#include "ReaderTesting.h"

#include <TestSupport/Oracle.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace Halvorn;
using Platform::Date;
using ReaderTesting::now;
using ReaderTesting::SchemaCase;
using ReaderTesting::thrownBy;
using ReaderTesting::writeNotADatabase;

// Every type here stays in this file: other test files of the module use the same short names.
namespace {

constexpr double day = 86400;

// The helpers are public because the health cases call them from outside the class, through
// callables that receive the fixture.
class MailReaderTest : public ::testing::Test {
public:
    QString home() const { return m_dir.path(); }
    QString inMail(const QString& relative) const { return m_dir.filePath("Library/Mail/" + relative); }
    // The version is fixed here, so helpers that use this path reach only the index in V10,
    // whichever version folder the reader picks.
    QString indexPath() const { return inMail("V10/MailData/Envelope Index"); }
    // Each call gives a reader that has not walked the message files yet. Tests about the kept
    // walk must store the result instead of calling this again.
    MailReader reader() const { return MailReader::forHome(home()); }

    // Builds the Envelope Index with python through the fixture helper; `body` sees `m` (a MailData,
    // which also writes message files) and `now`.
    void makeMail(const QString& body, bool conversation = true) const
    {
        // arg() is applied before the body is joined on. The bodies contain texts such as "mail
        // %d" and "Sent%20Messages", which arg() would otherwise take for its own place markers.
        python(QStringLiteral("m = MailData(sys.argv[1], conversation=%1)\n").arg(conversation ? "True" : "False")
               + body + QStringLiteral("\nm.close()\n"));
    }

    // Runs python lines that see the fixture helper, `now` and the home folder in sys.argv[1].
    void python(const QString& body) const
    {
        // The data folder goes to the front of python's search path so that the import finds the
        // fixture helper. The time is written without decimals or exponent, so it is an integer in
        // python and dates computed from it, such as now - 86400, are integers too. As in
        // makeMail, the body is added after arg() has run.
        const QString script = QStringLiteral("import os, sys\n"
                                              "sys.path.insert(0, sys.argv[2])\n"
                                              "from mailreader_data import *\n"
                                              "now = %1\n")
                                   .arg(now, 0, 'f', 0)
                               + body;
        const TestSupport::ProcessResult result =
            TestSupport::python(script, {home(), QStringLiteral(HALVORN_TEST_DATA_DIR)});
        // A failed ASSERT leaves only this function, so a test whose setup failed still runs on
        // and may report further failures.
        ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    }

    void sql(const QString& text) const { ReaderTesting::runSQL(indexPath(), text); }

    // Turns messages into a view whose date of the given row fails while it is read (integer overflow).
    void failReadingRow(int rowID) const
    {
        // The date minus itself is 0, so the sum is -9223372036854775808, which has no positive
        // 64-bit counterpart, and SQLite's abs() raises an error for it. The error comes only when
        // that row's date is computed, so earlier rows are still delivered. The view names a ROWID
        // column because a view has none of its own. It also names conversation_id, so the index
        // must have been made with that column.
        sql(QStringLiteral("ALTER TABLE messages RENAME TO stored_messages;"
                           "CREATE VIEW messages AS SELECT ROWID AS ROWID, sender, subject, summary, mailbox,"
                           " CASE WHEN ROWID = %1 THEN abs(date_received - date_received - 9223372036854775807 - 1)"
                           " ELSE date_received END AS date_received, conversation_id FROM stored_messages;")
                .arg(rowID));
    }

    std::vector<qint64> rowIDs(qint64 after, int limit, std::optional<Date> since = std::nullopt) const
    {
        return rowIDsOf(reader().read(after, since, limit));
    }

    static std::vector<qint64> rowIDsOf(const std::vector<MailMessage>& messages)
    {
        std::vector<qint64> ids;
        for (const MailMessage& message : messages)
            ids.push_back(message.rowID);
        return ids;
    }

private:
    QTemporaryDir m_dir;
};


TEST_F(MailReaderTest, ReadsMailWithItsSenderSubjectDateConversationAndBody)
{
    // Row 7 lies in Drafts and is left out, hence three results from four rows. Row 5 has a
    // message file and a conversation number; row 6 has neither, so its text is the subject alone
    // and its key the subject without "Re:". Row 8 has no sender, mailbox or date, which become an
    // empty string, the inbox and time 0.
    makeMail("m.message(rowid=5, subject='  Lunch tomorrow \\n', sender='ann@example.org', date=1700000000,"
             " conversation=4711)\n"
             "m.emlx(5, mail(subject='Lunch tomorrow', body='See you at noon.\\n'))\n"
             "m.message(rowid=6, subject='Re: Lunch tomorrow', sender='me@example.org', date=1700000000.25,"
             " mailbox='imap://me@imap.example.org/Sent%20Messages/')\n"
             "m.message(rowid=7, subject='Draft', mailbox='imap://me@imap.example.org/Drafts')\n"
             "m.message(rowid=8, subject='Lost', sender=None, mailbox=None, date=None, summary='Where is it?')\n");
    const std::vector<MailMessage> messages = reader().read(0, std::nullopt, 10);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], (MailMessage{5, MailboxKind::inbox, "ann@example.org", "Lunch tomorrow", Date(1700000000),
                                        "4711", "Lunch tomorrow\nSee you at noon.", false, BodySource::emlx}));
    // The quarter of a second in the stored date must survive the read.
    EXPECT_EQ(messages[1], (MailMessage{6, MailboxKind::sent, "me@example.org", "Re: Lunch tomorrow",
                                        Date(1700000000.25), "lunch tomorrow", "Re: Lunch tomorrow", false,
                                        BodySource::subjectOnly}));
    EXPECT_EQ(messages[2], (MailMessage{8, MailboxKind::inbox, "", "Lost", Date(0), "lost", "Lost\nWhere is it?",
                                        false, BodySource::indexSummary}));
}

TEST_F(MailReaderTest, TheHomeFolderReaderUsesTheNewestVersionFolder)
{
    // Neither folder holds an index, so the path follows from the folder names alone.
    ASSERT_TRUE(QDir().mkpath(inMail("V9")));
    ASSERT_TRUE(QDir().mkpath(inMail("V11")));
    const MailReader mail = MailReader::forHome(home());
    EXPECT_EQ(mail.indexPath, inMail("V11/MailData/Envelope Index"));
    EXPECT_EQ(mail.mailRoot, home() + "/Library/Mail");
}

TEST_F(MailReaderTest, PagesAfterTheCursorInRowOrder)
{
    makeMail("for i in range(1, 8):\n"
             "    m.message(rowid=i, subject='mail %d' % i, date=i)\n");
    EXPECT_EQ(rowIDs(0, 3), (std::vector<qint64>{1, 2, 3}));
    // The cursor is the last row ID already seen and is itself excluded: after 3 the page starts
    // at 4.
    EXPECT_EQ(rowIDs(3, 3), (std::vector<qint64>{4, 5, 6}));
    EXPECT_EQ(rowIDs(6, 3), (std::vector<qint64>{7}));
    EXPECT_TRUE(rowIDs(7, 3).empty());
}

TEST_F(MailReaderTest, ReadsFiveHundredAtATimeAsTheIngestDoes)
{
    makeMail("for i in range(1, 1201):\n"
             "    m.message(rowid=i, subject='mail %d' % i, date=now)\n");
    std::vector<std::size_t> pages;
    qint64 cursor = 0;
    for (;;) {
        const std::vector<MailMessage> page = reader().read(cursor, std::nullopt, 500);
        pages.push_back(page.size());
        // A page shorter than the limit marks the end. The loop stops before moving the cursor,
        // which therefore stays at 1000, the last row of the second full page.
        if (page.size() < 500)
            break;
        cursor = page.back().rowID;
    }
    EXPECT_EQ(pages, (std::vector<std::size_t>{500, 500, 200}));
    EXPECT_EQ(cursor, 1000);
}

TEST_F(MailReaderTest, SkippedMailboxesNeitherShowNorCount)
{
    makeMail("for i in (1, 2, 3):\n"
             "    m.message(rowid=i, mailbox='ews://ann@example.org/Junk/')\n"
             "m.message(rowid=4)\n"
             "m.message(rowid=5)\n"
             "m.message(rowid=6, mailbox='imap://x/Deleted%20Items')\n"
             "m.message(rowid=7, mailbox='local:///Outbox')\n"
             "m.message(rowid=8)\n"
             "for i in range(9, 259):\n"
             "    m.message(rowid=i, mailbox='imap://x/%5BGmail%5D/Spam')\n"
             "for i in range(259, 262):\n"
             "    m.message(rowid=i)\n");
    EXPECT_EQ(rowIDs(0, 2), (std::vector<qint64>{4, 5}));
    // Behind row 8 lie 250 rows of spam, more than one statement's hundred, so the reader has to
    // go on asking until the page is full or the rows run out. Ending at the first batch without a
    // usable row would lose 259.
    EXPECT_EQ(rowIDs(5, 2), (std::vector<qint64>{8, 259}));
    EXPECT_EQ(rowIDs(259, 5), (std::vector<qint64>{260, 261}));
}

TEST_F(MailReaderTest, EvenASmallPageAsksForAHundredRows)
{
    // A row that fails once it is read shows how far a statement went.
    makeMail("for i in range(1, 120):\n"
             "    m.message(rowid=i)\n");
    failReadingRow(101);
    // With row 101 failing, a page of one succeeds, so the statement did not go that far.
    EXPECT_EQ(rowIDs(0, 1), (std::vector<qint64>{1}));
    // The view goes and the table gets its name back first, because failReadingRow renames
    // messages to stored_messages again.
    sql("DROP VIEW messages; ALTER TABLE stored_messages RENAME TO messages;");
    failReadingRow(100);
    // Now the failing row is the hundredth and the same request hits it. Together the two halves
    // pin the batch at exactly 100 rows.
    EXPECT_EQ(thrownBy([&] { reader().read(0, std::nullopt, 1); }), ReaderError::query(1));
}

TEST_F(MailReaderTest, SinceIsTheWholeSecondAtOrBeforeIt)
{
    makeMail("for rowid, date in ((1, -2), (2, -1), (3, 999), (4, 1000), (5, 1001)):\n"
             "    m.message(rowid=rowid, date=date)\n");
    // 1000.9 becomes 1000, so the row dated 1000 is included.
    EXPECT_EQ(rowIDs(0, 10, Date(1000.9)), (std::vector<qint64>{4, 5}));
    // Rounding goes down, not towards zero: -0.5 becomes -1, which keeps row 2. Cutting off the
    // fraction would give 0 and lose it.
    EXPECT_EQ(rowIDs(0, 10, Date(-0.5)), (std::vector<qint64>{2, 3, 4, 5}));
    // Values far outside the range of a 64-bit integer must act as a bound beyond every date, not
    // overflow: the large one excludes all rows and the negative one below excludes none.
    EXPECT_TRUE(rowIDs(0, 10, Date(1e300)).empty());
    EXPECT_EQ(rowIDs(0, 10, Date(-1e300)), (std::vector<qint64>{1, 2, 3, 4, 5}));
}

TEST_F(MailReaderTest, ALimitBelowOneOrNoRowIDsReadNothingAndOpenNothing)
{
    EXPECT_TRUE(reader().read(0, std::nullopt, 0).empty());
    EXPECT_TRUE(reader().read(0, std::nullopt, -5).empty());
    EXPECT_TRUE(reader().refetch({}).empty());
    // No index was built for this test. SQLite can create a missing file when it opens one, so the
    // absent file shows that these calls left nothing behind.
    EXPECT_FALSE(QFile::exists(indexPath()));
}

struct ConversationCase {
    const char* name;
    bool column;               // whether messages has conversation_id
    const char* value;         // python expression stored in it
    const char* subject;
    const char* expected;
};

class MailConversation : public MailReaderTest, public ::testing::WithParamInterface<ConversationCase> {};

TEST_P(MailConversation, IsMailsNumberElseTheNormalisedSubject)
{
    makeMail(QStringLiteral("m.message(rowid=1, subject=%1, conversation=%2)\n")
                 .arg(QString::fromUtf8(GetParam().subject), QString::fromUtf8(GetParam().value)),
             GetParam().column);
    // The schema check gives back whether conversation_id exists. A missing column is no error
    // here, since the subject can stand in for it.
    EXPECT_EQ(MailReader::checkSchema(ReaderDatabase::open(indexPath())), GetParam().column);
    const std::vector<MailMessage> messages = reader().read(0, std::nullopt, 10);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].conversationID, QString::fromUtf8(GetParam().expected));
}

// Only a positive integer is used as the key, in decimal digits. Zero, a negative number, text and
// a missing column all lead to the normalised subject, and when that is empty too, so is the key.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailConversation,
    ::testing::Values(ConversationCase{"PositiveNumber", true, "4711", "'Re: Budget'", "4711"},
                      ConversationCase{"Zero", true, "0", "'Re: Budget'", "budget"},
                      ConversationCase{"Negative", true, "-3", "'Re: Budget'", "budget"},
                      ConversationCase{"NotAnInteger", true, "'abc'", "'Re: Budget'", "budget"},
                      ConversationCase{"NoColumn", false, "None", "'Re: Fwd: Budget'", "budget"},
                      ConversationCase{"NoNumberAndNoSubject", true, "0", "''", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct SubjectCase {
    const char* name;
    const char16_t* subject;
    const char16_t* expected;
};

class MailSubjectKey : public ::testing::TestWithParam<SubjectCase> {};

TEST_P(MailSubjectKey, DropsEveryLeadingReplyAndForwardPrefix)
{
    EXPECT_EQ(normalisedSubject(QString::fromUtf16(GetParam().subject)), QString::fromUtf16(GetParam().expected));
}

// The prefixes re, fw and fwd are removed in any case, order and number, together with the white
// space around them, and the rest is put in lower case. The colon must follow the letters
// directly. A combining accent after it (U+0301) forms one visible character with the colon, so
// that "Re:" is no prefix and stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailSubjectKey,
    ::testing::Values(SubjectCase{"MixedPrefixes", u"Re: Fwd: RE:  Budget", u"budget"},
                      SubjectCase{"PlainSubject", u"Budget", u"budget"},
                      SubjectCase{"InnerPrefixStays", u"Meeting re: budget", u"meeting re: budget"},
                      SubjectCase{"LeadingLineBreaksAndNoSpaces", u" \n FW:fwd:re:Plan \t", u"plan"},
                      SubjectCase{"ForwardBeforeReply", u"Fw: Re: Fwd: Fw: offer", u"offer"},
                      SubjectCase{"OnlyAPrefix", u"Re:", u""},
                      SubjectCase{"SpaceBeforeTheColon", u"Re : Budget", u"re : budget"},
                      SubjectCase{"OtherLanguagesPrefixesStay", u"AW: Termin", u"aw: termin"},
                      SubjectCase{"AccentOnTheColonMakesAnotherCharacter", u"Re:\u0301 Budget", u"re:\u0301 budget"},
                      SubjectCase{"NonAsciiLowerCased", u"RE: \u00c9T\u00c9 \U0001F31E", u"\u00e9t\u00e9 \U0001F31E"},
                      SubjectCase{"Empty", u"", u""}),
    [](const auto& info) { return std::string(info.param.name); });

struct MailboxCase {
    const char* name;
    const char16_t* url;
    MailboxKind expected;
};

class MailboxURL : public ::testing::TestWithParam<MailboxCase> {};

TEST_P(MailboxURL, KindComesFromTheLastPathComponent)
{
    EXPECT_EQ(MailReader::mailboxKind(QString::fromUtf16(GetParam().url)), GetParam().expected);
}

// One closing slash is ignored, but two leave an empty name, which counts as inbox like every name
// that is not known. Escapes are decoded before the comparison, so "%53ent%20Mail" is "Sent Mail".
// If decoding fails, the name does not match: "Outbox%zz" is not "Outbox". A tab (%09) and a
// no-break space (%C2%A0) at the ends are trimmed, a line feed (%0A) is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxURL,
    ::testing::Values(MailboxCase{"SentWithEscapedSpaceAndSlash", u"imap://ann@imap.example.org/Sent%20Messages/",
                                  MailboxKind::sent},
                      MailboxCase{"JunkWithSlash", u"ews://ann@example.org/Junk/", MailboxKind::skipped},
                      MailboxCase{"Inbox", u"imap://ann@imap.example.org/INBOX", MailboxKind::inbox},
                      MailboxCase{"Empty", u"", MailboxKind::inbox},
                      MailboxCase{"NoSlash", u"Trash", MailboxKind::skipped},
                      MailboxCase{"UpperCase", u"imap://x/SENT ITEMS", MailboxKind::sent},
                      MailboxCase{"EscapedLetters", u"imap://x/%53ent%20Mail", MailboxKind::sent},
                      MailboxCase{"NestedSpam", u"imap://x/%5BGmail%5D/Spam", MailboxKind::skipped},
                      MailboxCase{"ParentNameDoesNotCount", u"imap://x/Trash/Receipts", MailboxKind::inbox},
                      MailboxCase{"TwoSlashesLeaveNoName", u"imap://x/Junk//", MailboxKind::inbox},
                      MailboxCase{"BlanksTrimmed", u"local:///%09Drafts%20%C2%A0", MailboxKind::skipped},
                      MailboxCase{"LineBreaksNotTrimmed", u"local:///Drafts%0A", MailboxKind::inbox},
                      MailboxCase{"IncompleteEscapeKeptAsItIs", u"imap://x/Sent%2", MailboxKind::inbox},
                      MailboxCase{"InvalidEscapeKeepsTheRawName", u"imap://x/Outbox%zz", MailboxKind::inbox},
                      MailboxCase{"EscapeThatIsNotUtf8", u"imap://x/Bin%FF", MailboxKind::inbox},
                      MailboxCase{"NonAsciiName", u"imap://x/%C3%89l%C3%A9ments%20envoy%C3%A9s", MailboxKind::inbox}),
    [](const auto& info) { return std::string(info.param.name); });

struct BodyCase {
    const char* name;
    const char* setup; // python lines for message 1
    BodySource source;
    QString text;
};

class MailBody : public MailReaderTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(MailBody, ComesFromTheBestSourceAvailable)
{
    // The second message lies beyond the limit of one, so it must not appear in the result.
    makeMail(QString::fromUtf8(GetParam().setup) + QStringLiteral("\nm.message(rowid=2, subject='after')\n"));
    const std::vector<MailMessage> messages = reader().read(0, std::nullopt, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rowID, 1);
    EXPECT_EQ(messages[0].bodySource, GetParam().source);
    EXPECT_EQ(messages[0].text, GetParam().text);
}

// The order is full file, partial file, summary from the index, subject alone. A full file wins
// even when the partial one lies in another mailbox, and a file that is unreadable, does not parse
// or has no text lets the summary take over. The subject counts towards the length limit: "Hello"
// and its line feed take 6 characters, so 994 of the 1200 y's remain and the text is 1000 long.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailBody,
    ::testing::Values(
        BodyCase{"FullFileWinsOverPartial",
                 "m.message(rowid=1, summary='from the index')\n"
                 "m.emlx(1, mail(body='partial body'), partial=True, mailbox='Archive')\n"
                 "m.emlx(1, mail(body='full body'))",
                 BodySource::emlx, "Hello\nfull body"},
        BodyCase{"PartialFileAlone",
                 "m.message(rowid=1, summary='from the index')\n"
                 "m.emlx(1, mail(body='partial body', attachment=b'x' * 10), partial=True)",
                 BodySource::partialEmlx, "Hello\npartial body"},
        BodyCase{"HtmlOnlyFile", "m.message(rowid=1)\nm.emlx(1, mail(body=None, html='<p>Hi <b>Bob</b></p>'))",
                 BodySource::emlx, "Hello\nHi Bob"},
        BodyCase{"FileWithoutTextFallsBackToTheSummary",
                 "m.message(rowid=1, summary='  from the index \\n')\n"
                 "m.emlx(1, mail(body=None, attachment=b'binary'))",
                 BodySource::indexSummary, "Hello\nfrom the index"},
        BodyCase{"FileThatDoesNotParse",
                 "m.message(rowid=1, summary='from the index')\n"
                 "m.emlx(1, raw=b'not a message file')",
                 BodySource::indexSummary, "Hello\nfrom the index"},
        BodyCase{"FileThatCannotBeRead",
                 "m.message(rowid=1, summary='from the index')\n"
                 "p = m.emlx(1)\n"
                 "os.remove(p)\n"
                 "os.makedirs(p)",
                 BodySource::indexSummary, "Hello\nfrom the index"},
        BodyCase{"FileOfAnOlderVersionFolder",
                 "m.message(rowid=1, summary='from the index')\n"
                 "MailFolder(sys.argv[1], version='V9').emlx(1)",
                 BodySource::indexSummary, "Hello\nfrom the index"},
        BodyCase{"BlankSummaryIsNoBody", "m.message(rowid=1, summary=' \\n ')", BodySource::subjectOnly, "Hello"},
        BodyCase{"EmptySubjectGivesTheBodyAlone",
                 "m.message(rowid=1, subject='')\nm.emlx(1, mail(subject='', body='full body'))", BodySource::emlx,
                 "full body"},
        BodyCase{"NoSubjectRow", "m.message(rowid=1, subject=None, summary='summary')", BodySource::indexSummary,
                 "summary"},
        BodyCase{"NothingAtAll", "m.message(rowid=1, subject='')", BodySource::subjectOnly, ""},
        BodyCase{"LongSummaryClippedWithTheSubject", "m.message(rowid=1, summary='y' * 1200)",
                 BodySource::indexSummary, "Hello\n" + QString(994, 'y')}),
    [](const auto& info) { return std::string(info.param.name); });

struct MailAutomatedCase {
    const char* name;
    const char* setup; // python lines for message 1
    bool expected;
};

class MailAutomated : public MailReaderTest, public ::testing::WithParamInterface<MailAutomatedCase> {};

TEST_P(MailAutomated, JudgesTheFilesHeadersAndTheIndexSender)
{
    makeMail(QString::fromUtf8(GetParam().setup));
    const std::vector<MailMessage> messages = reader().read(0, std::nullopt, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].automated, GetParam().expected);
}

// The headers count even when the file gave no text and the body came from the summary. A file
// that does not parse gives no headers at all, so its List-Id has no effect. Without a file, the
// sender stored in the index can still mark the mail as automated.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailAutomated,
    ::testing::Values(
        MailAutomatedCase{"PersonWithAFile", "m.message(rowid=1)\nm.emlx(1)", false},
        MailAutomatedCase{"MailingListFile",
                      "m.message(rowid=1)\nm.emlx(1, mail(headers=[('List-Id', '<team.lists.example.org>')]))", true},
        MailAutomatedCase{"AutomaticReplyInAFileThatGaveNoText",
                      "m.message(rowid=1, summary='away')\n"
                      "m.emlx(1, mail(body=None, attachment=b'x', headers=[('Auto-Submitted', 'auto-replied')]))",
                      true},
        MailAutomatedCase{"NoReplySenderWithoutAFile", "m.message(rowid=1, sender='No-Reply@shop.example')", true},
        MailAutomatedCase{"ListHeaderInAFileThatDoesNotParse",
                      "m.message(rowid=1)\nm.emlx(1, raw=b'List-Id: <x>\\n\\nhi')", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailReaderTest, RefetchGivesOnlyMailWhoseBodyNowComesFromAFile)
{
    makeMail("m.message(rowid=1, subject='full')\n"
             "m.emlx(1, mail(body='full body'))\n"
             "m.message(rowid=2, subject='partial')\n"
             "m.emlx(2, mail(body='partial body'), partial=True)\n"
             "m.message(rowid=3, subject='summary', summary='from the index')\n"
             "m.message(rowid=4, subject='no text', summary='from the index')\n"
             "m.emlx(4, mail(body=None, attachment=b'x'))\n"
             "m.message(rowid=5, subject='junk', mailbox='imap://x/Junk')\n"
             "m.emlx(5)\n"
             "m.message(rowid=6, subject='broken')\n"
             "m.emlx(6, raw=b'12\\nshort')\n");
    // Row 3 has no file, row 4 a file without text, row 5 lies in Junk, row 6 announces 12 bytes
    // but has 5, and 99 is no row. These are left out without an error. The IDs are asked for in
    // descending order and the result still comes in row order.
    const std::vector<MailMessage> messages = reader().refetch({6, 5, 4, 3, 2, 1, 99});
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rowID, 1);
    EXPECT_EQ(messages[0].bodySource, BodySource::emlx);
    EXPECT_EQ(messages[0].text, "full\nfull body");
    EXPECT_EQ(messages[1].rowID, 2);
    EXPECT_EQ(messages[1].bodySource, BodySource::partialEmlx);
    EXPECT_EQ(messages[1].text, "partial\npartial body");
}

TEST_F(MailReaderTest, WalksTheMessageFilesOncePerReader)
{
    makeMail("m.message(rowid=1, subject='Invoice', summary='Please pay', conversation=12)\n"
             "m.message(rowid=2, subject='Lunch', summary='Noon?', conversation=13)\n");
    const MailReader run = reader();
    // This first read makes the walk, which finds no files, and the reader keeps that answer.
    EXPECT_EQ(run.read(0, std::nullopt, 1).at(0).bodySource, BodySource::indexSummary);

    // The file for row 2 appears only after the walk, so whether a call sees it tells which walk
    // it used.
    python("MailFolder(sys.argv[1]).emlx(2, mail(subject='Lunch', body='Noon at the usual place.'))\n");

    // Later pages, refetch and progress of the same run use the walk its first page made.
    EXPECT_EQ(run.read(1, std::nullopt, 1).at(0).bodySource, BodySource::indexSummary);
    EXPECT_TRUE(run.refetch({2}).empty());
    // A copy of the reader shares the walk already made and does not start its own.
    const MailReader copy = run;
    EXPECT_TRUE(copy.refetch({2}).empty());
    // The next run walks again and finds the file.
    ASSERT_EQ(run.startRun().refetch({2}).size(), 1u);
    // A newly made reader also finds the file, since it has no earlier walk to rely on.
    ASSERT_EQ(reader().refetch({2}).size(), 1u);
}

TEST_F(MailReaderTest, FindsTheMessageFilesOnAWorkerAndEveryLaterCallUsesThatWalk)
{
    makeMail("m.message(rowid=1, subject='Invoice', summary='Please pay', conversation=12)\n"
             "m.emlx(1, mail(subject='Invoice', body='Please pay by Friday.'))\n"
             "m.message(rowid=2, subject='Lunch', summary='Noon?', conversation=13)\n");
    // The pool's one worker is held, so a walk made by the calling thread would show as finished.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    // The semaphore starts with nothing to acquire, so the task blocks until release() and the
    // walk waits in the queue behind it.
    QSemaphore held;
    pool.start([&held] { held.acquire(); });
    const MailReader run = reader();
    QFuture<void> walk = run.findMessageFiles(pool);
    EXPECT_FALSE(walk.isFinished());
    // Asking again while the walk is still waiting must neither run it on this thread nor report
    // it as done.
    EXPECT_FALSE(run.findMessageFiles(pool).isFinished());
    held.release();
    walk.waitForFinished();
    EXPECT_TRUE(run.findMessageFiles(pool).isFinished());

    // Added after the walk has finished, so the read below must not see it: row 2 keeps its index
    // summary until startRun() gives a reader that walks again.
    python("MailFolder(sys.argv[1]).emlx(2, mail(subject='Lunch', body='Noon at the usual place.'))\n");

    const std::vector<MailMessage> messages = run.read(0, std::nullopt, 10);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].bodySource, BodySource::emlx);
    EXPECT_EQ(messages[1].bodySource, BodySource::indexSummary);
    EXPECT_EQ(run.startRun().read(0, std::nullopt, 10).at(1).bodySource, BodySource::emlx);
    // The semaphore was declared after the pool and is destroyed before it, so the pool's tasks
    // are waited for while it still exists.
    pool.waitForDone();
}

TEST_F(MailReaderTest, ACallMadeWhileTheWalkRunsWaitsForIt)
{
    makeMail("m.message(rowid=1, subject='Invoice', summary='Please pay', conversation=12)\n"
             "m.emlx(1, mail(subject='Invoice', body='Please pay by Friday.'))\n");
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore held;
    pool.start([&held] { held.acquire(); });
    const MailReader run = reader();
    const QFuture<void> walk = run.findMessageFiles(pool);
    std::vector<MailMessage> messages;
    // The thread may reach read() before or after the release below, and the outcome has to be the
    // same in both cases. Its result is written through a reference, so it may be looked at only
    // after join().
    std::thread caller([&] { messages = run.read(0, std::nullopt, 10); });
    // The release must come before the join: the walk is queued behind the held task, and the
    // caller may be waiting for that walk.
    held.release();
    caller.join();
    EXPECT_TRUE(walk.isFinished());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].bodySource, BodySource::emlx);
}

TEST_F(MailReaderTest, ABodyDownloadedAfterTheReadIsFoundByRefetch)
{
    makeMail("m.message(rowid=1, subject='Invoice', summary='Please pay', conversation=12)\n");
    const std::vector<MailMessage> first = reader().read(0, std::nullopt, 10);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].bodySource, BodySource::indexSummary);
    // Without a message file there is nothing better than the summary, so refetch leaves the row
    // out instead of returning it unchanged.
    EXPECT_TRUE(reader().refetch({1}).empty());

    python("MailFolder(sys.argv[1]).emlx(1, mail(subject='Invoice', body='Please pay by Friday.',"
           " headers=[('Precedence', 'bulk')]))\n");

    const std::vector<MailMessage> refreshed = reader().refetch({1});
    ASSERT_EQ(refreshed.size(), 1u);
    // Starting from the first result shows that only these three fields change once the file is
    // there. Row ID, sender, subject, date and conversation must stay as they were.
    MailMessage expected = first[0];
    expected.text = "Invoice\nPlease pay by Friday.";
    // The Precedence header with the value bulk can be seen only in the file, so the verdict
    // changes with the download.
    expected.automated = true;
    expected.bodySource = BodySource::emlx;
    EXPECT_EQ(refreshed[0], expected);
}

TEST_F(MailReaderTest, RefetchAsksForFiveHundredRowIDsAtATime)
{
    // Each statement gives its rows in ROWID order, so the slices show in the order of the result.
    makeMail("for i in range(1, 1201):\n"
             "    m.message(rowid=i)\n"
             "    m.emlx(i)\n");
    std::vector<qint64> descending;
    for (qint64 id = 1200; id >= 1; --id)
        descending.push_back(id);
    std::vector<qint64> expected;
    // The list is cut in the order given. Its first 500 IDs run from 1200 down to 701 and come
    // back ascending as 701 to 1200; then follow 201 to 700 and the remaining 200. Sorting the
    // whole list first, or asking for a different number at a time, would give another order.
    for (const auto& [first, last] : {std::pair{701, 1200}, std::pair{201, 700}, std::pair{1, 200}}) {
        for (qint64 id = first; id <= last; ++id)
            expected.push_back(id);
    }
    EXPECT_EQ(rowIDsOf(reader().refetch(descending)), expected);
}

TEST_F(MailReaderTest, DownloadProgressCountsRecentMailWithAFile)
{
    makeMail("for i in range(1, 4):\n"
             "    m.message(rowid=i, date=now - i * 86400)\n"
             "    m.emlx(i)\n"
             "m.message(rowid=4, date=now - 86400)\n"
             "m.emlx(4, partial=True)\n"
             "m.message(rowid=5, date=now - 13 * 86400)\n"
             "m.message(rowid=6, date=now)\n"
             "m.message(rowid=7, date=now, mailbox='imap://x/Trash')\n"
             "m.emlx(7)\n"
             "m.message(rowid=8, date=now - 15 * 86400)\n"
             "m.emlx(8)\n"
             "m.emlx(9)\n");
    const MailDownloadProgress progress = reader().downloadProgress(Date(now));
    // Rows 1 to 6 are recent and in mailboxes that count, and 1 to 4 have a file, where a partial
    // one is enough. Row 7 is in Trash, row 8 is fifteen days old and file 9 has no row, so none
    // of them adds to either number.
    EXPECT_EQ(progress, (MailDownloadProgress{6, 4}));
    // Four of six is about 67 percent, below the four fifths that are needed.
    EXPECT_FALSE(progress.isMostlyDownloaded());
    // Seen from fifteen days later, even the newest mail is too old, and both counts drop to zero.
    EXPECT_EQ(reader().downloadProgress(Date(now + 15 * day)), (MailDownloadProgress{0, 0}));
}

TEST_F(MailReaderTest, DownloadProgressIsNotBoundByAPage)
{
    makeMail("for i in range(1, 701):\n"
             "    m.message(rowid=i, date=now)\n"
             "    if i % 7:\n"
             "        m.emlx(i)\n");
    // 700 recent messages are more than the 500 of a usual page, and every seventh lacks a file,
    // which leaves 700 - 100 = 600.
    EXPECT_EQ(reader().downloadProgress(Date(now)), (MailDownloadProgress{700, 600}));
}

struct ProgressCase {
    const char* name;
    MailDownloadProgress progress;
    bool mostly;
};

class MailProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(MailProgress, IsMostlyDownloadedFromFourFifths)
{
    EXPECT_EQ(GetParam().progress.isMostlyDownloaded(), GetParam().mostly);
}

// Exactly four fifths is enough, and with no recent mail at all there is nothing left to wait for,
// so that counts as downloaded too. The large counts guard against 32-bit overflow: 1600000000
// times 5 is 8000000000.
INSTANTIATE_TEST_SUITE_P(Cases, MailProgress,
                         ::testing::Values(ProgressCase{"EightOfTen", {10, 8}, true},
                                           ProgressCase{"SevenOfTen", {10, 7}, false},
                                           ProgressCase{"Nothing", {0, 0}, true},
                                           ProgressCase{"NoneOfOne", {1, 0}, false},
                                           ProgressCase{"AllOfThem", {3, 3}, true},
                                           ProgressCase{"LargeCounts", {2000000000, 1600000000}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MailHealthCase {
    const char* name;
    // Prepares the mail folder before the probe. It gets the fixture as a const reference, which
    // is why the helpers it calls are const.
    std::function<void(const MailReaderTest&)> make;
    // The result of the probe before. It comes back unchanged when a statement fails, since such a
    // failure tells nothing new about access, format or content; otherwise it does not affect the
    // expected values here.
    ReaderHealth previous;
    ReaderHealth expected;
};

class MailHealth : public MailReaderTest, public ::testing::WithParamInterface<MailHealthCase> {};

// Mail thirteen days old counts as recent and mail fifteen days old does not. Recent mail has to
// be found wherever it lies: below 398 junk rows, or at row 1 with 298 older messages at higher
// row IDs. Looking only at the last rows of the index would report nothing found in both cases.
TEST_P(MailHealth, TellsWhyTheSourceCannotBeRead)
{
    GetParam().make(*this);
    EXPECT_EQ(reader().probeHealth(Date(now), GetParam().previous), GetParam().expected);
}


std::function<void(const MailReaderTest&)> mailWith(const char* body)
{
    // The lambda keeps the pointer, not a copy of the text. This works because the callers pass
    // string literals, which live as long as the program.
    return [body](const MailReaderTest& test) { test.makeMail(QString::fromUtf8(body)); };
}

void failingStatement(const MailReaderTest& test)
{
    test.makeMail("m.message(rowid=1, date=now)");
    // The only row is the failing one, so the probe cannot find recent mail before it meets the
    // error.
    test.failReadingRow(1);
}


// A file that is not a database, or a folder, stands in for an index without Full Disk Access: the
// tests run as root, who may read every file.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailHealth,
    ::testing::Values(
        MailHealthCase{"NoMailFolder", [](const MailReaderTest&) {}, ReaderHealth::ok, ReaderHealth::notSetUp},
        MailHealthCase{"VersionFolderWithoutAnIndex",
                   [](const MailReaderTest& test) { ASSERT_TRUE(QDir().mkpath(test.inMail("V10/INBOX.mbox"))); },
                   ReaderHealth::ok, ReaderHealth::notSetUp},
        MailHealthCase{"NotADatabase", [](const MailReaderTest& test) { writeNotADatabase(test.indexPath()); },
                   ReaderHealth::ok, ReaderHealth::noAccess},
        MailHealthCase{"FolderInPlaceOfTheIndex",
                   [](const MailReaderTest& test) { ASSERT_TRUE(QDir().mkpath(test.indexPath())); }, ReaderHealth::ok,
                   ReaderHealth::noAccess},
        MailHealthCase{"MissingColumn",
                   [](const MailReaderTest& test) {
                       // The message is recent, so without the renamed column below the answer
                       // would be ok.
                       test.makeMail("m.message(date=now)");
                       test.sql("ALTER TABLE mailboxes RENAME COLUMN url TO address;");
                   },
                   ReaderHealth::ok, ReaderHealth::formatNotRecognised},
        MailHealthCase{"FailingStatementKeepsOk", failingStatement, ReaderHealth::ok, ReaderHealth::ok},
        MailHealthCase{"FailingStatementKeepsNothingFound", failingStatement, ReaderHealth::nothingFound,
                   ReaderHealth::nothingFound},
        MailHealthCase{"MailOfThirteenDaysAgo", mailWith("m.message(date=now - 13 * 86400)"), ReaderHealth::noAccess,
                   ReaderHealth::ok},
        MailHealthCase{"OnlyMailOfFifteenDaysAgo", mailWith("m.message(date=now - 15 * 86400)"), ReaderHealth::ok,
                   ReaderHealth::nothingFound},
        MailHealthCase{"RecentMailOnlyInSkippedMailboxes",
                   mailWith("m.message(date=now, mailbox='imap://x/Junk')\n"
                            "m.message(date=now, mailbox='imap://x/Drafts')"),
                   ReaderHealth::ok, ReaderHealth::nothingFound},
        MailHealthCase{"RecentMailBelowManySkippedOnes",
                   mailWith("m.message(rowid=1, date=now - 86400)\n"
                            "for i in range(2, 400):\n"
                            "    m.message(rowid=i, date=now, mailbox='imap://x/Junk')\n"
                            "m.message(rowid=400, date=now - 20 * 86400)"),
                   ReaderHealth::ok, ReaderHealth::ok},
        MailHealthCase{"RecentMailOnlyAtAnOldRow",
                   mailWith("m.message(rowid=1, date=now - 86400)\n"
                            "for i in range(2, 300):\n"
                            "    m.message(rowid=i, date=now - 30 * 86400)"),
                   ReaderHealth::ok, ReaderHealth::ok},
        MailHealthCase{"EmptyIndex", mailWith(""), ReaderHealth::ok, ReaderHealth::nothingFound}),
    [](const auto& info) { return std::string(info.param.name); });

class MailCannotOpen : public MailReaderTest, public ::testing::WithParamInterface<ReaderTesting::UnopenableCase> {};

TEST_P(MailCannotOpen, FailsEveryRead)
{
    // The case puts something that cannot be opened at the path where the reader expects its
    // index. Every call must then report the same error and not an empty result, which would look
    // like a mailbox without mail.
    GetParam().make(indexPath());
    EXPECT_EQ(thrownBy([&] { reader().read(0, std::nullopt, 10); }), ReaderError::cannotOpen());
    EXPECT_EQ(thrownBy([&] { reader().refetch({1}); }), ReaderError::cannotOpen());
    EXPECT_EQ(thrownBy([&] { reader().downloadProgress(Date(now)); }), ReaderError::cannotOpen());
    EXPECT_EQ(thrownBy([&] { reader().maxRowID(); }), ReaderError::cannotOpen());
}

INSTANTIATE_TEST_SUITE_P(Cases, MailCannotOpen, ::testing::ValuesIn(ReaderTesting::unopenableDatabases()),
                         [](const auto& info) { return std::string(info.param.name); });

class MailMissingSchema : public MailReaderTest, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(MailMissingSchema, IsReportedAsFormatNotRecognised)
{
    // A recent message with a file gives each call below something to find, so it is the changed
    // schema that stops them.
    makeMail("m.message(rowid=1, date=now)\nm.emlx(1)");
    sql(QString::fromUtf8(GetParam().change));
    const ReaderError expected = ReaderError::formatNotRecognised(GetParam().missing);
    EXPECT_EQ(thrownBy([&] { reader().read(0, std::nullopt, 10); }), expected);
    EXPECT_EQ(thrownBy([&] { reader().refetch({1}); }), expected);
    EXPECT_EQ(thrownBy([&] { reader().downloadProgress(Date(now)); }), expected);
    // Calls the schema check directly, without going through a reader, and expects the same list
    // of missing columns.
    EXPECT_EQ(ReaderTesting::schemaCheckError<MailReader>(indexPath()), expected);
    EXPECT_EQ(reader().probeHealth(Date(now), ReaderHealth::ok), ReaderHealth::formatNotRecognised);
}

// Missing parts are named as table.column, and a missing table appears through its columns.
// conversation_id is not in the list even when no table is left, because the reader can do without
// it. The first case drops the index before the column, since SQLite refuses to drop a column that
// an index uses.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailMissingSchema,
    ::testing::Values(
        SchemaCase{"MessagesWithoutSummaryAndMailbox",
                   "DROP INDEX messages_mailbox_index; ALTER TABLE messages DROP COLUMN mailbox;"
                   " ALTER TABLE messages DROP COLUMN summary;",
                   {"messages.summary", "messages.mailbox"}},
        SchemaCase{"NoSummariesTable", "DROP TABLE summaries;", {"summaries.summary"}},
        SchemaCase{"ColumnNamesAreCaseSensitive", "ALTER TABLE addresses RENAME COLUMN address TO Address;",
                   {"addresses.address"}},
        SchemaCase{"NoTablesAtAll",
                   "DROP TABLE messages; DROP TABLE addresses; DROP TABLE subjects; DROP TABLE mailboxes;"
                   " DROP TABLE summaries;",
                   {"messages.sender", "messages.subject", "messages.summary", "messages.mailbox",
                    "messages.date_received", "addresses.address", "subjects.subject", "mailboxes.url",
                    "summaries.summary"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailReaderTest, AFailingStatementIsAQueryError)
{
    makeMail("for i in range(1, 4):\n"
             "    m.message(rowid=i, date=now)\n"
             "    m.emlx(i)\n");
    // The failing row is the middle one, so row 1 could already be read. The calls must still end
    // in an error and not pass the rows so far off as a complete answer.
    failReadingRow(2);
    EXPECT_EQ(thrownBy([&] { reader().read(0, std::nullopt, 10); }), ReaderError::query(1));
    EXPECT_EQ(thrownBy([&] { reader().refetch({1, 2, 3}); }), ReaderError::query(1));
    EXPECT_EQ(thrownBy([&] { reader().downloadProgress(Date(now)); }), ReaderError::query(1));
}

TEST_F(MailReaderTest, MaxRowIDIsTheHighestMessageOfAnyMailbox)
{
    makeMail("");
    // An index without messages gives no value, which keeps it apart from any real row ID.
    EXPECT_EQ(reader().maxRowID(), std::nullopt);
    // The empty index is removed so that the next makeMail builds a new one in its place.
    ASSERT_TRUE(QFile::remove(indexPath()));
    makeMail("m.message(rowid=3)\n"
             "m.message(rowid=8, mailbox='imap://x/Junk')\n"
             "m.message(rowid=5)\n");
    // Row 8 lies in Junk, a mailbox that reading skips, and counts here all the same. The rows
    // were also not written in ascending order, so the last one added is not the answer.
    EXPECT_EQ(reader().maxRowID(), 8);
    sql("DROP TABLE messages;");
    // The missing table shows as a failed query and not as an unrecognised format, unlike in the
    // reads above, which report missing columns.
    EXPECT_EQ(thrownBy([&] { reader().maxRowID(); }), ReaderError::query(1));
}

struct MissingPathCase {
    const char* name;
    std::function<QString(const QDir& dir)> make; // gives the path to ask about
    bool missing;
};

class MissingPath : public ::testing::TestWithParam<MissingPathCase> {};

TEST_P(MissingPath, OnlyWhenNothingIsThereOrAFolderIsAFile)
{
    QTemporaryDir dir;
    // The case gets an empty folder of its own and may create things in it before it names the
    // path to ask about.
    EXPECT_EQ(pathIsMissing(GetParam().make(QDir(dir.path()))), GetParam().missing);
}


// Creates an empty file and gives its full path, so a case can use the path directly or append to
// it.
QString touch(const QDir& dir, const QString& name)
{
    QFile file(dir.filePath(name));
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that has to return one.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return file.fileName();
}


// A path is missing when nothing has that name or when a part that should be a folder is an
// ordinary file. Other obstacles do not prove that the file is absent, so they give false: a
// circle of links, or a name of 300 characters, which is longer than common file systems allow.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingPath,
    ::testing::Values(
        MissingPathCase{"NoSuchFile", [](const QDir& dir) { return dir.filePath("Envelope Index"); }, true},
        MissingPathCase{"NoSuchFolder", [](const QDir& dir) { return dir.filePath("V10/MailData/Envelope Index"); },
                        true},
        MissingPathCase{"AFileWhereAFolderShouldBe",
                        [](const QDir& dir) { return touch(dir, "MailData") + "/Envelope Index"; }, true},
        MissingPathCase{"AFile", [](const QDir& dir) { return touch(dir, "Envelope Index"); }, false},
        MissingPathCase{"AFolder", [](const QDir& dir) { return dir.path(); }, false},
        MissingPathCase{"ADanglingLink",
                        [](const QDir& dir) {
                            // The link's target is never created. The link itself is there,
                            // though, so the path does not count as missing, which a check that
                            // follows links would get wrong.
                            EXPECT_TRUE(QFile::link(dir.filePath("gone"), dir.filePath("Envelope Index")));
                            return dir.filePath("Envelope Index");
                        },
                        false},
        MissingPathCase{"ALoopOfLinksInTheWay",
                        [](const QDir& dir) {
                            // The two links point at each other, so looking up anything below "a"
                            // cannot reach an end and the system gives up with an error other than
                            // "not found".
                            EXPECT_TRUE(QFile::link(dir.filePath("b"), dir.filePath("a")));
                            EXPECT_TRUE(QFile::link(dir.filePath("a"), dir.filePath("b")));
                            return dir.filePath("a/Envelope Index");
                        },
                        false},
        MissingPathCase{"ANameTooLong", [](const QDir& dir) { return dir.filePath(QString(300, 'x')); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
