#pragma once

#include <PlatformFoundation/Date.h>

#include <QString>
#include <QUuid>
#include <compare>
#include <cstdint>
#include <optional>
#include <variant>

namespace Platform::Store {

// What a field holds. Every stored value is one of these; optional kinds may be absent.
enum class FieldKind : std::uint8_t {
    uuid,
    optionalUuid,
    string,
    optionalString,
    integer,
    optionalInteger,
    boolean,
    date,
    optionalDate,
};

// One field value, as generic code (persistence, sync, predicates) sees it. std::monostate is "absent"
// and only ever held by fields of an optional kind.
using Value = std::variant<std::monostate, QUuid, QString, qint64, bool, Platform::Date>;

bool isOptional(FieldKind kind);

// Whether `value` may be stored in a field of `kind`: the matching alternative, or absence for an
// optional kind.
bool fits(FieldKind kind, const Value& value);

// Orders values the way the database orders the stored form: absent first, strings by Unicode code
// point, UUIDs by their upper-case text. Values of different alternatives order by alternative.
std::weak_ordering compareValues(const Value& a, const Value& b);

// Code-point order of two strings (not UTF-16 unit order, which differs above U+FFFF).
std::weak_ordering compareCodePoints(QStringView a, QStringView b);

template <FieldKind K>
struct KindTraits;
template <>
struct KindTraits<FieldKind::uuid> {
    using Type = QUuid;
};
template <>
struct KindTraits<FieldKind::optionalUuid> {
    using Type = std::optional<QUuid>;
};
template <>
struct KindTraits<FieldKind::string> {
    using Type = QString;
};
template <>
struct KindTraits<FieldKind::optionalString> {
    using Type = std::optional<QString>;
};
template <>
struct KindTraits<FieldKind::integer> {
    using Type = qint64;
};
template <>
struct KindTraits<FieldKind::optionalInteger> {
    using Type = std::optional<qint64>;
};
template <>
struct KindTraits<FieldKind::boolean> {
    using Type = bool;
};
template <>
struct KindTraits<FieldKind::date> {
    using Type = Platform::Date;
};
template <>
struct KindTraits<FieldKind::optionalDate> {
    using Type = std::optional<Platform::Date>;
};

// The C++ type of a field of kind K.
template <FieldKind K>
using KindType = typename KindTraits<K>::Type;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The value type inside an optional kind's type; the type itself otherwise.
template <class T>
struct Unwrapped {
    using Type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
    using Type = T;
};

template <FieldKind K>
Value toValue(const KindType<K>& typed)
{
    using T = KindType<K>;
    if constexpr (IsOptional<T>::value) {
        if (!typed)
            return std::monostate{};
        return Value(*typed);
    } else {
        return Value(typed);
    }
}

template <FieldKind K>
KindType<K> fromValue(const Value& value)
{
    using T = KindType<K>;
    if constexpr (IsOptional<T>::value) {
        using Inner = typename T::value_type;
        if (const auto* inner = std::get_if<Inner>(&value))
            return *inner;
        return std::nullopt;
    } else {
        if (const auto* inner = std::get_if<T>(&value))
            return *inner;
        return T{};
    }
}

} // namespace Platform::Store
