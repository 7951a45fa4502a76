/*
 * Checks how bytes that start with a length line become headers and text, and which bytes are
 * refused. One table of length lines drives two tests: the first parses a whole file, the second
 * cuts the file to what bytesToRead asks for and expects the same answer. The other tests parse
 * complete files and look at the headers, the text and the verdict on automated senders. One of
 * those files is written by python, so its expected result does not rest on this code's own idea
 * of the format.
 */
#include "HalvornReaders/AutomatedSender.h"
#include "HalvornReaders/MailFile.h"
#include "MimePrinting.h"
#include "TestSupport/Oracle.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

// The table's length lines and the sum in the second test both write out 512, so the padding must
// keep the message at exactly that size. It comes after the empty line, so the x's belong to the
// body.
const QByteArray message512 = [] {
    QByteArray m = "Subject: Lunch\nList-Id: <team.example.com>\n\nSee you at noon.\n";
    return m + QByteArray(512 - m.size(), 'x');
}();

struct LengthCase {
    const char* name;
    QByteArray file;
    bool parses;
};

class LengthLines : public ::testing::TestWithParam<LengthCase> {};

} // namespace

TEST_P(LengthLines, DecideWhetherTheBytesAreAMessageFile)
{
    EXPECT_EQ(EMLX::parse(GetParam().file).has_value(), GetParam().parses);
}

// A reader takes in only the bytes bytesToRead names, from the file's first bytes.
TEST_P(LengthLines, ReadingOnlyTheAnnouncedBytesGivesTheSameAnswer)
{
    const QByteArray& file = GetParam().file;
    // first() needs a count within the array, so files shorter than the limit, such as the empty
    // one, are taken whole.
    const std::optional<qint64> wanted = EMLX::bytesToRead(QByteArrayView(file).first(std::min(file.size(), EMLX::lengthLineLimit)));
    // OneByteShort ends here or gives no value: it holds 4 + 511 = 515 bytes where its length line
    // calls for 516.
    if (!wanted || *wanted > file.size()) {
        EXPECT_FALSE(GetParam().parses);
        return;
    }
    EXPECT_EQ(EMLX::parse(file.first(*wanted)), EMLX::parse(file));
    if (GetParam().parses) {
        // The length line with its line feed, then the message: "  512 \r\n" takes 8 bytes, so 520
        // are wanted.
        EXPECT_EQ(*wanted, file.indexOf('\n') + 1 + 512);
    }
}

// Blanks and tabs between digits are dropped, so "5 1\t2" reads as 512. Leading zeros count
// towards the limit of twelve digits. The line feed may stand at index 31 at the latest: 28 blanks
// and three digits put it there, 29 blanks put it at 32 and the file is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, LengthLines,
    ::testing::Values(
        LengthCase{"ExactLength", "512\n" + message512, true},
        LengthCase{"TrailingDataIgnored", "512\n" + message512 + QByteArray(88, 'p'), true},
        LengthCase{"OneByteShort", "512\n" + message512.first(511), false},
        LengthCase{"BlanksAndCarriageReturnAroundTheDigits", "  512 \r\n" + message512, true},
        LengthCase{"BlankAndTabBetweenTheDigits", "5 1\t2\n" + message512, true},
        LengthCase{"Zero", "0\n" + message512, false},
        LengthCase{"ThirteenDigits", "0000000000512\n" + message512, false},
        LengthCase{"TwelveDigits", "000000000512\n" + message512, true},
        LengthCase{"Letter", "512a\n" + message512, false},
        LengthCase{"PlusSign", "+512\n" + message512, false},
        LengthCase{"MinusSign", "-512\n" + message512, false},
        LengthCase{"OnlyBlanks", "   \n" + message512, false},
        LengthCase{"LineFeedAtPosition32", QByteArray(29, ' ') + "512\n" + message512, false},
        LengthCase{"LineFeedAtPosition31", QByteArray(28, ' ') + "512\n" + message512, true},
        LengthCase{"NoLineFeed", "512", false},
        LengthCase{"Empty", "", false},
        LengthCase{"HugeLength", "999999999999\nabc", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MailFile, MessageIsExactlyTheAnnouncedBytes)
{
    // The bytes after the 512th would show at the end of the text if the announced length were not
    // respected.
    const auto parsed = EMLX::parse("512\n" + message512 + "\nX-Later: ignored\n");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->headers, (MIME::HeaderDictionary{{"subject", "Lunch"}, {"list-id", "<team.example.com>"}}));
    ASSERT_TRUE(parsed->text.has_value());
    EXPECT_TRUE(parsed->text->startsWith("See you at noon.\nxxx"));
    EXPECT_TRUE(parsed->text->endsWith("xxx"));
}

