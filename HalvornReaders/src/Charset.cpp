#include "HalvornReaders/Charset.h"

#include "MailText.h"

#include <unicode/ucnv.h>

#include <memory>

namespace Halvorn::MIME {

namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Charset names come from the message, so only names that ICU's alias table already holds are
// opened: an unknown name is never handed to ICU's data loader, which would look for a file by it.
std::optional<QByteArray> registeredName(QStringView charset)
{
    const QStringView name = MailText::trimmed(charset);
    if (name.isEmpty() || name.size() > 64)
        return std::nullopt;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u >= 0x7F || u == u',')
            return std::nullopt;
    }
    QByteArray latin1 = name.toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    if (ucnv_countAliases(latin1.constData(), &status) == 0 || U_FAILURE(status))
        return std::nullopt;
    return latin1;
}

} // namespace

std::optional<QString> decodeStrictly(QByteArrayView bytes, QStringView charset)
{
    const std::optional<QByteArray> name = registeredName(charset);
    if (!name)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name->constData(), &status));
    if (U_FAILURE(status) || !converter)
        return std::nullopt;
    // The character sets of nearly all mail have decoders here that give the same text as ICU's and
    // fail on the same bytes, many times faster.
    switch (ucnv_getType(converter.get())) {
    case UCNV_UTF8:
        if (!MailText::isValidUtf8(bytes))
            return std::nullopt;
        return MailText::fromValidUtf8(bytes);
    case UCNV_US_ASCII:
        if (!MailText::isAscii(bytes))
            return std::nullopt;
        return QString::fromLatin1(bytes);
    case UCNV_LATIN_1:
        return QString::fromLatin1(bytes);
    default:
        break;
    }
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return std::nullopt;

    QString text;
    // Most converters give at most one UTF-16 unit per byte; the buffer grows for those that give more.
    text.resize(bytes.size() + 16);
    const char* source = bytes.data();
    const char* const sourceEnd = source + bytes.size();
    qsizetype written = 0;
    for (;;) {
        auto* targetStart = reinterpret_cast<UChar*>(text.data());
        UChar* target = targetStart + written;
        UChar* const targetEnd = targetStart + text.size();
        status = U_ZERO_ERROR;
        ucnv_toUnicode(converter.get(), &target, targetEnd, &source, sourceEnd, nullptr, true, &status);
        written = target - targetStart;
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            text.resize(text.size() * 2);
            continue;
        }
        if (U_FAILURE(status))
            return std::nullopt;
        break;
    }
    text.truncate(written);
    return text;
}

QString decodeCharset(QByteArrayView bytes, std::optional<QStringView> charset)
{
    if (charset) {
        if (std::optional<QString> text = decodeStrictly(bytes, *charset))
            return *std::move(text);
    }
    if (MailText::isValidUtf8(bytes))
        return MailText::fromValidUtf8(bytes);
    return QString::fromLatin1(bytes);
}

} // namespace Halvorn::MIME
