#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace Halvorn::MIME {

// Only this many Unicode scalars of an HTML part are read; the rest never reaches the text.
inline constexpr qsizetype htmlScalarLimit = 262'144;

// HTML reduced to its text: tags dropped, head, style, script and title elements dropped whole, a
// line break for br and for the end of block elements, character references decoded last.
QString htmlToText(QStringView html);

// Decodes the character references whose ";" lies within 10 scalars of their "&"; everything else
// stays as written.
QString decodeEntities(QStringView text);

// The replacement for one reference name (without "&" and ";"), matched without regard to case:
// a numeric reference to a Unicode scalar, or one of the named references this reader knows.
std::optional<QString> entityValue(QStringView name);

} // namespace Halvorn::MIME
