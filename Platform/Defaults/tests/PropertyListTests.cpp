/*
 * Checks that property lists survive writing and reading, and that what cannot be held is refused.
 * Values built here go through toBinary and are read back by plistlib and by us; files written by
 * plistlib, in binary and XML, are read by us and compared with plistlib's own reading.
 * Hand-written XML covers spellings plistlib does not produce. Refusal is as much a part of the
 * contract as reading: an empty optional is the expected result for a bad date, a bad key, too
 * many values or too much nesting.
 */
#include "PlistOracle.h"

#include <PlatformDefaults/BinaryPlist.h>
#include <PlatformDefaults/PropertyList.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <limits>
#include <optional>
#include <tuple>

using Platform::Date;
using Platform::PlistValue;
namespace PropertyList = Platform::PropertyList;

namespace {

// The name within `dir` is fixed, so a second call with the same directory replaces the first
// file. The file is closed when the function returns, so the bytes are written out before a caller
// hands the path to another process.
QString writeFile(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath(QStringLiteral("value.plist"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
}

struct EncodeCase {
    std::string name;
    PlistValue value;
};

class EncodedValue : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodedValue, ReadsBackInPythonAndHereWithItsKindIntact)
{
    // The value sits under a key, so each kind is tested as a member of a dictionary and not as
    // the root.
    const PlistValue root = PlistValue::Dictionary{{QStringLiteral("value"), GetParam().value}};
    const auto bytes = PropertyList::toBinary(root);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->startsWith("bplist00"));

    QTemporaryDir dir;
    const QString path = writeFile(dir, *bytes);
    EXPECT_EQ(PlistOracle::pythonDescribe(path), PlistOracle::describe(root));

    const auto back = PropertyList::readFile(path);
    ASSERT_TRUE(back);
    // Our reader is checked apart from plistlib, so a mistake made alike by our writer and our
    // reader still shows in the comparison above.
    EXPECT_EQ(PlistOracle::describe(*back), PlistOracle::describe(root));
}

// WholeReal must come back as a real although 3.0 has no fraction. The strings with a NUL and the
// data with zero bytes show that lengths are kept and nothing ends at the first zero. The dates
// lie on both sides of 1970 and of 2001, the year binary lists count from, so negative seconds
// with a fraction are covered too.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, EncodedValue,
    testing::Values(
        EncodeCase{"True", true}, EncodeCase{"False", false}, EncodeCase{"Zero", 0},
        EncodeCase{"NegativeInteger", -5},
        EncodeCase{"LargestInteger", std::numeric_limits<qint64>::max()},
        EncodeCase{"SmallestInteger", std::numeric_limits<qint64>::min()},
        EncodeCase{"WholeReal", 3.0}, EncodeCase{"FractionalReal", 0.1}, EncodeCase{"HugeReal", -1e300},
        EncodeCase{"EmptyString", QString()},
        EncodeCase{"StringBeyondAscii", QStringLiteral("Zoë 😀 e\u0301 · “x”")},
        EncodeCase{"StringWithNul", QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"))},
        EncodeCase{"StringBeyondAsciiWithNul", QString(QStringLiteral("é") + QChar(u'\0'))},
        EncodeCase{"DataWithZeros", QByteArray("\0\x01\xff", 3)}, EncodeCase{"EmptyData", QByteArray()},
        EncodeCase{"DateWithMicroseconds", Date(1714979289.123456)},
        EncodeCase{"DateBefore2001WithFraction", Date(638971200.25)},
        EncodeCase{"DateBefore1970", Date(-86400.5)},
        EncodeCase{"NestedContainers",
                   PlistValue::Array{1, QStringLiteral("x"),
                                     PlistValue::Dictionary{{QStringLiteral("k"), false},
                                                            {QStringLiteral("n"), PlistValue::Array{}}}}},
        EncodeCase{"EmptyDictionary", PlistValue::Dictionary{}}),
    [](const auto& info) { return info.param.name; });

// Pairs on both sides of each step in size: 255 fits in one byte and 256 needs two, 65535 fits in
// two and 65536 needs four, 4294967295 fits in four and 4294967296 needs eight. Negative numbers
// take eight bytes in the binary format however small they are, hence -1.
PlistValue::Array integersAcrossWidths()
{
    PlistValue::Array widths;
    for (const qint64 n : {qint64(0), qint64(255), qint64(256), qint64(65535), qint64(65536), qint64(4294967295LL),
                           qint64(4294967296LL), std::numeric_limits<qint64>::max(), qint64(-1),
                           std::numeric_limits<qint64>::min()})
        widths.append(n);
    return widths;
}

// A length up to 14 fits in an object's first byte; from 15 on it follows as an integer, which
// itself grows from one byte to two at 256 and to four for 70000. Each length is tried as ASCII
// text, as text with a character beyond ASCII, which the format stores as UTF-16, and as data.
PlistValue::Array textsAcrossLengths()
{
    PlistValue::Array texts;
    for (const int length : {14, 15, 16, 255, 256, 70000}) {
        texts.append(QString(length, u'a'));
        texts.append(QString(length, QChar(0xE9)));
        texts.append(QByteArray(length, '\x7f'));
    }
    // The format counts UTF-16 units, not characters. Each emoji is two units, so this text has 14
    // characters but 16 units: a writer counting characters would store too short a length.
    texts.append(QStringLiteral("\U0001F600 surrogates \U0001F600"));
    return texts;
}

// 70000 distinct keys alone are more objects than a two-byte reference can number (65536). Even
// entries are reals, also when whole: key0 holds 0.0, key1 holds "v1" and key2 holds 3.0.
PlistValue manyEntries(int count)
{
    PlistValue::Dictionary entries;
    for (int i = 0; i < count; ++i)
        entries.insert(QStringLiteral("key%1").arg(i), i % 2 ? PlistValue(QStringLiteral("v%1").arg(i)) : PlistValue(i * 1.5));
    return entries;
}

// The index makes every row different, so the 300 dictionaries cannot fit one-byte references,
// while the names and tags repeat from row to row and must still read back in each.
PlistValue arraysOfDictionaries()
{
    PlistValue::Array rows;
    for (int i = 0; i < 300; ++i)
        rows.append(PlistValue::Dictionary{{QStringLiteral("name"), QStringLiteral("row")},
                                           {QStringLiteral("index"), i},
                                           {QStringLiteral("tags"), PlistValue::Array{true, QByteArray("x")}}});
    return rows;
}

// Holds a function and not a value, so a large shape is built when its test runs and not when the
// tests are registered.
struct ShapeCase {
    std::string name;
    PlistValue (*make)();
};

class WrittenShape : public testing::TestWithParam<ShapeCase> {};

// Lengths and counts around each width the format spells differently, and lists large enough to need
// wider references and offsets: plistlib reads what we write, and so do we, value for value.
TEST_P(WrittenShape, IsReadBackIdenticallyByPlistlibAndUs)
{
    const PlistValue value = GetParam().make();
    const auto bytes = PropertyList::toBinary(value);
    ASSERT_TRUE(bytes);
    QTemporaryDir dir;
    const QString path = writeFile(dir, *bytes);
    EXPECT_EQ(PlistOracle::pythonDescribe(path), PlistOracle::describe(value));
    // An empty optional never equals a value, so a refusal by our own reader fails here as well.
    EXPECT_EQ(PropertyList::parse(*bytes), value);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WrittenShape,
    testing::Values(ShapeCase{"IntegersAcrossWidths", [] { return PlistValue(integersAcrossWidths()); }},
                    ShapeCase{"TextsAndDataAcrossLengths", [] { return PlistValue(textsAcrossLengths()); }},
                    ShapeCase{"SeventyThousandEntries", [] { return manyEntries(70000); }},
                    ShapeCase{"ArraysOfDictionaries", &arraysOfDictionaries},
                    ShapeCase{"AsDeepAsWritten", [] {
                                  // One array around the string and 255 more around that make 256
                                  // arrays, with the string at level 257, the deepest level that
                                  // is read.
                                  PlistValue value = PlistValue::Array{QStringLiteral("bottom")};
                                  for (int level = 0; level < 255; ++level)
                                      value = PlistValue::Array{value};
                                  return value;
                              }}),
    [](const auto& info) { return info.param.name; });

// The empty array and 257 around it make 258 levels, one more than the reader accepts. The writer
// must refuse what could not be read again.
TEST(PropertyListEncode, RefusesNestingDeeperThanItReads)
{
    PlistValue value = PlistValue::Array{};
    for (int level = 0; level < 257; ++level)
        value = PlistValue::Array{value};
    EXPECT_FALSE(PropertyList::toBinary(value));
}

struct PythonCase {
    std::string name;
    bool binary;
};

class PythonWritten : public testing::TestWithParam<PythonCase> {};

TEST_P(PythonWritten, ParsesEveryKindPlistlibWrites)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("python.plist"));
    PlistOracle::pythonWrite(path,
                             QStringLiteral("{'b': True, 'i': -9000000000, 'r': 2.5, 's': 'héllo 😀', "
                                            "'d': b'\\x00\\x01', 'late': datetime.datetime(2024, 5, 6, 7, 8, 9, 123456), "
                                            "'early': datetime.datetime(1990, 4, 1, 12, 0, 0, 250000), "
                                            "'a': [1, 'x', {'k': False}], 'm': {}}"),
                             GetParam().binary);
    const auto parsed = PropertyList::readFile(path);
    ASSERT_TRUE(parsed);
    // Compared with plistlib's reading of the same file and not with the expression, because
    // plistlib's XML dates hold whole seconds: the microseconds above survive only in the binary
    // case.
    EXPECT_EQ(PlistOracle::describe(*parsed), PlistOracle::pythonDescribe(path));

    const auto* dict = parsed->dictionaryPointer();
    ASSERT_TRUE(dict);
    // These ask the parsed value itself, without going through describe. -9000000000 does not fit
    // in 32 bits, so a narrowed integer would show.
    EXPECT_TRUE(dict->constFind(QStringLiteral("b"))->isBool());
    EXPECT_EQ(dict->constFind(QStringLiteral("i"))->toInteger(), -9000000000LL);
    EXPECT_TRUE(dict->constFind(QStringLiteral("r"))->isReal());
}

