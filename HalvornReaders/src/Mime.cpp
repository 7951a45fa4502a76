#include "HalvornReaders/Mime.h"

#include "HalvornModel/Caps.h"
#include "HalvornReaders/Charset.h"
#include "HalvornReaders/Html.h"
#include "MimeBody.h"
#include "MailText.h"

#include <PlatformText/QuotedPrintable.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace Halvorn::MIME {

namespace {

QString lowerTrimmed(QStringView text)
{
    return MailText::trimmed(text).toString().toLower();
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

class HeaderReader {
public:
    void flush()
    {
        if (m_pending && m_store)
            m_fields.insert(m_name, m_value);
        m_pending = false;
    }

    void start(QString name, QString value)
    {
        flush();
        m_store = !m_fields.contains(name);
        m_name = std::move(name);
        m_value = std::move(value);
        m_pending = true;
    }

    void continueWith(QStringView text)
    {
        if (!m_pending || text.isEmpty())
            return;
        if (!m_store)
            return;
        if (!m_value.isEmpty())
            m_value += QLatin1Char(' ');
        m_value += text;
    }

    HeaderDictionary take() { return std::move(m_fields); }

private:
    HeaderDictionary m_fields;
    QString m_name;
    QString m_value;
    bool m_pending = false;
    bool m_store = false;
};

QByteArray decodeTransfer(const Leaf& leaf)
{
    if (leaf.transferEncoding == QLatin1String("quoted-printable"))
        return Platform::QuotedPrintable::decode(leaf.body);
    if (leaf.transferEncoding == QLatin1String("base64"))
        return decodeBase64(leaf.body);
    return QByteArray(leaf.body.data(), leaf.body.size());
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
    const QByteArray bytes = decodeTransfer(leaf);
    std::optional<QStringView> charset;
    if (leaf.charset)
        charset = QStringView(*leaf.charset);
    QString text = decodeCharset(bytes, charset);
    replaceNul(text);
    return text;
}

const Leaf* firstOfType(const std::vector<Leaf>& leaves, QLatin1String type)
{
    for (const Leaf& leaf : leaves) {
        if (!leaf.isAttachment && leaf.type == type)
            return &leaf;
    }
    return nullptr;
}

} // namespace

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
    HeaderReader reader;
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
            return {reader.take(), line.next};
        }
        if (content[0] == ' ' || content[0] == '\t') {
            const QString text = headerText(content);
            reader.continueWith(MailText::trimmed(text));
        } else {
            const qsizetype colon = content.indexOf(':');
            if (colon < 0) {
                reader.flush();
            } else {
                QString name = lowerTrimmed(headerText(content.first(colon)));
                if (name.isEmpty()) {
                    reader.flush();
                } else {
                    const QString value = headerText(content.sliced(colon + 1));
                    reader.start(std::move(name), MailText::trimmed(value).toString());
                }
            }
        }
        position = line.next;
    }
    reader.flush();
    return {reader.take(), size};
}

HeaderValue parseHeaderValue(QStringView value)
{
    std::vector<QStringView> segments;
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'"') {
            quoted = !quoted;
        } else if (c == u';' && !quoted) {
            segments.push_back(value.sliced(start, i - start));
            start = i + 1;
        }
    }
    segments.push_back(value.sliced(start));

    HeaderValue result;
    result.value = lowerTrimmed(segments.front());
    for (size_t s = 1; s < segments.size(); ++s) {
        const QStringView segment = segments[s];
        const qsizetype equals = segment.indexOf(u'=');
        if (equals < 0)
            continue;
        QString name = lowerTrimmed(segment.first(equals));
        if (name.isEmpty() || result.parameters.contains(name))
            continue;
        QStringView parameter = MailText::trimmed(segment.sliced(equals + 1));
        if (parameter.size() >= 2 && parameter.startsWith(u'"') && parameter.endsWith(u'"'))
            parameter = parameter.sliced(1, parameter.size() - 2);
        result.parameters.insert(std::move(name), parameter.toString());
    }
    return result;
}

