#pragma once

#include "HalvornReaders/Mime.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace Halvorn {

// One message file as the mail reader uses it: the top-level header fields and the chosen body text.
struct ParsedMail {
    MIME::HeaderDictionary headers;
    std::optional<QString> text; // 1 to 1000 characters; absent when the message has no usable text

    bool operator==(const ParsedMail&) const = default;
};

namespace EMLX {

// Longest first line (with its line feed) that may announce the message length.
inline constexpr qsizetype lengthLineLimit = 32;
inline constexpr qsizetype lengthDigitsLimit = 12;

// The bytes of a message file (".emlx" or ".partial.emlx"): a line with the byte length of the
// RFC 822 message, the message, then data this reader ignores. Absent when the bytes do not start
// with a usable length line or are shorter than the length says.
std::optional<ParsedMail> parse(QByteArrayView file);

// How many bytes from the start of a message file parse looks at (the length line and the message
// it announces), read from the file's first lengthLineLimit bytes; absent when they hold no usable
// length line. Nothing after the message is needed, so a reader never has to take in more.
std::optional<qint64> bytesToRead(QByteArrayView head);

} // namespace EMLX
} // namespace Halvorn
