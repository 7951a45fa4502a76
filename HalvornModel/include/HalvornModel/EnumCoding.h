#pragma once

#include "HalvornModel/ModelEnums.h"

#include <QJsonValue>
#include <concepts>
#include <exception>
#include <string>

namespace Halvorn {

// Thrown when a JSON value that should hold one of these enums does not name one of its cases.
// Unlike a stored field, which falls back to a fixed case, a coded value that names no case is an
// error: it comes from a peer that speaks another vocabulary.
class EnumDecodingError final : public std::exception {
public:
    enum class Kind {
        notAString,  // the value is a number, a bool, null, an array or an object
        unknownCase, // the string is the raw value of no case
    };

    EnumDecodingError(Kind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}
    Kind kind() const { return m_kind; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    Kind m_kind;
    std::string m_message;
};

// The enums that travel on their own, as a bare JSON string holding the raw value.
template <class E>
concept StringCodedEnum = std::same_as<E, PendingKind> || std::same_as<E, RequestOutcome>;

template <StringCodedEnum E>
QJsonValue encodeEnum(E value)
{
    return QJsonValue(Platform::rawValue(value));
}

template <StringCodedEnum E>
E decodeEnum(const QJsonValue& json)
{
    if (!json.isString())
        throw EnumDecodingError(EnumDecodingError::Kind::notAString, "expected a string naming an enum case");
    const QString raw = json.toString();
    if (const std::optional<E> value = Platform::fromRaw<E>(raw))
        return *value;
    std::string known;
    for (const E c : Platform::allCases<E>())
        known += (known.empty() ? "" : ", ") + std::string(Platform::rawName(c));
    throw EnumDecodingError(EnumDecodingError::Kind::unknownCase, "\"" + raw.toStdString() + "\" is not one of " + known);
}

} // namespace Halvorn
