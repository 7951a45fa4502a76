#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QString>
#include <functional>

namespace Halvorn::UI {

// A borderless "Back" with a leading chevron, in the accent colour. It only runs its action; a page
// shown by a navigator passes one that dismisses it.
class BackButton final : public QAbstractButton {
    Q_OBJECT

public:
    // The opacity the label draws at while it is held down.
    static constexpr double pressedOpacity = 0.6;

    BackButton(const QString& id, std::function<void()> action, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;
    double symbolSide() const;
};

} // namespace Halvorn::UI
