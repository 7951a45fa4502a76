#pragma once

#include <PlatformView/Colors.h>
#include <PlatformView/Typography.h>
#include <PlatformView/WrappedText.h>

#include <QRectF>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

namespace Platform::View {

// Lays text out in at most `lineLimit` lines of a width; a text that does not fit ends its last line
// with "…". Gives the lines' bounding height. Text laid out again and again keeps a WrappedText.
ElidedLayout layoutElided(const QString& text, const QFont& font, double width, std::optional<int> lineLimit);

// A label that wraps to a line limit and elides the rest, sized height-for-width, in a text style that
// follows the environment's type size and a colour resolved at paint time. Screen readers get the
// full text, whatever is shown.
class TextView final : public QWidget {
    Q_OBJECT

public:
    explicit TextView(const QString& text = {}, TextStyle style = TextStyle::body, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setTextStyle(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
    // A size in points at the default type size in place of the style's, scaled with the type size as
    // the styles are; none goes back to the style's size.
    void setPointSize(std::optional<double> points);
    void setColor(DynamicColor color);
    DynamicColor color() const { return m_color; }
    void setLineLimit(std::optional<int> lines);
    // What a line does with a word wider than the whole line; broken between its characters unless set.
    void setLongWords(LongWords longWords);
    void setAlignment(Qt::Alignment alignment);
    // Extra space between letters, in points at the default type size (scaled with the text).
    void setTracking(double points);
    // Upper-cases what is drawn (section headings), keeping the text itself.
    void setUppercase(bool uppercase);
    // Marks the text as a heading for screen readers (screen titles, section headings).
    void setHeading(bool heading);
    bool isHeading() const { return m_heading; }

    QFont currentFont() const;
    // The narrowest width, in whole points, at which every word of the text stays whole.
    int widestWord() const;
    bool isElided() const;
    std::optional<int> lineLimit() const { return m_lineLimit; }
    Qt::Alignment alignment() const { return m_alignment; }
    // The lines drawn at the current width, as drawn (upper-cased, elided), each in its box.
    struct DrawnLine {
        QString text;
        QRectF box;
    };
    std::vector<DrawnLine> drawnLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shownText() const;
    // Layouts ask for a handful of widths (the natural one, the minimum, the one given) many times per
    // pass, and again on every relayout of the screen; the laid-out text of the last few widths is
    // kept until something that shapes it changes, so a relayout that leaves this text alone does not
    // break it into lines again.
    const ElidedLayout& laidOut(double width) const;
    const WrappedText& wrapped() const;
    void invalidate();

    QString m_text;
    TextStyle m_style;
    std::optional<QFont::Weight> m_weight;
    std::optional<double> m_points;
    DynamicColor m_color;
    std::optional<int> m_lineLimit;
    LongWords m_longWords = LongWords::broken;
    Qt::Alignment m_alignment = Qt::AlignLeading;
    double m_tracking = 0;
    bool m_uppercase = false;
    bool m_heading = false;
    static constexpr std::size_t cachedWidths = 8;
    mutable std::vector<std::pair<double, ElidedLayout>> m_layoutCache; // most recently used first
    mutable std::optional<QFont> m_fontCache;
    mutable std::optional<WrappedText> m_wrapped;
};

} // namespace Platform::View
