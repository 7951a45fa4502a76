/*
 * Checks the archived form of message texts from three sides: the bytes at fixed positions, the
 * text that typedStreamText reads back, and the output of a Python decoder embedded here. The
 * decoder has its own parsing code, so an error that writer and reader had in common would still
 * show. The cases sit on both sides of the limits where a count grows from one byte to three and
 * to five. The last test sends such texts through a whole database, written by ChatDBBuilder and
 * read by MessagesReader.
 */
#include "HalvornFixtures/ChatDBBuilder.h"

#include "FixtureTesting.h"

#include <HalvornReaders/MessagesReader.h>
#include <HalvornReaders/TypedStreamText.h>

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

// A typedstream reader of its own: shared strings and objects are numbered from 0x92 in the order they
// first appear, classes share the object table, and an object's contents are (type string, values)
// groups up to 0x86. Prints the archive's parts as JSON.
const char* const decoderScript = R"(
import json, sys
data = sys.stdin.buffer.read()
pos = 0
strings, objects = [], []

def take(n):
    global pos
    chunk = data[pos:pos + n]
    assert len(chunk) == n, 'cut short'
    pos += n
    return chunk

def integer():
    b = take(1)[0]
    if b == 0x81:
        return int.from_bytes(take(2), 'little', signed=True)
    if b == 0x82:
        return int.from_bytes(take(4), 'little', signed=True)
    assert b < 0x80 or b > 0x91, 'tag where an integer belongs: %x' % b
    return b if b < 0x80 else b - 256

def shared_string():
    b = take(1)[0]
    if b == 0x84:
        s = take(integer())
        strings.append(s)
        return s
    if b == 0x85:
        return None
    return strings[b - 0x92]

def klass():
    b = take(1)[0]
    if b == 0x85:
        return []
    if b != 0x84:
        return objects[b - 0x92]
    entry = []
    objects.append(entry)
    entry.append([shared_string().decode('ascii'), integer()])
    entry.extend(klass())
    return entry

def values(types):
    out = []
    for t in types.decode('ascii'):
        if t == '@':
            out.append(obj())
        elif t == '+':
            out.append(take(integer()).decode('utf-8'))
        elif t in 'iIsSlLqQcC':
            out.append(integer())
        else:
            raise AssertionError('unknown type ' + t)
    return out

def obj():
    global pos
    b = take(1)[0]
    if b == 0x85:
        return None
    if b != 0x84:
        return objects[b - 0x92]
    o = {}
    objects.append(o)
    o['classes'] = klass()
    o['contents'] = []
    while data[pos] != 0x86:
        o['contents'].append(values(shared_string()))
    pos += 1
    return o

assert take(1)[0] == 4
assert take(integer()) == b'streamtyped'
system = integer()
top = values(shared_string())
assert pos == len(data), 'bytes after the archive'
attributed = top[0]
string = attributed['contents'][0][0]
run = attributed['contents'][1]
dictionary = attributed['contents'][2][0]
print(json.dumps({
    'system': system,
    'classes': [c[0] for c in attributed['classes']] + [c[0] for c in string['classes']]
               + [c[0] for c in dictionary['classes']],
    'text': string['contents'][0][0],
    'run': run,
    'entries': dictionary['contents'][0][0],
}))
)";

struct BlobCase {
    const char* name;
    QString text;
    QByteArray byteLength; // the coded count of UTF-8 bytes
    QByteArray unitLength; // the coded count of UTF-16 units
};

class TypedStreamBlob : public ::testing::TestWithParam<BlobCase> {};

} // namespace

TEST(TypedStreamBlobBytes, TheThreeLetterTextGivesTheKnownArchive)
{
    const QByteArray expected = QByteArray::fromHex(
        "040B73747265616D747970656481E803840140848484124E5341747472696275746564537472696E67008484084E534F626A65637400"
        "8592848484084E53537472696E67019484012B0361626386840269490103928484840C4E5344696374696F6E6172790094840169008686");
    // Checks the literal before it is used: fromHex skips characters that are not hex digits, so a
    // slip in the typing would otherwise look like a fault in typedStreamBlob.
    ASSERT_EQ(expected.size(), 109);
    EXPECT_EQ(typedStreamBlob("abc").toHex(), expected.toHex());
}

