// Checks the character counting and clipping against the Unicode Character Database files that
// Debian's unicode-data package installs, which share no code with ICU's break rules.
#include "HalvornModel/Caps.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

using namespace Halvorn;

namespace {

const QString unicodeDataDir = QStringLiteral("/usr/share/unicode");

// Everything from # to the end of a line is dropped, then lines left blank. An unreadable file
// records a failure and yields an empty list, so callers also check that they got data and do not
// pass with nothing tested.
QStringList dataLines(const QString& relativePath)
{
    QFile file(unicodeDataDir + QLatin1Char('/') + relativePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ADD_FAILURE() << "cannot read " << file.fileName().toStdString() << " (package unicode-data)";
        return {};
    }
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString content = line.section(QLatin1Char('#'), 0, 0).trimmed();
        if (!content.isEmpty())
            lines.append(content);
    }
    return lines;
}

std::set<char32_t> whiteSpaceProperty()
{
    std::set<char32_t> result;
    for (const QString& line : dataLines(QStringLiteral("PropList.txt"))) {
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() != 2 || fields[1].trimmed() != QLatin1String("White_Space"))
            continue;
        // A single code point has no "..", so the list has one element and first equals last; a
        // range such as 0009..000D gives both ends, inclusive.
        const QStringList range = fields[0].trimmed().split(QLatin1String(".."));
        const char32_t first = range.first().toUInt(nullptr, 16);
        const char32_t last = range.last().toUInt(nullptr, 16);
        for (char32_t c = first; c <= last; ++c)
            result.insert(c);
    }
    return result;
}

// One line of GraphemeBreakTest.txt: the code points, and the code-point offsets at which a
// cluster ends (the last one is the length).
struct BreakSample {
    // Counted from 1 over the lines that dataLines keeps, so comment and blank lines of the file
    // are not included.
    int lineNumber = 0;
    std::vector<char32_t> codePoints;
    std::vector<std::size_t> breaks;
};

// In the test file ÷ marks a boundary, × marks a place where no break is allowed, and the other
// tokens are code points in hex. The ÷ at the start of a line is ignored because no code point has
// been read yet. For example, "÷ 000D × 000A ÷ 0061 ÷" gives three code points and the breaks 2
// and 3: a line break pair, then a letter.
std::vector<BreakSample> graphemeBreakSamples()
{
    std::vector<BreakSample> samples;
    int lineNumber = 0;
    for (const QString& line : dataLines(QStringLiteral("auxiliary/GraphemeBreakTest.txt"))) {
        BreakSample sample;
        sample.lineNumber = ++lineNumber;
        for (const QString& token : line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            if (token == QStringLiteral(u"÷")) {
                if (!sample.codePoints.empty())
                    sample.breaks.push_back(sample.codePoints.size());
            } else if (token != QStringLiteral(u"×")) {
                sample.codePoints.push_back(token.toUInt(nullptr, 16));
            }
        }
        samples.push_back(std::move(sample));
    }
    return samples;
}

// Offsets count code points, with end exclusive. Code points above U+FFFF become surrogate pairs,
// so the QString can be longer than end - begin.
QString textOf(const std::vector<char32_t>& codePoints, std::size_t begin, std::size_t end)
{
    QString text;
    for (std::size_t i = begin; i < end; ++i)
        text.append(QString::fromUcs4(&codePoints[i], 1));
    return text;
}

QString hexOf(const std::vector<char32_t>& codePoints)
{
    QStringList parts;
    for (char32_t c : codePoints)
        parts.append(QString::number(c, 16).toUpper());
    return parts.join(QLatin1Char(' '));
}

} // namespace

TEST(CapsUnicode, TrimsExactlyTheWhiteSpaceProperty)
{
    const std::set<char32_t> whiteSpace = whiteSpaceProperty();
    ASSERT_FALSE(whiteSpace.empty());
    // Goes through the whole code space, so a character trimmed by mistake is found as well as one
    // that is missed. ASSERT ends the test at the first difference and avoids a flood of messages.
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        ASSERT_EQ(Caps::isWhitespaceOrNewline(c), whiteSpace.count(c) == 1) << std::hex << "U+" << uint32_t(c);
}

TEST(CapsUnicode, CountsEveryGraphemeBreakSampleAsItsClusters)
{
    const std::vector<BreakSample> samples = graphemeBreakSamples();
    // Guards against a missing or nearly empty data file, with which the loop would pass without
    // testing much.
    ASSERT_GT(samples.size(), 100u);
    for (const BreakSample& sample : samples) {
        EXPECT_EQ(Caps::characterCount(textOf(sample.codePoints, 0, sample.codePoints.size())),
                  static_cast<int>(sample.breaks.size()))
            << "line " << sample.lineNumber << ": " << hexOf(sample.codePoints).toStdString();
    }
}

