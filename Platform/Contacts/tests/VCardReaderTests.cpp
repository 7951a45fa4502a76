/*
 * Checks readVCards in two ways: against a table of small hand-written cards, each run as a test
 * of its own, and against a whole address book read by Python's vobject library as well. For the
 * second, a script prints its reading as JSON, which is turned back into Contacts and compared
 * with ours. Both comparisons are made on ordered lists, so the order of cards, numbers and
 * addresses matters as much as their content.
 */
#include "VCardReader.h"

#include "TestSupport/Oracle.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace Platform {

// googletest finds this by argument-dependent lookup, so it has to sit in Platform beside Contact
// and not in the unnamed namespace below. Its fallback for a type it cannot print is a dump of the
// object's bytes.
void PrintTo(const Contact& contact, std::ostream* os)
{
    *os << "{" << contact.givenName.toStdString() << " | " << contact.familyName.toStdString() << " | "
        << contact.phoneNumbers.join(QStringLiteral(", ")).toStdString() << " | "
        << contact.emailAddresses.join(QStringLiteral(", ")).toStdString() << "}";
}

namespace {

struct CardCase {
    const char* name;
    // Bytes rather than text, because some cases hold KOI8-R or ISO-8859-1 bytes that are not
    // valid UTF-8. Built from a plain literal, it would end at the first NUL.
    QByteArray text;
    std::vector<Contact> expected;
};

void PrintTo(const CardCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

class VCardReading : public ::testing::TestWithParam<CardCase> {};

TEST_P(VCardReading, GivesTheCardsNamesNumbersAndAddresses)
{
    const QList<Contact> contacts = readVCards(GetParam().text);
    EXPECT_EQ(std::vector<Contact>(contacts.begin(), contacts.end()), GetParam().expected);
}

// N gives the family name first, while the expected Contact starts with the given name. A folded
// line loses its leading space, so "Do", newline, " e" gives "Doe"; after a quoted-printable soft
// break the space belongs to the value, so "J=C3=B6rg=" followed by " Peter" gives "Jörg Peter".
// Only a head that really names the encoding joins lines this way: "TEL:2=" keeps its "=" and the
// next TEL stays a separate number. In the nested case 111 belongs to the inner card and is
// dropped, while 222 comes after its END and counts for the outer one.
const CardCase cardCases[] = {
    {"ReadsVersion3",
     "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane Doe\r\nTEL;TYPE=CELL:+1 555 0100\r\n"
     "item1.EMAIL;type=INTERNET:jane@example.com\r\nEND:VCARD\r\n",
     {{"Jane", "Doe", {"+1 555 0100"}, {"jane@example.com"}}}},
    {"UnfoldsContinuationLines",
     "BEGIN:VCARD\nVERSION:3.0\nN:Do\n e;Ja\n\tne;;;\nEMAIL:jane@exa\n mple.com\nEND:VCARD\n",
     {{"Jane", "Doe", {}, {"jane@example.com"}}}},
    {"DecodesQuotedPrintableAcrossSoftLineBreaks",
     "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BC=\r\nller;J=C3=B6rg=\r\n"
     " Peter;;;\r\nTEL;CELL;VOICE:0170 1234567\r\nEND:VCARD\r\n",
     {{QString::fromUtf8("Jörg Peter"), QString::fromUtf8("Müller"), {"0170 1234567"}, {}}}},
    {"DecodesNamedCharacterSets",
     "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:M=FCller;Ren=E9e\r\nEND:VCARD\r\n"
     "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=KOI8-R:\xF0\xC5\xD4\xD2\xCF\xD7;\xE9\xD7\xC1\xCE\r\nEND:VCARD\r\n"
     "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Fran\xE7ois;Ana\xEFs\r\nEND:VCARD\r\n",
     {{QString::fromUtf8("Renée"), QString::fromUtf8("Müller"), {}, {}},
      {QString::fromUtf8("Иван"), QString::fromUtf8("Петров"), {}, {}},
      {QString::fromUtf8("Anaïs"), QString::fromUtf8("François"), {}, {}}}},
    {"UndoesEscapes",
     "BEGIN:VCARD\r\nVERSION:3.0\r\nN:O\\,Brien\\;Jr;Se\\\\an;;;\r\nEMAIL:a\\,b@example.com\r\nEND:VCARD\r\n",
     {{"Se\\an", "O,Brien;Jr", {}, {"a,b@example.com"}}}},
    {"TakesTheFormattedNameWhenNoPartIsGiven",
     "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Front Desk\r\nTEL:+1 555 0100\r\nEND:VCARD\r\n"
     "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:  \r\nEMAIL:nobody@example.com\r\nEND:VCARD\r\n"
     "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Solo;;;;\r\nFN:Someone Else\r\nEND:VCARD\r\n",
     {{"Front Desk", "", {"+1 555 0100"}, {}}, {"", "", {}, {"nobody@example.com"}}, {"", "Solo", {}, {}}}},
    {"ReadsNumbersWrittenAsTelUris",
     "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Uri\r\nTEL;VALUE=uri;TYPE=\"voice,home\":tel:+1-555-555-0100;ext=55\r\n"
     "END:VCARD\r\n",
     {{"Uri", "", {"+1-555-555-0100"}, {}}}},
    {"LeavesCardsNestedInAnotherInside",
     "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Boss;Big\r\nAGENT:\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:Helper;Little\r\n"
     "TEL:111\r\nEND:VCARD\r\nTEL:222\r\nEND:VCARD\r\n",
     {{"Big", "Boss", {"222"}, {}}}},
    {"PassesOverBinaryValuesAndNoise",
     "\xEF\xBB\xBF"
     "garbage before\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nPHOTO;ENCODING=b;TYPE=JPEG:TEL:999\r\n AAAA\r\n"
     "a line without a colon\r\nN:Doe;Jane\r\nN:Other;Name\r\nTEL:\r\nEND:VCARD\r\n",
     {{"Jane", "Doe", {}, {}}}},
    {"SettlesQuotedPrintableByTheHeadAloneWhateverTheValueHolds",
     "BEGIN:VCARD\r\nVERSION:2.1\r\nN;X-LABEL=\"a:b;ENCODING=QUOTED-PRINTABLE\";ENCODING=QUOTED-PRINTABLE:D=\r\n"
     "oe;Ja=\r\nne\r\nEMAIL;X-NOTE=\"ENCODING=QUOTED-PRINTABLE:\":x@example.com=\r\nTEL:111\r\n"
     "TEL:2=\r\nTEL;ENCODING=QUOTED-PRINTABLE:3\r\nEND:VCARD\r\n",
     {{"Jane", "Doe", {"111", "2=", "3"}, {"x@example.com="}}}},
    {"KeepsACardCutOffAtTheEnd",
     "BEGIN:VCARD\nVERSION:3.0\nN:Doe;Jane\nEMAIL:jane@example.com",
     {{"Jane", "Doe", {}, {"jane@example.com"}}}},
};

// The case name becomes part of the test name, so each must be unique in the table and made of
// ASCII letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, VCardReading, ::testing::ValuesIn(cardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What another vCard reader makes of the same file: given and family name (the formatted name when both
// are empty), numbers with the tel: scheme of version 4.0 taken off, and addresses.
const char* const vobjectDump = R"(
import json, sys, vobject
def number(text):
    text = text.strip()
    if text.lower().startswith('tel:'):
        text = text[4:].split(';')[0].strip()
    return text
cards = []
for card in vobject.readComponents(open(sys.argv[1], encoding='utf-8').read()):
    n = card.contents.get('n')
    given = n[0].value.given.strip() if n else ''
    family = n[0].value.family.strip() if n else ''
    if not given and not family and card.contents.get('fn'):
        given = card.fn.value.strip()
    cards.append({'given': given, 'family': family,
                  'phones': [number(t.value) for t in card.contents.get('tel', []) if number(t.value)],
                  'emails': [e.value.strip() for e in card.contents.get('email', []) if e.value.strip()]})
print(json.dumps(cards))
)";

// A value that is no array gives an empty list, and an item that is no string gives an empty
// string, so malformed JSON shows up as a mismatch rather than an error here.
QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list.append(item.toString());
    return list;
}

TEST(VCardReadingOracle, AgreesWithAnotherReaderOnAMixedAddressBook)
{
    const QString path = QStringLiteral(HALVORN_TEST_DATA_DIR "/address-book/people.vcf");
    const TestSupport::ProcessResult dumped = TestSupport::python(QString::fromLatin1(vobjectDump), {path});
    // Stops here with Python's own error text when the script fails, for instance because vobject
    // is not installed; its output would be useless to the JSON step.
    ASSERT_EQ(dumped.exitCode, 0) << dumped.err.toStdString();

    QList<Contact> expected;
    for (const QJsonValue& card : QJsonDocument::fromJson(dumped.out).array()) {
        const QJsonObject object = card.toObject();
        expected.append(Contact{object[QLatin1String("given")].toString(), object[QLatin1String("family")].toString(),
                                strings(object[QLatin1String("phones")]), strings(object[QLatin1String("emails")])});
    }
    // Output that is not JSON parses to an empty array, and two readers that both found nothing
    // would agree. Fixing the count keeps the comparison below from passing that way; it has to
    // change with the address book.
    ASSERT_EQ(expected.size(), 7);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(readVCards(file.readAll()), expected);
}

} // namespace
} // namespace Platform
