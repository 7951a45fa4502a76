/*
 * Follows a message from its body to its displayed text: splitting at boundary lines, collecting
 * the leaf parts with their type, charset, encoding and disposition, and choosing and decoding one
 * part as text. The split and text rules are tables of rows read through GetParam(), while the
 * leaf tests build their input in place. Parts and leaves are views, so the bytes they were taken
 * from must stay alive while they are examined.
 */
#include "HalvornReaders/Mime.h"
#include "MimePrinting.h"

#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Halvorn::MIME;

namespace {

// Copies each view into a QByteArray, so that the result compares with the expected list and
// failures print through PrintTo.
std::vector<QByteArray> toBytes(const std::vector<QByteArrayView>& parts)
{
    std::vector<QByteArray> out;
    for (const auto part : parts)
        out.emplace_back(part.data(), part.size());
    return out;
}

struct SplitCase {
    const char* name;
    QByteArray body;
    std::vector<QByteArray> parts;
};

class Multipart : public ::testing::TestWithParam<SplitCase> {};

} // namespace

TEST_P(Multipart, SplitsAtDelimiterLines)
{
    // The boundary is passed without the leading dashes; the delimiter lines in the bodies carry
    // them.
    EXPECT_EQ(toBytes(splitMultipart(GetParam().body, u"XYZ")), GetParam().parts);
}

// The line break just before a delimiter belongs to the delimiter, and only that one:
// "one\r\n\r\n--XYZ--" gives "one\r\n". A last part without a closing delimiter therefore keeps
// its line feed, as "last\n" does. In EmptyPartsBetweenDelimitersStay the first part has no line
// at all and the second one empty line, yet both come out as "".
INSTANTIATE_TEST_SUITE_P(
    Cases, Multipart,
    ::testing::Values(
        SplitCase{"EmptyBody", "", {}},
        SplitCase{"PreambleAndEpilogueDropped", "pre\n--XYZ\none\n--XYZ\ntwo\n--XYZ--\nepilogue\n", {"one", "two"}},
        SplitCase{"CarriageReturnBeforeDelimiterDropped", "--XYZ\r\none\r\n\r\n--XYZ--\r\n", {"one\r\n"}},
        SplitCase{"TrailingBlanksStillMatch", "--XYZ \t\r\na\n--XYZ-- \nz", {"a"}},
        SplitCase{"LeadingBlanksDoNotMatch", "--XYZ\na\n --XYZ\nb", {"a\n --XYZ\nb"}},
        SplitCase{"OtherCaseDoesNotMatch", "--XYZ\na\n--xyz\nb\n--XYZ--", {"a\n--xyz\nb"}},
        SplitCase{"MissingCloseRunsToTheEnd", "--XYZ\na\n--XYZ\nlast\n", {"a", "last\n"}},
        SplitCase{"EmptyPartsBetweenDelimitersStay", "--XYZ\n--XYZ\n\n--XYZ--", {"", ""}},
        SplitCase{"EmptyLastPartWithoutCloseIsDropped", "--XYZ\na\n--XYZ\n", {"a"}},
        SplitCase{"LongerLineIsNotADelimiter", "--XYZ\na\n--XYZW\nb\n--XYZ--", {"a\n--XYZW\nb"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Leaves, MessageWithoutContentTypeIsOnePlainLeaf)
{
    std::vector<Leaf> leaves;
    collectLeaves({}, "hello", 0, leaves);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].type, "text/plain");
    // A missing charset stays distinguishable from one that was given; no default is filled in at
    // this stage.
    EXPECT_FALSE(leaves[0].charset.has_value());
    EXPECT_EQ(leaves[0].transferEncoding, "");
    EXPECT_FALSE(leaves[0].isAttachment);
    EXPECT_EQ(QByteArray(leaves[0].body.data(), leaves[0].body.size()), "hello");
}

TEST(Leaves, ReadTypeCharsetEncodingAndDispositionOfEachPart)
{
    // The empty line inside each part ends that part's own headers. The second part names a
    // charset but no type, so it must fall back to text/plain and still keep the charset.
    const QByteArray body = "--b\n"
                            "Content-Type: TEXT/Plain; charset=\"ISO-8859-1\"\n"
                            "Content-Transfer-Encoding:  Quoted-Printable \n"
                            "\n"
                            "one\n"
                            "--b\n"
                            "Content-Type: ; charset=utf-8\n"
                            "Content-Disposition: ATTACHMENT; filename=x\n"
                            "\n"
                            "two\n"
                            "--b\n"
                            "Content-Disposition: inline\n"
                            "\n"
                            "three\n"
                            "--b--\n";
    std::vector<Leaf> leaves;
    // Field names are given in lower case, the form in which parseHeaders stores them.
    collectLeaves({{"content-type", "multipart/mixed; boundary=b"}}, body, 0, leaves);
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[0].type, "text/plain");
    // The charset keeps the case it was written in, unlike the type and the transfer encoding,
    // which are lower-cased.
    EXPECT_EQ(leaves[0].charset, QString("ISO-8859-1"));
    EXPECT_EQ(leaves[0].transferEncoding, "quoted-printable");
    EXPECT_EQ(QByteArray(leaves[0].body.data(), leaves[0].body.size()), "one");
    EXPECT_EQ(leaves[1].type, "text/plain");
    EXPECT_EQ(leaves[1].charset, QString("utf-8"));
    EXPECT_TRUE(leaves[1].isAttachment);
    EXPECT_FALSE(leaves[2].isAttachment);
    // The leaves are views into the body, not copies.
    EXPECT_EQ(leaves[2].body.data(), body.constData() + body.indexOf("three"));
}