INSTANTIATE_TEST_SUITE_P(BothFormats, PythonWritten,
                         testing::Values(PythonCase{"Binary", true}, PythonCase{"Xml", false}),
                         [](const auto& info) { return info.param.name; });

struct RefusedCase {
    std::string name;
    PlistValue value;
};

class RefusedValue : public testing::TestWithParam<RefusedCase> {};

// canEncode and toBinary must agree, so a caller that asks first is not surprised by the write.
TEST_P(RefusedValue, IsNotEncodedRatherThanStoredWrong)
{
    EXPECT_FALSE(PropertyList::canEncode(GetParam().value));
    EXPECT_FALSE(PropertyList::toBinary(GetParam().value));
}

// 1900 and 2100 lie outside the years we store, while the tests below read 1933 and 2068. A NUL is
// refused in a key but accepted in a string value, as EncodedValue shows. The last case puts the
// bad date two arrays down: one value that cannot be held refuses the whole tree.
INSTANTIATE_TEST_SUITE_P(
    BeyondWhatOurFilesHold, RefusedValue,
    testing::Values(
        RefusedCase{"DateIn2100", Date(4102444800.0)}, RefusedCase{"DateIn1900", Date(-2208988800.0)},
        RefusedCase{"DateNotFinite", Date(std::numeric_limits<double>::quiet_NaN())},
        RefusedCase{"KeyWithNul",
                    PlistValue::Dictionary{{QString(QStringLiteral("k") + QChar(u'\0')), 1}}},
        RefusedCase{"DeepInsideAnArray", PlistValue::Array{1, PlistValue::Array{Date(4102444800.0)}}}),
    [](const auto& info) { return info.param.name; });

