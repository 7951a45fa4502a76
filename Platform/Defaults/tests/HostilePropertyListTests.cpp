#include "PlistOracle.h"

#include <PlatformDefaults/PropertyList.h>

#include <TestSupport/Oracle.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using Platform::PlistValue;
namespace PropertyList = Platform::PropertyList;

namespace {

// Binary property lists laid out by hand in python, so hostile shapes are made without our reader's
// help: plistlib writes the NUL key, the rest are raw bplist00 objects.
const QString makeBinary = QStringLiteral(R"(
import plistlib, struct, sys
kind, path = sys.argv[1], sys.argv[2]

def bplist(objects, ref_size, top=0):
    offsets = []
    table = 8
    for item in objects:
        offsets.append(table)
        table += len(item)
    offset_size = (table.bit_length() + 7) // 8
    body = b'bplist00' + b''.join(objects) + b''.join(o.to_bytes(offset_size, 'big') for o in offsets)
    return body + bytes(6) + bytes([offset_size, ref_size]) + struct.pack('>QQQ', len(objects), top, table)

if kind == 'nulKey':
    data = plistlib.dumps({'Name\0hidden': 'value', 'a': [1, 2, 'text']}, fmt=plistlib.FMT_BINARY)
elif kind == 'deepArrays':
    n = 100000
    data = bplist([b'\xa1' + (i + 1).to_bytes(3, 'big') for i in range(n)] + [b'\xa0'], 3)
elif kind == 'sharedBomb':
    n = 26
    data = bplist([b'\xa2' + bytes([i + 1, i + 1]) for i in range(n)] + [b'\x09'], 1)
elif kind == 'cycle':
    data = bplist([b'\xa2\x01\x00', b'\x09'], 1)
elif kind == 'referenceOutOfRange':
    data = bplist([b'\xa1\x05', b'\x09'], 1)
elif kind == 'offsetIntoTrailer':
    data = bytearray(bplist([b'\xa1\x01', b'\x09'], 1))
    data[-32 - 1] = len(data) - 3
    data = bytes(data)
elif kind == 'lengthBeyondTheFile':
    data = bplist([b'\x4f\x13\xff\xff\xff\xff\xff\xff\xff\xf0'], 1)
elif kind == 'sharedWithinLimits':
    data = bplist([b'\xaf\x10\xc8' + bytes([1]) * 200, b'\xd1\x02\x03', b'\x51k', b'\x52ok'], 1)
else:
    raise SystemExit('unknown kind ' + kind)
with open(path, 'wb') as f:
    f.write(data)
)");

QByteArray pythonMade(const QTemporaryDir& dir, const char* kind)
{
    const QString path = dir.filePath(QString::fromLatin1(kind));
    const auto result = TestSupport::python(makeBinary, {QString::fromLatin1(kind), path});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

struct HostileCase {
    const char* kind;
    qsizetype size; // of the fixture, so a change to the generator shows
};

class HostileBinaryPlist : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileBinaryPlist, IsRefusedWithoutCrashingOrExpanding)
{
    QTemporaryDir dir;
    const QByteArray bytes = pythonMade(dir, GetParam().kind);
    EXPECT_EQ(bytes.size(), GetParam().size);
    EXPECT_FALSE(PropertyList::parse(bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, HostileBinaryPlist,
    testing::Values(HostileCase{"nulKey", 86}, HostileCase{"deepArrays", 700044},
                    HostileCase{"sharedBomb", 146}, HostileCase{"cycle", 46},
                    HostileCase{"referenceOutOfRange", 45}, HostileCase{"offsetIntoTrailer", 45},
                    HostileCase{"lengthBeyondTheFile", 51}),
    [](const auto& info) { return std::string(info.param.kind); });

TEST(SharedReferences, ReadAsPythonReadsThemWhileTheTreeStaysSmall)
{
    QTemporaryDir dir;
    pythonMade(dir, "sharedWithinLimits");
    const QString path = dir.filePath(QStringLiteral("sharedWithinLimits"));
    const auto parsed = PropertyList::readFile(path);
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(parsed->arrayPointer());
    EXPECT_EQ(parsed->arrayPointer()->size(), 200);
    EXPECT_EQ(PlistOracle::describe(*parsed), PlistOracle::pythonDescribe(path));
}

TEST(XmlPropertyList, DeepNestingIsRefusedAndShallowNestingRead)
{
    const QByteArray deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">" + QByteArray("<array>").repeated(100000)
        + QByteArray("</array>").repeated(100000) + "</plist>";
    EXPECT_FALSE(PropertyList::parse(deep));

    const QByteArray shallow = "<?xml version=\"1.0\"?><!-- <array><array> --><plist version=\"1.0\">"
        + QByteArray("<array>").repeated(200) + "<true/>" + QByteArray("</array>").repeated(200) + "</plist>";
    EXPECT_TRUE(PropertyList::parse(shallow));
}

// An internal DTD subset is refused whole; closing tags inside it must not make room for nesting
// deeper than the limit.
TEST(XmlPropertyList, ADoctypeSubsetCannotHideDeepNesting)
{
    EXPECT_FALSE(PropertyList::parse(PlistOracle::doctypeSubsetThenDeepArrays(200000)));

    const QByteArray plain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
                             "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\"><array><true/></array></plist>\n";
    const auto parsed = PropertyList::parse(plain);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, PlistValue(PlistValue::Array{true}));
}

struct DeepXmlCase {
    const char* name;
    QByteArray (*make)(int depth);
};

class DeepXmlSpelling : public testing::TestWithParam<DeepXmlCase> {};

// Spellings of deep nesting that a reader which tokenises differently from the XML rules could
// miss. Read in a child process, so that a reader which runs out of stack fails this test alone.
TEST_P(DeepXmlSpelling, IsRefusedWithoutRunningOutOfStack)
{
    const QByteArray bytes = GetParam().make(200000);
    EXPECT_GT(bytes.size(), 2'000'000);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(PropertyList::parse(bytes) ? 1 : 0), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, DeepXmlSpelling,
    testing::Values(DeepXmlCase{"AttributeHoldingSlashAngle", &PlistOracle::quotedSlashArrays},
                    DeepXmlCase{"DoctypeBracketInSingleQuotes", &PlistOracle::singleQuotedDoctypeBracketThenDeepArrays},
                    DeepXmlCase{"DoctypeSubset", &PlistOracle::doctypeSubsetThenDeepArrays}),
    [](const auto& info) { return std::string(info.param.name); });

struct AttributeCase {
    const char* name;
    QByteArray (*make)();
    bool reads;
};

class XmlAttributes : public testing::TestWithParam<AttributeCase> {};

QByteArray inUtf16(const QByteArray& utf8)
{
    const auto result = TestSupport::python(
        QStringLiteral("import sys\n"
                       "text = sys.stdin.buffer.read().decode().replace('encoding=\"UTF-8\"', 'encoding=\"UTF-16\"')\n"
                       "sys.stdout.buffer.write(text.encode('utf-16'))\n"),
        {}, utf8);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return result.out;
}

// Values holding '>' and "/>", so that a count which ends a tag at its first '>' sees one attribute.
QByteArray attributesHoldingAngles()
{
    QByteArray many;
    for (int i = 0; i < 200000; ++i)
        many += " c" + QByteArray::number(i) + (i % 2 ? "=\">\"" : "=\"/>\"");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict" + many
        + "><key>name</key><string>value</string></dict></plist>\n";
}

// A property list uses no attribute but the root's version, while the XML reader's check for a repeated
// name costs the square of their number on one tag: such a file is refused before that check, and
// what only looks like attributes (in a comment) or a few of them are no reason to refuse one.
TEST_P(XmlAttributes, ManyOnOneTagAreRefusedBeforeTheReaderLooksAtThem)
{
    const QByteArray bytes = GetParam().make();
    const auto parsed = PropertyList::parse(bytes);
    EXPECT_EQ(parsed.has_value(), GetParam().reads);
    if (GetParam().reads) {
        EXPECT_EQ(parsed, std::optional(PlistValue(PlistValue::Dictionary{{QStringLiteral("name"), QStringLiteral("value")}})));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, XmlAttributes,
    testing::Values(
        AttributeCase{"TwoHundredThousandOnADict", [] { return PlistOracle::manyAttributesOnOneTag(200000); }, false},
        AttributeCase{"TwoHundredThousandInUtf16", [] { return inUtf16(PlistOracle::manyAttributesOnOneTag(200000)); }, false},
        AttributeCase{"TwoHundredThousandOnTheRoot",
                      [] {
                          QByteArray bytes = PlistOracle::manyAttributesOnOneTag(0);
                          QByteArray many;
                          for (int i = 0; i < 200000; ++i)
                              many += " a" + QByteArray::number(i) + "=\"\"";
                          return bytes.replace("<plist version=\"1.0\"", "<plist version=\"1.0\"" + many);
                      },
                      false},
        AttributeCase{"ValuesHoldingAngleBrackets", &attributesHoldingAngles, false},
        AttributeCase{"CommentFullOfEqualSigns",
                      [] {
                          return PlistOracle::manyAttributesOnOneTag(0).replace(
                              "<dict>", "<!--" + QByteArray(" a=\"\"").repeated(200000) + " --><dict>");
                      },
                      true},
        AttributeCase{"RootVersionAndANamespace",
                      [] {
                          return PlistOracle::manyAttributesOnOneTag(0).replace(
                              "<plist version=\"1.0\">", "<plist version=\"1.0\" xmlns:x=\"urn:example\">");
                      },
                      true}),
    [](const auto& info) { return std::string(info.param.name); });

// Written back, every shared value is spelled out again: a list must not stand for much more than its
// own size.
TEST(SharedReferences, AFewHundredBytesMayNotSpellOutHalfAMillionValues)
{
    const QByteArray bytes = PlistOracle::sharedArraysSpellingHalfAMillionValues();
    EXPECT_LT(bytes.size(), 300);
    EXPECT_FALSE(PropertyList::parse(bytes));
}

} // namespace
