#pragma once

#include <PlatformView/Motion.h>

#include <QProgressBar>

namespace Halvorn::UI {

// The application's one progress bar: a thin capsule track with the part done filled in the accent.
// Without a range (0 to 0) it is busy: a short piece of the fill travels along the track and starts
// again, so it never reads as finished; with reduced motion the piece rests in the middle.
class ProgressBar final : public QProgressBar {
public:
    static constexpr int thickness = 6;
    // The share of the track the busy piece covers.
    static constexpr double busyShare = 0.3;

    explicit ProgressBar(QWidget* parent = nullptr);

    bool isBusy() const { return minimum() == 0 && maximum() == 0; }
    // Where the busy piece starts, as a share of the room it travels; 0 at rest.
    double busyPhase() const { return m_phase.value(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void travel();

    Platform::View::AnimatedValue m_phase;
};

} // namespace Halvorn::UI
