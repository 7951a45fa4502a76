#pragma once

#include <QString>
#include <compare>

namespace Halvorn::UI {

// The order of texts on screens: canonically composed first, then by Unicode code point. Never the
// locale's collation nor UTF-16 unit order, so "é" composed and decomposed sort alike and U+1F600
// comes after U+FFFD.
std::weak_ordering compareText(const QString& a, const QString& b);

inline bool textPrecedes(const QString& a, const QString& b)
{
    return compareText(a, b) < 0;
}

} // namespace Halvorn::UI
