#pragma once

#include "HalvornUI/effects/RewardFrames.h"

#include <PlatformFoundation/Scheduler.h>
#include <PlatformView/Environment.h>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>
#include <map>
#include <variant>
#include <vector>

namespace Halvorn::UI {

// What an effect is anchored to: a task's tick (its id) or a named place ("dayRing", "caughtUp").
// The two kinds never compare equal.
using RewardSourceID = std::variant<QUuid, QString>;

// The running reward effects of one window: played by screens, drawn by the window's reward layer,
// removed when their time is up.
class RewardCenter final : public QObject {
    Q_OBJECT

public:
    struct Active {
        QUuid id;
        RewardEffect effect;
        RewardSourceID source;
        Platform::Date started;
        std::vector<RewardFrames::Dot> dots;
    };

    explicit RewardCenter(QObject* parent = nullptr);

    const std::vector<Active>& active() const { return m_active; }
    void play(RewardEffect effect, const RewardSourceID& source);
    // Drops every effect past its lifetime (0.69 s for a tick, 2.09 s for a cleared day).
    void removeExpired(Platform::Date now);
    // The rectangle of each running effect: its source's now, else where it was last drawn, else its
    // source's rectangle at the previous evaluation; effects without any are left out.
    std::map<QUuid, QRectF> rects(const std::map<RewardSourceID, QRectF>& sources);

signals:
    void activeChanged();

private:
    std::vector<Active> m_active;
    std::map<QUuid, QRectF> m_lastRects;
    std::map<RewardSourceID, QRectF> m_previousSources;
};

// The center of the window a widget is in; null without a reward layer above it.
inline const Platform::View::EnvironmentKey<QPointer<RewardCenter>> rewardCenter{"rewardCenter", nullptr};

// Marks a widget as the anchor of effects played for id; the later marking of an id wins.
void rewardSource(QWidget* widget, const RewardSourceID& id);
// The live anchor of an id, if any.
QWidget* rewardSourceWidget(const RewardSourceID& id);

// Gives a window root its reward center (published as rewardCenter below it) and the transparent
// overlay that draws running effects over the content in full motion. Returns the center.
RewardCenter* rewardLayer(QWidget* root);

// Draws one running effect at one moment around its source rectangle.
void paintRewardEffect(QPainter& painter, const RewardCenter::Active& item, const QRectF& rect, double fit, double elapsed,
                       Platform::View::ColorScheme scheme);

} // namespace Halvorn::UI
