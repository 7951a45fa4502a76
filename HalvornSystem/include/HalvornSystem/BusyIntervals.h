#pragma once

#include "PlatformCalendar/DateInterval.h"

#include <QList>

namespace Halvorn {

using Platform::DateInterval;

// Sorted by start, with every interval that starts at or before the end of the one before folded into it
// (overlapping, touching and contained intervals merge), so the result is pairwise separated by gaps.
// Nothing is cut to any window.
QList<DateInterval> mergeBusy(QList<DateInterval> intervals);

} // namespace Halvorn
