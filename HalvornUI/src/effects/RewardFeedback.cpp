/*
 * Plays reward sounds when the sound setting allows it, and turns the motion settings into a mode
 * and that mode into an animation.
 */
#include "HalvornUI/effects/RewardFeedback.h"

namespace Halvorn::UI {

SystemFeedback::SystemFeedback(std::function<bool()> soundOn, std::shared_ptr<SoundPlayer> player)
    : m_soundOn(std::move(soundOn))
    , m_player(std::move(player))
{
}

void SystemFeedback::tick()
{
    playIfOn(QStringLiteral("tick"));
}

void SystemFeedback::cleared()
{
    playIfOn(QStringLiteral("cleared"));
}

void SystemFeedback::playIfOn(const QString& name)
{
    // The setting is asked at each play, so a change counts from the next sound; a missing
    // callback or player means silence.
    if (m_soundOn && m_soundOn() && m_player)
        m_player->play(name);
}

MotionMode motionMode(bool reduceMotion, bool rewardEffectsOn)
{
    // Reduced motion outranks the reward setting: with both on, the mode is fade.
    if (reduceMotion)
        return MotionMode::fade;
    return rewardEffectsOn ? MotionMode::full : MotionMode::instant;
}

MotionMode motionMode(const QWidget* widget)
{
    return motionMode(Platform::View::Environment::value(widget, Platform::View::reduceMotion),
                      Platform::View::Environment::value(widget, rewardEffects));
}

Platform::View::Animation animationFor(MotionMode mode, const Platform::View::Animation& own)
{
    switch (mode) {
    case MotionMode::full: return own;
    case MotionMode::fade: return Platform::View::Animation::curve(Platform::View::easeInOut, 0.2);
    case MotionMode::instant: break;
    }
    return Platform::View::Animation::none();
}

} // namespace Halvorn::UI
