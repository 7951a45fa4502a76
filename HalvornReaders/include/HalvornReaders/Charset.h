#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace Halvorn::MIME {

// Body bytes as text: strictly in the named character set when ICU's converter registry knows the
// name (it holds the IANA names and their usual aliases, matched without regard to case) and the
// bytes fit it; else strictly as UTF-8; else as ISO-8859-1. Never fails.
QString decodeCharset(QByteArrayView bytes, std::optional<QStringView> charset);

// The strict step alone: absent when the name is not registered or any byte sequence is invalid,
// unmapped or cut short in that character set.
std::optional<QString> decodeStrictly(QByteArrayView bytes, QStringView charset);

} // namespace Halvorn::MIME
