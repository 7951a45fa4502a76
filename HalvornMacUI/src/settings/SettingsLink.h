#pragma once

#include <QAbstractButton>

namespace Halvorn {

// A link in the body text's size and the accent colour, underlined while the pointer is on it. The
// action is the owner's: connect to clicked.
class SettingsLink final : public QAbstractButton {
public:
    explicit SettingsLink(const QString& title, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Halvorn
