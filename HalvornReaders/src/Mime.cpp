#include "HalvornReaders/Mime.h"

#include "HalvornModel/Caps.h"
#include "HalvornReaders/Charset.h"
#include "HalvornReaders/Html.h"
#include "MimeBody.h"
#include "MailText.h"

#include <PlatformText/QuotedPrintable.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Halvorn::MIME {

namespace {

char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// Names and tokens are nearly always ASCII, which is lowered here in one pass and one allocation;
// anything else gets Qt's full case mapping.
QString lowerTrimmed(QStringView text)
{
    const QStringView trimmed = MailText::trimmed(text);
    if (trimmed.isEmpty())
        return trimmed.toString();
    QString lowered(trimmed.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(lowered.data());
    for (const QChar c : trimmed) {
        if (c.unicode() >= 0x80)
            return trimmed.toString().toLower();
        *out++ = asciiLower(c.unicode());
    }
    return lowered;
}

// Spaces and tabs removed at both ends: for ASCII bytes, exactly the blanks MailText::trimmed removes.
QByteArrayView asciiTrimmed(QByteArrayView bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\t'))
        ++begin;
    while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t'))
        --end;
    return bytes.sliced(begin, end - begin);
}

QString headerName(QByteArrayView bytes)
{
    if (!MailText::isAscii(bytes))
        return lowerTrimmed(headerText(bytes));
    const QByteArrayView trimmed = asciiTrimmed(bytes);
    QString name(trimmed.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(name.data());
    for (const char c : trimmed)
        *out++ = asciiLower(static_cast<char16_t>(c));
    return name;
}

// One line of a byte range: [begin, end) without its line feed, `next` where the following line starts.
struct Line {
    qsizetype begin;
    qsizetype end;
    qsizetype next;
};

Line lineAt(QByteArrayView bytes, qsizetype begin)
{
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    const void* found = std::memchr(data + begin, '\n', static_cast<size_t>(size - begin));
    if (!found)
        return {begin, size, size};
    const qsizetype feed = static_cast<const char*>(found) - data;
    return {begin, feed, feed + 1};
}

// Every field of a header block, the first occurrence of each name.
class AllFields {
public:
    // Where the value of a field with this name goes, or null when the field is not kept. The place
    // stays valid until the next call.
    QString* place(const QString& name)
    {
        // One look-up instead of a test and then an insertion: the name's hash is the dearest part.
        const qsizetype before = m_fields.size();
        QString& value = m_fields[name];
        return m_fields.size() != before ? &value : nullptr;
    }

    HeaderDictionary take() { return std::move(m_fields); }

private:
    HeaderDictionary m_fields;
};

// The fields that decide what a body part is, and nothing else: a part's other fields are never
// asked for, so they are neither made text nor hashed.
struct PartFields {
    std::optional<QString> contentType;
    std::optional<QString> transferEncoding;
    std::optional<QString> disposition;

    QString* place(const QString& name)
    {
        std::optional<QString>* field = nullptr;
        if (name == QLatin1StringView("content-type"))
            field = &contentType;
        else if (name == QLatin1StringView("content-transfer-encoding"))
            field = &transferEncoding;
        else if (name == QLatin1StringView("content-disposition"))
            field = &disposition;
        if (!field || field->has_value())
            return nullptr;
        return &field->emplace();
    }
};

template <typename Fields>
class HeaderReader {
public:
    explicit HeaderReader(Fields& fields) : m_fields(fields) {}

    void flush()
    {
        if (m_value) {
            takeAsciiPieces();
            // A kept field without text still has a value, the empty text, as its bytes read as text.
            if (m_value->isNull())
                *m_value = QString::fromLatin1(QByteArrayView("", 0));
            m_value = nullptr;
        }
    }

    // A field's first line; the value is made text only when the field is kept.
    void start(const QString& name, QByteArrayView value)
    {
        flush();
        m_value = m_fields.place(name);
        if (m_value)
            addPiece(value);
    }

    void continueWith(QByteArrayView line)
    {
        if (m_value)
            addPiece(line);
    }

private:
    // The lines of a folded value join with one space, each trimmed, empty ones left out. ASCII lines
    // wait as bytes and are joined into the value in one go, so that a long folded field is not
    // copied once per line.
    void addPiece(QByteArrayView line)
    {
        if (MailText::isAscii(line)) {
            m_asciiPieces.push_back(asciiTrimmed(line));
            return;
        }
        takeAsciiPieces();
        const QString text = headerText(line);
        const QStringView piece = MailText::trimmed(text);
        if (piece.isEmpty())
            return;
        if (!m_value->isEmpty())
            *m_value += QLatin1Char(' ');
        *m_value += piece;
    }

    void takeAsciiPieces()
    {
        qsizetype added = 0;
        bool separate = !m_value->isEmpty();
        for (const QByteArrayView piece : m_asciiPieces) {
            if (piece.isEmpty())
                continue;
            added += piece.size() + (separate ? 1 : 0);
            separate = true;
        }
        if (added > 0) {
            // Room for all of it first; Qt then widens each piece many bytes at a time.
            m_value->reserve(m_value->size() + added);
            for (const QByteArrayView piece : m_asciiPieces) {
                if (piece.isEmpty())
                    continue;
                if (!m_value->isEmpty())
                    m_value->append(QLatin1Char(' '));
                m_value->append(QLatin1StringView(piece));
            }
        }
        m_asciiPieces.clear();
    }

    Fields& m_fields;
    QString* m_value = nullptr; // the pending field's value when it is kept
    std::vector<QByteArrayView> m_asciiPieces;
};

// Reads a header block into `fields` and gives the offset of the body: the size of `bytes` when the
// block has no empty line.
template <typename Fields>
qsizetype readHeaders(QByteArrayView bytes, Fields& fields)
{
    HeaderReader<Fields> reader(fields);
    qsizetype position = 0;
    const qsizetype size = bytes.size();
    while (position < size) {
        Line line = lineAt(bytes, position);
        qsizetype end = line.end;
        if (line.next != line.end && end > line.begin && bytes[end - 1] == '\r')
            --end;
        const QByteArrayView content = bytes.sliced(line.begin, end - line.begin);
        if (content.isEmpty()) {
            reader.flush();
            return line.next;
        }
        if (content[0] == ' ' || content[0] == '\t') {
            reader.continueWith(content);
        } else {
            const qsizetype colon = content.indexOf(':');
            if (colon < 0) {
                reader.flush();
            } else {
                const QString name = headerName(content.first(colon));
                if (name.isEmpty())
                    reader.flush();
                else
                    reader.start(name, content.sliced(colon + 1));
            }
        }
        position = line.next;
    }
    reader.flush();
    return size;
}

// A parameter's value: trimmed, and without the quotes around it.
QStringView parameterValue(QStringView raw)
{
    QStringView parameter = MailText::trimmed(raw);
    if (parameter.size() >= 2 && parameter.startsWith(u'"') && parameter.endsWith(u'"'))
        parameter = parameter.sliced(1, parameter.size() - 2);
    return parameter;
}

// A structured header value split at the semicolons outside quotes: gives the first segment
// lower-cased and trimmed, and hands the name and the value of every later segment that has an
// "=" to `parameter`, both as written.
template <typename Parameter>
QString readHeaderValue(QStringView value, Parameter&& parameter)
{
    QString first;
    bool isFirst = true;
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= value.size(); ++i) {
        if (i < value.size()) {
            const QChar c = value[i];
            if (c == u'"')
                quoted = !quoted;
            if (c != u';' || quoted)
                continue;
        }
        const QStringView segment = value.sliced(start, i - start);
        start = i + 1;
        if (isFirst) {
            first = lowerTrimmed(segment);
            isFirst = false;
            continue;
        }
        const qsizetype equals = segment.indexOf(u'=');
        if (equals >= 0)
            parameter(segment.first(equals), segment.sliced(equals + 1));
    }
    return first;
}

// The part's bytes with the transfer encoding undone: in `decoded`, or the body itself when it has
// none to undo.
QByteArrayView decodeTransfer(const Leaf& leaf, QByteArray& decoded)
{
    if (leaf.transferEncoding == QLatin1String("quoted-printable")) {
        decoded = Platform::QuotedPrintable::decode(leaf.body);
        return decoded;
    }
    if (leaf.transferEncoding == QLatin1String("base64")) {
        decoded = decodeBase64(leaf.body);
        return decoded;
    }
    return leaf.body;
}

// A NUL would cut the stored text short wherever it is handled as a C string; it becomes the
// replacement character instead.
void replaceNul(QString& text)
{
    if (text.contains(QChar(0)))
        text.replace(QChar(0), QChar::ReplacementCharacter);
}

QString leafText(const Leaf& leaf)
{
    QByteArray decoded;
    const QByteArrayView bytes = decodeTransfer(leaf, decoded);
    std::optional<QStringView> charset;
    if (leaf.charset)
        charset = QStringView(*leaf.charset);
    QString text = decodeCharset(bytes, charset);
    replaceNul(text);
    return text;
}

std::uint64_t foldedMultiply(std::uint64_t a, std::uint64_t b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

} // namespace

size_t qHash(const FieldName& name, size_t seed) noexcept
{
    // Eight bytes at a time, each folded in by a full 64-bit multiply. The names come from the
    // message, so the table's seed, chosen anew for every process, goes in first: names made to
    // collide would have to be made without knowing it.
    constexpr std::uint64_t spread = 0x9E37'79B9'7F4A'7C15;
    constexpr std::uint64_t mix = 0xA076'1D64'78BD'642F;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.m_name.constData());
    std::size_t remaining = static_cast<std::size_t>(name.m_name.size()) * sizeof(char16_t);
    std::uint64_t state = static_cast<std::uint64_t>(seed) ^ (remaining * spread);
    for (; remaining >= 8; remaining -= 8, bytes += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        state = foldedMultiply(state ^ word, mix);
    }
    if (remaining > 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes, remaining);
        state = foldedMultiply(state ^ word, mix);
    }
    return static_cast<size_t>(foldedMultiply(state, spread));
}

QString headerText(QByteArrayView bytes)
{
    if (MailText::isAscii(bytes))
        return QString::fromLatin1(bytes);
    if (MailText::isValidUtf8(bytes))
        return MailText::fromValidUtf8(bytes);
    return QString::fromLatin1(bytes);
}

HeaderBlock parseHeaders(QByteArrayView bytes)
{
    AllFields fields;
    const qsizetype bodyStart = readHeaders(bytes, fields);
    return {fields.take(), bodyStart};
}

HeaderValue parseHeaderValue(QStringView value)
{
    HeaderValue result;
    result.value = readHeaderValue(value, [&result](QStringView rawName, QStringView rawParameter) {
        QString name = lowerTrimmed(rawName);
        if (name.isEmpty() || result.parameters.contains(name))
            return;
        result.parameters.insert(std::move(name), parameterValue(rawParameter).toString());
    });
    return result;
}

namespace {

// Hands the parts between the boundary lines to `part` in order, as views into `body`, for as long
// as it asks for more; preamble and epilogue are dropped. Gives whether every part was handed over.
template <typename Part>
bool forEachPart(QByteArrayView body, QStringView boundary, Part&& part)
{
    const QByteArray delimiter = "--" + boundary.toUtf8();
    const qsizetype size = body.size();
    const char* data = body.data();
    std::optional<qsizetype> partStart;
    // Attachments make up most of a large message; looking for the delimiter itself passes over their
    // lines much faster than reading them one by one. A delimiter line starts with it.
    qsizetype from = 0;
    while (from < size) {
        const void* hit = ::memmem(data + from, static_cast<size_t>(size - from), delimiter.constData(),
                                   static_cast<size_t>(delimiter.size()));
        if (!hit)
            break;
        const qsizetype begin = static_cast<const char*>(hit) - data;
        from = begin + 1;
        if (begin > 0 && data[begin - 1] != '\n')
            continue;
        const Line line = lineAt(body, begin);
        qsizetype end = line.end;
        while (end > begin && (data[end - 1] == ' ' || data[end - 1] == '\t' || data[end - 1] == '\r'))
            --end;
        const qsizetype length = end - begin;
        const bool isClosing = length == delimiter.size() + 2 && data[end - 2] == '-' && data[end - 1] == '-';
        if (!isClosing && length != delimiter.size())
            continue;
        if (partStart) {
            qsizetype partEnd = begin;
            if (partEnd > *partStart && data[partEnd - 1] == '\n')
                --partEnd;
            if (partEnd > *partStart && data[partEnd - 1] == '\r')
                --partEnd;
            if (!part(body.sliced(*partStart, partEnd - *partStart)))
                return false;
        }
        if (isClosing)
            return true;
        partStart = line.next;
        from = line.next;
    }
    if (partStart && *partStart < size)
        return part(body.sliced(*partStart));
    return true;
}

// Hands the leaves of one part to `visit`, depth first and in document order, for as long as it
// asks for more. Gives whether every leaf was handed over.
template <typename Visit>
bool visitPartLeaves(const PartFields& fields, QByteArrayView body, int depth, Visit& visit)
{
    std::optional<QString> boundary;
    std::optional<QString> charset;
    const QString type = readHeaderValue(
        fields.contentType ? QStringView(*fields.contentType) : QStringView(u"text/plain"),
        [&boundary, &charset](QStringView rawName, QStringView rawParameter) {
            const QString name = lowerTrimmed(rawName);
            std::optional<QString>* wanted = nullptr;
            if (name == QLatin1StringView("boundary"))
                wanted = &boundary;
            else if (name == QLatin1StringView("charset"))
                wanted = &charset;
            if (wanted && !wanted->has_value())
                *wanted = parameterValue(rawParameter).toString();
        });

    if (type.startsWith(QLatin1String("multipart/"))) {
        if (depth > maximumContainerDepth)
            return true;
        if (!boundary || boundary->isEmpty())
            return true;
        return forEachPart(body, *boundary, [&visit, depth](QByteArrayView part) {
            PartFields partFields;
            const qsizetype bodyStart = readHeaders(part, partFields);
            return visitPartLeaves(partFields, part.sliced(bodyStart), depth + 1, visit);
        });
    }

    Leaf leaf;
    leaf.type = type.isEmpty() ? QStringLiteral("text/plain") : type;
    leaf.charset = std::move(charset);
    if (fields.transferEncoding)
        leaf.transferEncoding = lowerTrimmed(*fields.transferEncoding);
    if (fields.disposition)
        leaf.isAttachment =
            readHeaderValue(*fields.disposition, [](QStringView, QStringView) {}) == QLatin1String("attachment");
    leaf.body = body;
    return visit(std::move(leaf));
}

std::optional<QString> field(const HeaderDictionary& headers, const QString& name)
{
    const auto found = headers.constFind(name);
    if (found == headers.cend())
        return std::nullopt;
    return *found;
}

PartFields topFields(const HeaderDictionary& headers)
{
    return {field(headers, QStringLiteral("content-type")), field(headers, QStringLiteral("content-transfer-encoding")),
            field(headers, QStringLiteral("content-disposition"))};
}

} // namespace

std::vector<QByteArrayView> splitMultipart(QByteArrayView body, QStringView boundary)
{
    std::vector<QByteArrayView> parts;
    forEachPart(body, boundary, [&parts](QByteArrayView part) {
        parts.push_back(part);
        return true;
    });
    return parts;
}

void collectLeaves(const HeaderDictionary& headers, QByteArrayView body, int depth, std::vector<Leaf>& leaves)
{
    auto collect = [&leaves](Leaf&& leaf) {
        leaves.push_back(std::move(leaf));
        return true;
    };
    visitPartLeaves(topFields(headers), body, depth, collect);
}

QByteArray decodeBase64(QByteArrayView bytes)
{
    static constexpr auto table = [] {
        std::array<signed char, 256> t{};
        for (auto& v : t)
            v = -1;
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        return t;
    }();

    QByteArray out;
    out.resize(bytes.size() / 4 * 3 + 3);
    char* o = out.data();
    std::uint32_t accumulator = 0;
    int count = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = in + bytes.size();
    while (in < end) {
        // Whole groups of four alphabet characters, the bulk of every line, in one step.
        if (count == 0 && end - in >= 4) {
            const int a = table[in[0]];
            const int b = table[in[1]];
            const int c = table[in[2]];
            const int d = table[in[3]];
            if ((a | b | c | d) >= 0) {
                const auto group = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
                *o++ = static_cast<char>(group >> 16);
                *o++ = static_cast<char>(group >> 8);
                *o++ = static_cast<char>(group);
                in += 4;
                continue;
            }
        }
        const int value = table[*in++];
        if (value < 0)
            continue;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            *o++ = static_cast<char>(accumulator >> 16);
            *o++ = static_cast<char>(accumulator >> 8);
            *o++ = static_cast<char>(accumulator);
            accumulator = 0;
            count = 0;
        }
    }
    // A lone trailing character carries fewer than 8 bits and is dropped; the bits that padding
    // would have covered are ignored, as lenient decoders do.
    if (count == 2) {
        *o++ = static_cast<char>(accumulator >> 4);
    } else if (count == 3) {
        *o++ = static_cast<char>(accumulator >> 10);
        *o++ = static_cast<char>(accumulator >> 2);
    }
    out.truncate(o - out.data());
    return out;
}

