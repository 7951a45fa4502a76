/*
 * Parses the bytes of a vCard file into contacts in stages. unfoldedLines joins physical lines
 * into logical ones, parseLine cuts each into name, parameters and raw value, and readVCards
 * tracks nesting and feeds the lines of the outermost card to a CardBuilder. Values stay bytes
 * until the builder wants them, because the line's own parameters say how to decode them;
 * backslash escapes are resolved only after that. A line without a colon outside quotes is dropped
 * and does not end the card.
 */
#include "VCardReader.h"

#include <PlatformText/QuotedPrintable.h>

#include <QStringDecoder>

#include <unicode/ucnv.h>

#include <memory>
#include <optional>

namespace Platform {

namespace {

struct Parameter {
    QByteArray name; // upper case; empty for the bare values of version 2.1 ("TEL;HOME;VOICE:")
    QByteArray value;
};

struct ContentLine {
    QByteArray name; // upper case, without its group ("item1.EMAIL" gives "EMAIL")
    QList<Parameter> parameters;
    QByteArray value;

    // A nameless parameter matches whatever name is asked for, so "QUOTED-PRINTABLE" alone counts
    // like "ENCODING=QUOTED-PRINTABLE". Pass `name` in upper case, since it is compared exactly;
    // `value` is compared without regard to case.
    bool hasParameter(const char* name, const char* value) const
    {
        for (const Parameter& parameter : parameters) {
            const bool nameMatches = parameter.name.isEmpty() || parameter.name == name;
            // 3.0 and 4.0 allow comma-separated lists of values.
            for (const QByteArray& item : parameter.value.split(',')) {
                if (nameMatches && qstricmp(item.trimmed().constData(), value) == 0)
                    return true;
            }
        }
        return false;
    }

    // Bare values are not considered here, unlike in hasParameter. The first match wins, and an
    // empty result can mean either a missing or an empty parameter.
    QByteArray parameter(const char* name) const
    {
        for (const Parameter& parameter : parameters) {
            if (parameter.name == name)
                return parameter.value;
        }
        return {};
    }
};

// Splits at `separator` where it is not inside double quotes (quoted parameter values of 4.0).
QList<QByteArray> splitOutsideQuotes(const QByteArray& text, char separator, int maxParts = -1)
{
    QList<QByteArray> parts;
    bool quoted = false;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Quotes stay in the parts. The cap leaves later separators in the last part:
        // "TEL;VALUE=uri:tel:+1" split at ':' with maxParts 2 gives "TEL;VALUE=uri" and "tel:+1".
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == separator && !quoted && (maxParts < 0 || parts.size() + 1 < maxParts)) {
            parts.append(text.mid(begin, i - begin));
            begin = i + 1;
        }
    }
    // Even empty text yields one part, which is why parseLine can read head[0] unchecked.
    parts.append(text.mid(begin));
    return parts;
}

std::optional<ContentLine> parseLine(const QByteArray& line)
{
    const QList<QByteArray> headAndValue = splitOutsideQuotes(line, ':', 2);
    if (headAndValue.size() < 2)
        return std::nullopt;
    const QList<QByteArray> head = splitOutsideQuotes(headAndValue[0], ';');
    ContentLine content;
    const QByteArray qualifiedName = head[0].trimmed();
    // Without a group lastIndexOf gives -1, so mid(0) keeps the whole name.
    content.name = qualifiedName.mid(qualifiedName.lastIndexOf('.') + 1).toUpper();
    for (qsizetype i = 1; i < head.size(); ++i) {
        const qsizetype equals = head[i].indexOf('=');
        Parameter parameter;
        if (equals >= 0) {
            parameter.name = head[i].left(equals).trimmed().toUpper();
            parameter.value = head[i].mid(equals + 1).trimmed();
        } else {
            parameter.value = head[i].trimmed();
        }
        // The size check keeps a lone quote character from being taken as both the opening and the
        // closing one.
        if (parameter.value.size() >= 2 && parameter.value.startsWith('"') && parameter.value.endsWith('"'))
            parameter.value = parameter.value.mid(1, parameter.value.size() - 2);
        content.parameters.append(parameter);
    }
    content.value = headAndValue[1];
    return content;
}

bool isQuotedPrintable(const ContentLine& line)
{
    return line.hasParameter("ENCODING", "QUOTED-PRINTABLE");
}

// Version 2.1 breaks long quoted-printable values with a trailing "=" and no indentation. Whether a
// logical line is quoted-printable is settled by its head (name and parameters up to the first colon
// outside quotes), which later physical lines never change, so it is decided once per logical line:
// parsing the growing line again for every physical line made a long folded value quadratic.
class LogicalLine {
public:
    explicit LogicalLine(QByteArray text) : m_text(std::move(text)) {}

