#pragma once

#include <PlatformView/TextView.h>

namespace Halvorn::UI {

// A section heading: caption, bold, upper-cased, secondary colour, marked as a heading.
Platform::View::TextView* sectionHeader(const QString& text, QWidget* parent = nullptr);

// A hairline across a card, indented from the leading edge.
class Divider final : public QWidget {
public:
    explicit Divider(int leadingInset, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_inset;
};

} // namespace Halvorn::UI
