/*
 * Runs raw header blocks and single header values through the MIME parser and compares the fields,
 * body offsets and parameters with results written out by hand. The table rows reach the TEST_P
 * bodies through GetParam(), so each row runs as a test of its own and a new case needs only a new
 * row. Two plain tests check byte decoding and field lookup directly.
 */
#include "HalvornReaders/Mime.h"
#include "MimePrinting.h"

#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Halvorn::MIME;

namespace {

struct HeaderCase {
    // Ends up in the GoogleTest test name, so it must be unique within its table and hold only
    // letters, digits and underscores.
    const char* name;
    QByteArray bytes;
    HeaderDictionary fields;
    // Offset in bytes just past the empty line. Without an empty line it is the size of the whole
    // input, as 9 for "A: 1\nB: 2".
    qsizetype bodyStart;
};

class HeaderBlocks : public ::testing::TestWithParam<HeaderCase> {};

} // namespace

TEST_P(HeaderBlocks, ReadFieldsAndFindTheBody)
{
    const HeaderBlock block = parseHeaders(GetParam().bytes);
    EXPECT_EQ(block.fields, GetParam().fields);
    EXPECT_EQ(block.bodyStart, GetParam().bodyStart);
}

// Offsets count bytes, not characters: in ValidUtf8IsReadAsUtf8, "Subject: " takes 9 bytes, the
// value 7 and the two line feeds 2, which gives 18. That literal is split before the "e" because a
// hex escape swallows every hex digit after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderBlocks,
    ::testing::Values(
        HeaderCase{"EmptyRange", "", {}, 0},
        HeaderCase{"BodyStartsAfterTheEmptyLine", "Subject: Hi\n\nbody", {{"subject", "Hi"}}, 13},
        HeaderCase{"CarriageReturnsBeforeLineFeedsAreDropped", "Subject: Hi\r\nTo: a@b\r\n\r\nbody",
                   {{"subject", "Hi"}, {"to", "a@b"}}, 24},
        HeaderCase{"ContinuationJoinsWithOneSpace", "Subject: one\n  two\n\tthree\n\n",
                   {{"subject", "one two three"}}, 27},
        HeaderCase{"ContinuationOfBlanksAddsNothing", "Subject: one\n \t \ntwo: 2\n\n",
                   {{"subject", "one"}, {"two", "2"}}, 25},
        HeaderCase{"ContinuationWithoutFieldIsIgnored", "  stray\nA: 1\n\n", {{"a", "1"}}, 14},
        HeaderCase{"FirstOccurrenceWinsWithItsContinuation", "X: first\nX: second\n  more\n\n", {{"x", "first"}}, 27},
        HeaderCase{"NamesAreLowerCasedAndTrimmedValuesKeepCase", "LIST-Id \t:  <Team.Example>  \n\n",
                   {{"list-id", "<Team.Example>"}}, 30},
        HeaderCase{"LineWithoutColonEndsTheFieldAndIsIgnored", "A: 1\nbroken line\n more\nB: 2\n\n",
                   {{"a", "1"}, {"b", "2"}}, 29},
        HeaderCase{"EmptyNameIsDropped", ": value\nA: 1\n\n", {{"a", "1"}}, 14},
        HeaderCase{"EmptyValueIsKept", "Precedence:\n\n", {{"precedence", ""}}, 13},
        HeaderCase{"ValueMayHoldColons", "Date: 10:30:00\n\n", {{"date", "10:30:00"}}, 16},
        HeaderCase{"NoEmptyLineLeavesAnEmptyBody", "A: 1\nB: 2", {{"a", "1"}, {"b", "2"}}, 9},
        HeaderCase{"LoneCarriageReturnLineIsNotEmpty", "A: 1\n\r", {{"a", "1"}}, 6},
        HeaderCase{"ValidUtf8IsReadAsUtf8", "Subject: Gr\xC3\xBC\xC3\x9F" "e\n\n",
                   {{"subject", QString::fromUtf16(u"Gr\u00FC\u00DFe")}}, 18},
        HeaderCase{"OtherBytesAreReadAsLatin1", "Subject: caf\xE9\n\n", {{"subject", QString::fromUtf16(u"caf\u00E9")}}, 15},
        HeaderCase{"NoBreakSpacesAreTrimmed", "A:\xC2\xA0x\xC2\xA0\n\n", {{"a", "x"}}, 9}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct ValueCase {
    const char* name;
    QString text;
    QString value;
    QHash<QString, QString> parameters;
};

class HeaderValues : public ::testing::TestWithParam<ValueCase> {};

} // namespace

