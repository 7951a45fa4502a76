/*
 * Checks the two levels of charset decoding. decodeCharset must give text for whatever bytes it
 * gets, falling back from the named charset to UTF-8 and then to Latin-1, and is compared with
 * fixed expectations. decodeStrictly must refuse bytes that don't fit the charset, and is compared
 * with what the uconv tool makes of the same input. The strict half therefore needs uconv to be
 * installed where the tests run.
 */
#include "HalvornReaders/Charset.h"
#include "MimePrinting.h"
#include "TestSupport/Oracle.h"

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

struct CharsetCase {
    const char* name;
    // A literal converts to QByteArray only up to its first zero byte, so input with zero bytes
    // inside needs an explicit length, as the UTF-16 row does with 6.
    QByteArray bytes;
    std::optional<QString> charset;
    QString text;
};

class Charsets : public ::testing::TestWithParam<CharsetCase> {};

} // namespace

TEST_P(Charsets, DecodeStrictlyWithFallbacks)
{
    // The view points into the parameter's own string, which outlives the call. An absent charset
    // stays absent here rather than becoming an empty name.
    std::optional<QStringView> charset;
    if (GetParam().charset)
        charset = QStringView(*GetParam().charset);
    EXPECT_EQ(MIME::decodeCharset(GetParam().bytes, charset), GetParam().text);
}

// Latin-1 comes last because it gives each byte a character and so can't fail: E2 82 20 35 is a
// cut-off UTF-8 sequence, and comes out as U+00E2, U+0082, a space and "5". A charset that can
// decode the bytes wins even if UTF-8 would fit too, so C3 A9 named as iso-8859-1 stays two
// characters. A UTF-8 byte-order mark is kept as U+FEFF, whereas the UTF-16 one only sets the byte
// order and is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Charsets,
    ::testing::Values(
        CharsetCase{"NameInOtherCaseWithBlanks", "caf\xE9", QString(" \tISO-8859-1 "), QString::fromUtf16(u"caf\u00E9")},
        CharsetCase{"CommonAliasIsKnown", "\x93ok\x94", QString("cp1252"), QString::fromUtf16(u"\u201Cok\u201D")},
        CharsetCase{"UnknownNameFallsBackToUtf8", "caf\xC3\xA9", QString("x-unknown"), QString::fromUtf16(u"caf\u00E9")},
        CharsetCase{"AsciiWithHighBytesFallsBackToUtf8", "caf\xC3\xA9", QString("us-ascii"),
                    QString::fromUtf16(u"caf\u00E9")},
        CharsetCase{"AsciiWithInvalidUtf8FallsBackToLatin1", "caf\xE9", QString("us-ascii"),
                    QString::fromUtf16(u"caf\u00E9")},
        CharsetCase{"Latin1IsUsedEvenForUtf8Bytes", "caf\xC3\xA9", QString("iso-8859-1"),
                    QString::fromUtf16(u"caf\u00C3\u00A9")},
        CharsetCase{"NoCharsetReadsUtf8", "\xE2\x82\xAC 5", std::nullopt, QString::fromUtf16(u"\u20AC 5")},
        CharsetCase{"NoCharsetAndInvalidUtf8ReadsLatin1", "\xE2\x82 5", std::nullopt, QString::fromUtf16(u"\u00E2\u0082 5")},
        CharsetCase{"BlankNameIsNoName", "caf\xC3\xA9", QString("  "), QString::fromUtf16(u"caf\u00E9")},
        CharsetCase{"NameLikeAPathIsNotLookedUp", "caf\xC3\xA9", QString("../../../tmp/x"), QString::fromUtf16(u"caf\u00E9")},
        CharsetCase{"NameWithConverterOptionsIsNotLookedUp", "caf\xE9", QString("UTF-8,version=1"),
                    QString::fromUtf16(u"caf\u00E9")},
        CharsetCase{"SurrogateInUtf8IsInvalid", "\xED\xA0\x80", std::nullopt, QString::fromUtf16(u"\u00ED\u00A0\u0080")},
        CharsetCase{"ByteOrderMarkIsKept", "\xEF\xBB\xBFhi", QString("utf-8"), QChar(0xFEFF) + QString("hi")},
        CharsetCase{"ByteOrderMarkIsKeptWithoutCharset", "\xEF\xBB\xBF\xEF\xBB\xBFhi", std::nullopt,
                    QString(2, QChar(0xFEFF)) + QString("hi")},
        CharsetCase{"Utf16WithByteOrderMark", QByteArray("\xFF\xFEh\0i\0", 6), QString("UTF-16"), QString("hi")},
        CharsetCase{"Koi8", "\xF0\xD2\xC9\xD7\xC5\xD4", QString("KOI8-R"),
                    QString::fromUtf16(u"\u041F\u0440\u0438\u0432\u0435\u0442")}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct StrictCase {
    const char* name;
    const char* charset;
    QByteArray bytes;
};

class StrictDecoding : public ::testing::TestWithParam<StrictCase> {};

} // namespace

