#include "PlatformFoundation/Date.h"

#include <cmath>

namespace Platform {

QDateTime Date::toQDateTime() const
{
    // Rounded to the millisecond, the finest unit QDateTime holds.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(m_seconds * 1000.0)), Qt::UTC);
}

} // namespace Platform
