#pragma once

#include <PlatformFoundation/Date.h>
#include <PlatformFoundation/RawEnum.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

namespace Halvorn {

// One field of a wire type: its JSON key and the member that holds it. A wire type lists its fields once,
// in `static constexpr auto wireFields()`, and coding is derived from that list: a std::optional member
// is optional on the wire (left out when empty, absent or null on input), every other member required.
template <class Owner, class Member>
struct WireField {
    const char* key;
    Member Owner::*member;
};

// Spelled out because clang 14 does not deduce class template arguments of an aggregate by itself.
template <typename Owner, typename Member>
WireField(const char*, Member Owner::*) -> WireField<Owner, Member>;

// The JSON rules every body to and from the backend follows: keys exactly as declared and written in
// sorted order, compact output with "/" written as "\/", absent optionals left out, dates as ISO 8601 in
// UTC, enumerations as their exact raw strings, and strict all-or-nothing decoding that ignores unknown
// keys.
namespace WireCoding {

class DecodingError : public std::exception {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    // The path names keys and array positions only; values from the body never reach the error's text.
    DecodingError(Kind kind, QString codingPath, QString description);
    Kind kind() const { return m_kind; }
    const QString& codingPath() const { return m_codingPath; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_codingPath;
    QString m_description;
    QByteArray m_what;
};

class EncodingError : public std::exception {
public:
    EncodingError(QString codingPath, QString description);
    const QString& codingPath() const { return m_codingPath; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_codingPath;
    QString m_description;
    QByteArray m_what;
};

// 2025-03-04T09:30:00Z: UTC, whole seconds (a fraction is dropped towards the past). Throws EncodingError
// for a date that has no such form (not finite, or outside the years 1 to 9999).
QString encodeDate(Platform::Date date);
// Internet date-time with "Z" or a "+hh:mm"/"-hh:mm" offset, with or without a fraction of a second.
// Throws DecodingError (dataCorrupted, "Invalid ISO 8601 date") for anything else.
Platform::Date decodeDate(QStringView text, const QString& codingPath = {});

template <class T>
concept WireObject = requires { T::wireFields(); };

namespace detail {

template <class V>
struct OptionalTraits : std::false_type {};
template <class V>
struct OptionalTraits<std::optional<V>> : std::true_type {
    using Inner = V;
};
template <class V>
struct VectorTraits : std::false_type {};
template <class V>
struct VectorTraits<std::vector<V>> : std::true_type {
    using Element = V;
};
template <class>
inline constexpr bool unsupported = false;

QString joinPath(const QString& path, const char* key);
QString indexPath(const QString& path, qsizetype index);

QByteArray serialise(const QJsonObject& object);
QJsonObject parseObject(const QByteArray& bytes);

qint64 decodeInteger(const QJsonValue& value, const QString& path);
bool decodeBool(const QJsonValue& value, const QString& path);
QString decodeString(const QJsonValue& value, const QString& path);
QJsonArray decodeArray(const QJsonValue& value, const QString& path);
QJsonObject decodeObject(const QJsonValue& value, const QString& path);
[[noreturn]] void throwUnknownRawValue(const QString& path);

template <class V>
QJsonValue encodeValue(const V& value, const QString& path);
template <class V>
V decodeValue(const QJsonValue& value, const QString& path);

template <WireObject T>
QJsonObject encodeObject(const T& value, const QString& path)
{
    QJsonObject object;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    const auto& member = value.*(field.member);
                    using M = std::remove_cvref_t<decltype(member)>;
                    if constexpr (OptionalTraits<M>::value) {
                        if (member)
                            object.insert(QLatin1StringView(field.key), encodeValue(*member, joinPath(path, field.key)));
                    } else {
                        object.insert(QLatin1StringView(field.key), encodeValue(member, joinPath(path, field.key)));
                    }
                }(),
                ...);
        },
        T::wireFields());
    return object;
}

template <WireObject T>
T decodeObjectAs(const QJsonObject& object, const QString& path)
{
    T result{};
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    auto& member = result.*(field.member);
                    using M = std::remove_cvref_t<decltype(member)>;
                    const QString fieldPath = joinPath(path, field.key);
                    const QJsonValue value = object.value(QLatin1StringView(field.key));
                    if constexpr (OptionalTraits<M>::value) {
                        if (value.isUndefined() || value.isNull())
                            member = std::nullopt;
                        else
                            member = decodeValue<typename OptionalTraits<M>::Inner>(value, fieldPath);
                    } else {
                        if (value.isUndefined())
                            throw DecodingError(DecodingError::Kind::keyNotFound, fieldPath, QStringLiteral("No value associated with key"));
                        member = decodeValue<M>(value, fieldPath);
                    }
                }(),
                ...);
        },
        T::wireFields());
    return result;
}

