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

} // namespace EMLX
} // namespace Halvorn
