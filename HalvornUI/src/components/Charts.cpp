/*
 * Draws two small charts, a ring for a fraction and a row of bars for a week's counts, both fixed
 * in size and marked decorative. What they show lives in AnimatedValue members: the constructors
 * set them to their final values, the setters animate them to new targets, and paintEvent draws
 * whatever they hold at that moment. Springs can pass their targets, so the ring's sweep and the
 * bars' heights are clamped when painted.
 */
#include "HalvornUI/components/Charts.h"

#include "HalvornUI/components/Palette.h"
#include "HalvornUI/effects/RewardFeedback.h"

#include <PlatformView/Identity.h>
#include <PlatformView/Typography.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace Halvorn::UI {

using namespace Platform::View;

namespace {


// "The toolkit's default animation" for the ring's colour in full motion.
const Animation defaultAnimation = Animation::spring({0.55, 1.0});

} // namespace

ProgressRing::ProgressRing(double fraction, bool cleared, double size, double lineWidth, QWidget* parent)
    : QWidget(parent)
    , m_fraction(this, std::clamp(fraction, 0.0, 1.0))
    , m_doneBlend(this, cleared ? 1 : 0)
    , m_cleared(cleared)
    , m_size(size)
    , m_lineWidth(lineWidth)
{
    markDecorative(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
}

void ProgressRing::setFraction(double fraction)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Compared with the target and not the moving value, so repeating a fraction during an
    // animation does not start it again. Clamping first makes 1.2 and 1.0 the same request.
    if (fraction == m_fraction.target())
        return;
    m_fraction.animateTo(fraction, animationFor(motionMode(this), Animation::spring({0.75, 0.7})));
}

void ProgressRing::setCleared(bool cleared)
{
    if (cleared == m_cleared)
        return;
    m_cleared = cleared;
    // 0 stands for the accent colour and 1 for the done colour; paintEvent mixes the two by this
    // value.
    m_doneBlend.animateTo(cleared ? 1 : 0, animationFor(motionMode(this), defaultAnimation));
}

QSize ProgressRing::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

void ProgressRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = Environment::value(this, colorScheme);
    // A pen straddles its path, so the path lies half a line width inside. A size of 60 with a
    // line of 7 gives a square of 53 set in by 3.5, and the stroke's outer edge reaches the full
    // 60.
    const double inset = m_lineWidth / 2;
    const QRectF square((width() - m_size) / 2 + inset, (height() - m_size) / 2 + inset, m_size - m_lineWidth, m_size - m_lineWidth);
    QPen track(Palette::track().resolved(scheme), m_lineWidth, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(track);
    painter.drawEllipse(square);
    // A spring may overshoot a little; the arc never runs past a full turn or backwards.
    const double shown = std::clamp(m_fraction.value(), 0.0, 1.0);
    // An empty ring shows the track alone; round caps could otherwise leave a dot at the top.
    if (shown <= 0)
        return;
    const QColor colour = mixColors(Palette::accent().resolved(scheme), Palette::done().resolved(scheme), m_doneBlend.value());
    painter.setPen(QPen(colour, m_lineWidth, Qt::SolidLine, Qt::RoundCap));
    QPainterPath arc;
    // Qt counts angles anticlockwise from three o'clock: start at twelve and turn clockwise.
    arc.arcMoveTo(square, 90);
    // A negative sweep turns clockwise: 0.25 sweeps 90 degrees and ends at three o'clock.
    arc.arcTo(square, 90, -360 * shown);
    painter.drawPath(arc);
}

WeekBars::WeekBars(std::vector<int> days, int todayIndex, double height, bool showsLetters, QWidget* parent)
    : QWidget(parent)
    , m_todayIndex(todayIndex)
    , m_height(height)
    , m_showsLetters(showsLetters)
{
    markDecorative(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) { updateGeometry(); update(); });
    m_days = days;
    for (double h : barHeights(days, todayIndex, height))
        m_bars.push_back(std::make_unique<AnimatedValue>(this, h));
}

// Scales the days up to today so that the week's highest count fills the height. With a height of
// 24, counts 1, 4, 2 and today at index 2, the bars are 6, 24 and 12. Later days get a stub of 4
// whatever their count, and 4 is also the least for a day without any.
std::vector<double> WeekBars::barHeights(const std::vector<int>& days, int todayIndex, double height)
{
    std::vector<double> heights;
    // max_element returns the end iterator for an empty range, which must not be read.
    if (days.empty())
        return heights;
    const int top = *std::max_element(days.begin(), days.end());
    // Never below 1, so a week of zeros does not divide by zero, and a single count of 1 fills the
    // height.
    const double divisor = top >= 2 ? top : 1;
    for (int i = 0; i < static_cast<int>(days.size()); ++i) {
        if (i > todayIndex)
            heights.push_back(4);
        else
            heights.push_back(std::max(4.0, days[static_cast<std::size_t>(i)] * height / divisor));
    }
    return heights;
}

