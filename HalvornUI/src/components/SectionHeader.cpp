#include "HalvornUI/components/SectionHeader.h"

#include "HalvornUI/components/Styles.h"

#include <PlatformView/Colors.h>

#include <QPainter>

namespace Halvorn::UI {

Platform::View::TextView* sectionHeader(const QString& text, QWidget* parent)
{
    auto* header = new Platform::View::TextView(text, Platform::View::TextStyle::caption, parent);
    applyHeaderStyle(header);
    return header;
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
    painter.fillRect(QRectF(m_inset, 0, width() - m_inset, 0.5), color);
}

} // namespace Halvorn::UI
