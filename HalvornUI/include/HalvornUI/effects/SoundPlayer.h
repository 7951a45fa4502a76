#pragma once

#include "HalvornUI/effects/RewardFeedback.h"

#include <QHash>
#include <QObject>
#include <QString>

class QSoundEffect;

namespace Halvorn::UI {

// Plays WAV sounds by name from one folder (the compiled-in sounds in the application).
// Each sound is loaded once per process and kept; playing it again stops it and starts it over, so
// quick repeats never overlap. A sound that is missing or cannot be decoded plays nothing and is not
// kept, so the next call tries again; a play asked while the sound still loads happens once it is
// ready. Main thread only.
class LiveSoundPlayer final : public QObject, public SoundPlayer {
public:
    // An empty folder means the compiled-in sounds.
    explicit LiveSoundPlayer(QString folder = {}, QObject* parent = nullptr);
    ~LiveSoundPlayer() override;

    void play(const QString& name) override;

    // Whether a sound is kept (loaded or loading).
    bool isCached(const QString& name) const { return m_sounds.contains(name); }
    // How many times a sound was started (tests read it; there is no audio device in CI).
    int startCount(const QString& name) const { return m_starts.value(name); }

private:
    void start(const QString& name, QSoundEffect* sound);
    void forget(const QString& name);

    QString m_folder;
    QHash<QString, QSoundEffect*> m_sounds;
    QHash<QString, bool> m_waiting;
    QHash<QString, int> m_starts;
};

} // namespace Halvorn::UI
