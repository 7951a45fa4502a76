#pragma once

namespace Platform::View {

// Return and Enter press the focused button, as Space does. Outside dialogs Qt's buttons take Space
// alone, which leaves a keyboard user who presses Return on a row or a link with nothing happening.
// Buttons that handle Return themselves (a dialog's default buttons) keep doing so. Turned on once for
// the whole application.
void pressButtonsWithReturn();

} // namespace Platform::View
