#pragma once

#include <PlatformView/TextView.h>

#include <QBoxLayout>

namespace Halvorn::UI {

// A section heading: caption, bold, upper-cased, secondary colour, marked as a heading.
Platform::View::TextView* sectionHeader(const QString& text, QWidget* parent = nullptr);

// The hairline of a list row within `bounds`: indented by `leadingInset` from the leading edge and by
// `trailingInset` from the trailing one, whichever side those are in the direction.
QRectF dividerLine(const QRectF& bounds, double leadingInset, double trailingInset, Qt::LayoutDirection direction);

// A hairline across a card, indented from the leading edge.
class Divider final : public QWidget {
public:
    explicit Divider(int leadingInset, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_inset;
};

// A row of a card's list: a full-width hairline above every row but the first, then the row's body,
// 8 points above and below its content, laid out in the given direction.
class DividedRow : public QWidget {
public:
    explicit DividedRow(QBoxLayout::Direction direction, QWidget* parent = nullptr);

    QWidget* body() const { return m_body; }
    QBoxLayout* bodyLayout() const { return m_bodyLayout; }
    // The first row of a list has no hairline.
    void setFirst(bool first);

private:
    Divider* m_divider;
    QWidget* m_body;
    QBoxLayout* m_bodyLayout;
};

} // namespace Halvorn::UI
