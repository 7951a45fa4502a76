#pragma once

#include "HalvornUI/effects/RewardFeedback.h"

#include <PlatformView/Motion.h>
#include <PlatformView/Typography.h>

#include <QFont>
#include <QString>
#include <QWidget>
#include <vector>

namespace Halvorn::UI {

// A count drawn with every digit in a cell as wide as the font's widest digit, so the number keeps
// its width from one value to the next, that rolls to each new value the way a counter counting up
// does: a digit that changes slides up out of its cell while its successor comes up from below.
// Under reduced motion the changed digits cross-fade instead; with motion off the number jumps.
class RollingNumber final : public QWidget {
    Q_OBJECT

public:
    RollingNumber(Platform::View::TextStyle style, QFont::Weight weight, QWidget* parent = nullptr);

    // The value in the locale's digits; changes move by `mode` under `animation`.
    void setValue(int value, MotionMode mode, const Platform::View::Animation& animation);
    int value() const { return m_value; }
    QString text() const { return m_to; }
    bool isRolling() const { return m_progress.isAnimating(); }

    QFont currentFont() const;
    // The width of one digit's cell: the widest of the locale's ten digits.
    double digitCellWidth() const;

    // One character as it is drawn right now: where its cell lies, how far it is moved up (negative)
    // or down from its resting place and how opaque it is.
    struct Glyph {
        QString character;
        QRectF cell;
        double shift = 0;
        double opacity = 1;
    };
    std::vector<Glyph> glyphs() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Slot {
        QString character;
        double x = 0;
        double width = 0;
    };
    std::vector<Slot> cellsOf(const QString& text) const;
    double textWidth(const QString& text) const;

    Platform::View::TextStyle m_style;
    QFont::Weight m_weight;
    int m_value = 0;
    QString m_from;
    QString m_to;
    MotionMode m_mode = MotionMode::instant;
    Platform::View::AnimatedValue m_progress;
};

} // namespace Halvorn::UI
