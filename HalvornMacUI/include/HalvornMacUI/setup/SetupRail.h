#pragma once

#include "HalvornMacUI/setup/OnboardingStep.h"

#include <PlatformView/Motion.h>

#include <QColor>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

namespace Halvorn {

namespace UI {
class TickButton;
}

// The setup window's left column: the application's mark, the heading and one row per step telling
// whether that step is done, the current one or still to come. It takes no input.
class SetupRail final : public QWidget {
public:
    enum class Progress { done, current, later };

    // None as the current step means every step is done.
    static Progress progress(OnboardingStep step, std::optional<OnboardingStep> current);
    // What a screen reader says for a row: the title, a comma and the state.
    static QString rowLabel(OnboardingStep step, Progress progress);
    static QString rowIdentifier(OnboardingStep step);
    // How a change of a row moves: a short ease-out only where playful motion is on and the user
    // has not asked for less motion.
    static Platform::View::Animation rowAnimation(bool rewardEffectsOn, bool reduceMotion);

    explicit SetupRail(std::optional<OnboardingStep> current, QWidget* parent = nullptr);
    ~SetupRail() override;

    std::optional<OnboardingStep> current() const { return m_current; }
    void setCurrent(std::optional<OnboardingStep> current);

    // The row of a step; one per step in walking order.
    class Row;
    Row* row(OnboardingStep step) const;

    static constexpr int railWidth = 214;
    // The rail's tint: the accent, faint, over the window's background.
    static QColor wash(const QWidget* reader);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<OnboardingStep> m_current;
    std::array<Row*, allOnboardingSteps.size()> m_rows{};
};

class SetupRail::Row final : public QWidget {
public:
    Row(OnboardingStep step, Progress progress, QWidget* parent = nullptr);
    ~Row() override;

    OnboardingStep step() const { return m_step; }
    Progress progress() const { return m_progress; }
    // Moves to the new state under the rail's animation.
    void setProgress(Progress progress);

    UI::TickButton* tick() const { return m_tick; }
    // 1 while the ring of the current step shows, 0 without; in between while it moves.
    double ringOpacity() const { return m_ring.value(); }
    // 1 in the primary colour, 0 in the secondary colour of a step still to come.
    double inkLevel() const { return m_ink.value(); }
    bool isBold() const { return m_progress == Progress::current; }
    // The title as drawn: on one line, shrunk down to nine tenths of its size where that makes it
    // fit; else at its size on as many lines as it needs. It is never cut.
    QFont titleFont() const;
    QString shownTitle() const;
    // Where the title is drawn, in the row.
    QRectF titleRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeMarker();
    QFont naturalFont() const;
    QFont fontFor(double available) const;
    double titleWidth(int rowWidth) const;
    double titleHeight(double available) const;
    double markerSide() const;

    OnboardingStep m_step;
    Progress m_progress;
    UI::TickButton* m_tick = nullptr;
    QWidget* m_ringView = nullptr;
    Platform::View::AnimatedValue m_ring;
    Platform::View::AnimatedValue m_ink;
};

} // namespace Halvorn
