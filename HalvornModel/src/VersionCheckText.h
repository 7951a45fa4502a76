#pragma once

#include <QStringView>

namespace Halvorn::detail {

// The text without the white space and line breaks at either end, by the same character set as
// Caps::clip. Every such character lies in the BMP, so code units can be looked at one by one.
QStringView trimmedWhitespaceAndNewlines(QStringView text);

} // namespace Halvorn::detail
