/*
 * Supplies the PrintTo overloads googletest looks up when an assertion fails, so values, and the
 * events built from them, show their contents instead of raw bytes.
 */
#pragma once

#include "HalvornTelemetry/AnalyticsEvent.h"

#include <ostream>

// Readable failure messages for the telemetry values.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace Halvorn {

inline void PrintTo(const AnalyticsValue& value, std::ostream* os)
{
    std::visit(
        [os](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // The kind is printed as well, because integer 1 and boolean true are unequal and a
            // bare value could hide why. The last branch takes what is neither, the text of a
            // code.
            if constexpr (std::is_same_v<V, qint64>)
                *os << "int " << v;
            else if constexpr (std::is_same_v<V, bool>)
                *os << "bool " << (v ? "true" : "false");
            else
                *os << "code \"" << v.toStdString() << '"';
        },
        value.storage());
}

inline void PrintTo(const AnalyticsEvent& event, std::ostream* os)
{
    *os << event.name().toStdString() << " {";
    for (const auto& [key, value] : event.properties()) {
        *os << ' ' << key.toStdString() << ": ";
        PrintTo(value, os);
        *os << ';';
    }
    *os << " }";
}

} // namespace Halvorn
