#include "HalvornUI/UIEnvironment.h"

namespace Halvorn::UI {

Clock Clock::of(const QWidget* widget)
{
    return Clock{Platform::View::Environment::value(widget, halvornNow), &Platform::Date::wallNow};
}

} // namespace Halvorn::UI
