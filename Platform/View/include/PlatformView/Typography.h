#pragma once

#include <PlatformView/Environment.h>

#include <QFont>
#include <optional>

namespace Platform::View {

// The text styles the interface sizes its text by; each has a point size at the default type size.
enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

// The user's preferred text size: seven ordinary steps around `large` (the default) and five larger
// accessibility steps.
enum class TypeSize {
    xSmall,
    small,
    medium,
    large,
    xLarge,
    xxLarge,
    xxxLarge,
    accessibility1,
    accessibility2,
    accessibility3,
    accessibility4,
    accessibility5,
};

inline const EnvironmentKey<TypeSize> typeSize{"typeSize", TypeSize::large};

// How much a type size scales every text style and every length that scales with text.
double scaleFactor(TypeSize size);
// The same, at the type size the widget reads from its environment.
double scaleFactor(const QWidget* widget);
// A widget whose size or drawing follows the type size measures itself again and repaints when it changes.
void followTypeSize(QWidget* widget);
// The style's size in points at the default type size.
double basePointSize(TextStyle style);
double pointSize(TextStyle style, TypeSize size);
// The style's weight where the style has its own (headline is semibold), else normal.
QFont::Weight defaultWeight(TextStyle style);

// The interface font (Inter, falling back to DejaVu Sans) at a size in points.
QFont interfaceFont(double points, QFont::Weight weight = QFont::Normal);
// The style's font at the type size, with the style's weight unless one is given.
QFont font(TextStyle style, TypeSize size = TypeSize::large, std::optional<QFont::Weight> weight = std::nullopt);
// The same, at the type size the widget reads from its environment.
QFont font(const QWidget* widget, TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);

} // namespace Platform::View
