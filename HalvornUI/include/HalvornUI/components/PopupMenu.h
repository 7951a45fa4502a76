#pragma once

class QMenu;
class QWidget;

namespace Halvorn::UI {

// Gives a menu the look of the application's popups instead of the toolkit's grey box: a rounded body
// in the window's colour with a hairline edge, the item under the pointer or the keyboard as a pill
// of the accent with its title in white, in the scheme of the widgets it opens from. Opened from the
// keyboard (Space, Return or an arrow on `opener`), its first item is the current one at once, so
// that the user sees where Return goes. The menu keeps what it is given for its life.
void lookLikeAPopup(QMenu* menu, QWidget* opener);

} // namespace Halvorn::UI
