#include "PlistOracle.h"

#include <PlatformDefaults/PropertyList.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Platform::Date;
using Platform::PlistValue;
namespace PropertyList = Platform::PropertyList;

namespace {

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
    const PlistValue root = PlistValue::Dictionary{{QStringLiteral("value"), GetParam().value}};
    const auto bytes = PropertyList::toBinary(root);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->startsWith("bplist00"));

    QTemporaryDir dir;
    const QString path = writeFile(dir, *bytes);
    EXPECT_EQ(PlistOracle::pythonDescribe(path), PlistOracle::describe(root));

    const auto back = PropertyList::readFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(PlistOracle::describe(*back), PlistOracle::describe(root));
}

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
    EXPECT_EQ(PlistOracle::describe(*parsed), PlistOracle::pythonDescribe(path));

    const auto* dict = parsed->dictionaryPointer();
    ASSERT_TRUE(dict);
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

TEST_P(RefusedValue, IsNotEncodedRatherThanStoredWrong)
{
    EXPECT_FALSE(PropertyList::canEncode(GetParam().value));
    EXPECT_FALSE(PropertyList::toBinary(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(
    BeyondWhatThePlistLibraryHolds, RefusedValue,
    testing::Values(
        RefusedCase{"DateIn2100", Date(4102444800.0)}, RefusedCase{"DateIn1900", Date(-2208988800.0)},
        RefusedCase{"DateNotFinite", Date(std::numeric_limits<double>::quiet_NaN())},
        RefusedCase{"StringWithNul", QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"))},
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
    EXPECT_FALSE(PropertyList::parse(bytes->left(bytes->size() - 10)));
}

TEST(PropertyListParse, RefusesADateItCannotHoldInsteadOfMisreadingIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("late.plist"));
    PlistOracle::pythonWrite(path, QStringLiteral("[datetime.datetime(2100, 1, 1)]"), true);
    EXPECT_FALSE(PropertyList::readFile(path));
}

TEST(PropertyListParse, RefusesKindsWithoutAPlaceInAValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("uid.plist"));
    PlistOracle::pythonWrite(path, QStringLiteral("{'ref': plistlib.UID(3)}"), true);
    EXPECT_FALSE(PropertyList::readFile(path));
}

} // namespace
