#include "PlatformView/WrappedText.h"

#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <vector>

namespace Platform::View {

namespace {

// Widths compared with a little slack, so a line measured at exactly its own width still fits.
constexpr double slack = 0.01;

bool hasRightToLeft(const QString& text)
{
    for (const QChar c : text) {
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
            return true;
        default:
            break;
        }
    }
    return false;
}

// One paragraph on a single unbroken line, with where a line may begin and how far each such place
// lies from the paragraph's start.
struct Paragraph {
    QString text;
    std::unique_ptr<QTextLayout> shaped;
    std::vector<int> breaks;     // ascending, the last one the paragraph's length
    std::vector<double> breakX;  // x of each break
    std::vector<double> endX;    // x of the end of the text before each break, trailing spaces left out

    Paragraph(const QString& paragraph, const QFont& font) : text(paragraph), shaped(std::make_unique<QTextLayout>(paragraph, font))
    {
        QTextOption option;
        option.setWrapMode(QTextOption::ManualWrap);
        shaped->setTextOption(option);
        shaped->setCacheEnabled(true);
        shaped->beginLayout();
        QTextLine line = shaped->createLine();
        if (line.isValid())
            line.setLineWidth(1e9);
        shaped->endLayout();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
        for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
            breaks.push_back(int(at));
        if (breaks.empty() || breaks.back() != text.size())
            breaks.push_back(int(text.size()));
        for (const int b : breaks) {
            breakX.push_back(x(b));
            int end = b;
            while (end > 0 && text.at(end - 1).isSpace())
                --end;
            endX.push_back(x(end));
        }
    }

    double x(int position) const
    {
        if (shaped->lineCount() == 0)
            return 0;
        return shaped->lineAt(0).cursorToX(position);
    }
    double width() const { return breakX.empty() ? 0 : breakX.back(); }

    // Places inside [from, to) where a line may be cut when a word does not fit: between characters
    // as the user sees them.
    std::vector<int> graphemes(int from, int to) const
    {
        std::vector<int> places;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        finder.setPosition(from);
        for (qsizetype at = finder.toNextBoundary(); at > 0 && at <= to; at = finder.toNextBoundary())
            places.push_back(int(at));
        return places;
    }