TEST(PropertyListParse, RefusesBytesThatAreNoPropertyList)
{
    EXPECT_FALSE(PropertyList::parse(QByteArray()));
    EXPECT_FALSE(PropertyList::parse("not a plist at all"));
    const auto bytes = PropertyList::toBinary(PlistValue::Dictionary{{QStringLiteral("k"), QStringLiteral("v")}});
    ASSERT_TRUE(bytes);
    // A binary list ends in a 32-byte trailer that says where everything else is, so losing the
    // last 10 bytes makes a reader that counts from the end look at the wrong place.
    EXPECT_FALSE(PropertyList::parse(bytes->left(bytes->size() - 10)));
}

TEST(PropertyListParse, RefusesADateItCannotHoldInsteadOfMisreadingIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("late.plist"));
    PlistOracle::pythonWrite(path, QStringLiteral("[datetime.datetime(2100, 1, 1)]"), true);
    EXPECT_FALSE(PropertyList::readFile(path));
}

// A UID is a kind of its own in binary lists, and PlistValue has no type for it. The whole
// dictionary is refused; reading it as an integer or leaving the member out would change its
// meaning.
TEST(PropertyListParse, RefusesKindsWithoutAPlaceInAValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("uid.plist"));
    PlistOracle::pythonWrite(path, QStringLiteral("{'ref': plistlib.UID(3)}"), true);
    EXPECT_FALSE(PropertyList::readFile(path));
}



