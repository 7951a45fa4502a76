#include "XmlPlistReader.h"

#include "PlistDateRange.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace Platform::PropertyList {

namespace {

// One open <array> or <dict> while its members are read.
struct OpenContainer {
    bool isDictionary = false;
    PlistValue::Array array;
    PlistValue::Dictionary dictionary;
    std::optional<QString> key; // a dictionary's key waiting for its value
};

std::optional<qint64> xmlInteger(QStringView text)
{
    bool ok = false;
    // Hexadecimal as python's plistlib reads it; no octal, which a leading zero would otherwise mean
    // to a C library's reader.
    const auto onlyDigits = [](QStringView digits, bool hexadecimal) {
        return !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [hexadecimal](QChar c) {
            const char16_t u = c.unicode();
            return (u >= u'0' && u <= u'9') || (hexadecimal && ((u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')));
        });
    };
    if (text.startsWith(u"0x") || text.startsWith(u"0X")) {
        const QStringView digits = text.sliced(2);
        const quint64 bits = digits.toULongLong(&ok, 16);
        return ok && onlyDigits(digits, true) ? std::optional<qint64>(qint64(bits)) : std::nullopt;
    }
    const QStringView digits = text.startsWith(u'-') || text.startsWith(u'+') ? text.sliced(1) : text;
    if (!onlyDigits(digits, false))
        return std::nullopt;
    if (text.startsWith(u'-')) {
        const qint64 value = text.toLongLong(&ok, 10);
        return ok ? std::optional<qint64>(value) : std::nullopt;
    }
    // Up to 2^64 - 1, kept as its two's complement as the binary reader keeps a 16-byte integer.
    const quint64 value = digits.toULongLong(&ok, 10);
    return ok ? std::optional<qint64>(qint64(value)) : std::nullopt;
}

std::optional<double> xmlReal(QStringView text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (ok)
        return value;
    const QString lower = text.toString().toLower();
    const bool negative = lower.startsWith(u'-');
    const QStringView name = negative || lower.startsWith(u'+') ? QStringView(lower).sliced(1) : QStringView(lower);
    if (name == u"nan" && !negative && lower == name)
        return std::numeric_limits<double>::quiet_NaN();
    if (name == u"inf" || name == u"infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return std::nullopt;
}

// "YYYY-MM-DDTHH:MM:SSZ", with an optional fraction of a second: the one form property-list writers
// use, always in UTC.
std::optional<double> xmlDateSinceReference(QStringView text)
{
    const auto number = [&](qsizetype at, qsizetype length) -> std::optional<int> {
        if (at + length > text.size())
            return std::nullopt;
        int value = 0;
        for (qsizetype i = at; i < at + length; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    const auto separator = [&](qsizetype at, char16_t c) { return at < text.size() && text[at] == QChar(c); };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    const auto hour = number(11, 2);
    const auto minute = number(14, 2);
    const auto second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !separator(4, u'-') || !separator(7, u'-')
        || !separator(10, u'T') || !separator(13, u':') || !separator(16, u':') || *hour > 23 || *minute > 59
        || *second > 59)
        return std::nullopt;
    qsizetype at = 19;
    double fraction = 0;
    if (separator(at, u'.')) {
        const qsizetype start = ++at;
        double scale = 0.1;
        while (at < text.size() && text[at].unicode() >= u'0' && text[at].unicode() <= u'9') {
            fraction += scale * (text[at].unicode() - u'0');
            scale /= 10;
            ++at;
        }
        if (at == start)
            return std::nullopt;
    }
    if (!separator(at, u'Z') || at + 1 != text.size())
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)), std::chrono::day(unsigned(*day))};
    if (!date.ok())
        return std::nullopt;
    const double sinceEpoch = double(sys_days(date).time_since_epoch().count()) * 86400.0 + *hour * 3600.0
        + *minute * 60.0 + *second + fraction;
    return sinceEpoch - Platform::Date::referenceDateOffset;
}

std::optional<QByteArray> xmlData(QStringView text)
{
    QByteArray compact;
    compact.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        if (c.unicode() >= 0x80)
            return std::nullopt;
        compact.append(char(c.unicode()));
    }
    auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

// Property lists carry no attribute but the root's version. The XML reader compares each attribute of
// a tag with every one before it, which costs the square of their number (minutes for a couple of
// megabytes on one tag), so tags are counted first and a busier one refuses the file.
constexpr int maxAttributesPerTag = 8;

// The text as the XML reader would decode it: by its byte-order mark or UTF-16/32 layout, else by the
// encoding its declaration names, else UTF-8. The reader is then given this text, so what is counted
// below is what it reads, whatever the encoding (some spell '<' in other bytes than ASCII's).
std::optional<QString> decodedXml(const QByteArray& bytes)
{
    std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(bytes, u'<');
    QStringDecoder decoder;
    if (encoding && *encoding != QStringConverter::Utf8) {
        decoder = QStringDecoder(*encoding);
    } else {
        static const QRegularExpression declared(
            QStringLiteral(R"re(^(?:\xEF\xBB\xBF)?<\?xml[^>]*?\sencoding\s*=\s*(?:"([^"]*)"|'([^']*)'))re"));
        const QRegularExpressionMatch match = declared.match(QString::fromLatin1(bytes.left(256)));
        const QString name = match.hasMatch() ? match.captured(1) + match.captured(2) : QString();
        decoder = name.isEmpty() ? QStringDecoder(QStringConverter::Utf8) : QStringDecoder(name.toLatin1().constData());
    }
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Whether no tag carries more than `limit` attributes, counted as the '=' signs between a '<' and its
// '>' outside quoted values. Comments, CDATA sections and processing instructions hold no tags. Where
// the text is not well-formed the count may run high, never low: the reader stops at the first fault.
bool tagsWithinAttributeLimit(QStringView text, int limit)
{
    const auto skipPast = [&](qsizetype from, QStringView end) {
        const qsizetype found = text.indexOf(end, from);
        return found < 0 ? text.size() : found + end.size();
    };
    qsizetype at = 0;
    while ((at = text.indexOf(u'<', at)) >= 0) {
        const QStringView rest = text.sliced(at);
        if (rest.startsWith(u"<!--")) {
            at = skipPast(at + 4, u"-->");
            continue;
        }
        if (rest.startsWith(u"<![CDATA[")) {
            at = skipPast(at + 9, u"]]>");
            continue;
        }
        if (rest.startsWith(u"<?")) {
            at = skipPast(at + 2, u"?>");
            continue;
        }
        int equals = 0;
        char16_t quote = 0;
        for (++at; at < text.size(); ++at) {
            const char16_t c = text[at].unicode();
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'=') {
                if (++equals > limit)
                    return false;
            } else if (c == u'>') {
                break;
            }
        }
    }
    return true;
}

bool isBlank(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

class XmlValueBuilder {
public:
    XmlValueBuilder(const QString& text, const ReadLimits& limits) : m_xml(text), m_limits(limits) {}

    std::optional<PlistValue> read()
    {
        while (!m_xml.atEnd()) {
            if (!step())
                return std::nullopt;
        }
        if (m_xml.hasError() || !m_open.empty() || !m_root || (m_plistOpened && !m_plistClosed))
            return std::nullopt;
        return std::move(m_root);
    }

private:
    bool step()
    {
        switch (m_xml.readNext()) {
        case QXmlStreamReader::StartDocument:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            return true;
        case QXmlStreamReader::DTD:
            // No property list of ours or Apple's declares anything of its own; entities declared
            // there could make a small file stand for a large one.
            return !m_xml.text().contains(u'[');
        case QXmlStreamReader::Characters:
            return isBlank(m_xml.text()) && !m_xml.isCDATA();
        case QXmlStreamReader::StartElement:
            return startElement();
        case QXmlStreamReader::EndElement:
            return endElement();
        case QXmlStreamReader::EntityReference:
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::NoToken:
            return false;
        }
        return false;
    }

    bool startElement()
    {
        const QStringView name = m_xml.name();
        if (name == u"plist") {
            if (m_plistOpened || m_root || !m_open.empty())
                return false;
            m_plistOpened = true;
            return true;
        }
        // The depth of the value about to open: how many containers hold it.
        if (qsizetype(m_open.size()) > m_limits.maxDepth || !count())
            return false;
        if (name == u"array" || name == u"dict") {
            if (!canTakeValue())
                return false;
            m_open.push_back(OpenContainer{name == u"dict", {}, {}, std::nullopt});
            return true;
        }
        if (name == u"key") {
            if (m_open.empty() || !m_open.back().isDictionary || m_open.back().key)
                return false;
            const QString key = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (m_xml.hasError())
                return false;
            m_open.back().key = key;
            return true;
        }
        if (!canTakeValue())
            return false;
        auto value = leaf(name);
        return value && add(std::move(*value));
    }

    std::optional<PlistValue> leaf(QStringView name)
    {
        const bool isTrue = name == u"true";
        const bool isFalse = name == u"false";
        const bool known = isTrue || isFalse || name == u"string" || name == u"integer" || name == u"real"
            || name == u"date" || name == u"data";
        if (!known)
            return std::nullopt;
        const QString text = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            return std::nullopt;
        if (isTrue || isFalse)
            return isBlank(text) ? std::optional<PlistValue>(PlistValue(isTrue)) : std::nullopt;
        if (name == u"string")
            return PlistValue(text);
        const QStringView trimmed = QStringView(text).trimmed();
        if (name == u"integer") {
            if (const auto integer = xmlInteger(trimmed))
                return PlistValue(*integer);
        } else if (name == u"real") {
            if (const auto real = xmlReal(trimmed))
                return PlistValue(*real);
        } else if (name == u"date") {
            if (const auto seconds = xmlDateSinceReference(trimmed); seconds && isStorableDate(*seconds))
                return PlistValue(Platform::Date::fromReferenceSeconds(*seconds));
        } else if (auto bytes = xmlData(text)) {
            return PlistValue(std::move(*bytes));
        }
        return std::nullopt;
    }

    bool endElement()
    {
        const QStringView name = m_xml.name();
        if (name == u"plist") {
            m_plistClosed = true;
            return m_root.has_value();
        }
        // The reader has matched the tag with its opening one; only containers end here.
        if (m_open.empty())
            return false;
        OpenContainer done = std::move(m_open.back());
        m_open.pop_back();
        if (done.isDictionary) {
            if (done.key)
                return false;
            return add(PlistValue(std::move(done.dictionary)));
        }
        return add(PlistValue(std::move(done.array)));
    }

    // Every value and key; the plist element is none.
    bool count()
    {
        return ++m_counted <= m_limits.maxNodes;
    }

    bool canTakeValue() const
    {
        if (m_open.empty())
            return !m_root && !m_plistClosed;
        return !m_open.back().isDictionary || m_open.back().key.has_value();
    }

    bool add(PlistValue value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return true;
        }
        OpenContainer& into = m_open.back();
        if (!into.isDictionary) {
            into.array.append(std::move(value));
            return true;
        }
        into.dictionary.insert(*into.key, std::move(value));
        into.key.reset();
        return true;
    }

    QXmlStreamReader m_xml;
    const ReadLimits m_limits;
    qint64 m_counted = 0;
    std::vector<OpenContainer> m_open;
    std::optional<PlistValue> m_root;
    bool m_plistOpened = false;
    bool m_plistClosed = false;
};

} // namespace

std::optional<PlistValue> readXml(const QByteArray& bytes, const ReadLimits& limits)
{
    const std::optional<QString> text = decodedXml(bytes);
    if (!text || !tagsWithinAttributeLimit(*text, maxAttributesPerTag))
        return std::nullopt;
    return XmlValueBuilder(*text, limits).read();
}

} // namespace Platform::PropertyList
