#pragma once

#include <QString>

namespace Halvorn::Caps {

// Length limits, in user-perceived characters (extended grapheme clusters), for text that is stored,
// shown or sent to the backend. Equal values are still separate limits.
inline constexpr int title = 120;
inline constexpr int reason = 80;
inline constexpr int quote = 500;
inline constexpr int question = 200;
inline constexpr int answer = 200;
inline constexpr int notes = 500;
inline constexpr int personNote = 200;
inline constexpr int messageText = 1000;
inline constexpr int aboutMe = 300;
inline constexpr int contextTotal = 3000;

// Trims white space and newlines at both ends, then keeps the first `limit` grapheme clusters. The
// result is not trimmed again, so a cut just after a space keeps that space.
QString clip(const QString& text, int limit);

// The first `limit` grapheme clusters of `text` as it is, nothing trimmed: what an editor keeps of a
// text that grew past its limit, a space at the cut included.
QString prefix(const QString& text, int limit);

// The number of extended grapheme clusters in `text`.
int characterCount(const QString& text);

// Whether `c` belongs to the white-space-and-newline set that clip trims.
bool isWhitespaceOrNewline(char32_t c);

} // namespace Halvorn::Caps
