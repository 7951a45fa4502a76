#pragma once

#include <PlatformFoundation/Scheduler.h>
#include <PlatformView/Motion.h>

#include <QAbstractButton>
#include <QPainterPath>

namespace Halvorn::UI {

// The check mark inside the tick button: two strokes through fixed fractions of a rectangle.
QPainterPath tickMarkPath(const QRectF& rect);

// The round control that marks a task done. It only runs its owner's action: the owner completes the
// task and sets the done appearance, which draws the check and, in full motion, pops the disc. Taps
// count only inside the circle; the control never disables itself.
class TickButton final : public QAbstractButton {
    Q_OBJECT

public:
    enum class Appearance { open, urgent, done };

    TickButton(Appearance appearance, const QString& label, const QString& identifier, double size, QWidget* parent = nullptr);
    ~TickButton() override;

    Appearance appearance() const { return m_appearance; }
    // Animates the change by the motion mode; a change into done pops the disc in full motion.
    void setAppearance(Appearance appearance);

    // The diameter in points: the owner's size scaled with the body text.
    double diameter() const;
    double popScale() const { return m_pop.value(); }
    double pressScale() const { return m_press.value(); }
    double checkProgress() const { return m_check.value(); }

    QSize sizeHint() const override;

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    Appearance m_appearance;
    double m_size;
    Platform::View::AnimatedValue m_fill;   // 0 clear, 1 done colour
    Platform::View::AnimatedValue m_urgent; // 0 tertiary ring, 1 red ring
    Platform::View::AnimatedValue m_ring;   // ring opacity
    Platform::View::AnimatedValue m_check;  // trimmed length of the check
    Platform::View::AnimatedValue m_pop;
    Platform::View::AnimatedValue m_press;
    std::shared_ptr<Platform::Scheduler> m_scheduler;
    std::vector<Platform::Scheduler::Token> m_popResets;
};

} // namespace Halvorn::UI