namespace {

// Eight UTF-16 units, and a lane mask over them (all bits of a lane set or none). The compiler's
// vector types give one comparison for all eight lanes on every target, without its intrinsics.
using Units = std::uint16_t __attribute__((vector_size(16)));
using UnitMask = std::int16_t __attribute__((vector_size(16)));

// The lanes that hold a unit below U+0021 (a blank, a line break or another control character) or
// the no-break space: the units that are not copied as they are.
UnitMask specialUnits(Units units)
{
    return (units <= 0x20) | (units == 0xA0);
}

Units unitsAt(const char16_t* at)
{
    Units units;
    std::memcpy(&units, at, sizeof units);
    return units;
}

// How many lanes from the first come before the first one set; eight when none is.
int lanesBeforeFirst(UnitMask mask)
{
    std::uint64_t low;
    std::uint64_t high;
    std::memcpy(&low, &mask, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&mask) + sizeof low, sizeof high);
    if (low != 0)
        return std::countr_zero(low) / 16;
    if (high != 0)
        return 4 + std::countr_zero(high) / 16;
    return 8;
}

// The cleaned text, or when `enough` is given, its start: cleaning stops after the first line that
// brings the text to `enough` units. `complete` tells whether all of `text` was cleaned.
QString normalizedStart(QStringView text, qsizetype enough, bool& complete)
{
    // A kept line and the line breaks before it never take more units than they had, so the result
    // fits in the length of the text.
    QString out(text.size(), Qt::Uninitialized);
    char16_t* const first = reinterpret_cast<char16_t*>(out.data());
    char16_t* o = first;
    const char16_t* in = text.utf16();
    const qsizetype size = text.size();
    bool emptySinceLast = false;
    qsizetype i = 0;
    complete = true;
    for (;;) {
        // Clean one line where it will stay if kept: the break before it, then its words, with runs
        // of spaces and tabs as one space and none at either end.
        char16_t* const lineBreak = o;
        if (o != first) {
            *o++ = u'\n';
            if (emptySinceLast)
                *o++ = u'\n';
        }
        char16_t* const lineStart = o;
        while (i < size) {
            // Eight units at a time up to the next blank, break or control character. Every unit
            // written stands for a unit read before it, so the output is never ahead of the input
            // and all eight can be stored, of which only the ordinary ones are kept.
            if (size - i >= 8) {
                const Units units = unitsAt(in + i);
                std::memcpy(o, &units, sizeof units);
                UnitMask special = specialUnits(units);
                if (i > 0 && size - i > 8) {
                    // A lone space between two ordinary units is kept as it is, the most common
                    // case of all: stopping at it would stop at every word.
                    const UnitMask besideOrdinary =
                        ~specialUnits(unitsAt(in + i - 1)) & ~specialUnits(unitsAt(in + i + 1));
                    special &= ~((units == 0x20) & besideOrdinary);
                }
                const int ordinary = std::endian::native == std::endian::little ? lanesBeforeFirst(special) : 0;
                o += ordinary;
                i += ordinary;
                if (ordinary == 8)
                    continue;
            }
            const char16_t c = in[i];
            // Most units are neither blanks nor breaks and are copied as they are.
            if (c > u' ' && c != 0x00A0) {
                *o++ = c;
                ++i;
                continue;
            }
            if (c == u'\n' || c == u'\r')
                break;
            if (c == u' ' || c == u'\t' || c == 0x00A0) {
                // A run of blanks is one space between words, and none at either end of the line.
                do
                    ++i;
                while (i < size && (in[i] == u' ' || in[i] == u'\t' || in[i] == 0x00A0));
                if (o != lineStart && i < size && in[i] != u'\n' && in[i] != u'\r')
                    *o++ = u' ';
                continue;
            }
            *o++ = c;
            ++i;
        }
        if (o == lineStart) {
            o = lineBreak;
            if (o != first)
                emptySinceLast = true;
        } else if (*lineStart == u'>') {
            o = lineBreak;
        } else {
            emptySinceLast = false;
        }
        if (i >= size)
            break;
        if (in[i] == u'\r' && i + 1 < size && in[i + 1] == u'\n')
            ++i;
        ++i;
        if (o - first >= enough) {
            complete = false;
            break;
        }
    }
    out.truncate(o - first);
    return out;
}

