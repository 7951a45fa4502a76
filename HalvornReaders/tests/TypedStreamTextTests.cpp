/*
 * Feeds hand-built byte arrays to typedStreamText and expects either the exact text or nothing.
 * Most arrays come from a helper that sets the distances between header, class name and marker, so
 * that paired cases fall on either side of a limit. Each row of the table runs the one test body
 * by itself, with no state shared between rows.
 */
#include "HalvornReaders/TypedStreamText.h"

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

// A minimal archive: `lead` bytes, the header, filler, the class name, `gap` bytes, "+", then the
// length code and the text.
QByteArray archive(int lead, const QByteArray& afterClass, const QByteArray& lengthAndText, int filler = 4)
{
    // The header is 11 bytes long, so it ends at byte `lead` + 11: 16 for a lead of 5, 17 for 6.
    return QByteArray(lead, '\x04') + "streamtyped" + QByteArray(filler, '\x84') + "NSString" + afterClass + "+"
           + lengthAndText;
}

struct StreamCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    QByteArray bytes;
    // No value means no readable text, which differs from an empty string: a length of 0 expects
    // the latter.
    std::optional<QString> expected;
};

class TypedStream : public ::testing::TestWithParam<StreamCase> {};

} // namespace

TEST_P(TypedStream, FindsTheStringOrNothing)
{
    EXPECT_EQ(typedStreamText(GetParam().bytes), GetParam().expected);
}

// Lengths after 0x81 and 0x82 are little-endian: c8 00 is 200. Bytes holding a NUL need an
// explicit size, or QByteArray would stop at it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedStream,
    ::testing::Values(
        StreamCase{"HeaderAtOffsetTwo", archive(2, "\x01\x94\x84\x01", "\x05Hello"), QString("Hello")},
        StreamCase{"HeaderEndingAtByteSixteen", archive(5, "", "\x02hi"), QString("hi")},
        StreamCase{"HeaderEndingAfterByteSixteen", archive(6, "", "\x02hi"), std::nullopt},
        StreamCase{"ShortBlobWithHeaderOnly", "streamtyped", std::nullopt},
        StreamCase{"NoClassName", QByteArray("\x04\x0bstreamtyped+\x02hi"), std::nullopt},
        StreamCase{"MarkerLastOfEightBytes", archive(2, "1234567", "\x02hi"), QString("hi")},
        StreamCase{"MarkerNinthByteAfter", archive(2, "12345678", "\x02hi"), std::nullopt},
        StreamCase{"MarkerIsLastByte", archive(2, "", ""), std::nullopt},
        StreamCase{"ByteLengthOf128", archive(2, "", "\x80" + QByteArray(128, 'a')), QString(128, 'a')},
        StreamCase{"SixteenBitLength", archive(2, "", QByteArray("\x81\xc8\x00", 3) + QByteArray(200, 'b')),
                   QString(200, 'b')},
        StreamCase{"ThirtyTwoBitLength",
                   archive(2, "", QByteArray("\x82\xc8\x00\x00\x00", 5) + QByteArray(200, 'c') + "tail"),
                   QString(200, 'c')},
        StreamCase{"SixteenBitLengthCutShort", archive(2, "", "\x81\x05"), std::nullopt},
        StreamCase{"ThirtyTwoBitLengthCutShort", archive(2, "", QByteArray("\x82\x05\x00\x00", 4)), std::nullopt},
        StreamCase{"TextShorterThanItsLength", archive(2, "", "\x06Hello"), std::nullopt},
        StreamCase{"EmptyText", archive(2, "", QByteArray("\x00", 1)), QString("")},
        StreamCase{"TextWithNulKept", archive(2, "", QByteArray("\x03" "a\x00" "b", 4)), QString::fromUtf8("a\0b", 3)},
        StreamCase{"InvalidUtf8", archive(2, "", "\x03\xe2\x82x"), std::nullopt},
        StreamCase{"EncodedSurrogate", archive(2, "", "\x03\xed\xa0\x80"), std::nullopt},
        StreamCase{"FirstClassNameCounts",
                   archive(2, "\x01", "\x02hi") + "NSString+\x05later", QString("hi")},
        StreamCase{"Empty", QByteArray(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
