#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Small text helpers shared by the mail-file and MIME parsers.
namespace Halvorn::MailText {

// A blank is the tab or a Unicode space separator (general category Zs, the no-break space among
// them). Line breaks are not blanks: mail headers and bodies keep their own meaning for them.
bool isBlank(QChar c);

// Removes blanks at both ends.
QStringView trimmed(QStringView text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence.
bool isValidUtf8(QByteArrayView bytes);

// Whether every byte is below 0x80.
bool isAscii(QByteArrayView bytes);

// Strictly valid UTF-8 bytes as text. A leading byte-order mark is kept as U+FEFF, as every other
// decoder here keeps it. The caller has checked the bytes with isValidUtf8.
QString fromValidUtf8(QByteArrayView bytes);

} // namespace Halvorn::MailText
