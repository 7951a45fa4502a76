/*
 * Turns a manifest into its text form and back, such that each manifest has exactly one accepted
 * text. Encoding and decoding share one test of which bytes stand unescaped, and that keeps the
 * two in step. encode trusts its caller for order and valid values, whereas decode checks each
 * field and gives up at the first deviation.
 */
#include "PlatformCodeSign/Manifest.h"

#include <PlatformArchive/FileTree.h>

#include <QList>

namespace Platform::CodeSign {

namespace {

constexpr const char* header = "halvorn-manifest 1";

// Space, line break and "%" must stay out of this set: the first two separate fields and lines,
// and the third starts an escape.
bool keptAsIs(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~' || c == '/' || c == '+' || c == '@' || c == ',' || c == '=' || c == ':';
}

std::string encodeValue(const std::string& value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned matters for the shift: byte 0xC3 gives 0xC3 >> 4 = 12 and 0xC3 & 15 = 3, so "%C3".
    // A negative char would index outside the digits.
    for (unsigned char c : value) {
        if (keptAsIs(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower case would be a second spelling
}

// Reverses encodeValue and refuses what it would not have written. An empty field gives none.
std::optional<std::string> decodeValue(const QByteArray& field)
{
    if (field.isEmpty())
        return std::nullopt;
    std::string out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '%') {
            // Two digits must follow: in "%2" the size is 2 and i + 2 = 2, so the escape is cut
            // short.
            if (i + 2 >= field.size())
                return std::nullopt;
            const int high = hexDigit(field[i + 1]);
            const int low = hexDigit(field[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            const auto byte = static_cast<unsigned char>(high << 4 | low);
            // "%20" decodes to a space and passes; "%41" is an "A", which must be written plainly.
            if (keptAsIs(byte))
                return std::nullopt;
            out += static_cast<char>(byte);
            // Skips the two digits; the loop's own step then passes the "%".
            i += 2;
        } else if (keptAsIs(static_cast<unsigned char>(c))) {
            out += c;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Reads exactly four octal digits: "0755" becomes 7 * 64 + 5 * 8 + 5 = 493. "4755" gives 2541,
// above 0777 = 511, and is refused.
std::optional<unsigned> decodeMode(const QByteArray& field)
{
    if (field.size() != 4)
        return std::nullopt;
    unsigned mode = 0;
    for (char c : field) {
        if (c < '0' || c > '7')
            return std::nullopt;
        mode = mode * 8 + unsigned(c - '0');
    }
    return mode <= 0777 ? std::optional(mode) : std::nullopt;
}

QByteArray encodeMode(unsigned mode)
{
    // 493 prints as "755" and is padded to "0755", the width decodeMode insists on.
    return QByteArray::number(mode, 8).rightJustified(4, '0');
}

bool isDigest(const QByteArray& field)
{
    if (field.size() != 64)
        return false;
    for (char c : field)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

QByteArray Manifest::encode() const
{
    QByteArray out = QByteArray(header) + '\n';
    out += "identifier " + QByteArray::fromStdString(encodeValue(identifier)) + '\n';
    for (const ManifestEntry& entry : entries) {
        const QByteArray path = QByteArray::fromStdString(encodeValue(entry.path));
        switch (entry.kind) {
        case ManifestEntry::Kind::directory:
            out += "d " + path + ' ' + encodeMode(entry.mode) + '\n';
            break;
        case ManifestEntry::Kind::file:
            // The digest goes in unescaped, as hexadecimal digits need no escaping.
            out += "f " + path + ' ' + encodeMode(entry.mode) + ' ' + QByteArray::fromStdString(entry.sha256) + '\n';
            break;
        case ManifestEntry::Kind::link:
            out += "l " + path + ' ' + QByteArray::fromStdString(encodeValue(entry.target)) + '\n';
            break;
        }
    }
    return out;
}

std::optional<Manifest> Manifest::decode(const QByteArray& text)
{
    // Also turns away an empty text.
    if (!text.endsWith('\n'))
        return std::nullopt;
    // "a\nb\n" splits into "a", "b" and an empty piece. A blank line too many leaves another empty
    // piece, which fails the field count below.
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast(); // the empty piece after the final line break
    // Two lines alone are valid and describe a bundle without entries.
    if (lines.size() < 2 || lines[0] != header)
        return std::nullopt;
    Manifest manifest;
    // Doubled spaces produce empty pieces and so a wrong count; the same holds for entry lines.
    const QList<QByteArray> identifierLine = lines[1].split(' ');
    if (identifierLine.size() != 2 || identifierLine[0] != "identifier")
        return std::nullopt;
    const auto identifier = decodeValue(identifierLine[1]);
    if (!identifier)
        return std::nullopt;
    manifest.identifier = *identifier;

    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        if (fields.size() < 3 || fields[0].size() != 1)
            return std::nullopt;
        ManifestEntry entry;
        const auto path = decodeValue(fields[1]);
        // Tested on the decoded path, the form in which verify compares it.
        if (!path || !FileTree::isPlainRelativePath(*path))
            return std::nullopt;
        entry.path = *path;
        const char kind = fields[0][0];
        if (kind == 'd' && fields.size() == 3) {
            entry.kind = ManifestEntry::Kind::directory;
        } else if (kind == 'f' && fields.size() == 4 && isDigest(fields[3])) {
            entry.kind = ManifestEntry::Kind::file;
            entry.sha256 = fields[3].toStdString();
        } else if (kind == 'l' && fields.size() == 3) {
            entry.kind = ManifestEntry::Kind::link;
            // Only the spelling is checked. Whether the target stays inside is tested on the links
            // found on disk, and verify requires both targets to be equal.
            const auto target = decodeValue(fields[2]);
            if (!target)
                return std::nullopt;
            entry.target = *target;
        } else {
            return std::nullopt;
        }
        if (entry.kind != ManifestEntry::Kind::link) {
            const auto mode = decodeMode(fields[2]);
            if (!mode)
                return std::nullopt;
            entry.mode = *mode;
        }
        // Strictly smaller rules out duplicates as well as disorder. verify's single pass over
        // both lists depends on it.
        if (!manifest.entries.empty() && !(manifest.entries.back().path < entry.path))
            return std::nullopt;
        manifest.entries.push_back(std::move(entry));
    }
    return manifest;
}

} // namespace Platform::CodeSign
