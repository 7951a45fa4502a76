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

} // namespace Halvorn::UI
