#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace Platform {

// The value of one hexadecimal digit, upper or lower case; -1 for any other character.
constexpr int hexDigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

namespace QuotedPrintable {

// Decodes quoted-printable text as mail bodies and vCard values carry it, leniently, as mail programs
// do: "=XX" with two hexadecimal digits of either case is that byte; "=" followed by spaces or tabs
// and a line break (LF or CRLF) is a soft line break and vanishes with them; every other "=" stays as
// it is, and so does what follows it. Hard line breaks are kept.
QByteArray decode(QByteArrayView bytes);

} // namespace QuotedPrintable
} // namespace Platform
