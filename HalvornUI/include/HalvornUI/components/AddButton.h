#pragma once

#include <QAbstractButton>
#include <QString>
#include <functional>

namespace Platform::View {
class ShadowLayer;
}

namespace Halvorn::UI {

// The round accent button with a white plus that opens the add-task sheet. It stays 48 points square
// whatever the text size; only the plus follows the title-2 text style.
class AddButton final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int side = 48;
    // The opacity the whole button draws at while it is held down.
    static constexpr double pressedOpacity = 0.6;

    AddButton(const QString& id, std::function<void()> action, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {side, side}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The plus's side in points at the widget's current text size.
    double symbolSide() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Platform::View::ShadowLayer* m_shadow = nullptr;
};

// Room at the foot of a screen for its add button, so that the button never lies over the screen's
// content: a strip as tall as the button and its margin (and a little air above), under the part of
// the screen that scrolls. Where the content's column leaves the button room beside it, the strip
// takes none.
class AddButtonRoom final : public QWidget {
public:
    // `margin`: how far the button stands from the screen's bottom and trailing edges.
    explicit AddButtonRoom(int margin, QWidget* parent = nullptr);
    // Shows the strip unless a column `columnWidth` wide, its content `inset` in from its edges and
    // centred in a screen `width` wide, leaves the button its margin on both of its sides.
    void follow(int width, int columnWidth, int inset);
    static bool fitsBeside(int width, int columnWidth, int inset, int margin);

private:
    int m_margin;
};

} // namespace Halvorn::UI