// Units of normalised text to clean before clipping: enough for the clip's characters in all but
// texts of long clusters, which are cleaned whole.
constexpr qsizetype clipWindow = 4 * Caps::messageText + 64;
// A cut this far from the end of the cleaned start is a cut of the whole text: whether a cluster goes
// on past a point depends only on what comes just after it.
constexpr qsizetype clipMargin = 16;

qsizetype trimmedEnd(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && Caps::isWhitespaceOrNewline(text[end - 1].unicode()))
        --end;
    return end;
}

qsizetype trimmedBegin(const QString& text)
{
    qsizetype begin = 0;
    while (begin < text.size() && Caps::isWhitespaceOrNewline(text[begin].unicode()))
        ++begin;
    return begin;
}

// Caps::clip(normalizeWhitespace(text), Caps::messageText), without cleaning more of a long text
// than the clip keeps.
QString clippedMessageText(QStringView text)
{
    bool complete = false;
    QString start = normalizedStart(text, clipWindow, complete);
    QString clipped = Caps::clip(start, Caps::messageText);
    if (complete || trimmedBegin(start) + clipped.size() + clipMargin < trimmedEnd(start))
        return clipped;
    return Caps::clip(normalizeWhitespace(text), Caps::messageText);
}

} // namespace

QString normalizeWhitespace(QStringView text)
{
    bool complete = false;
    return normalizedStart(text, std::numeric_limits<qsizetype>::max(), complete);
}