TEST(PropertyListFile, ReadsOnlyARegularFileWithinTheLimit)
{
    QTemporaryDir dir;
    const QString regular = writeFile(dir, "<plist><true/></plist>");
    const auto read = PropertyList::readFileBytes(regular);
    EXPECT_EQ(read.status, PropertyList::FileStatus::read);
    EXPECT_EQ(read.bytes, QByteArray("<plist><true/></plist>"));
    EXPECT_EQ(PropertyList::readFile(regular), PlistValue(true));
    // The text is 22 bytes long: a limit of 22 still reads it and 21 refuses it, so the limit
    // itself is allowed.
    EXPECT_EQ(PropertyList::readFileBytes(regular, 22).status, PropertyList::FileStatus::read);
    EXPECT_EQ(PropertyList::readFileBytes(regular, 21).status, PropertyList::FileStatus::refused);
    EXPECT_EQ(PropertyList::readFileBytes(regular, 21).errorNumber, EFBIG);

    // A file that is not there has a status of its own, so a caller can tell it from one that
    // exists but was refused.
    EXPECT_EQ(PropertyList::readFileBytes(dir.filePath(QStringLiteral("missing"))).status,
              PropertyList::FileStatus::missing);
    EXPECT_EQ(PropertyList::readFileBytes(dir.filePath(QStringLiteral("missing"))).errorNumber, ENOENT);

    // Nobody writes to this pipe, so a plain blocking open would wait forever. The test coming to
    // its end shows that the check does not block.
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(PropertyList::readFileBytes(fifo).status, PropertyList::FileStatus::refused);
    EXPECT_EQ(PropertyList::readFileBytes(fifo).errorNumber, EINVAL);
    EXPECT_FALSE(PropertyList::readFile(fifo));

    // The link leads to a device that never reaches an end of file, so the decision has to rest on
    // what the link points to and be made before reading everything.
    const QString zero = dir.filePath(QStringLiteral("zero"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    EXPECT_EQ(PropertyList::readFileBytes(zero).status, PropertyList::FileStatus::refused);
    EXPECT_EQ(PropertyList::readFileBytes(dir.path()).status, PropertyList::FileStatus::refused);
    EXPECT_EQ(PropertyList::readFileBytes(dir.path()).errorNumber, EISDIR);
}

// Written in binary, what an XML list holds must read again: it may hold no more values than the
// binary reader walks.
TEST(XmlPropertyListSize, HoldsNoMoreValuesThanTheBinaryFormReadsAgain)
{
    const auto trues = [](int count) {
        return "<plist><array>" + QByteArray("<true/>").repeated(count) + "</array></plist>";
    };
    const qint64 most = PropertyList::ReadLimits{}.maxNodes;
    // The array counts as a value itself: most - 1 elements and the array make exactly the limit,
    // and one more element goes over it.
    const auto largest = PropertyList::parse(trues(int(most - 1)));
    ASSERT_TRUE(largest);
    const auto binary = PropertyList::toBinary(*largest);
    ASSERT_TRUE(binary);
    EXPECT_EQ(PropertyList::parse(*binary), largest);
    EXPECT_FALSE(PropertyList::parse(trues(int(most))));
}

// The XML fuzz target's largest seed: 2 MB of chains as deep as is accepted, with markup that once
// misled a pre-check tucked into comments and texts. Read as plistlib reads it.
TEST(XmlPropertyListSize, TheDeepFuzzSeedReadsAsPlistlibReadsIt)
{
    const QString path = QStringLiteral(HALVORN_SOURCE_DIR "/fuzz/corpus/xml_plist/deep-but-accepted-2mb.xml");
    const auto parsed = PropertyList::readFile(path);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(PlistOracle::describe(*parsed), PlistOracle::pythonDescribe(path));
}

struct PlistlibCase {
    std::string name;
    const char* expression;
};

// The bool picks the format, true for binary, so each expression is written and read twice.
class PlistlibFile : public testing::TestWithParam<std::tuple<PlistlibCase, bool>> {};

// Real files from an independent writer, in both formats: what we read is what plistlib reads.
TEST_P(PlistlibFile, ReadsAsPlistlibReadsIt)
{
    const auto& [c, binary] = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("python.plist"));
    PlistOracle::pythonWrite(path, QString::fromUtf8(c.expression), binary);
    const auto parsed = PropertyList::readFile(path);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(PlistOracle::describe(*parsed), PlistOracle::pythonDescribe(path));
}

// LongData is 5120 bytes, which plistlib's XML spreads over many lines of base64. ManyKeys makes
// 20000 each of keys, arrays, integers and strings, 80001 objects with the root, too many for
// two-byte references. AsDeepAsAccepted wraps True in 256 arrays, which puts it at level 257.
INSTANTIATE_TEST_SUITE_P(
    Files, PlistlibFile,
    testing::Combine(
        testing::Values(
            PlistlibCase{"MarkupInTexts", "{'s': '<&>\"\\' ]]> <!-- x -->', 'k<&>': 1, 'cdata': '<![CDATA[x]]>'}"},
            PlistlibCase{"WhiteSpace", "{'blank': '   ', 'lines': 'a\\nb\\n', 'tab': '\\tx', 'empty': ''}"},
            PlistlibCase{"LongData", "{'d': bytes(range(256)) * 20, 'none': b''}"},
            PlistlibCase{"Numbers", "{'min': -2**63, 'max': 2**63 - 1, 'tiny': 1e-300, 'huge': 1.7976931348623157e308, "
                                    "'negativeZero': -0.0, 'third': 1 / 3, 'zero': 0}"},
            PlistlibCase{"Dates", "[datetime.datetime(1933, 1, 1), datetime.datetime(2001, 1, 1), "
                                  "datetime.datetime(2068, 12, 31, 23, 59, 59), datetime.datetime(1999, 12, 31, 23, 59, 59)]"},
            PlistlibCase{"BeyondAscii", "{'😀 Zoë': 'e\\u0301 · “x” \\u4e2d\\u6587', 'ß': ['\\U0001F600']}"},
            PlistlibCase{"ManyKeys", "{'k%05d' % i: [i, str(i)] for i in range(20000)}"},
            PlistlibCase{"AsDeepAsAccepted", "(lambda: [v := True] and [v := [v] for _ in range(256)] and v)()"}),
        testing::Bool()),
    [](const auto& info) {
        return std::get<0>(info.param).name + (std::get<1>(info.param) ? "Binary" : "Xml");
    });

struct XmlCase {
    std::string name;
    QByteArray text;
    std::optional<PlistValue> expected;
};

class HandWrittenXml : public testing::TestWithParam<XmlCase> {};

// Both sides are optionals, so one comparison covers both outcomes: a case expecting nullopt
// passes only if the whole text is refused, not if part of it was read.
TEST_P(HandWrittenXml, IsReadOrRefusedWhole)
{
    const auto parsed = PropertyList::parse(GetParam().text);
    EXPECT_EQ(parsed, GetParam().expected);
}

QByteArray nestedArrays(int depth)
{
    return "<plist version=\"1.0\">" + QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth)
        + "</plist>";
}

