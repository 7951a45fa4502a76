#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace Platform {

// An enum whose cases have fixed raw strings. Specialise RawEnumTraits<E> with
//   static constexpr std::array<E, N> cases;           // declaration order
//   static constexpr std::array<std::string_view, N> names;  // raw string of each case
// and rawValue / fromRaw / allCases work for it. Matching is exact and case-sensitive.
template <class E>
struct RawEnumTraits;

template <class E>
concept RawEnum = requires {
    RawEnumTraits<E>::cases;
    RawEnumTraits<E>::names;
};

template <RawEnum E>
constexpr std::string_view rawName(E value)
{
    const auto& cases = RawEnumTraits<E>::cases;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i] == value)
            return RawEnumTraits<E>::names[i];
    }
    return {};
}

template <RawEnum E>
QString rawValue(E value)
{
    const std::string_view name = rawName(value);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

template <RawEnum E>
std::optional<E> fromRaw(QStringView raw)
{
    const auto& names = RawEnumTraits<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (raw == QLatin1StringView(names[i].data(), static_cast<qsizetype>(names[i].size())))
            return RawEnumTraits<E>::cases[i];
    }
    return std::nullopt;
}

template <RawEnum E>
constexpr std::span<const E> allCases()
{
    return RawEnumTraits<E>::cases;
}

} // namespace Platform
