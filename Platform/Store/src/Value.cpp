/*
 * Decides which values a field kind accepts and how two values are ordered. fits asks isOptional
 * about absent values and otherwise matches the variant's type to the kind. compareValues orders
 * by type first and then within the type, and sends strings through compareCodePoints so that they
 * sort by code point rather than by raw UTF-16 unit.
 */
#include "PlatformStore/Value.h"

namespace Platform::Store {

bool isOptional(FieldKind kind)
{
    switch (kind) {
    case FieldKind::optionalUuid:
    case FieldKind::optionalString:
    case FieldKind::optionalInteger:
    case FieldKind::optionalDate:
        return true;
    case FieldKind::uuid:
    case FieldKind::string:
    case FieldKind::integer:
    case FieldKind::boolean:
    case FieldKind::date:
        return false;
    }
    return false;
}

bool fits(FieldKind kind, const Value& value)
{
    // An absent value is a monostate; a null QString or a null QUuid still counts as present and
    // fits its required kind.
    if (std::holds_alternative<std::monostate>(value))
        return isOptional(kind);
    switch (kind) {
    case FieldKind::uuid:
    case FieldKind::optionalUuid:
        return std::holds_alternative<QUuid>(value);
    case FieldKind::string:
    case FieldKind::optionalString:
        return std::holds_alternative<QString>(value);
    case FieldKind::integer:
    case FieldKind::optionalInteger:
        return std::holds_alternative<qint64>(value);
    case FieldKind::boolean:
        return std::holds_alternative<bool>(value);
    case FieldKind::date:
    case FieldKind::optionalDate:
        return std::holds_alternative<Platform::Date>(value);
    }
    return false;
}

namespace {

// Moves surrogates above the rest of the BMP so that UTF-16 units compare in code-point order.
inline char16_t codePointRank(char16_t unit)
{
    // U+FF5E is the unit FF5E and ranks F75E, while U+1F600 starts with D83D and ranks F83D, so
    // the second sorts after the first, as its code point does.
    if (unit >= 0xD800 && unit < 0xE000)
        return static_cast<char16_t>(unit + 0x2000);
    if (unit >= 0xE000)
        return static_cast<char16_t>(unit - 0x800);
    return unit;
}

} // namespace

std::weak_ordering compareCodePoints(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return codePointRank(pa[i]) <=> codePointRank(pb[i]);
    }
    // When the units agree up to the shorter length, the shorter string comes first: "ab" before
    // "abc".
    return a.size() <=> b.size();
}

std::weak_ordering compareValues(const Value& a, const Value& b)
{
    // Values of different types order by their place in the variant. Returning here also means
    // that std::get below finds type T in b.
    if (a.index() != b.index())
        return a.index() <=> b.index();
    return std::visit(
        [&b](const auto& x) -> std::weak_ordering {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, std::monostate>) {
                return std::weak_ordering::equivalent;
            } else if constexpr (std::is_same_v<T, QString>) {
                return compareCodePoints(x, y);
            } else if constexpr (std::is_same_v<T, QUuid>) {
                // Big-endian bytes order like the upper-case text the store keeps.
                const int c = x.toRfc4122().compare(y.toRfc4122());
                return c <=> 0;
            } else if constexpr (std::is_same_v<T, Platform::Date>) {
                const double dx = x.secondsSince1970();
                const double dy = y.secondsSince1970();
                return dx < dy ? std::weak_ordering::less
                               : (dy < dx ? std::weak_ordering::greater : std::weak_ordering::equivalent);
            } else {
                return x <=> y;
            }
        },
        a);
}

} // namespace Platform::Store
