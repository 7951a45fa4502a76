#include "HalvornModel/AppVersion.h"

#include "HalvornModel/Caps.h"
#include "VersionCheckText.h"

#include <array>
#include <limits>

namespace Halvorn {

namespace detail {

QStringView trimmedWhitespaceAndNewlines(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && Caps::isWhitespaceOrNewline(text[begin].unicode()))
        ++begin;
    while (end > begin && Caps::isWhitespaceOrNewline(text[end - 1].unicode()))
        --end;
    // A view into the caller's text, which must outlive it; text of white space alone gives an
    // empty view.
    return text.sliced(begin, end - begin);
}

} // namespace detail

namespace {

// Only ASCII digits count: QString's own number parsing would take a sign, spaces or other scripts' digits.
std::optional<qint64> decimal(QStringView piece)
{
    if (piece.isEmpty())
        return std::nullopt;
    constexpr qint64 limit = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (const QChar c : piece) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        const qint64 digit = u - u'0';
        // Tested before multiplying, since signed overflow is undefined: 922337203685477580 may
        // still take a 7, but not an 8.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<AppVersion> AppVersion::parse(QStringView text)
{
    const QStringView rest = detail::trimmedWhitespaceAndNewlines(text);
    std::array<qint64, 3> fields{};
    qsizetype count = 0;
    for (const QStringView piece : rest.tokenize(u'.')) {
        // Stops a fourth piece, even the empty one after "1.2.3.", before it is written past the
        // array.
        if (count == 3)
            return std::nullopt;
        const std::optional<qint64> value = decimal(piece);
        if (!value)
            return std::nullopt;
        fields[count++] = *value;
    }
    if (count != 3)
        return std::nullopt;
    return AppVersion{fields[0], fields[1], fields[2]};
}

} // namespace Halvorn