std::optional<QString> textOfParsed(const HeaderDictionary& headers, QByteArrayView body)
{
    // The first plain-text part decides unless its text comes out empty, so the walk ends there: the
    // parts after it (often attachments) are not even split off. They are walked only when that text
    // is empty and no HTML part came before it.
    const PartFields fields = topFields(headers);
    std::optional<Leaf> plain;
    std::optional<Leaf> html;
    auto firstTexts = [&plain, &html](Leaf&& leaf) {
        if (leaf.isAttachment)
            return true;
        if (leaf.type == QLatin1String("text/plain")) {
            plain = std::move(leaf);
            return false;
        }
        if (!html && leaf.type == QLatin1String("text/html"))
            html = std::move(leaf);
        return true;
    };
    visitPartLeaves(fields, body, 0, firstTexts);
    if (plain) {
        QString text = clippedMessageText(leafText(*plain));
        if (!text.isEmpty())
            return text;
        if (!html) {
            auto firstHtml = [&html](Leaf&& leaf) {
                if (leaf.isAttachment || leaf.type != QLatin1String("text/html"))
                    return true;
                html = std::move(leaf);
                return false;
            };
            visitPartLeaves(fields, body, 0, firstHtml);
        }
    }
    if (html) {
        QString text = clippedMessageText(htmlToText(leafText(*html)));
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

std::optional<QString> text(QByteArrayView message)
{
    const HeaderBlock top = parseHeaders(message);
    return textOfParsed(top.fields, message.sliced(top.bodyStart));
}

} // namespace Halvorn::MIME