template <class V>
QJsonValue encodeValue(const V& value, const QString& path)
{
    if constexpr (std::is_same_v<V, qint64> || std::is_same_v<V, bool> || std::is_same_v<V, QString>) {
        return QJsonValue(value);
    } else if constexpr (std::is_same_v<V, Platform::Date>) {
        try {
            return QJsonValue(encodeDate(value));
        } catch (const EncodingError& error) {
            throw EncodingError(path, error.description());
        }
    } else if constexpr (Platform::RawEnum<V>) {
        return QJsonValue(Platform::rawValue(value));
    } else if constexpr (VectorTraits<V>::value) {
        QJsonArray array;
        for (std::size_t i = 0; i < value.size(); ++i)
            array.append(encodeValue(value[i], indexPath(path, static_cast<qsizetype>(i))));
        return array;
    } else if constexpr (WireObject<V>) {
        return encodeObject(value, path);
    } else {
        static_assert(unsupported<V>, "no wire form for this type");
    }
}

template <class V>
V decodeValue(const QJsonValue& value, const QString& path)
{
    if (value.isNull())
        throw DecodingError(DecodingError::Kind::valueNotFound, path, QStringLiteral("Expected a value but found null"));
    if constexpr (std::is_same_v<V, qint64>) {
        return decodeInteger(value, path);
    } else if constexpr (std::is_same_v<V, bool>) {
        return decodeBool(value, path);
    } else if constexpr (std::is_same_v<V, QString>) {
        return decodeString(value, path);
    } else if constexpr (std::is_same_v<V, Platform::Date>) {
        return decodeDate(decodeString(value, path), path);
    } else if constexpr (Platform::RawEnum<V>) {
        const std::optional<V> decoded = Platform::fromRaw<V>(decodeString(value, path));
        if (!decoded)
            throwUnknownRawValue(path);
        return *decoded;
    } else if constexpr (VectorTraits<V>::value) {
        const QJsonArray array = decodeArray(value, path);
        V elements;
        elements.reserve(static_cast<std::size_t>(array.size()));
        for (qsizetype i = 0; i < array.size(); ++i)
            elements.push_back(decodeValue<typename VectorTraits<V>::Element>(array.at(i), indexPath(path, i)));
        return elements;
    } else if constexpr (WireObject<V>) {
        return decodeObjectAs<V>(decodeObject(value, path), path);
    } else {
        static_assert(unsupported<V>, "no wire form for this type");
    }
}

} // namespace detail

// The JSON object of a value, keys sorted, every optional without value left out.
template <WireObject T>
QJsonObject toJsonObject(const T& value)
{
    return detail::encodeObject(value, {});
}

template <WireObject T>
T fromJsonObject(const QJsonObject& object)
{
    return detail::decodeObjectAs<T>(object, {});
}

// The body bytes of a value. Throws EncodingError for a value that has no wire form.
template <WireObject T>
QByteArray encode(const T& value)
{
    return detail::serialise(toJsonObject(value));
}

// The value of body bytes, which must hold one JSON object. Throws DecodingError; nothing is decoded
// unless everything is.
template <WireObject T>
T decode(const QByteArray& bytes)
{
    return fromJsonObject<T>(detail::parseObject(bytes));
}

} // namespace WireCoding
} // namespace Halvorn
