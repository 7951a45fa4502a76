/*
 * Checks whitespace cleaning in three ways: against written-out results, through the text of long
 * messages, and against a second, simpler implementation kept in this file. The long bodies must
 * give the same text whether or not the whole body was cleaned. The last test joins pieces at
 * shifting positions and compares normalizeWhitespace with cleanedLineByLine, so a changed
 * cleaning rule has to be changed in both.
 */
#include "HalvornModel/Caps.h"
#include "HalvornReaders/Mime.h"
#include "MimePrinting.h"

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

struct WhitespaceCase {
    const char* name;
    QString text;
    QString cleaned;
};

class Whitespace : public ::testing::TestWithParam<WhitespaceCase> {};

} // namespace

TEST_P(Whitespace, IsNormalised)
{
    EXPECT_EQ(MIME::normalizeWhitespace(GetParam().text), GetParam().cleaned);
}

// Quoted lines go without leaving a gap: in "b\n> q\nc" the lines b and c end up directly below
// each other. Empty lines around a quote still count, but several of them give only one empty
// line.
INSTANTIATE_TEST_SUITE_P(
    Cases, Whitespace,
    ::testing::Values(
        WhitespaceCase{"Empty", "", ""},
        WhitespaceCase{"RunsOfBlanksFoldAndLinesAreTrimmed", "  a \t  b  \n\tc", "a b\nc"},
        WhitespaceCase{"AllLineEndingsBecomeLineFeeds", "a\r\nb\rc\nd", "a\nb\nc\nd"},
        WhitespaceCase{"CarriageReturnLineFeedIsOneBreak", "a\r\n\r\nb", "a\n\nb"},
        WhitespaceCase{"ThreeEmptyLinesBecomeOne", "one\n\n\n\ntwo", "one\n\ntwo"},
        WhitespaceCase{"LineOfBlanksCountsAsEmpty", "one\n \t \ntwo", "one\n\ntwo"},
        WhitespaceCase{"LeadingAndTrailingEmptyLinesVanish", "\n\n  \none\n\n \n", "one"},
        WhitespaceCase{"QuotedLinesVanish", "Yes.\n  > earlier\n>> older\nBye", "Yes.\nBye"},
        WhitespaceCase{"QuotedLinesDoNotChangeTheGap", "a\n\n> q\n\nb\n> q\nc", "a\n\nb\nc"},
        WhitespaceCase{"NoBreakSpaceBecomesASpace", QString::fromUtf16(u"a\u00A0\u00A0b\u00A0"), "a b"},
        WhitespaceCase{"OtherSpacesAreLeftAlone", QString::fromUtf16(u"a\u3000b"), QString::fromUtf16(u"a\u3000b")},
        WhitespaceCase{"OnlyQuotedLines", "> a\n> b", ""}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct LongTextCase {
    const char* name;
    QString body;
};

class LongText : public ::testing::TestWithParam<LongTextCase> {};

QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

} // namespace

// Only the start of a long body is cleaned for the message text; what comes out must be what
// cleaning and clipping the whole body gives.
TEST_P(LongText, ClipsAsTheWholeBodyWould)
{
    const QString& body = GetParam().body;
    // The charset is declared because the body is sent as UTF-8 and some rows hold non-ASCII text.
    const auto text = MIME::text("Content-Type: text/plain; charset=utf-8\n\n" + body.toUtf8());
    // Each row must leave some text after cleaning, or there is no value to compare.
    ASSERT_TRUE(text.has_value());
    // The expected text comes from the same cleaning function, so this proves only that the
    // shortcut agrees with it, not that the cleaning itself is right.
    EXPECT_EQ(*text, Caps::clip(MIME::normalizeWhitespace(body), Caps::messageText));
}

// The rows differ in how much raw text the result uses up. In QuotesAndGaps each 31-unit repeat
// leaves "kept line" and two line feeds, 11 units. In ClusterAcrossTheCleanedStart the 333 short
// lines take 999 units, so the "e" is unit 1000 and its 3100 combining marks come after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LongText,
    ::testing::Values(
        LongTextCase{"PlainLines", repeated(QStringLiteral("word  word\tword\n"), 2000)},
        LongTextCase{"QuotesAndGaps", repeated(QStringLiteral("> quoted\n\n\n  kept line \r\n>more\n"), 2000)},
        LongTextCase{"OneLongLine", repeated(QStringLiteral("abc "), 5000)},
        LongTextCase{"ClusterLongerThanTheCleanedStart",
                     QStringLiteral("start\n") + QLatin1Char('e') + repeated(QString(QChar(0x301)), 6000) + QStringLiteral(" end")},
        LongTextCase{"ClusterAcrossTheCleanedStart",
                     repeated(QStringLiteral("ab\n"), 333) + QLatin1Char('e') + repeated(QString(QChar(0x301)), 3100)
                         + repeated(QStringLiteral("\ncd"), 1000)},
        LongTextCase{"SpacesOfOtherKindsAtTheEnd",
                     repeated(QStringLiteral("x\n"), 2030) + repeated(QString(QChar(0x3000)), 3000)},
        LongTextCase{"WideCharacters", repeated(QString::fromUtf16(u"\u4f1a\u8b70 \U0001F44D\U0001F3FD "), 3000)}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Other Unicode spaces such as U+3000 are not folded and count as ordinary text.
bool isFoldedBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == QChar(0x00A0);
}

// The cleaning rules written out line by line, as plainly as they are stated.
QString cleanedLineByLine(const QString& text)
{
    QString unified = text;
    // Pairs must be replaced first; otherwise "\r\n" would turn into two line feeds and add an
    // empty line.
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QString out;
    // Remembers an empty line until the next kept line is written.
    bool gap = false;
    for (const QString& line : unified.split(u'\n')) {
        QString cleaned;
        bool blankBefore = false;
        for (const QChar c : line) {
            if (isFoldedBlank(c)) {
                blankBefore = true;
                continue;
            }
            // A blank is written only once a later character needs it, so runs fold to one space
            // and blanks at either end of the line vanish.
            if (blankBefore && !cleaned.isEmpty())
                cleaned += u' ';
            blankBefore = false;
            cleaned += c;
        }
        if (cleaned.isEmpty()) {
            gap = true;
            continue;
        }
        // Tested on the cleaned line, so an indented quote is caught too. The gap flag stays as it
        // was, and an empty line before the quote still separates the text around it.
        if (cleaned.startsWith(u'>'))
            continue;
        // Nothing goes before the first kept line, which removes leading empty lines; trailing
        // ones only set the flag.
        if (!out.isEmpty())
            out += gap ? QStringLiteral("\n\n") : QStringLiteral("\n");
        out += cleaned;
        gap = false;
    }
    return out;
}

} // namespace

