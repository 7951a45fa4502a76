#include "HalvornUI/components/TextOrder.h"

#include <PlatformStore/Value.h>

namespace Halvorn::UI {

namespace {

bool isAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

std::weak_ordering compareText(const QString& a, const QString& b)
{
    // Sorting calls this n log n times; ASCII text is already composed, so most titles skip the copy.
    if (isAscii(a) && isAscii(b))
        return Platform::Store::compareCodePoints(a, b);
    return Platform::Store::compareCodePoints(a.normalized(QString::NormalizationForm_C),
                                              b.normalized(QString::NormalizationForm_C));
}

} // namespace Halvorn::UI
