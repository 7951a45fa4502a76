#pragma once

#include <QStringView>
#include <QtGlobal>

#include <compare>
#include <optional>

namespace Halvorn {

// A dotted version number "major.minor.patch", ordered field by field (1.10.0 is above 1.9.9).
struct AppVersion {
    qint64 major = 0;
    qint64 minor = 0;
    qint64 patch = 0;

    // White space and line breaks at both ends are ignored; the rest must be exactly three non-empty runs
    // of the ASCII digits 0-9 joined by ".", each fitting a signed 64-bit integer. Leading zeros are
    // allowed. Anything else gives none.
    static std::optional<AppVersion> parse(QStringView text);

    friend auto operator<=>(const AppVersion&, const AppVersion&) = default;
};

} // namespace Halvorn
