#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace Platform::View {

// Named symbols in the system's naming ("checkmark.circle.fill"), drawn from the desktop's icon theme
// where it has the same picture and by us where it lacks one or means something else, tinted in one
// colour.
namespace Symbols {

// Points Qt's icon lookup at the desktop's theme folders and selects Adwaita. Qt on the offscreen
// platform searches only its own resources until told otherwise.
void installIconTheme();

// Every name the interface uses.
QStringList knownNames();
bool isKnown(const QString& name);
// The theme icon a name is drawn from; empty when we draw it ourselves or the name is unknown.
QString themeName(const QString& name);

// The symbol at `size` points square in `color`. An unknown name gives an empty box and one log line
// per name, so a typo shows on screen instead of vanishing.
QPixmap pixmap(const QString& name, double size, const QColor& color, double devicePixelRatio = 1.0);
void paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);

} // namespace Symbols

// A widget showing one symbol, tinted, decorative unless given an accessible name.
class SymbolView final : public QWidget {
public:
    SymbolView(const QString& name, double size, QColor color, QWidget* parent = nullptr);
    void setSymbol(const QString& name);
    void setColor(QColor color);
    QString symbol() const { return m_name; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    double m_size;
    QColor m_color;
};

} // namespace Platform::View