    QByteArray& text() { return m_text; }

    bool continuesOnNextLine()
    {
        // The trailing "=" is not enough by itself, as base64 padding ends the same way. Testing
        // it first also spares most lines the scan of their head.
        return m_text.endsWith('=') && isQuotedPrintableLine();
    }

private:
    bool isQuotedPrintableLine()
    {
        if (m_quotedPrintable)
            return *m_quotedPrintable;
        // Resumes where the last call stopped, with the quote state of that point. This holds
        // because text is only appended until the answer is stored; the "=" is chopped off only
        // after a stored answer of true.
        for (; m_scanned < m_text.size(); ++m_scanned) {
            const char c = m_text[m_scanned];
            if (c == '"') {
                m_inQuotes = !m_inQuotes;
            } else if (c == ':' && !m_inQuotes) {
                // The cut includes the colon, since parseLine rejects text without one.
                const std::optional<ContentLine> line = parseLine(m_text.left(m_scanned + 1));
                m_quotedPrintable = line && isQuotedPrintable(*line);
                return *m_quotedPrintable;
            }
        }
        // Nothing is stored here: a folded line may still bring the rest of the head.
        return false;
    }

    QByteArray m_text;
    std::optional<bool> m_quotedPrintable;
    qsizetype m_scanned = 0;
    bool m_inQuotes = false;
};

QList<QByteArray> unfoldedLines(const QByteArray& data)
{
    // A byte order mark left in place would become part of the first property name, so the first
    // BEGIN would not be recognised and its card would be lost.
    QByteArray normalised = data.startsWith("\xEF\xBB\xBF") ? data.mid(3) : data;
    // CRLF must go first; otherwise each one would turn into two breaks, and the empty line
    // between them would cut a folded value off from its continuation.
    normalised.replace("\r\n", "\n");
    normalised.replace('\r', '\n');
    QList<QByteArray> logical;
    std::optional<LogicalLine> current;
    for (const QByteArray& line : normalised.split('\n')) {
        // Tested before the indentation rule so that a space after a soft break survives as
        // content: "a=" followed by " b" gives "a b", not "ab".
        if (current && current->continuesOnNextLine()) {
            current->text().chop(1);
            current->text().append(line);
        } else if (current && (line.startsWith(' ') || line.startsWith('\t'))) {
            current->text().append(line.mid(1));
        } else {
            if (current)
                logical.append(std::move(current->text()));
            current.emplace(line);
        }
    }
    if (current)
        logical.append(std::move(current->text()));
    return logical;
}

struct ConverterCloser {
    void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};

std::optional<QString> decodeWithIcu(const QByteArray& charset, const QByteArray& bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(charset.constData(), &status));
    if (U_FAILURE(status))
        return std::nullopt;
    status = U_ZERO_ERROR;
    // This first call only measures, so the overflow status is the expected outcome and not a
    // failure.
    const int32_t length = ucnv_toUChars(converter.get(), nullptr, 0, bytes.constData(),
                                         static_cast<int32_t>(bytes.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    std::u16string text(static_cast<size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    // The capacity of length + 1 leaves room for the terminating null, which lands on the string's
    // own terminator.
    ucnv_toUChars(converter.get(), text.data(), length + 1, bytes.constData(), static_cast<int32_t>(bytes.size()),
                  &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return QString::fromStdU16String(text);
}

// Versions 3.0 and 4.0 are UTF-8; version 2.1 may name its character set, and old exports without one are
// often in the Windows Western set.
QString decodeText(const QByteArray& bytes, const QByteArray& charset)
{
    const bool utf8 = charset.isEmpty() || qstricmp(charset.constData(), "UTF-8") == 0
                      || qstricmp(charset.constData(), "UTF8") == 0;
    if (!utf8) {
        // A character set ICU cannot open is not fatal; the bytes then go through the same UTF-8
        // attempt as unlabelled text.
        if (std::optional<QString> text = decodeWithIcu(charset, bytes))
            return *text;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    // Bytes 52 E9 65 are not valid UTF-8, as E9 needs continuation bytes after it, so they are
    // read as windows-1252 and give "Rée". If that conversion fails too, the flawed UTF-8 text is
    // returned.
    if (!decoder.hasError())
        return text;
    return decodeWithIcu("windows-1252", bytes).value_or(text);
}

QString decodedValue(const ContentLine& line)
{
    // The value is one unfolded line: it holds no line break for the decoder to take as a soft one.
    const QByteArray bytes = isQuotedPrintable(line) ? QuotedPrintable::decode(line.value) : line.value;
    return decodeText(bytes, line.parameter("CHARSET"));
}

QString unescaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != u'\\' || i + 1 == text.size()) {
            out.append(text[i]);
            continue;
        }
        const QChar next = text[++i];
        if (next == u'n' || next == u'N')
            out.append(u'\n');
        else if (next == u',' || next == u';' || next == u'\\' || next == u':')
            out.append(next);
        else
            out.append(u'\\').append(next);
    }
    return out;
}

// The parts of a structured value (N), split at semicolons that are not escaped.
QStringList structuredParts(QStringView text)
{
    QStringList parts;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\')
            ++i;
        else if (text[i] == u';') {
            parts.append(unescaped(text.mid(begin, i - begin)));
            begin = i + 1;
        }
    }
    parts.append(unescaped(text.mid(qMin(begin, text.size()))));
    return parts;
}

