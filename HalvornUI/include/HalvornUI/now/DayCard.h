#pragma once

#include <HalvornModel/DayNumbers.h>

#include <QString>
#include <QStringList>

namespace Halvorn::UI {

// The texts and states of the day card, from the day's numbers alone.
namespace DayCard {

enum class Style { regular, compact };

// What the middle of the ring shows.
enum class Middle { number, check, nothing };

// "3 to go today", "Nothing needs you right now." or "Day cleared".
QString title(const DayNumbers& numbers);
// "9 done this week", or once the day is cleared "4 done today · 12 this week".
QString weekLine(const DayNumbers& numbers);
// What a screen reader says for the whole card: "title. week line".
QString accessibilityLabel(const DayNumbers& numbers);
// The captions under the number, widest first: the first that fits is shown ("of 5 today" only in
// the regular style, then "of 5", which may shrink to half its size).
QStringList captions(const DayNumbers& numbers, Style style);
Middle middle(const DayNumbers& numbers);

} // namespace DayCard

} // namespace Halvorn::UI

#include <QWidget>
#include <optional>

namespace Platform::View {
class TextView;
}

namespace Halvorn::UI {

class ProgressRing;
class WeekBars;

// The day in one row: the ring with today's count, the title and week line, the week's bars in the
// regular style, and an optional trailing text whose top lines up with the ring's. It reads only the
// numbers it is given. The ring block is the "dayRing" reward source; the card is one element for
// screen readers.
class DayCardView final : public QWidget {
public:
    DayCardView(const DayNumbers& numbers, DayCard::Style style, std::optional<QString> trailing = std::nullopt,
                QWidget* parent = nullptr);

    // Animates the count, the middle and the ring by the motion mode.
    void setNumbers(const DayNumbers& numbers);
    const DayNumbers& numbers() const { return m_numbers; }

    QWidget* ringBlock() const { return m_ringBlock; }
    ProgressRing* ring() const { return m_ring; }
    WeekBars* bars() const { return m_bars; }
    Platform::View::TextView* titleText() const { return m_title; }
    Platform::View::TextView* weekText() const { return m_week; }
    Platform::View::TextView* trailingText() const { return m_trailing; }
    // What the middle of the ring shows as drawn: the caption chosen for the width, empty otherwise.
    QString shownCaption() const;

    static double ringSize(DayCard::Style style) { return style == DayCard::Style::regular ? 74 : 52; }
    static constexpr double trailingMaximumWidth = 120;

private:
    DayNumbers m_numbers;
    DayCard::Style m_style;
    QWidget* m_ringBlock;
    ProgressRing* m_ring;
    QWidget* m_middle;
    Platform::View::TextView* m_title;
    Platform::View::TextView* m_week;
    WeekBars* m_bars = nullptr;
    Platform::View::TextView* m_trailing = nullptr;
};

} // namespace Halvorn::UI
