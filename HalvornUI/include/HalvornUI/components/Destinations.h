#pragma once

#include "HalvornUI/components/HalvornRoute.h"

#include <PlatformView/Navigation.h>

#include <QWidget>

namespace Halvorn::UI {

// A fresh screen for a pushed route: the review screen with its own back button, or the detail page
// of a task (which deals with a task that no longer exists itself). Main thread only.
QWidget* halvornDestination(const HalvornRoute& route);

// Lets the navigator of a window's stack build its pages with halvornDestination.
void halvornDestinations(Platform::View::Navigator<HalvornRoute>& navigator);

} // namespace Halvorn::UI