namespace {

// Wraps a plain part in the given number of multipart containers, working from the inside out.
// With 0 containers the plain part comes back unwrapped.
QByteArray nestedMessage(int containers, const QByteArray& text)
{
    QByteArray part = "Content-Type: text/plain\n\n" + text;
    // Counts down so that the outermost container is "level1". Each level has its own boundary, so
    // an inner delimiter line cannot end an outer part. With one container the body is
    // "--level1\n", the plain part and "\n--level1--\n".
    for (int level = containers; level > 0; --level) {
        const QByteArray boundary = "level" + QByteArray::number(level);
        part = "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n" + part + "\n--" +
               boundary + "--\n";
    }
    return part;
}

struct TextCase {
    const char* name;
    QByteArray message;
    // Holds no value when the message yields no usable text; an empty string would be a different
    // result.
    std::optional<QString> text;
};

class ChosenText : public ::testing::TestWithParam<TextCase> {};

} // namespace

TEST_P(ChosenText, PrefersTheFirstPlainPartThenTheFirstHtmlPart)
{
    EXPECT_EQ(MIME::text(GetParam().message), GetParam().text);
}

// A part counts as empty after cleaning, so a plain part holding only quoted lines gives way to
// the first HTML part, even one that stands before it. In QuotedPrintableBodyIsDecoded the "=\n"
// joins the lines and leaves two spaces, which cleaning folds into one.
// RawNulBecomesReplacementCharacter passes the size 13, since a QByteArray made from the bare
// literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChosenText,
    ::testing::Values(
        TextCase{"NoContentTypeIsPlainText", "Subject: x\n\n  Hello   world  \n", QString("Hello world")},
        TextCase{"NoHeadersAtAll", "\nJust text", QString("Just text")},
        TextCase{"AlternativeGivesThePlainPart",
                 "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\nplain\n"
                 "--a\nContent-Type: text/html\n\n<p>html</p>\n--a--\n",
                 QString("plain")},
        TextCase{"QuotedOnlyPlainFallsBackToHtml",
                 "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\n> old\n"
                 "--a\nContent-Type: text/html\n\n<p>new</p>\n--a--\n",
                 QString("new")},
        TextCase{"SecondPlainPartIsNeverUsed",
                 "Content-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: text/plain\n\n \n"
                 "--a\nContent-Type: text/plain\n\nsecond\n--a\nContent-Type: text/html\n\nhtml\n--a--\n",
                 QString("html")},
        TextCase{"HtmlBeforeAnEmptyPlainPartIsTheFirstHtmlPart",
                 "Content-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: text/html\n\nfirst\n"
                 "--a\nContent-Type: text/plain\n\n> old\n--a\nContent-Type: text/html\n\nlater\n--a--\n",
                 QString("first")},
        TextCase{"PlainAttachmentIsSkippedInlineIsUsed",
                 "Content-Type: multipart/mixed; boundary=a\n\n--a\nContent-Disposition: attachment\n\nfile\n"
                 "--a\nContent-Disposition: inline\n\nbody\n--a--\n",
                 QString("body")},
        TextCase{"OnlyAnAttachmentGivesNoText",
                 "Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\nfile", std::nullopt},
        TextCase{"OtherTypesAreNeverUsed", "Content-Type: text/calendar\n\nBEGIN:VCALENDAR", std::nullopt},
        TextCase{"ContainerWithoutBoundaryGivesNothing",
                 "Content-Type: multipart/mixed\n\n--a\n\ntext\n--a--\n", std::nullopt},
        TextCase{"ContainerWithEmptyBoundaryGivesNothing",
                 "Content-Type: multipart/mixed; boundary=\"\"\n\n--\n\ntext\n----\n", std::nullopt},
        TextCase{"EightNestedContainersAreRead", nestedMessage(8, "deep"), QString("deep")},
        TextCase{"NinthNestedContainerIsNotRead", nestedMessage(9, "too deep"), std::nullopt},
        TextCase{"QuotedPrintableBodyIsDecoded",
                 "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
                 "Gr=C3=BC=C3=9Fe =\n aus Wien",
                 QString::fromUtf16(u"Gr\u00FC\u00DFe aus Wien")},
        TextCase{"Base64BodyIsDecoded", "Content-Transfer-Encoding: BASE64\n\nSGVsbG8g\nV29ybGQ\n", QString("Hello World")},
        TextCase{"IdentityEncodingsAreLeftAlone", "Content-Transfer-Encoding: x-uuencode\n\nbegin 644", QString("begin 644")},
        TextCase{"RawNulBecomesReplacementCharacter", QByteArray("\nbefore\0after", 13),
                 QString::fromUtf16(u"before\uFFFDafter")},
        TextCase{"HtmlNulReferenceBecomesReplacementCharacter", "Content-Type: text/html\n\na&#0;b&#x0;c",
                 QString::fromUtf16(u"a\uFFFDb\uFFFDc")},
        TextCase{"EmptyHtmlGivesNothing", "Content-Type: text/html\n\n<p> </p><br>", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChosenText, PlainTextIsCleanedWholeThenClippedToTheLimit)
{
    QByteArray body;
    // Each piece is 7 units long but cleans to "word" and one space. Clipping the raw text to 1000
    // units first would leave 143 words, or 714 units after cleaning, so the size check below
    // tells the two orders apart.
    for (int i = 0; i < 2000; ++i)
        body += "word \t ";
    // The qualified name is needed: the variable is already in scope in its own initialiser and
    // would hide the function.
    const auto text = MIME::text("\n" + body);
    ASSERT_TRUE(text.has_value());
    // The limit is written as a number here, so it does not follow a change of Caps::messageText.
    EXPECT_EQ(text->size(), 1000);
    EXPECT_TRUE(text->startsWith("word word"));
}