// Clipping first trims white space at both ends. No grapheme rule looks back across a white-space
// character, so the sample's boundaries inside the trimmed range stay the boundaries of what remains.
TEST(CapsUnicode, ClipsEveryGraphemeBreakSampleOnClusterBoundaries)
{
    const std::set<char32_t> whiteSpace = whiteSpaceProperty();
    const std::vector<BreakSample> samples = graphemeBreakSamples();
    ASSERT_GT(samples.size(), 100u);
    for (const BreakSample& sample : samples) {
        const std::vector<char32_t>& cps = sample.codePoints;
        std::size_t begin = 0;
        std::size_t end = cps.size();
        while (begin < end && whiteSpace.count(cps[begin]))
            ++begin;
        while (end > begin && whiteSpace.count(cps[end - 1]))
            --end;
        // Cluster ends inside the trimmed range, still as offsets into the untrimmed sample. The
        // range's own end is added separately, because trimming may have moved it away from the
        // last break. A sample of white space only leaves the list empty, so an empty text is
        // expected for every limit.
        std::vector<std::size_t> ends;
        for (std::size_t b : sample.breaks) {
            if (b > begin && b < end)
                ends.push_back(b);
        }
        if (begin < end)
            ends.push_back(end);

        const QString text = textOf(cps, 0, cps.size());
        // Runs from zero to one more than the number of clusters, so both an empty result and a
        // limit larger than the text are covered.
        for (std::size_t limit = 0; limit <= ends.size() + 1; ++limit) {
            const std::size_t kept = std::min(limit, ends.size());
            const QString expected = textOf(cps, begin, kept == 0 ? begin : ends[kept - 1]);
            EXPECT_EQ(Caps::clip(text, static_cast<int>(limit)), expected)
                << "line " << sample.lineNumber << " limit " << limit << ": " << hexOf(cps).toStdString();
        }
    }
}

namespace {

// Grapheme_Cluster_Break of every code point that GraphemeBreakProperty.txt lists; the rest are Other.
std::map<char32_t, QString> graphemeBreakProperty()
{
    std::map<char32_t, QString> result;
    for (const QString& line : dataLines(QStringLiteral("auxiliary/GraphemeBreakProperty.txt"))) {
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() != 2)
            continue;
        const QStringList range = fields[0].trimmed().split(QLatin1String(".."));
        const char32_t first = range.first().toUInt(nullptr, 16);
        const char32_t last = range.last().toUInt(nullptr, 16);
        for (char32_t c = first; c <= last; ++c)
            result[c] = fields[1].trimmed();
    }
    return result;
}

} // namespace

// A long text is clipped past its limit only where a cluster goes on: every character of the Basic
// Multilingual Plane, placed just after the limit and just before it, between plain letters.
TEST(CapsUnicode, ClipsLongTextsWhereTheClusterAroundTheLimitEnds)
{
    const std::map<char32_t, QString> property = graphemeBreakProperty();
    ASSERT_GT(property.size(), 1000u);
    const int limit = 40;
    const QString letters(limit, QLatin1Char('a'));
    // 39 letters and a CR LF pair: 41 UTF-16 units but exactly 40 characters, so the pair must
    // survive the cut whole.
    const QString crlf = letters.left(limit - 1) + QStringLiteral("\r\n");
    EXPECT_EQ(Caps::clip(crlf + QLatin1Char('z'), limit), crlf);
    for (char32_t c = 1; c < 0x10000; ++c) {
        // A lone surrogate is not a character and cannot form valid text by itself.
        if (QChar::isSurrogate(c))
            continue;
        const auto found = property.find(c);
        const QString kind = found == property.end() ? QStringLiteral("Other") : found->second;
        const QString character(QChar(static_cast<char16_t>(c)));
        const bool joinsBefore = kind == QLatin1String("Extend") || kind == QLatin1String("ZWJ")
                                 || kind == QLatin1String("SpacingMark");
        // With 40 letters in front, the character is kept only if it attaches to the last letter.
        // The z behind it keeps white space away from the end of the text, where trimming would
        // remove it.
        EXPECT_EQ(Caps::clip(letters + character + QLatin1Char('z'), limit), joinsBefore ? letters + character : letters)
            << std::hex << "U+" << uint32_t(c) << " after the limit, " << kind.toStdString();
        const QString before = letters.left(limit - 1) + character;
        // Here the character follows 39 letters. If it attaches to the letter before, it adds no
        // character of its own and z is the 40th; if it is Prepend, it forms the 40th together
        // with z. In both cases the whole text stays. Otherwise the character itself is the 40th
        // and z is cut off.
        EXPECT_EQ(Caps::clip(before + QLatin1Char('z'), limit),
                  joinsBefore || kind == QLatin1String("Prepend") ? before + QLatin1Char('z') : before)
            << std::hex << "U+" << uint32_t(c) << " at the limit, " << kind.toStdString();
    }
}
