#pragma once

#include <QPainterPath>
#include <QRectF>

namespace Halvorn::UI {

// The application's logo as a shape computed from a 24-unit grid for whatever rectangle it is given,
// so the menu-bar icon, the window icon and the in-app mark are sharp at every size.
class BrandMark {
public:
    enum class Weight { regular, light };

    constexpr explicit BrandMark(Weight weight = Weight::regular) : m_weight(weight) {}

    Weight weight() const { return m_weight; }

    // The mark for the largest square centred in rect, to be filled with the non-zero rule; empty when
    // the square has no area.
    QPainterPath path(const QRectF& rect) const;

private:
    Weight m_weight;
};

} // namespace Halvorn::UI
