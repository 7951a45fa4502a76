/*
 * Decodes quoted-printable bytes in one pass: memchr finds the next '=', the run before it is
 * copied whole, and the '=' is then tried as a soft line break, as a hex pair and last as itself.
 */
#include "PlatformText/QuotedPrintable.h"

#include <cstring>

namespace Platform::QuotedPrintable {

QByteArray decode(QByteArrayView bytes)
{
    const char* in = bytes.data();
    const qsizetype size = bytes.size();
    QByteArray out;
    // No step writes more bytes than it reads, so the input's size is room enough; truncate cuts
    // off what was not used.
    out.resize(size);
    char* o = out.data();
    qsizetype i = 0;
    while (i < size) {
        const char* equals = static_cast<const char*>(std::memchr(in + i, '=', static_cast<size_t>(size - i)));
        const qsizetype stop = equals ? equals - in : size;
        std::memcpy(o, in + i, static_cast<size_t>(stop - i));
        o += stop - i;
        i = stop;
        if (i >= size)
            break;
        qsizetype k = i + 1;
        while (k < size && (in[k] == ' ' || in[k] == '\t'))
            ++k;
        if (k < size && in[k] == '\n') {
            i = k + 1;
            continue;
        }
        if (k + 1 < size && in[k] == '\r' && in[k + 1] == '\n') {
            i = k + 2;
            continue;
        }
        if (i + 2 < size) {
            const int high = hexDigitValue(static_cast<unsigned char>(in[i + 1]));
            const int low = hexDigitValue(static_cast<unsigned char>(in[i + 2]));
            if (high >= 0 && low >= 0) {
                *o++ = static_cast<char>(high * 16 + low);
                i += 3;
                continue;
            }
        }
        *o++ = '=';
        // Only the '=' is consumed, so in "==41" the second one still starts an escape and the
        // result is "=A".
        ++i;
    }
    out.truncate(o - out.data());
    return out;
}

} // namespace Platform::QuotedPrintable
