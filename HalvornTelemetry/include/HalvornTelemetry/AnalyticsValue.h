#pragma once

#include <PlatformFoundation/RawEnum.h>

#include <QJsonValue>
#include <QString>
#include <QtGlobal>
#include <map>
#include <variant>

namespace Halvorn {

// One property value of an analytics event: a count, a flag or a code text. The kind is part of the
// value: the integer 1 and the flag true are different values.
class AnalyticsValue {
public:
    using Storage = std::variant<qint64, bool, QString>;

    static AnalyticsValue integer(qint64 value) { return AnalyticsValue(Storage(std::in_place_index<0>, value)); }
    static AnalyticsValue boolean(bool value) { return AnalyticsValue(Storage(std::in_place_index<1>, value)); }
    static AnalyticsValue code(QString text) { return AnalyticsValue(Storage(std::in_place_index<2>, std::move(text))); }
    template <Platform::RawEnum E>
    static AnalyticsValue code(E value)
    {
        return code(Platform::rawValue(value));
    }

    const Storage& storage() const { return m_value; }

    // The bare JSON value (the number, the Boolean or the string), without a wrapper or a kind tag.
    QJsonValue toJson() const;

    friend bool operator==(const AnalyticsValue&, const AnalyticsValue&) = default;

private:
    explicit AnalyticsValue(Storage value) : m_value(std::move(value)) {}

    Storage m_value;
};

// An event's properties by key; the order of keys carries no meaning.
using AnalyticsProperties = std::map<QString, AnalyticsValue>;

} // namespace Halvorn