// The value that nestedArrays spells out as text. The loop starts at 1 because the empty array is
// already one level: a depth of 3 gives two wraps, an array in an array in an array.
PlistValue nestedArraysValue(int depth)
{
    PlistValue value = PlistValue::Array{};
    for (int level = 1; level < depth; ++level)
        value = PlistValue::Array{value};
    return value;
}

// 18446744073709551615 is 2^64 - 1; its 64 bits are kept and read as signed, hence -1, while one
// more is refused. CDATA and the text after it join into one string, "<x>&". White space inside
// data and around an integer is skipped, but CDATA between elements is refused even when it holds
// only a space. The fraction of the date gives 0.5 because reference seconds start with 2001. 257
// arrays are read and 258 refused, the same limit as in binary.
INSTANTIATE_TEST_SUITE_P(
    Texts, HandWrittenXml,
    testing::Values(
        XmlCase{"CommentsAndCdata",
                "<?xml version=\"1.0\"?><!-- <array> --><plist version=\"1.0\"><dict><!-- x --><key>a</key>"
                "<string><![CDATA[<x>]]>&amp;</string></dict></plist>",
                PlistValue::Dictionary{{QStringLiteral("a"), QStringLiteral("<x>&")}}},
        XmlCase{"WithoutThePlistElement", "<array><integer>0x1F</integer><true></true><false/></array>",
                PlistValue::Array{31, true, false}},
        XmlCase{"LargestUnsignedInteger", "<plist><integer> 18446744073709551615 </integer></plist>", PlistValue(-1)},
        XmlCase{"DateWithAFraction", "<plist><date>2001-01-01T00:00:00.5Z</date></plist>",
                PlistValue(Date::fromReferenceSeconds(0.5))},
        XmlCase{"DataAcrossLines", "<plist><data>\n\tAAEC\n\t/w==\n</data></plist>", PlistValue(QByteArray("\0\1\2\xff", 4))},
        XmlCase{"AsDeepAsAccepted", nestedArrays(257), nestedArraysValue(257)},
        XmlCase{"OneLevelTooDeep", nestedArrays(258), std::nullopt},
        XmlCase{"TextBetweenElements", "<plist><array>x<true/></array></plist>", std::nullopt},
        XmlCase{"CdataBetweenElements", "<plist><array><![CDATA[ ]]></array></plist>", std::nullopt},
        XmlCase{"ValueWithoutKey", "<plist><dict><string>v</string></dict></plist>", std::nullopt},
        XmlCase{"KeyWithoutValue", "<plist><dict><key>k</key></dict></plist>", std::nullopt},
        XmlCase{"KeyOutsideADictionary", "<plist><array><key>k</key></array></plist>", std::nullopt},
        XmlCase{"UnknownElement", "<plist><set/></plist>", std::nullopt},
        XmlCase{"TwoValues", "<plist><true/><false/></plist>", std::nullopt},
        XmlCase{"PlistInsidePlist", "<plist><plist><true/></plist></plist>", std::nullopt},
        XmlCase{"EmptyPlist", "<plist></plist>", std::nullopt},
        XmlCase{"TextInsideTrue", "<plist><true>yes</true></plist>", std::nullopt},
        XmlCase{"ElementInsideString", "<plist><string>a<b/></string></plist>", std::nullopt},
        XmlCase{"IntegerWithLetters", "<plist><integer>12a</integer></plist>", std::nullopt},
        XmlCase{"IntegerBeyond64Bits", "<plist><integer>18446744073709551616</integer></plist>", std::nullopt},
        XmlCase{"IntegerBelowTheSignedRange", "<plist><integer>-9223372036854775809</integer></plist>", std::nullopt},
        XmlCase{"RealThatIsNoNumber", "<plist><real>1.5x</real></plist>", std::nullopt},
        XmlCase{"ThirteenthMonth", "<plist><date>2024-13-01T00:00:00Z</date></plist>", std::nullopt},
        XmlCase{"DateWithoutZone", "<plist><date>2024-01-01T00:00:00</date></plist>", std::nullopt},
        XmlCase{"DateBeyondWhatWeStore", "<plist><date>2100-01-01T00:00:00Z</date></plist>", std::nullopt},
        XmlCase{"DataThatIsNoBase64", "<plist><data>!!!!</data></plist>", std::nullopt},
        XmlCase{"DeclaredEntity", "<!DOCTYPE plist [<!ENTITY a \"x\">]><plist><string>&a;</string></plist>", std::nullopt},
        XmlCase{"UndeclaredEntity", "<plist><string>&a;</string></plist>", std::nullopt},
        XmlCase{"NulCharacter", "<plist><string>a&#0;b</string></plist>", std::nullopt},
        XmlCase{"Unclosed", "<plist><array><true/>", std::nullopt},
        XmlCase{"MismatchedClose", "<plist><array></dict></plist>", std::nullopt}),
    [](const auto& info) { return info.param.name; });
} // namespace
