#pragma once

#include <PlatformFoundation/Date.h>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <concepts>
#include <optional>
#include <variant>

namespace Platform {

// One property-list value. The kinds stay apart exactly as a property list keeps them: an <integer>
// is never a <real>, and a <true/> is neither, so readers can ask "is it a Bool" or "is it an
// integer" and get the answer the file gives.
class PlistValue {
public:
    using Array = QList<PlistValue>;
    using Dictionary = QMap<QString, PlistValue>;

    enum class Type { Bool, Integer, Real, String, Data, Date, Array, Dictionary };

    PlistValue(bool value) : m_value(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    PlistValue(T value) : m_value(static_cast<qint64>(value))
    {
    }
    template <std::floating_point T>
    PlistValue(T value) : m_value(static_cast<double>(value))
    {
    }
    PlistValue(QString value) : m_value(std::move(value)) {}
    // UTF-8 text; without this a string literal would silently become a Bool.
    PlistValue(const char* utf8) : m_value(QString::fromUtf8(utf8)) {}
    PlistValue(QByteArray value) : m_value(std::move(value)) {}
    PlistValue(Platform::Date value) : m_value(value) {}
    PlistValue(Array value) : m_value(std::move(value)) {}
    PlistValue(Dictionary value) : m_value(std::move(value)) {}

    Type type() const { return static_cast<Type>(m_value.index()); }

    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    // An <integer> or a <real>; a Bool is not a number here.
    bool isNumber() const { return isInteger() || isReal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Each answers only for its own kind, except toDouble, which also reads an <integer>.
    std::optional<bool> toBool() const { return get<bool>(); }
    std::optional<qint64> toInteger() const { return get<qint64>(); }
    std::optional<double> toDouble() const;
    std::optional<QString> toString() const { return get<QString>(); }
    std::optional<QByteArray> toData() const { return get<QByteArray>(); }
    std::optional<Platform::Date> toDate() const { return get<Platform::Date>(); }
    std::optional<Array> toArray() const { return get<Array>(); }
    std::optional<Dictionary> toDictionary() const { return get<Dictionary>(); }

    // The contained text, bytes, array or dictionary without a copy; null for any other kind.
    const QString* stringPointer() const { return std::get_if<QString>(&m_value); }
    const QByteArray* dataPointer() const { return std::get_if<QByteArray>(&m_value); }
    const Array* arrayPointer() const { return std::get_if<Array>(&m_value); }
    const Dictionary* dictionaryPointer() const { return std::get_if<Dictionary>(&m_value); }

    // Same kind and same value; an <integer> 1 and a <real> 1.0 differ.
    friend bool operator==(const PlistValue&, const PlistValue&) = default;

private:
    template <typename T>
    std::optional<T> get() const
    {
        if (const T* value = std::get_if<T>(&m_value))
            return *value;
        return std::nullopt;
    }

    // The order follows Type.
    std::variant<bool, qint64, double, QString, QByteArray, Platform::Date, Array, Dictionary> m_value;
};

} // namespace Platform
