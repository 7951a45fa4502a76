/*
 * Makes the parts that set off sections and rows: a caption header, a hairline and a row that
 * carries its hairline above its content. The hairline's geometry is worked out in one function
 * that takes the reading direction, and the row hides its line when it comes first.
 */
#include "HalvornUI/components/SectionHeader.h"

#include "HalvornUI/components/Styles.h"

#include <PlatformView/Colors.h>

#include <QPainter>
#include <QVBoxLayout>

namespace Halvorn::UI {

Platform::View::TextView* sectionHeader(const QString& text, QWidget* parent)
{
    auto* header = new Platform::View::TextView(text, Platform::View::TextStyle::caption, parent);
    applyHeaderStyle(header);
    return header;
}

QRectF dividerLine(const QRectF& bounds, double leadingInset, double trailingInset, Qt::LayoutDirection direction)
{
    // With bounds 100 wide and insets 16 and 0, the line covers 16 to 100 left to right, and 0 to
    // 84 right to left.
    const double left = direction == Qt::RightToLeft ? trailingInset : leadingInset;
    return QRectF(bounds.left() + left, bounds.top(), bounds.width() - leadingInset - trailingInset, 0.5);
}

Divider::Divider(int leadingInset, QWidget* parent)
    : QWidget(parent)
    , m_inset(leadingInset)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor color = Platform::View::systemColor(Platform::View::SystemColor::separator).resolved(this);
    painter.fillRect(dividerLine(QRectF(rect()), m_inset, 0, layoutDirection()), color);
}

DividedRow::DividedRow(QBoxLayout::Direction direction, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_divider = new Divider(0, this);
    column->addWidget(m_divider);
    m_body = new QWidget(this);
    m_bodyLayout = new QBoxLayout(direction, m_body);
    m_bodyLayout->setContentsMargins(0, 8, 0, 8);
    column->addWidget(m_body);
}

void DividedRow::setFirst(bool first)
{
    // Compares the divider's own hidden flag, which doesn't depend on whether the row is on screen
    // yet.
    if (m_divider->isHidden() != first)
        m_divider->setVisible(!first);
}

} // namespace Halvorn::UI
