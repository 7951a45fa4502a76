#include <PlatformView/Environment.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformView/WrappedText.h>

#include <QFontMetricsF>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace Platform::View {
bool operator==(const ElidedLayout& a, const ElidedLayout& b)
{
    return a.lines == b.lines && a.height == b.height && a.elided == b.elided;
}
} // namespace Platform::View

using namespace Platform::View;

namespace {

struct WrapCase {
    const char* name;
    const char* text;
    TextStyle style;
    TypeSize size;
    double width;
};

// Lines are checked against measurements of the finished line strings, taken from the font's own
// metrics, so the test does not lean on how the wrapper measured them.
class Wrapping : public testing::TestWithParam<WrapCase> {};

QStringList wordsOf(const QString& text)
{
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

TEST_P(Wrapping, BreaksBetweenWordsAndInsideOnlyAWordWiderThanTheLine)
{
    const WrapCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    const QFont f = font(c.style, c.size);
    const QFontMetricsF metrics(f);
    const ElidedLayout laid = WrappedText(text, f).layout(c.width, std::nullopt);
    ASSERT_FALSE(laid.lines.isEmpty());
    EXPECT_FALSE(laid.elided);
    EXPECT_EQ(laid, layoutElided(text, f, c.width, std::nullopt)) << "the one-off layout agrees";

    // Nothing lost, nothing doubled.
    QString all = text;
    all.remove(QRegularExpression(QStringLiteral("\\s")));
    EXPECT_EQ(laid.lines.join(QString()).remove(QRegularExpression(QStringLiteral("\\s"))), all);

    // Every word that fits a line stands whole on one line; a wider one is cut into pieces that fill
    // their lines.
    QStringList tokens;
    for (const QString& line : laid.lines) {
        EXPECT_LE(metrics.horizontalAdvance(line), c.width + 0.5) << line.toStdString();
        tokens += wordsOf(line);
    }
    int t = 0;
    for (const QString& word : wordsOf(text)) {
        ASSERT_LT(t, tokens.size()) << word.toStdString();
        if (metrics.horizontalAdvance(word) <= c.width) {
            EXPECT_EQ(tokens[t], word) << "a word that fits is never cut";
            ++t;
            continue;
        }
        QString joined;
        while (joined.size() < word.size() && t < tokens.size())
            joined += tokens[t++];
        EXPECT_EQ(joined, word);
    }

    // Greedy: the next line's first word would not have fitted after the line before it.
    for (qsizetype i = 0; i + 1 < laid.lines.size(); ++i) {
        const QStringList next = wordsOf(laid.lines[i + 1]);
        if (next.isEmpty())
            continue;
        const QString longer = laid.lines[i] + QLatin1Char(' ') + next.front();
        EXPECT_GT(metrics.horizontalAdvance(longer), c.width - 0.5) << laid.lines[i].toStdString();
    }
    EXPECT_EQ(laid.height, std::ceil(metrics.lineSpacing() * double(laid.lines.size()) - metrics.leading()));
}

INSTANTIATE_TEST_SUITE_P(
    TextView, Wrapping,
    testing::Values(
        WrapCase{"trailingCaptionAtTheThirdAccessibilitySize", "Next: Call Elena at 14:30, then the workshop", TextStyle::caption,
                 TypeSize::accessibility3, 120},
        WrapCase{"taskTitle", "Send the signed contract to Elena before the workshop, item 1234", TextStyle::body, TypeSize::large, 300},
        WrapCase{"narrowColumn", "Mail could not be read. Open Settings to allow access for Halvorn.", TextStyle::subheadline,
                 TypeSize::xxxLarge, 90},
        WrapCase{"aWordWiderThanTheLine", "See Donaudampfschifffahrtsgesellschaftskapitän and his crew", TextStyle::body,
                 TypeSize::accessibility1, 150},
        WrapCase{"accentsAndEmoji", "Résumé für Zoë 🎉 beim Café am Montag um zehn", TextStyle::body, TypeSize::large, 95}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

// The narrowest width at which a text keeps every word whole: its widest word, measured here with the
// font's own metrics word by word.
struct WidestWordCase {
    const char* name;
    const char* text;
    TextStyle style;
    TypeSize size;
};

class WidestWord : public testing::TestWithParam<WidestWordCase> {};

TEST_P(WidestWord, IsTheWidestWordAndEveryWordStaysWholeThere)
{
    const WidestWordCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    const QFont f = font(c.style, c.size);
    const QFontMetricsF metrics(f);
    double widest = 0;
    for (const QString& word : wordsOf(text))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    const WrappedText wrapped(text, f);
    EXPECT_NEAR(wrapped.widestWord(), widest, 1.0);
    const ElidedLayout laid = wrapped.layout(std::ceil(wrapped.widestWord()), std::nullopt);
    QStringList tokens;
    for (const QString& line : laid.lines)
        tokens += wordsOf(line);
    EXPECT_EQ(tokens, wordsOf(text)) << "a word broken at the widest word's width";
    TextView view(text, c.style);
    Environment::set(&view, typeSize, c.size);
    EXPECT_EQ(view.widestWord(), static_cast<int>(std::ceil(wrapped.widestWord())));
}

INSTANTIATE_TEST_SUITE_P(
    TextView, WidestWord,
    testing::Values(WidestWordCase{"planLabel", "Contract for Marco", TextStyle::body, TypeSize::xxLarge},
                    WidestWordCase{"trailingCaption", "Next: Call Elena at 14:30, then the workshop", TextStyle::caption,
                                   TypeSize::accessibility3},
                    WidestWordCase{"germanCompound", "Überarbeitetes Angebot für Elena", TextStyle::body, TypeSize::accessibility3},
                    WidestWordCase{"twoParagraphs", "Short\nDonaudampfschifffahrt", TextStyle::body, TypeSize::large},
                    WidestWordCase{"oneWord", "Mittagessen", TextStyle::headline, TypeSize::accessibility1},
                    WidestWordCase{"empty", "", TextStyle::body, TypeSize::large}),
    [](const testing::TestParamInfo<WidestWordCase>& info) { return std::string(info.param.name); });

// Asked to cut them, a line shows a word wider than itself as its start and "…", and the next line
// reads on from the next word; words that fit stay whole; a word that fits is never cut.
TEST(TextView, CutLongWordsEndTheirLineWithAnEllipsisAndTheTextGoesOn)
{
    const QFont f = font(TextStyle::body, TypeSize::accessibility1);
    const QFontMetricsF metrics(f);
    const QString text = QStringLiteral("See Donaudampfschifffahrtsgesellschaftskapitän and his crew");
    const double width = 150;
    ASSERT_GT(metrics.horizontalAdvance(QStringLiteral("Donaudampfschifffahrtsgesellschaftskapitän")), width);
    const WrappedText wrapped(text, f);
    const ElidedLayout laid = wrapped.layout(width, std::nullopt, LongWords::cut);
    EXPECT_TRUE(laid.elided);
    QStringList words = wordsOf(text);
    QStringList shown;
    for (const QString& line : laid.lines) {
        EXPECT_LE(metrics.horizontalAdvance(line), width + 0.5) << line.toStdString();
        shown += wordsOf(line);
    }
    ASSERT_EQ(shown.size(), words.size()) << laid.lines.join(QStringLiteral(" | ")).toStdString();
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (metrics.horizontalAdvance(words[i]) <= width) {
            EXPECT_EQ(shown[i], words[i]);
        } else {
            EXPECT_TRUE(shown[i].endsWith(QStringLiteral("…")) && words[i].startsWith(shown[i].chopped(1)) && shown[i].size() > 1)
                << shown[i].toStdString();
        }
    }
    EXPECT_EQ(laid.height, std::ceil(metrics.lineSpacing() * double(laid.lines.size()) - metrics.leading()));
    // Under a line limit the last line still takes what is left, cut at its end.
    const ElidedLayout two = wrapped.layout(width, 2, LongWords::cut);
    ASSERT_EQ(two.lines.size(), 2);
    EXPECT_EQ(two.lines[0], QStringLiteral("See"));
    EXPECT_TRUE(two.lines[1].endsWith(QStringLiteral("…")) && QStringLiteral("Donaudampf").startsWith(two.lines[1].left(4)));
    // A word that alone fills a line too narrow for even one letter and "…" shows the "…" alone.
    const ElidedLayout narrow = WrappedText(QStringLiteral("Mittagessen heute"), f).layout(metrics.horizontalAdvance(QStringLiteral("…")), std::nullopt, LongWords::cut);
    ASSERT_FALSE(narrow.lines.isEmpty());
    EXPECT_EQ(narrow.lines.front(), QStringLiteral("…"));
    // Words that fit lay out as they do when long words break.
    const QString fitting = QStringLiteral("Den Tag planen und aufräumen");
    EXPECT_EQ(WrappedText(fitting, f).layout(width, std::nullopt, LongWords::cut), WrappedText(fitting, f).layout(width, std::nullopt));
}

TEST(TextView, LineLimitsEndTheLastLineWithAnEllipsisAndKeepParagraphs)
{
    const QFont f = font(TextStyle::body, TypeSize::large);
    const QFontMetricsF metrics(f);
    const QString text = "The quick brown fox jumps over the lazy dog and keeps running across the field";
    const WrappedText wrapped(text, f);
    const ElidedLayout two = wrapped.layout(140, 2);
    ASSERT_EQ(two.lines.size(), 2);
    EXPECT_TRUE(two.elided);
    EXPECT_TRUE(two.lines[1].endsWith(QStringLiteral("…")));
    EXPECT_LE(metrics.horizontalAdvance(two.lines[1]), 140.5);
    EXPECT_EQ(two.lines[0], wrapped.layout(140, std::nullopt).lines[0]);
    EXPECT_TRUE(text.startsWith(two.lines[0] + " " + two.lines[1].chopped(1).trimmed())) << two.lines[1].toStdString();

    const ElidedLayout wide = wrapped.layout(2000, 1);
    EXPECT_EQ(wide.lines, QStringList{text});
    EXPECT_FALSE(wide.elided);
    EXPECT_NEAR(wrapped.naturalWidth(), metrics.horizontalAdvance(text), 0.5);

    const WrappedText paragraphs("First line\n\nThird after an empty one", f);
    EXPECT_EQ(paragraphs.layout(2000, std::nullopt).lines, (QStringList{"First line", "", "Third after an empty one"}));
    const ElidedLayout cut = paragraphs.layout(2000, 2);
    // The last allowed line runs what is left together, as one line shows it.
    EXPECT_EQ(cut.lines, (QStringList{"First line", "Third after an empty one"}));
    EXPECT_FALSE(cut.elided);

    // Right-to-left text is broken by the shaper, within the width.
    const QString hebrew = QString::fromUtf8("שלום עולם זה טקסט ארוך שצריך לשבור לשורות אחדות");
    const ElidedLayout rtl = WrappedText(hebrew, f).layout(80, std::nullopt);
    EXPECT_GT(rtl.lines.size(), 1);
    for (const QString& line : rtl.lines)
        EXPECT_LE(metrics.horizontalAdvance(line), 80.5);

    EXPECT_TRUE(WrappedText(QString(), f).layout(100, 2).lines.isEmpty());
    EXPECT_EQ(WrappedText(QString(), f).layout(100, 2).height, 0);
}

} // namespace

TEST(TextView, AGivenPointSizeScalesWithTheTypeSizeAndKeepsTheWeight)
{
    QWidget screen;
    Environment::set(&screen, typeSize, TypeSize::accessibility3);
    auto* text = new TextView(QStringLiteral("Title"), TextStyle::body, &screen);
    text->setTextStyle(TextStyle::body, QFont::Bold);
    text->setPointSize(21);
    EXPECT_DOUBLE_EQ(text->currentFont().pointSizeF(), 21 * scaleFactor(TypeSize::accessibility3));
    EXPECT_EQ(text->currentFont().weight(), QFont::Bold);
    const int tall = text->heightForWidth(400);
    text->setPointSize(std::nullopt);
    EXPECT_DOUBLE_EQ(text->currentFont().pointSizeF(), pointSize(TextStyle::body, TypeSize::accessibility3));
    EXPECT_LT(text->heightForWidth(400), tall) << "the layout follows the size";
}