std::vector<QByteArrayView> splitMultipart(QByteArrayView body, QStringView boundary)
{
    std::vector<QByteArrayView> parts;
    const QByteArray delimiter = "--" + boundary.toUtf8();
    const QByteArray closing = delimiter + "--";
    const qsizetype size = body.size();
    qsizetype position = 0;
    std::optional<qsizetype> partStart;
    while (position < size) {
        const Line line = lineAt(body, position);
        qsizetype end = line.end;
        while (end > line.begin && (body[end - 1] == ' ' || body[end - 1] == '\t' || body[end - 1] == '\r'))
            --end;
        const QByteArrayView content = body.sliced(line.begin, end - line.begin);
        const bool isClosing = content == QByteArrayView(closing);
        if (isClosing || content == QByteArrayView(delimiter)) {
            if (partStart) {
                qsizetype partEnd = line.begin;
                if (partEnd > *partStart && body[partEnd - 1] == '\n')
                    --partEnd;
                if (partEnd > *partStart && body[partEnd - 1] == '\r')
                    --partEnd;
                parts.push_back(body.sliced(*partStart, partEnd - *partStart));
            }
            if (isClosing)
                return parts;
            partStart = line.next;
        }
        position = line.next;
    }
    if (partStart && *partStart < size)
        parts.push_back(body.sliced(*partStart));
    return parts;
}

void collectLeaves(const HeaderDictionary& headers, QByteArrayView body, int depth, std::vector<Leaf>& leaves)
{
    const auto contentTypeField = headers.constFind(QStringLiteral("content-type"));
    const HeaderValue contentType = parseHeaderValue(
        contentTypeField == headers.cend() ? QStringView(u"text/plain") : QStringView(*contentTypeField));

    if (contentType.value.startsWith(QLatin1String("multipart/"))) {
        if (depth > maximumContainerDepth)
            return;
        const auto boundary = contentType.parameters.constFind(QStringLiteral("boundary"));
        if (boundary == contentType.parameters.cend() || boundary->isEmpty())
            return;
        for (const QByteArrayView part : splitMultipart(body, *boundary)) {
            const HeaderBlock block = parseHeaders(part);
            collectLeaves(block.fields, part.sliced(block.bodyStart), depth + 1, leaves);
        }
        return;
    }

    Leaf leaf;
    leaf.type = contentType.value.isEmpty() ? QStringLiteral("text/plain") : contentType.value;
    const auto charset = contentType.parameters.constFind(QStringLiteral("charset"));
    if (charset != contentType.parameters.cend())
        leaf.charset = *charset;
    const auto encoding = headers.constFind(QStringLiteral("content-transfer-encoding"));
    if (encoding != headers.cend())
        leaf.transferEncoding = lowerTrimmed(*encoding);
    const auto disposition = headers.constFind(QStringLiteral("content-disposition"));
    if (disposition != headers.cend())
        leaf.isAttachment = parseHeaderValue(*disposition).value == QLatin1String("attachment");
    leaf.body = body;
    leaves.push_back(std::move(leaf));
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
    for (const char c : bytes) {
        const int value = table[static_cast<unsigned char>(c)];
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

QString normalizeWhitespace(QStringView text)
{
    QString out;
    out.reserve(text.size());
    QString line;
    bool emptySinceLast = false;
    const qsizetype size = text.size();
    qsizetype i = 0;
    for (;;) {
        // Clean one line: runs of spaces and tabs become one space, none at either end.
        line.clear();
        bool pendingSpace = false;
        while (i < size) {
            QChar c = text[i];
            if (c == u'\n' || c == u'\r')
                break;
            if (c == QChar(0x00A0))
                c = u' ';
            if (c == u' ' || c == u'\t') {
                pendingSpace = !line.isEmpty();
            } else {
                if (pendingSpace)
                    line += u' ';
                pendingSpace = false;
                line += c;
            }
            ++i;
        }
        if (line.isEmpty()) {
            if (!out.isEmpty())
                emptySinceLast = true;
        } else if (!line.startsWith(u'>')) {
            if (!out.isEmpty())
                out += emptySinceLast ? QLatin1String("\n\n") : QLatin1String("\n");
            out += line;
            emptySinceLast = false;
        }
        if (i >= size)
            break;
        if (text[i] == u'\r' && i + 1 < size && text[i + 1] == u'\n')
            ++i;
        ++i;
    }
    return out;
}

std::optional<QString> textOfParsed(const HeaderDictionary& headers, QByteArrayView body)
{
    std::vector<Leaf> leaves;
    collectLeaves(headers, body, 0, leaves);

    if (const Leaf* plain = firstOfType(leaves, QLatin1String("text/plain"))) {
        QString text = Caps::clip(normalizeWhitespace(leafText(*plain)), Caps::messageText);
        if (!text.isEmpty())
            return text;
    }
    if (const Leaf* html = firstOfType(leaves, QLatin1String("text/html"))) {
        QString text = Caps::clip(normalizeWhitespace(htmlToText(leafText(*html))), Caps::messageText);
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