QString phoneNumber(const ContentLine& line)
{
    QString number = unescaped(decodedValue(line)).trimmed();
    // 4.0 writes numbers as tel: URIs, whose parameters (";ext=") are not part of the number.
    if (number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) {
        number = number.mid(4);
        // With no semicolon indexOf gives -1, for which left returns the whole string.
        // "tel:+1-555;ext=12" becomes "+1-555".
        number = number.left(number.indexOf(u';')).trimmed();
    }
    return number;
}

// Collects one card; finish moves the contact out, so it is called once, after the last take.
class CardBuilder {
public:
    void take(const ContentLine& line)
    {
        // Base64 values are binary data and are skipped before any text decoding, whatever the
        // property.
        if (line.hasParameter("ENCODING", "BASE64") || line.hasParameter("ENCODING", "B"))
            return;
        // The first N counts even when its parts are empty, whereas an empty FN leaves room for a
        // later one. value() gives an empty string for a missing part, so "N:Doe" is accepted.
        if (line.name == "N" && !m_hasStructuredName) {
            const QStringList parts = structuredParts(decodedValue(line));
            m_contact.familyName = parts.value(0).trimmed();
            m_contact.givenName = parts.value(1).trimmed();
            m_hasStructuredName = true;
        } else if (line.name == "FN" && m_formattedName.isEmpty()) {
            m_formattedName = unescaped(decodedValue(line)).trimmed();
        } else if (line.name == "TEL") {
            if (const QString number = phoneNumber(line); !number.isEmpty())
                m_contact.phoneNumbers.append(number);
        } else if (line.name == "EMAIL") {
            if (const QString address = unescaped(decodedValue(line)).trimmed(); !address.isEmpty())
                m_contact.emailAddresses.append(address);
        }
    }

    Contact finish()
    {
        // Decided only here because FN may come before or after N in the card.
        if (m_contact.givenName.isEmpty() && m_contact.familyName.isEmpty())
            m_contact.givenName = m_formattedName;
        return std::move(m_contact);
    }

private:
    Contact m_contact;
    QString m_formattedName;
    bool m_hasStructuredName = false;
};

bool isCardMarker(const ContentLine& line, const char* name)
{
    return line.name == name && qstricmp(line.value.trimmed().constData(), "VCARD") == 0;
}

} // namespace

QList<Contact> readVCards(const QByteArray& data)
{
    QList<Contact> contacts;
    std::optional<CardBuilder> card;
    // Version 2.1 can nest a whole card in another (AGENT); the nested one is not a contact of its own.
    int depth = 0;
    for (const QByteArray& text : unfoldedLines(data)) {
        const std::optional<ContentLine> line = parseLine(text);
        if (!line)
            continue;
        if (isCardMarker(*line, "BEGIN")) {
            // For BEGIN, BEGIN, END, END the depth runs 1, 2, 1, 0: one builder is made, lines at
            // depth 2 are ignored, and the outer card goes on collecting after the inner END.
            if (++depth == 1)
                card.emplace();
        } else if (isCardMarker(*line, "END")) {
            if (depth == 1 && card) {
                contacts.append(card->finish());
                card.reset();
            }
            // Clamped so that a stray END cannot push the depth below zero and hide the next
            // card's BEGIN.
            depth = qMax(0, depth - 1);
        } else if (depth == 1 && card) {
            card->take(*line);
        }
    }
    // A file that stops before the closing END still yields what was gathered of its last card.
    if (card)
        contacts.append(card->finish());
    return contacts;
}

} // namespace Platform
