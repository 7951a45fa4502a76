// The text rules by which the Mail reader names things: the kind of a mailbox from its URL, and the
// conversation key of a subject.
#include "HalvornReaders/MailLocator.h"
#include "HalvornReaders/MailReader.h"

#include <HalvornModel/Caps.h>
#include <PlatformText/QuotedPrintable.h>

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <array>
#include <limits>
#include <optional>

namespace Halvorn {

namespace {

// Percent escapes decoded as UTF-8; absent when an escape is incomplete or the bytes are not UTF-8.
std::optional<QString> percentDecoded(QStringView text)
{
    if (!text.contains(QLatin1Char('%')))
        return text.toString();
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] != QLatin1Char('%')) {
            qsizetype run = i;
            while (run < text.size() && text[run] != QLatin1Char('%'))
                ++run;
            bytes += text.sliced(i, run - i).toUtf8();
            i = run;
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = Platform::hexDigitValue(text[i + 1].unicode());
        const int low = Platform::hexDigitValue(text[i + 2].unicode());
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        i += 3;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QStringView trimmedOfBlanks(QStringView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// Every white-space character of Unicode lies in the BMP, so one code unit at a time will do.
void dropLeadingWhiteSpace(QString& text)
{
    qsizetype count = 0;
    while (count < text.size() && Caps::isWhitespaceOrNewline(text[count].unicode()))
        ++count;
    text.remove(0, count);
}

// Whether `text` starts with `prefix` as whole characters: a combining mark right after the prefix
// makes its last character another one.
bool startsWithCharacters(const QString& text, QLatin1String prefix)
{
    if (!text.startsWith(prefix))
        return false;
    if (text.size() == prefix.size())
        return true;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.setPosition(prefix.size());
    return characters.isAtBoundary();
}

} // namespace

MailboxKind MailReader::mailboxKind(const QString& url)
{
    QStringView text(url);
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    const QStringView part = slash < 0 ? text : text.sliced(slash + 1);
    const QString decoded = percentDecoded(part).value_or(part.toString());
    const QString name = trimmedOfBlanks(decoded).toString().toLower();
    if (MailLocator::skippedMailboxNames().contains(name))
        return MailboxKind::skipped;
    if (MailLocator::sentMailboxNames().contains(name))
        return MailboxKind::sent;
    return MailboxKind::inbox;
}

QString normalisedSubject(const QString& subject)
{
    static const std::array prefixes{QLatin1String("re:"), QLatin1String("fwd:"), QLatin1String("fw:")};
    QString text = subject.toLower();
    dropLeadingWhiteSpace(text);
    for (bool changed = true; changed;) {
        changed = false;
        for (const QLatin1String prefix : prefixes) {
            if (startsWithCharacters(text, prefix)) {
                text.remove(0, prefix.size());
                dropLeadingWhiteSpace(text);
                changed = true;
            }
        }
    }
    // No limit a QString can reach: clip only trims white space and line breaks at both ends.
    return Caps::clip(text, std::numeric_limits<int>::max());
}

} // namespace Halvorn
