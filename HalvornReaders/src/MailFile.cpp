/*
 * Reads a mail file that opens with a line giving the message's byte count: bytesToRead turns that
 * line into the size to load, and parse cuts out exactly that message and splits it into headers
 * and text.
 */
#include "HalvornReaders/MailFile.h"

#include "MimeBody.h"

#include <cstring>

namespace Halvorn::EMLX {

namespace {

// The announced message length, and where the message starts.
struct LengthLine {
    qint64 length;
    qsizetype messageStart;
};

std::optional<LengthLine> readLengthLine(QByteArrayView file)
{
    const qsizetype window = std::min(file.size(), lengthLineLimit);
    const void* feed = window > 0 ? std::memchr(file.data(), '\n', static_cast<size_t>(window)) : nullptr;
    if (!feed)
        return std::nullopt;
    const qsizetype feedAt = static_cast<const char*>(feed) - file.data();
    qint64 length = 0;
    int digits = 0;
    for (qsizetype i = 0; i < feedAt; ++i) {
        const char c = file[i];
        if (c == ' ' || c == '\t' || c == '\r')
            continue;
        // Blanks are skipped even between digits, and leading zeros count towards the digit limit.
        if (c < '0' || c > '9' || ++digits > lengthDigitsLimit)
            return std::nullopt;
        length = length * 10 + (c - '0');
    }
    if (digits == 0 || length <= 0)
        return std::nullopt;
    return LengthLine{length, feedAt + 1};
}

} // namespace

std::optional<qint64> bytesToRead(QByteArrayView head)
{
    const std::optional<LengthLine> line = readLengthLine(head);
    if (!line)
        return std::nullopt;
    // For "12 \n" the message starts at 4, so 16 bytes are wanted.
    return line->messageStart + line->length;
}

std::optional<ParsedMail> parse(QByteArrayView file)
{
    const std::optional<LengthLine> line = readLengthLine(file);
    // Subtracting cannot overflow, since messageStart never exceeds the file size; bytes after the
    // message are ignored.
    if (!line || file.size() - line->messageStart < line->length)
        return std::nullopt;
    const QByteArrayView message = file.sliced(line->messageStart, static_cast<qsizetype>(line->length));
    MIME::HeaderBlock top = MIME::parseHeaders(message);
    ParsedMail parsed;
    // The text is worked out first because it needs the fields that the next statement moves away.
    parsed.text = MIME::textOfParsed(top.fields, message.sliced(top.bodyStart));
    parsed.headers = std::move(top.fields);
    return parsed;
}

} // namespace Halvorn::EMLX