TEST_P(TypedStreamBlob, CarriesTheTextAndBothCountsForAnyReader)
{
    const BlobCase& c = GetParam();
    const QByteArray blob = typedStreamBlob(c.text);
    const QByteArray utf8 = c.text.toUtf8();

    // Everything but the text and its two counts is fixed.
    EXPECT_EQ(blob.size(), 106 - 2 + utf8.size() + c.byteLength.size() + c.unitLength.size());
    // The byte count starts at 73, the text follows it, and six fixed bytes separate the text from
    // the unit count. For "abc", with counts of one byte, the text lies at 74 to 76 and the second
    // count at 83.
    EXPECT_EQ(blob.mid(73, c.byteLength.size()).toHex(), c.byteLength.toHex());
    EXPECT_EQ(blob.mid(73 + c.byteLength.size(), utf8.size()), utf8);
    EXPECT_EQ(blob.mid(73 + c.byteLength.size() + utf8.size() + 6, c.unitLength.size()).toHex(), c.unitLength.toHex());

    EXPECT_EQ(typedStreamText(blob), c.text);

    // The script takes the blob on standard input and asserts that nothing is cut short or left
    // over, so a count that does not fit the bytes fails here.
    const QJsonObject decoded = FixtureTesting::pythonJson(decoderScript, {}, blob);
    EXPECT_EQ(decoded["system"].toInt(), 1000);
    EXPECT_EQ(decoded["classes"].toArray(),
              QJsonArray({"NSAttributedString", "NSObject", "NSString", "NSObject", "NSDictionary", "NSObject"}));
    EXPECT_EQ(decoded["text"].toString(), c.text);
    EXPECT_EQ(decoded["run"].toArray(), QJsonArray({1, static_cast<int>(c.text.size())}));
    EXPECT_EQ(decoded["entries"].toInt(), 0);
}

// A count up to 127 is one byte, up to 32767 the tag 0x81 and two bytes, lowest first, and from
// 32768 the tag 0x82 and four. Sixty-four accented letters are 128 bytes but 64 units, so their
// two counts differ in width. Counts with a zero byte are built with an explicit length, because
// QByteArray would otherwise stop at the zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypedStreamBlob,
    ::testing::Values(BlobCase{"Empty", "", QByteArray(1, '\0'), QByteArray(1, '\0')},
                      BlobCase{"Ascii", "abc", "\x03", "\x03"},
                      BlobCase{"AccentIsTwoBytesOneUnit", QString::fromUtf8("caf\u00e9"), "\x05", "\x04"},
                      BlobCase{"EmojiIsFourBytesTwoUnits", QString::fromUtf8("\U0001F600"), "\x04", "\x02"},
                      BlobCase{"OneByteCountUpTo127", QString(127, 'a'), "\x7f", "\x7f"},
                      BlobCase{"SixteenBitsFrom128", QString(128, 'a'), QByteArray("\x81\x80\x00", 3),
                               QByteArray("\x81\x80\x00", 3)},
                      BlobCase{"BytesAndUnitsOnEitherSideOf128", QString(64, QChar(0xe9)),
                               QByteArray("\x81\x80\x00", 3), "\x40"},
                      BlobCase{"SixteenBitsUpTo32767", QString(32767, 'b'), "\x81\xff\x7f", "\x81\xff\x7f"},
                      BlobCase{"ThirtyTwoBitsFrom32768", QString(32768, 'c'), QByteArray("\x82\x00\x80\x00\x00", 5),
                               QByteArray("\x82\x00\x80\x00\x00", 5)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TypedStreamBlobBytes, TheMessagesReaderReadsArchivedTextsOfEveryCountSize)
{
    // The last text is 40000 letters of two bytes and an emoji of four: 80004 bytes and 40002
    // units, both past the sixteen-bit limit.
    const QStringList texts{"", "x", QString(127, 'a'), QString(128, 'b'), QString(32767, 'c'), QString(32768, 'd'),
                            QString(40000, QChar(0xe9)) + QString::fromUtf8("\U0001F600")};
    const QTemporaryDir dir;
    ChatDBBuilder builder;
    const qint64 chat = builder.addChat("c1", std::nullopt, {});
    for (const QString& text : texts)
        builder.addMessage(chat, {}, std::nullopt, std::nullopt, text, false, "iMessage", Platform::Date(), 0, 0);
    builder.write(dir.path(), 0);

    // A message whose text is empty is no message to the reader.
    const std::vector<MessageRow> rows = MessagesReader{dir.filePath("chat.db")}.read(0, std::nullopt, 20);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(texts.size() - 1));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Row 1 holds the empty text and is passed over, so rows[0] is row 2 and matches texts[1].
        EXPECT_EQ(rows[i].rowID, static_cast<qint64>(i) + 2);
        EXPECT_EQ(rows[i].text, texts[static_cast<qsizetype>(i) + 1]);
    }
    // The empty text is still written: its archive is the 104 fixed bytes plus two counts of one
    // byte each.
    EXPECT_EQ(FixtureTesting::sqlite(dir.filePath("chat.db"), "SELECT length(attributedBody) FROM message WHERE ROWID = 1"),
              "106");
}
