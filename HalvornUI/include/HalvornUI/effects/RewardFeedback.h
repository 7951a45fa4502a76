#pragma once

#include <PlatformView/Environment.h>
#include <PlatformView/Motion.h>

#include <QString>
#include <functional>
#include <memory>

namespace Halvorn::UI {

// Told about rewarding moments; what it does with them is its own (sounds, in the application).
class RewardFeedback {
public:
    virtual ~RewardFeedback() = default;
    // A task was ticked or closed.
    virtual void tick() = 0;
    // A completion cleared the day.
    virtual void cleared() = 0;
    // The review moved on to its next card.
    virtual void advance() = 0;
    // The review decided its last card.
    virtual void caughtUp() = 0;
};

class SilentFeedback final : public RewardFeedback {
public:
    void tick() override {}
    void cleared() override {}
    void advance() override {}
    void caughtUp() override {}
};

// Plays a named sound; the live one plays the interface's compiled-in sounds.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString& name) = 0;
};
// The process-wide player of the interface's sounds.
std::shared_ptr<SoundPlayer> interfaceSoundPlayer();

// Plays "tick" and "cleared" while soundOn says so; soundOn is asked at every call, so a change of the
// user's setting counts from the next tick on.
class SystemFeedback final : public RewardFeedback {
public:
    explicit SystemFeedback(std::function<bool()> soundOn, std::shared_ptr<SoundPlayer> player = interfaceSoundPlayer());

    void tick() override;
    void cleared() override;
    void advance() override {}
    void caughtUp() override {}

private:
    void playIfOn(const QString& name);

    std::function<bool()> m_soundOn;
    std::shared_ptr<SoundPlayer> m_player;
};

// Whether reward effects and playful motion are on.
inline const Platform::View::EnvironmentKey<bool> rewardEffects{"rewardEffects", false};
// Who hears about rewarding moments; silent unless the application sets one.
inline const Platform::View::EnvironmentKey<std::shared_ptr<RewardFeedback>> rewardFeedback{
    "rewardFeedback", std::make_shared<SilentFeedback>()};

// How much a component may move: its own animation, a short fade, or none.
enum class MotionMode { full, fade, instant };

MotionMode motionMode(bool reduceMotion, bool rewardEffectsOn);
// The mode below a widget, from its environment.
MotionMode motionMode(const QWidget* widget);
// The animation a component uses in a mode: its own in full, ease-in-out over 0.2 s in fade, none in
// instant.
Platform::View::Animation animationFor(MotionMode mode, const Platform::View::Animation& own);

} // namespace Halvorn::UI
