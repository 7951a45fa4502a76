/*
 * Picks the QJsonValue constructor by stored type, so flags stay Booleans.
 */
#include "HalvornTelemetry/AnalyticsValue.h"

namespace Halvorn {

QJsonValue AnalyticsValue::toJson() const
{
    return std::visit([](const auto& value) { return QJsonValue(value); }, m_value);
}

} // namespace Halvorn
