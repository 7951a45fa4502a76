#pragma once

class QAbstractScrollArea;
class QScrollBar;

namespace Platform::View {

// Thin scroll bars in the interface's own colours: no step arrows and no groove, only a rounded
// handle, darker on the light appearance and lighter on the dark one; nothing shows while there is
// nothing to scroll.
void useThinScrollBars(QAbstractScrollArea* area);
void useThinScrollBar(QScrollBar* bar);

constexpr int thinScrollBarExtent = 10;

} // namespace Platform::View