// ICU's own converter tool, run with the stop callback, decides whether the bytes fit and what they say.
TEST_P(StrictDecoding, AgreesWithUconv)
{
    const auto reference = TestSupport::run(QStringLiteral("uconv"),
                                            {QStringLiteral("-f"), QString::fromLatin1(GetParam().charset),
                                             QStringLiteral("-t"), QStringLiteral("utf-8"),
                                             QStringLiteral("--callback"), QStringLiteral("stop")},
                                            GetParam().bytes);
    // Both signs are needed: a complaint on the error stream counts as a refusal even when the
    // exit code is 0.
    const bool referenceAccepts = reference.exitCode == 0 && reference.err.isEmpty();
    const std::optional<QString> ours = MIME::decodeStrictly(GetParam().bytes, QString::fromLatin1(GetParam().charset));
    if (referenceAccepts) {
        // ASSERT rather than EXPECT, since the next line dereferences the optional and must not
        // run when it is empty.
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(*ours, QString::fromUtf8(reference.out));
    } else {
        // Refusal has to be total: text decoded before the bad byte must not be returned. The
        // tool's own message is added to a failure to show what it objected to.
        EXPECT_EQ(ours, std::nullopt) << reference.err.toStdString();
    }
}

namespace {

// The 128 bytes from 80 to FF in order, so that a single row covers the upper half of a one-byte
// charset.
QByteArray allHighBytes()
{
    QByteArray bytes;
    // The counter is an int because an unsigned char would wrap from FF to 0 and the loop would
    // never end.
    for (int b = 0x80; b <= 0xFF; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

} // namespace

// Single truncated sequences at the very start are left out: uconv then reports nothing and exits 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictDecoding,
    ::testing::Values(
        StrictCase{"Windows1252Text", "windows-1252", "Caf\xE9 \x93quoted\x94 \x80 5 \x85"},
        StrictCase{"Windows1252AllHighBytes", "windows-1252", allHighBytes()},
        StrictCase{"Windows1252UndefinedBytes", "windows-1252", "a\x81 b\x8D c\x8F d\x90 e\x9D"},
        StrictCase{"Iso2022JpText", "ISO-2022-JP", "\x1B$B$3$s$K$A$O\x1B(B world \x1B$B2q5D\x1B(B"},
        StrictCase{"Iso2022JpRomanSet", "ISO-2022-JP", "\x1B(Jyen \\ over\x1B(B"},
        StrictCase{"Iso2022JpEightBitByte", "ISO-2022-JP", "abc \x1B$B$3\xA4\xA2\x1B(B"},
        StrictCase{"Iso2022JpUnknownEscape", "ISO-2022-JP", "abc \x1B$Zxx"},
        StrictCase{"Iso2022JpHalfCharacter", "ISO-2022-JP", "abc \x1B$B$3$"},
        StrictCase{"Iso2022JpUnmappedPair", "ISO-2022-JP", "abc \x1B$B\x7F\x7F\x1B(B"},
        StrictCase{"Iso2022JpRawHighByte", "ISO-2022-JP", "caf\xE9"},
        StrictCase{"Gb18030Text", "GB18030", "\xC4\xE3\xBA\xC3, \xCA\xC0\xBD\xE7"},
        StrictCase{"Gb18030FourByteForms", "GB18030", "a\x81\x30\x81\x30 b\x95\x32\x82\x36 c\x84\x31\xA4\x39"},
        StrictCase{"Gb18030InvalidTrail", "GB18030", "ab\x81\x20"},
        StrictCase{"Gb18030InvalidLead", "GB18030", "ab\xFF\xA1"},
        StrictCase{"Gb18030Truncated", "GB18030", "ab\xC4"},
        StrictCase{"Gb18030TruncatedFourByte", "GB18030", "ab\x81\x30\x81"},
        StrictCase{"Gb18030SingleByte80", "GB18030", "ab\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain test may share the name StrictDecoding, because the parameterised suite is registered
// with the prefix "Cases/". These names are checked without uconv: an unknown or empty one gives
// nothing here, where decodeCharset would fall back to UTF-8.
TEST(StrictDecoding, UnknownNamesAreNotDecoded)
{
    EXPECT_EQ(MIME::decodeStrictly("abc", u"x-unknown"), std::nullopt);
    EXPECT_EQ(MIME::decodeStrictly("abc", u""), std::nullopt);
    EXPECT_EQ(MIME::decodeStrictly("abc", u"utf-8"), QString("abc"));
}
