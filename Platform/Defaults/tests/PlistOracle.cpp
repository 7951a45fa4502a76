/*
 * Lets a test compare our reading of a property list with plistlib's, and makes the input files
 * for such tests. Our values and plistlib's are drawn as the same tagged JSON, so equal JSON means
 * equal kinds and values; a change to the tags on one side needs the same change on the other. The
 * generators join the bytes directly or run a python3 script. Script failures are recorded as
 * googletest failures, so those functions belong inside a running test.
 */
#include "PlistOracle.h"

#include <TestSupport/Oracle.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>

namespace PlistOracle {

namespace {

QJsonObject tagged(const char* kind, const QJsonValue& value)
{
    return QJsonObject{{QLatin1String(kind), value}};
}

} // namespace

// Walks the value recursively, one call for each nested value. Integers go through text because a
// JSON number read as a double is exact only up to 2^53.
QJsonValue describe(const Platform::PlistValue& value)
{
    using Type = Platform::PlistValue::Type;
    switch (value.type()) {
    case Type::Bool:
        return tagged("bool", *value.toBool());
    case Type::Integer:
        return tagged("int", QString::number(*value.toInteger()));
    case Type::Real:
        return tagged("real", *value.toDouble());
    case Type::String:
        return tagged("string", *value.toString());
    case Type::Data:
        return tagged("data", QString::fromLatin1(value.toData()->toHex()));
    case Type::Date:
        // Rounds to whole microseconds, since a double near 1.7e9 seconds is off by a fraction of
        // one. The script in pythonDescribe counts in the same unit, so the two texts can match
        // exactly.
        return tagged("date", QString::number(std::llround(value.toDate()->secondsSince1970() * 1e6)));
    case Type::Array: {
        QJsonArray items;
        for (const auto& item : *value.arrayPointer())
            items.append(describe(item));
        return tagged("array", items);
    }
    case Type::Dictionary: {
        QJsonObject members;
        const auto& dict = *value.dictionaryPointer();
        for (auto it = dict.cbegin(); it != dict.cend(); ++it)
            members.insert(it.key(), describe(it.value()));
        return tagged("dict", members);
    }
    }
    return {};
}

QJsonValue pythonDescribe(const QString& path)
{
    // bool is tested before int because Python's bool is a subclass of int; the other way round,
    // True would be drawn as an integer.
    static const QString script = QStringLiteral(R"(
import datetime, json, plistlib, sys
def d(v):
    if isinstance(v, bool): return {'bool': v}
    if isinstance(v, int): return {'int': str(v)}
    if isinstance(v, float): return {'real': v}
    if isinstance(v, str): return {'string': v}
    if isinstance(v, bytes): return {'data': v.hex()}
    if isinstance(v, datetime.datetime):
        return {'date': str((v - datetime.datetime(1970, 1, 1)) // datetime.timedelta(microseconds=1))}
    if isinstance(v, list): return {'array': [d(x) for x in v]}
    if isinstance(v, dict): return {'dict': {k: d(x) for k, x in v.items()}}
    raise SystemExit('unexpected kind ' + type(v).__name__)
with open(sys.argv[1], 'rb') as f:
    print(json.dumps(d(plistlib.load(f))))
)");
    const auto result = TestSupport::python(script, {path});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    QJsonParseError error{};
    // The brackets make the output an array whose first element is the answer. If the script
    // printed nothing, "[]" still parses and at(0) gives an undefined value; the exit code check
    // above is what records that failure.
    const auto document = QJsonDocument::fromJson("[" + result.out + "]", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << result.out.toStdString();
    return document.array().at(0);
}

void pythonWrite(const QString& path, const QString& expression, bool binary)
{
    // Both places are filled by one arg call, so a percent sign inside the expression, as in
    // 'k%05d' % i, is not taken for a place to fill.
    const QString script = QStringLiteral(
        "import datetime, plistlib, sys\n"
        "with open(sys.argv[1], 'wb') as f:\n"
        "    plistlib.dump(%1, f, fmt=plistlib.%2)\n")
                               .arg(expression, binary ? QStringLiteral("FMT_BINARY") : QStringLiteral("FMT_XML"));
    const auto result = TestSupport::python(script, {path});
    // ASSERT_EQ returns from this function only: the calling test goes on, without a usable file.
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
}

QByteArray doctypeSubsetThenDeepArrays(int depth)
{
    // There are as many closing tags in the subset as arrays after it. A count that includes them
    // goes down to -depth and is back at 0 at the innermost array, never showing the nesting.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist [" + QByteArray("</a>").repeated(depth)
        + "]>\n<plist version=\"1.0\">" + QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth)
        + "</plist>\n";
}

QByteArray quotedSlashArrays(int depth)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + QByteArray("<array \"/>\">").repeated(depth)
        + QByteArray("</array>").repeated(depth) + "</plist>\n";
}

QByteArray singleQuotedDoctypeBracketThenDeepArrays(int depth)
{
    // A reader that heeds the quotes ends the DOCTYPE at the first '>' and sees the rest as one
    // comment. A reader that takes '[' for the start of a subset ends it at "]>" and then meets
    // the arrays.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist '[' > <!-- ]>\n<plist version=\"1.0\">"
        + QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth) + "</plist> -->\n";
}

QByteArray sharedArraysSpellingHalfAMillionValues()
{
    // Laid out by hand: plistlib would write each shared list once, but never nests them like this.
    const QString script = QStringLiteral(R"(
import struct, sys
def bplist(objects, ref_size, top=0):
    offsets = []
    table = 8
    for item in objects:
        offsets.append(table)
        table += len(item)
    offset_size = (table.bit_length() + 7) // 8
    body = b'bplist00' + b''.join(objects) + b''.join(o.to_bytes(offset_size, 'big') for o in offsets)
    return body + bytes(6) + bytes([offset_size, ref_size]) + struct.pack('>QQQ', len(objects), top, table)
# {'k': 32 x 32 x 32 x 16 references down to one string}
objects = [b'\xd1\x01\x02', b'\x51k']
for level in range(3):
    objects.append(b'\xaf\x10\x20' + bytes([3 + level]) * 32)
objects.append(b'\xaf\x10\x10' + bytes([6]) * 16)
objects.append(b'\x51x')
sys.stdout.buffer.write(bplist(objects, 1))
)");
    const auto result = TestSupport::python(script);
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return result.out;
}

QByteArray manyAttributesOnOneTag(int count)
{
    // With a count of 0 the text stays exactly as plistlib wrote it, which lets a caller splice in
    // markup of its own.
    const QString script = QStringLiteral(R"(
import plistlib, sys
count = int(sys.argv[1])
text = plistlib.dumps({'name': 'value'}, fmt=plistlib.FMT_XML)
attributes = ''.join(' a%d=""' % i for i in range(count)).encode()
sys.stdout.buffer.write(text.replace(b'<dict>', b'<dict' + attributes + b'>', 1))
)");
    const auto result = TestSupport::python(script, {QString::number(count)});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return result.out;
}

} // namespace PlistOracle
