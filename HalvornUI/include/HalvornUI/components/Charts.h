#pragma once

#include <PlatformView/Motion.h>

#include <QWidget>
#include <vector>

namespace Halvorn::UI {

// How much of today's work is done: a ring filling clockwise from twelve o'clock, green once the day
// is cleared. Decoration: screen readers skip it.
class ProgressRing final : public QWidget {
public:
    ProgressRing(double fraction, bool cleared, double size, double lineWidth, QWidget* parent = nullptr);

    // Clamped to 0...1; animates by the motion mode (a spring in full, a short fade, or at once).
    void setFraction(double fraction);
    void setCleared(bool cleared);
    double fraction() const { return m_fraction.target(); }
    double shownFraction() const { return m_fraction.value(); }
    bool isCleared() const { return m_cleared; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Platform::View::AnimatedValue m_fraction;
    Platform::View::AnimatedValue m_doneBlend; // 0 accent, 1 done colour
    bool m_cleared;
    double m_size;
    double m_lineWidth;
};

// One bar per day of the week, scaled to the busiest day, today's in green and the days after it as
// short stubs. Decoration: screen readers skip it.
class WeekBars final : public QWidget {
public:
    WeekBars(std::vector<int> days, int todayIndex, double height, bool showsLetters, QWidget* parent = nullptr);

    void setDays(std::vector<int> days, int todayIndex);
    // The bar heights for the counts, as drawn once animations end.
    static std::vector<double> barHeights(const std::vector<int>& days, int todayIndex, double height);
    std::vector<double> shownHeights() const;
    QSize sizeHint() const override;

    static constexpr double barWidth = 9;
    static constexpr double spacing = 5;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double letterSize() const;
    // Width of one bar's column: the bar, or its day letter less the spacing when that is wider.
    double columnWidth() const;

    std::vector<int> m_days;
    int m_todayIndex;
    double m_height;
    bool m_showsLetters;
    std::vector<std::unique_ptr<Platform::View::AnimatedValue>> m_bars;
};

} // namespace Halvorn::UI
