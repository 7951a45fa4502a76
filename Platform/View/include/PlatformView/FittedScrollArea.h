#pragma once

#include <QScrollArea>

namespace Platform::View {

// A vertical scroll view whose content takes the viewport's width and the height it needs at that
// width (at least the viewport's). QScrollArea resizing such content itself measures it, whenever it
// is taller than the view, at every width from the full one down by the scroll bar's, a pixel at a
// time, and again at its natural and minimum widths on every layout request and resize, so each text
// of a long screen wraps anew many times per change; here the content is measured once or twice.
class FittedScrollArea final : public QScrollArea {
public:
    explicit FittedScrollArea(QWidget* parent = nullptr);

    // Takes ownership, as setWidget does.
    void setContent(QWidget* content);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    bool m_barNeeded = false;
    QSize m_fittedView;
};

} // namespace Platform::View