// Text is cleaned many units at a time; every kind of blank next to every other, at every position
// against those steps, must come out as the rules say.
TEST(Whitespace, BlanksAtEveryPositionAreCleanedAsTheRulesSay)
{
    // Sixteen pieces in ordered pairs at nine shifts give 2304 combinations, each checked in two
    // forms.
    const QString pieces[] = {QStringLiteral("a b"),  QStringLiteral("a  b"),  QStringLiteral("a\tb"),
                              QStringLiteral(" a "),  QStringLiteral("a \tb"), QStringLiteral("a b c d e f"),
                              QStringLiteral("a \nb"), QStringLiteral("a\n b"), QStringLiteral("a \r\n b"),
                              QStringLiteral("> a b"), QStringLiteral("a\x01 b"), QStringLiteral("a \x01b"),
                              QString::fromUtf16(u"a\u00A0b"), QString::fromUtf16(u"a \u00A0b"),
                              QString::fromUtf16(u"a\u3000 b"), QStringLiteral("ab cd\n\n ef gh \n")};
    for (const QString& first : pieces) {
        for (const QString& second : pieces) {
            for (int shift = 0; shift < 9; ++shift) {
                // The space between the pieces meets whatever blank or line break the first one
                // ends with. The tail of 0 to 2 letters also varies the distance to the end of the
                // text.
                const QString text =
                    QString(shift, u'x') + first + QStringLiteral(" ") + second + QString(shift % 3, u'y');
                EXPECT_EQ(MIME::normalizeWhitespace(text), cleanedLineByLine(text)) << text.toStdString();
                // Here the shift consists of blanks, which must vanish, and a leading "> a b" is a
                // quoted line at every shift. Behind the letters of the first form it is quoted
                // only at shift 0.
                const QString indented = QString(shift, u' ') + first + second;
                EXPECT_EQ(MIME::normalizeWhitespace(indented), cleanedLineByLine(indented)) << indented.toStdString();
            }
        }
    }
}
