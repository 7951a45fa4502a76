#pragma once

#include "HalvornUI/components/TaskRow.h"

#include <PlatformViewTesting/TextChecks.h>

namespace Halvorn::UI::Testing {

// The texts the screens cut short on purpose when they do not fit: texts with a line limit and task
// titles past two lines. Any other "…" is a fault.
inline Platform::View::Testing::TextCheckOptions screenCuts()
{
    Platform::View::Testing::TextCheckOptions options;
    options.mayElide = [](const QWidget* widget) {
        return Platform::View::Testing::isLineLimited(widget) || dynamic_cast<const StruckTitle*>(widget) != nullptr;
    };
    return options;
}

} // namespace Halvorn::UI::Testing