void WeekBars::setDays(std::vector<int> days, int todayIndex)
{
    m_days = std::move(days);
    m_todayIndex = todayIndex;
    const std::vector<double> heights = barHeights(m_days, m_todayIndex, m_height);
    const Animation animation = animationFor(motionMode(this), Animation::spring({0.5, 0.6}));
    // With a different number of days the old bars have no counterparts to move to, so new ones
    // appear at their final heights. The width depends on their number, hence the new layout.
    if (heights.size() != m_bars.size()) {
        m_bars.clear();
        for (double h : heights)
            m_bars.push_back(std::make_unique<AnimatedValue>(this, h));
        updateGeometry();
        update();
        return;
    }
    for (std::size_t i = 0; i < heights.size(); ++i)
        m_bars[i]->animateTo(heights[i], animation);
    // Needed even when no height changes, because a new todayIndex alone recolours the bars.
    update();
}

// The heights of the moment, which during an animation differ from what barHeights gives.
std::vector<double> WeekBars::shownHeights() const
{
    std::vector<double> heights;
    for (const auto& bar : m_bars)
        heights.push_back(bar->value());
    return heights;
}

double WeekBars::letterSize() const
{
    return 9 * scaleFactor(Environment::value(this, typeSize));
}

double WeekBars::columnWidth() const
{
    if (!m_showsLetters)
        return barWidth;
    // A column is as wide as its bar or its letter, whichever is wider: at large text sizes the letters
    // would otherwise run into each other. A letter may use the spacing beside its bar.
    const QFontMetricsF metrics(interfaceFont(letterSize(), QFont::Medium));
    double widest = 0;
    for (const char* letter : {"M", "W"})
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromLatin1(letter)));
    // With a spacing of 4, a letter 14 wide needs a column of 10, as it may reach 2 into the gap
    // on each side.
    return std::max(barWidth, widest - spacing);
}

QSize WeekBars::sizeHint() const
{
    const int n = static_cast<int>(m_bars.size());
    // There is one gap fewer than there are bars; without the check for none the width would be
    // negative.
    const double w = n == 0 ? 0 : n * columnWidth() + (n - 1) * spacing;
    double h = m_height;
    // The gap of 3 must match the one paintEvent leaves above the letters.
    if (m_showsLetters)
        h += 3 + QFontMetricsF(interfaceFont(letterSize(), QFont::Medium)).height();
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void WeekBars::paintEvent(QPaintEvent*)
{
    // Indexed by position modulo seven, so a longer list of days stays inside the table.
    static const char* const letters[] = {"M", "T", "W", "T", "F", "S", "S"};
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = Environment::value(this, colorScheme);
    const QFont letterFont = interfaceFont(letterSize(), QFont::Medium);
    const QFontMetricsF metrics(letterFont);
    painter.setFont(letterFont);
    const double column = columnWidth();
    // The week runs from the leading edge.
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    for (int i = 0; i < static_cast<int>(m_bars.size()); ++i) {
        const double fromLeading = i * (column + spacing);
        // Mirrored right to left: with a width of 100, columns of 10 and a spacing of 4, the first
        // column starts at 90 and the second at 76.
        const double left = rightToLeft ? width() - fromLeading - column : fromLeading;
        const double x = left + (column - barWidth) / 2;
        // A spring swinging below zero would otherwise give the rectangle a negative height.
        const double h = std::max(0.0, m_bars[static_cast<std::size_t>(i)]->value());
        const QColor colour = i == m_todayIndex ? Palette::done().resolved(scheme)
                              : i < m_todayIndex ? Palette::accent().resolved(scheme)
                                                 : Palette::track().resolved(scheme);
        QPainterPath bar;
        // The bars stand on a common line at m_height and grow upwards from it.
        bar.addRoundedRect(QRectF(x, m_height - h, barWidth, h), 3, 3);
        painter.fillPath(bar, colour);
        if (m_showsLetters) {
            painter.setPen(systemColor(SystemColor::secondaryLabel, scheme));
            // Half the spacing on each side gives the letter the extra room that columnWidth
            // counts on.
            painter.drawText(QRectF(left - spacing / 2, m_height + 3, column + spacing, metrics.height()),
                             Qt::AlignHCenter | Qt::AlignTop,
                             QString::fromLatin1(letters[i % 7]));
        }
    }
}

} // namespace Halvorn::UI
