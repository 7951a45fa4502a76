#pragma once

#include <PlatformView/Colors.h>
#include <PlatformView/TextView.h>

#include <QAbstractButton>
#include <QWidget>

class QBoxLayout;
class QPainter;
class QPainterPath;
class QRectF;
class QVBoxLayout;

namespace Platform::View {
class ShadowLayer;
}

namespace Halvorn::UI {

// A rounded rectangle as a path.
QPainterPath roundedRect(const QRectF& rect, double radius);

// Groups content on a rounded card: the control background with a hairline border, and in the light
// appearance two soft shadows. The content fills the width, aligned to the leading edge.
class Card final : public QWidget {
public:
    explicit Card(double padding, QWidget* parent = nullptr);

    // The card's layout; content goes in here.
    QVBoxLayout* contentLayout() const { return m_layout; }
    static constexpr double cornerRadius = 16;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void attachShadow();

    QVBoxLayout* m_layout;
    Platform::View::ShadowLayer* m_shadow = nullptr;
};

// The card's own shape: the rounded control background and its hairline border, filling bounds.
void paintCardShape(QPainter& painter, const QRectF& bounds, Platform::View::ColorScheme scheme);

// The backdrop of a scrolling screen: the window background and, in the light appearance, a soft
// gradient down from the top (240 points tall).
class ScreenBackground final : public QWidget {
public:
    explicit ScreenBackground(QWidget* parent = nullptr);
    static constexpr double gradientHeight = 240;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The two button looks. Metrics follow the environment's control size (small and mini are smaller;
// everything else uses the regular metrics); a disabled button draws at 0.4 opacity.
class StyledButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Kind { primary, secondary };

    StyledButton(Kind kind, const QString& title, QWidget* parent = nullptr);
    // A symbol drawn before the title.
    void setSymbol(const QString& symbol);

    Kind kind() const { return m_kind; }
    struct Metrics {
        double fontSize;
        double horizontalPadding;
        double minimumHeight;
    };
    static Metrics metrics(Platform::View::ControlSize size);
    // The opacity the button draws at: 0.4 disabled, and for the primary look 0.85 while pressed.
    double drawnOpacity() const;
    // The font the title is drawn in.
    QFont labelFont() const;
    // Whether a layout may narrow the button below its one-line title (a window or panel narrower than
    // the title at the largest text sizes); the title then takes more lines. On unless turned off.
    void setTitleWraps(bool wraps);

    // One line at its ideal size; given less width than that, the title gives up some padding and
    // then goes onto more lines, and the button grows taller.
    QSize sizeHint() const override;
    // While its title may wrap, as narrow as its widest letter (layouts give it its longest word where
    // they can: a word breaks only where even that does not fit); else its one-line size.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The narrowest width that holds the title on at most `lines` lines, with the least padding; its
    // ideal width while the title may not wrap.
    int widthForTitleLines(int lines) const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct TitleLines {
        QStringList lines;
        double width; // the widest line with the symbol
        double height;
    };
    static constexpr double leastHorizontalPadding = 6;
    TitleLines titleLines(double width) const;
    void updateShadow();

    Kind m_kind;
    QString m_symbol;
    bool m_titleWraps = true;
    Platform::View::ShadowLayer* m_shadow = nullptr;
};

class PrimaryButton final : public StyledButton {
public:
    explicit PrimaryButton(const QString& title, QWidget* parent = nullptr) : StyledButton(Kind::primary, title, parent) {}
};

class SecondaryButton final : public StyledButton {
public:
    explicit SecondaryButton(const QString& title, QWidget* parent = nullptr) : StyledButton(Kind::secondary, title, parent) {}
};

// The symbol `name` as it reads in `widget`'s direction: a chevron that points back or onward turns round
// in a right-to-left layout; every other symbol stays as it is.
QString directionalSymbol(const QString& name, const QWidget* widget);

// A symbol whose side is given at the default text size and grows and shrinks with the user's text
// size as the text style does, tinted with a colour resolved per appearance when it paints.
class ScaledSymbol final : public QWidget {
public:
    ScaledSymbol(const QString& name, double points, Platform::View::TextStyle style, Platform::View::DynamicColor color,
                 QWidget* parent = nullptr);

    double side() const;
    QColor color() const { return m_color.resolved(this); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    double m_points;
    Platform::View::TextStyle m_style;
    Platform::View::DynamicColor m_color;
};

// A screen title: the large-title style in bold, marked as a heading.
void applyTitleStyle(Platform::View::TextView* text);

// Adds a widget that takes no height and no spacing while it has nothing to show (a zero size hint),
// yet stays shown so it keeps watching what it reports on. A box layout gives the spacing before a
// widget even when its height is zero, which left a double gap where a status line was silent.
void addCollapsing(QBoxLayout* layout, QWidget* widget, int index = -1);
// A section heading: the caption style in bold, upper-cased, in the secondary label colour, marked as
// a heading.
void applyHeaderStyle(Platform::View::TextView* text);

} // namespace Halvorn::UI
