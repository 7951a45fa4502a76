/*
 * Turns a text style and a type size into a font. The style gives a base size in points and a
 * default weight, the type size multiplies the base size, and interfaceFont() puts the result
 * together; the variants that take a widget read the type size from its Environment.
 */
#include "PlatformView/Typography.h"

#include <QWidget>
#include <array>

namespace Platform::View {

double scaleFactor(TypeSize size)
{
    // Indexed by the enum's numeric value, so the order must match TypeSize. The fourth factor
    // leaves sizes unchanged; the sixth makes a body text of 13 points 16.12. at() throws for a
    // value past the end.
    static constexpr std::array<double, 12> factors{0.82, 0.88, 0.94, 1.0, 1.12, 1.24, 1.35, 1.65, 1.94, 2.35, 2.76, 3.12};
    return factors.at(static_cast<std::size_t>(size));
}

double basePointSize(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title: return 22;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 11;
    case TextStyle::footnote:
    case TextStyle::caption:
    case TextStyle::caption2: return 10;
    }
    // Reached only by a value outside the listed styles.
    return 13;
}

double pointSize(TextStyle style, TypeSize size)
{
    return basePointSize(style) * scaleFactor(size);
}

QFont::Weight defaultWeight(TextStyle style)
{
    return style == TextStyle::headline ? QFont::DemiBold : QFont::Normal;
}

QFont interfaceFont(double points, QFont::Weight weight)
{
    QFont f;
    // The second family is used where the first is not installed.
    f.setFamilies({QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")});
    f.setPointSizeF(points);
    f.setWeight(weight);
    return f;
}

QFont font(TextStyle style, TypeSize size, std::optional<QFont::Weight> weight)
{
    return interfaceFont(pointSize(style, size), weight.value_or(defaultWeight(style)));
}

QFont font(const QWidget* widget, TextStyle style, std::optional<QFont::Weight> weight)
{
    return font(style, Environment::value(widget, typeSize), weight);
}

double scaleFactor(const QWidget* widget)
{
    return scaleFactor(Environment::value(widget, typeSize));
}

void followTypeSize(QWidget* widget)
{
    // Enough for widgets that read the type size afresh whenever they measure and paint; one that
    // caches a font must clear it itself.
    Environment::observe<TypeSize>(widget, typeSize, [widget](const TypeSize&) {
        widget->updateGeometry();
        widget->update();
    });
}

} // namespace Platform::View
