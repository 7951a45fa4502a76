/*
 * Tests and converts raw mail bytes and text, keeping no state between calls. The two byte checks
 * scan eight bytes per step where they can, and fromValidUtf8 uses the ASCII one to pick the
 * simpler conversion. It does not validate, so isValidUtf8 must have accepted the bytes first.
 * trimmed finds its ends with isBlank and returns a view into the caller's text, which must
 * outlive it.
 */
#include "MailText.h"

#include <cstdint>
#include <cstring>

namespace Halvorn::MailText {

bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    // The tab is a control character by category, so it needs its own test; the space is the only
    // ASCII separator.
    if (u == u'\t' || u == u' ')
        return true;
    if (u < 0x80)
        return false;
    // Every space separator lies in the Basic Multilingual Plane, so one UTF-16 unit decides.
    return c.category() == QChar::Separator_Space;
}

QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    // When all is blank, begin has already reached end and the result is empty.
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool isAscii(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    // Eight bytes at a time: plain text bodies are mostly ASCII, and this check runs on every one.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        // Copied because p + i need not be aligned for a 64-bit read.
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; i < n; ++i) {
        if (p[i] & 0x80)
            return false;
    }
    return true;
}

bool isValidUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            // i is at a sequence start here, so eight ASCII bytes can be skipped whole.
            if (!(word & 0x8080808080808080ULL)) {
                i += 8;
                continue;
            }
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int length;
        // Bounds of the second byte, narrowed for four lead bytes: E0 A0 80 is U+0800, the first
        // code point needing three bytes, and ED 9F BF is U+D7FF, the last before the surrogates.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b == 0xE0) {
            length = 3;
            low = 0xA0;
        } else if (b == 0xED) {
            length = 3;
            high = 0x9F;
        } else if (b >= 0xE1 && b <= 0xEF) {
            length = 3;
        } else if (b == 0xF0) {
            length = 4;
            low = 0x90;
        } else if (b == 0xF4) {
            length = 4;
            high = 0x8F;
        } else if (b >= 0xF1 && b <= 0xF3) {
            length = 4;
        } else {
            return false;
        }
        // Must come before the reads below, which would pass the end of a cut-off sequence.
        if (n - i < length)
            return false;
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

QString fromValidUtf8(QByteArrayView bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    // Qt drops one leading byte-order mark; put it back so the text is exactly what the bytes say.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QChar(0xFEFF) + QString::fromUtf8(bytes);
    return QString::fromUtf8(bytes);
}

} // namespace Halvorn::MailText
