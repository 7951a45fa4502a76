#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace Platform::View {

// Lines of a text laid out in a width: at most the line limit, the last one ending with "…" when text
// was left over; the lines' bounding height.
struct ElidedLayout {
    QStringList lines;
    double height = 0;
    bool elided = false;
};

// What a line does with a word wider than the whole line: breaks it between its characters, the rest
// on the next line (texts that must show every character), or shows its start with "…" and goes on
// with the next word (a short label, where the pieces of a split word would read as other words).
enum class LongWords { broken, cut };

// A text in a font, shaped once and broken into lines for any width. Shaping does not depend on the
// width, so a list re-laid out for a new window width only re-breaks its lines. Lines break between
// words; a word breaks between its characters (or is cut, as asked) only when it alone is wider than
// the line. Copies share
// the shaped text.
class WrappedText {
public:
    WrappedText() = default;
    WrappedText(const QString& text, const QFont& font);

    const QString& text() const { return m_text; }
    const QFont& font() const { return m_font; }
    bool isEmpty() const { return m_text.isEmpty(); }
    // The widest paragraph on one line.
    double naturalWidth() const;
    // The widest run the lines may not break inside (a word and what clings to it): the narrowest
    // width at which every word stays whole.
    double widestWord() const;
    ElidedLayout layout(double width, std::optional<int> lineLimit, LongWords longWords = LongWords::broken) const;

private:
    struct Shaped;

    QString m_text;
    QFont m_font;
    std::shared_ptr<const Shaped> m_shaped;
};

} // namespace Platform::View