    // The farthest of the places whose distance from `startX` stays within `room`; -1 when none does.
    int farthestWithin(const std::vector<int>& places, double startX, double room) const
    {
        // x grows with the position in a left-to-right line: the last place that fits is found by halving.
        int low = 0, high = int(places.size()) - 1, found = -1;
        while (low <= high) {
            const int middle = (low + high) / 2;
            if (x(places[std::size_t(middle)]) - startX <= room + slack) {
                found = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        return found;
    }
};

} // namespace

struct WrappedText::Shaped {
    std::vector<Paragraph> paragraphs;
    double ellipsisWidth = 0;
    double lineSpacing = 0;
    double leading = 0;
    double height = 0;
    // Right-to-left text is ordered visually by the shaper, so positions do not grow with x: it is
    // left to the shaper's own breaking.
    bool bidirectional = false;
};

WrappedText::WrappedText(const QString& text, const QFont& font) : m_text(text), m_font(font)
{
    auto shaped = std::make_shared<Shaped>();
    const QFontMetricsF metrics(font);
    shaped->ellipsisWidth = metrics.horizontalAdvance(QStringLiteral("…"));
    shaped->lineSpacing = metrics.lineSpacing();
    shaped->leading = metrics.leading();
    shaped->height = metrics.height();
    shaped->bidirectional = hasRightToLeft(text);
    if (!shaped->bidirectional)
        for (const QString& paragraph : text.split(QLatin1Char('\n')))
            shaped->paragraphs.emplace_back(paragraph, font);
    m_shaped = std::move(shaped);
}

double WrappedText::naturalWidth() const
{
    if (!m_shaped)
        return 0;
    if (m_shaped->bidirectional) {
        double widest = 0;
        const QFontMetricsF metrics(m_font);
        for (const QString& paragraph : m_text.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(paragraph));
        return widest;
    }
    double widest = 0;
    for (const Paragraph& paragraph : m_shaped->paragraphs)
        widest = std::max(widest, paragraph.width());
    return widest;
}

double WrappedText::widestWord() const
{
    if (!m_shaped)
        return 0;
    double widest = 0;
    if (m_shaped->bidirectional) {
        const QFontMetricsF metrics(m_font);
        for (const QString& word : m_text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            widest = std::max(widest, metrics.horizontalAdvance(word));
        return widest;
    }
    for (const Paragraph& paragraph : m_shaped->paragraphs) {
        double start = 0;
        for (std::size_t b = 0; b < paragraph.breaks.size(); ++b) {
            widest = std::max(widest, paragraph.endX[b] - start);
            start = paragraph.breakX[b];
        }
    }
    return widest;
}

namespace {

ElidedLayout shaperLayout(const QString& text, const QFont& font, double width, std::optional<int> lineLimit)
{
    ElidedLayout result;
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lineLimit && int(result.lines.size()) == *lineLimit - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            const QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
            result.elided = shown != rest;
            result.lines.push_back(shown);
            break;
        }
        result.lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return result;
}

} // namespace

ElidedLayout WrappedText::layout(double width, std::optional<int> lineLimit, LongWords longWords) const
{
    ElidedLayout result;
    if (m_text.isEmpty())
        return result;
    const Shaped& shaped = *m_shaped;
    if (width <= 0) {
        result.height = shaped.height;
        return result;
    }
    if (shaped.bidirectional) {
        result = shaperLayout(m_text, m_font, width, lineLimit);
    } else {
        const auto& paragraphs = shaped.paragraphs;
        for (std::size_t p = 0; p < paragraphs.size(); ++p) {
            const Paragraph& paragraph = paragraphs[p];
            const int length = int(paragraph.text.size());
            int position = 0;
            double startX = 0;
            std::size_t firstBreak = 0;
            do {
                if (lineLimit && int(result.lines.size()) == *lineLimit - 1) {
                    // The last allowed line takes what is left, cut with an ellipsis when it does not fit.
                    const bool lastParagraph = p + 1 == paragraphs.size();
                    if (lastParagraph && paragraph.width() - startX <= width + slack) {
                        result.lines.push_back(paragraph.text.mid(position).trimmed());
                    } else if (lastParagraph) {
                        const std::vector<int> places = paragraph.graphemes(position, length);
                        const int fit = paragraph.farthestWithin(places, startX, width - shaped.ellipsisWidth);
                        const int end = fit < 0 ? position : places[std::size_t(fit)];
                        result.lines.push_back(paragraph.text.mid(position, end - position).trimmed() + QStringLiteral("…"));
                        result.elided = true;
                    } else {
                        // Paragraphs after this one run on after a space, as one line would show them.
                        QStringList rest{paragraph.text.mid(position)};
                        for (std::size_t q = p + 1; q < paragraphs.size(); ++q)
                            rest.push_back(paragraphs[q].text);
                        const QString joined = rest.join(QLatin1Char(' ')).simplified();
                        const QString shown = QFontMetricsF(m_font).elidedText(joined, Qt::ElideRight, width);
                        result.elided = shown != joined;
                        result.lines.push_back(shown);
                    }
                    result.height = std::ceil(shaped.lineSpacing * double(result.lines.size()) - shaped.leading);
                    return result;
                }
                if (length == 0) {
                    result.lines.push_back(QString());
                    break;
                }
                while (firstBreak < paragraph.breaks.size() && paragraph.breaks[firstBreak] <= position)
                    ++firstBreak;
                std::size_t fit = firstBreak;
                bool fits = false;
                for (std::size_t b = firstBreak; b < paragraph.breaks.size() && paragraph.endX[b] - startX <= width + slack; ++b) {
                    fit = b;
                    fits = true;
                }
                int end;
                if (fits) {
                    end = paragraph.breaks[fit];
                    startX = paragraph.breakX[fit];
                } else if (longWords == LongWords::cut) {
                    // This word alone is wider than the line: its start and "…" take the line, and the
                    // next line goes on with the next word.
                    const std::size_t word = std::min(firstBreak, paragraph.breaks.size() - 1);
                    const std::vector<int> places = paragraph.graphemes(position, paragraph.breaks[word]);
                    const int within = paragraph.farthestWithin(places, startX, width - shaped.ellipsisWidth);
                    const int shown = within < 0 ? position : places[std::size_t(within)];
                    result.lines.push_back(paragraph.text.mid(position, shown - position).trimmed() + QStringLiteral("…"));
                    result.elided = true;
                    position = paragraph.breaks[word];
                    startX = paragraph.breakX[word];
                    continue;
                } else {
                    // This word alone is wider than the line: it breaks between its characters, at least
                    // one of them on every line.
                    const int wordEnd = firstBreak < paragraph.breaks.size() ? paragraph.breaks[firstBreak] : length;
                    const std::vector<int> places = paragraph.graphemes(position, wordEnd);
                    const int within = paragraph.farthestWithin(places, startX, width);
                    end = places[std::size_t(std::max(within, 0))];
                    startX = paragraph.x(end);
                }
                result.lines.push_back(paragraph.text.mid(position, end - position).trimmed());
                position = end;
            } while (position < length);
        }
    }
    result.height = std::ceil(shaped.lineSpacing * double(result.lines.size()) - shaped.leading);
    return result;
}

} // namespace Platform::View