TEST(MailFile, MessageWithoutTextKeepsItsHeaders)
{
    // The only part is plain text but marked as an attachment, so it gives no text. The parse must
    // still succeed, since the headers are of use without a body.
    const QByteArray message = "From: a@b.example\nContent-Type: text/plain\nContent-Disposition: attachment\n\nfile";
    const auto parsed = EMLX::parse(QByteArray::number(message.size()) + "\n" + message);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->text, std::nullopt);
    EXPECT_EQ(parsed->headers.value("from"), "a@b.example");
}

TEST(MailFile, QuotedOnlyTextIsAbsent)
{
    // Dropping the quoted line and the blank ones leaves nothing, and that is reported as no
    // value, not as an empty string.
    const QByteArray message = "Subject: Re\n\n> earlier\n\n  \n";
    const auto parsed = EMLX::parse(QByteArray::number(message.size()) + "\n" + message);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->text, std::nullopt);
}

TEST(MailFile, EqualWhenHeadersAndTextAreEqual)
{
    const ParsedMail a{{{"subject", "x"}}, QString("t")};
    EXPECT_EQ(a, (ParsedMail{{{"subject", "x"}}, QString("t")}));
    EXPECT_NE(a, (ParsedMail{{{"subject", "x"}}, std::nullopt}));
    EXPECT_NE(a, (ParsedMail{{{"subject", "y"}}, QString("t")}));
}

// A file the way the mail program stores one: python's email package writes the message with CRLF
// line ends, the length line counts its bytes and a property list follows.
TEST(MailFile, ReadsAFileWrittenByAnIndependentTool)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("42.emlx");
    // add_alternative makes the message a multipart/alternative, so the reader has to pick the
    // plain part over the HTML one.
    const auto written = TestSupport::python(QStringLiteral(R"(
import sys
from email.message import EmailMessage
import email.policy
m = EmailMessage()
m["From"] = "Newsletter <news@shop.example>"
m["List-Unsubscribe"] = "<mailto:leave@shop.example>"
m["Subject"] = "Offers"
m.set_content("Hello,\n\n  prices   are down.\n\n> quoted\n")
m.add_alternative("<p>Hello</p>", subtype="html")
data = m.as_bytes(policy=email.policy.SMTP)
with open(sys.argv[1], "wb") as f:
    f.write(str(len(data)).encode() + b"\n" + data + b'<?xml version="1.0"?>\n<plist version="1.0"><dict/></plist>\n')
)"),
                                             {path});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    const auto parsed = EMLX::parse(bytes);
    ASSERT_TRUE(parsed.has_value());
    // Runs of blanks shrink to one, blanks at the start of a line and the quoted line go, and the
    // empty line between paragraphs stays.
    EXPECT_EQ(parsed->text, QString("Hello,\n\nprices are down."));
    EXPECT_EQ(parsed->headers.value("subject"), "Offers");
    EXPECT_EQ(parsed->headers.value("list-unsubscribe"), "<mailto:leave@shop.example>");
    EXPECT_TRUE(EMLX::isAutomated(parsed->headers, u"Newsletter <news@shop.example>"));
}

TEST(MailFile, HeaderNamesInAnyCaseReachTheAutomatedSenderTest)
{
    const QByteArray message = "LIST-UNSUBSCRIBE: <https://x.example/u>\nSubject: Hi\n\nText\n";
    const auto parsed = EMLX::parse(QByteArray::number(message.size()) + "\n" + message);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(EMLX::isAutomated(parsed->headers, u"Ana <ana@example.com>"));
    // The same sender without the list header is not automated, so the verdict above comes from
    // the header alone.
    EXPECT_FALSE(EMLX::isAutomated(MIME::HeaderDictionary{{"subject", "Hi"}}, u"Ana <ana@example.com>"));
}