TEST_P(HeaderValues, SplitIntoMainValueAndParameters)
{
    const HeaderValue parsed = parseHeaderValue(GetParam().text);
    EXPECT_EQ(parsed.value, GetParam().value);
    EXPECT_EQ(parsed.parameters, GetParam().parameters);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderValues,
    ::testing::Values(
        ValueCase{"Empty", "", "", {}},
        ValueCase{"MainValueIsLowerCased", " Text/HTML ", "text/html", {}},
        ValueCase{"QuotedParameterLosesItsQuotesAndKeepsCase", "text/plain; Charset=\"UTF-8\"", "text/plain",
                  {{"charset", "UTF-8"}}},
        ValueCase{"SemicolonInsideQuotesStays", "multipart/mixed; boundary=\"a;b\"; x=1", "multipart/mixed",
                  {{"boundary", "a;b"}, {"x", "1"}}},
        ValueCase{"FirstOccurrenceWins", "a; x=1; X=2", "a", {{"x", "1"}}},
        ValueCase{"SegmentWithoutEqualsIsIgnored", "a; flag; y = 2 ", "a", {{"y", "2"}}},
        ValueCase{"EmptyNameIsIgnored", "a; =1", "a", {}},
        ValueCase{"LoneQuoteIsKept", "a; x=\"", "a", {{"x", "\""}}},
        ValueCase{"TwoQuotesGiveEmptyValue", "a; x=\"\"", "a", {{"x", ""}}},
        ValueCase{"BackslashDoesNotEscapeAQuote", "a; x=\"b\\\"; y=1\"", "a", {{"x", "b\\"}, {"y", "1\""}}},
        ValueCase{"ValueMayHoldEquals", "a; x=b=c", "a", {{"x", "b=c"}}},
        ValueCase{"MainValueMayBeEmpty", "; charset=utf-8", "", {{"charset", "utf-8"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderText, ReadsUtf8AndFallsBackToLatin1)
{
    EXPECT_EQ(headerText("caf\xC3\xA9"), QString::fromUtf16(u"caf\u00E9"));
    // The byte E9 opens a three-byte UTF-8 sequence, but nothing follows it, so the text is read
    // as Latin-1 and gives the same string as the valid UTF-8 above.
    EXPECT_EQ(headerText("caf\xE9"), QString::fromUtf16(u"caf\u00E9"));
    // An overlong form is not valid UTF-8, so each byte stands for itself.
    EXPECT_EQ(headerText("\xC0\xAF"), QString::fromUtf16(u"\u00C0\u00AF"));
}

// The field table hashes names in steps of several units; a name of any length, ASCII or not, must
// be found by the same name made elsewhere, and not by one that differs only in its last unit.
TEST(HeaderBlocks, FieldsAreFoundByNamesOfEveryLength)
{
    QByteArray block;
    QStringList names;
    for (int length = 1; length <= 24; ++length) {
        // Each name is length - 1 times "x" plus a letter that depends on the length: "b" for 1,
        // "xc" for 2, up to a final "y" for 24. All are lower case already, so the parser's
        // lower-casing leaves them as they are.
        const QString name = QString(length - 1, u'x') + QChar(u'a' + length);
        names.append(name);
        block += name.toUtf8() + ": " + QByteArray::number(length) + "\n";
    }
    names.append(QString::fromUtf16(u"gr\u00FC\u00DF"));
    block += "Gr\xC3\xBC\xC3\x9F: 25\n\nbody";

    const HeaderBlock parsed = parseHeaders(block);
    // Two names falling together would show here as a smaller table.
    ASSERT_EQ(parsed.fields.size(), names.size());
    for (int k = 0; k < names.size(); ++k) {
        // Building from pointer and size copies the units, so the lookup has to compare contents
        // and cannot succeed through shared storage.
        const QString lookedUp = QString(names[k].data(), names[k].size());
        // Names were appended in the order of their values, so index k holds k + 1; the non-ASCII
        // name at index 24 has 25.
        EXPECT_EQ(parsed.fields.value(lookedUp), QString::number(k + 1)) << names[k].toStdString();
        QString other = lookedUp;
        // No name in the block ends in "#", so the changed name must be absent at every length.
        other[other.size() - 1] = u'#';
        EXPECT_FALSE(parsed.fields.contains(other)) << other.toStdString();
    }
}
