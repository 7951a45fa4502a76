#include "HalvornReaders/TypedStreamText.h"

#include <QStringDecoder>

#include <algorithm>

namespace Halvorn {

namespace {

// The archive's header names its format within its first bytes.
constexpr QByteArrayView header("streamtyped");
constexpr qsizetype headerWindow = 16;
constexpr QByteArrayView stringClass("NSString");
// The string's "+" marker follows the class name within this many bytes.
constexpr qsizetype markerWindow = 8;
// Length codes: a byte below these is the length itself; these announce a 16- or 32-bit length.
constexpr unsigned char length16 = 0x81;
constexpr unsigned char length32 = 0x82;

unsigned byteAt(QByteArrayView bytes, qsizetype i)
{
    return static_cast<unsigned char>(bytes[i]);
}

} // namespace

std::optional<QString> typedStreamText(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    const qsizetype window = std::min(n, headerWindow);
    bool hasHeader = false;
    for (qsizetype i = 0; i + header.size() <= window && !hasHeader; ++i)
        hasHeader = bytes.sliced(i, header.size()) == header;
    if (!hasHeader)
        return std::nullopt;

    const qsizetype s = bytes.indexOf(stringClass);
    if (s < 0)
        return std::nullopt;
    qsizetype p = -1;
    const qsizetype lastMarker = std::min(n - 1, s + stringClass.size() + markerWindow - 1);
    for (qsizetype i = s + stringClass.size(); i <= lastMarker; ++i) {
        if (bytes[i] == '+') {
            p = i;
            break;
        }
    }
    if (p < 0 || p + 1 >= n)
        return std::nullopt;

    quint64 length = 0;
    qsizetype start = 0;
    const unsigned code = byteAt(bytes, p + 1);
    if (code == length16) {
        if (p + 3 >= n)
            return std::nullopt;
        length = byteAt(bytes, p + 2) | (byteAt(bytes, p + 3) << 8);
        start = p + 4;
    } else if (code == length32) {
        if (p + 5 >= n)
            return std::nullopt;
        length = quint64(byteAt(bytes, p + 2)) | (quint64(byteAt(bytes, p + 3)) << 8)
                 | (quint64(byteAt(bytes, p + 4)) << 16) | (quint64(byteAt(bytes, p + 5)) << 24);
        start = p + 6;
    } else {
        length = code;
        start = p + 2;
    }
    if (quint64(n - start) < length)
        return std::nullopt;

    // Strict: a text that is not valid UTF-8 is not trusted at all. The bytes are decoded as they are,
    // a leading byte-order mark included.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(bytes.sliced(start, qsizetype(length)));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace Halvorn
