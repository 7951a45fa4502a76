#pragma once

#include <QScrollArea>

namespace Platform::View {

// A vertical scroll view that asks its layout for as much height as its content takes at its width,
// so that where there is room it shows all of it without a bar, and scrolls what does not fit when
// its window has less (a short screen, large text). It has no frame, no fill of its own behind the
// content and no Tab stop: the controls in it take the focus, and the view only moves to show them.
class GrowingScrollArea final : public QScrollArea {
public:
    explicit GrowingScrollArea(QWidget* parent = nullptr);

    // Takes ownership, as setWidget does, and follows the content's changes of size: the layout around
    // is told, as it would be were the content its own child.
    void setContent(QWidget* content);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int barExtent() const;
    void placeBar();
    void fit();
};

} // namespace Platform::View
