#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace Platform::View::Testing {

// One run of text as a widget painted it, in the coordinates of the widget the texts were taken from.
struct DrawnText {
    QPointer<const QWidget> widget; // whose paint drew it
    QString text;
    QRectF ink;      // where its glyphs' ink lies
    QRectF room;     // what of the root the widget may draw in: its own rectangle as far as its parents show it
    QRectF view;     // what of the room shows: cut at the edges of the views that scroll it, too
    double baseline; // in the root's coordinates
    QString missingGlyphFont; // a font that has no glyph for a character of the text, or empty
};

// Paints root (and everything shown in it) into a recorder and gives every text drawn, in painting
// order. Text drawn transparent is left out; so is text a widget draws into an image of its own first.
std::vector<DrawnText> drawnTexts(const QWidget* root);

struct TextCheckOptions {
    // Widgets whose texts are meant to be cut short with "…" when they do not fit (a line limit the
    // design asks for). Every other "…" the widget's own text does not have is a fault.
    std::function<bool(const QWidget*)> mayElide;
};

// What is wrong with the texts shown under root, each as "text: what":
// - a character no font could draw (glyph index 0);
// - ink reaching out of its widget, or cut off by a parent, by more than a point (a parent that
//   scrolls its content cuts nothing in the direction it scrolls);
// - a "…" drawn where the whole text was meant;
// - two texts whose ink overlaps where it shows.
std::vector<std::string> textFaults(const QWidget* root, const TextCheckOptions& options = {});

// A text view with a line limit: cut short at that limit by design.
bool isLineLimited(const QWidget* widget);

} // namespace Platform::View::Testing
