/*
 * Plays short named sounds, loading the .wav on first use and keeping the QSoundEffect for later
 * plays. play() starts an effect that is ready, or else marks the name as waiting, and the status
 * handler starts it once loading ends. m_sounds and m_waiting share the name as key, so forget()
 * clears both together.
 */
#include "HalvornUI/effects/SoundPlayer.h"

#include "HalvornUI/effects/Resources.h"

#include <QFile>
#include <QSoundEffect>
#include <QUrl>

namespace Halvorn::UI {

LiveSoundPlayer::LiveSoundPlayer(QString folder, QObject* parent)
    : QObject(parent)
    , m_folder(folder.isEmpty() ? resourceBundle() + QStringLiteral("/sounds") : std::move(folder))
{
}

LiveSoundPlayer::~LiveSoundPlayer() = default;

void LiveSoundPlayer::play(const QString& name)
{
    if (QSoundEffect* cached = m_sounds.value(name)) {
        // Requests made while loading collapse into one entry: a name asked for three times before
        // it is Ready sounds once.
        if (cached->status() == QSoundEffect::Ready)
            start(name, cached);
        else
            m_waiting.insert(name, true);
        return;
    }
    const QString path = m_folder + QLatin1Char('/') + name + QStringLiteral(".wav");
    // A missing resource never reports an error to QSoundEffect: it would stay loading for ever.
    if (!QFile::exists(path))
        return;
    const QUrl url = path.startsWith(QLatin1Char(':')) ? QUrl(QStringLiteral("qrc") + path) : QUrl::fromLocalFile(path);
    auto* sound = new QSoundEffect(this);
    m_sounds.insert(name, sound);
    m_waiting.insert(name, true);
    connect(sound, &QSoundEffect::statusChanged, this, [this, name, sound] {
        switch (sound->status()) {
        case QSoundEffect::Ready:
            if (m_waiting.take(name))
                start(name, sound);
            break;
        case QSoundEffect::Error:
            forget(name);
            break;
        default:
            break;
        }
    });
    // Set last, so that a status change sent from inside setSource() already finds the handler and
    // both map entries.
    sound->setSource(url);
    if (sound->status() == QSoundEffect::Error)
        forget(name);
}

void LiveSoundPlayer::start(const QString& name, QSoundEffect* sound)
{
    sound->stop();
    sound->play();
    m_starts[name] += 1;
}

void LiveSoundPlayer::forget(const QString& name)
{
    m_waiting.remove(name);
    // forget() can run inside this sound's own statusChanged signal, so deletion has to wait for
    // the event loop.
    if (QSoundEffect* sound = m_sounds.take(name))
        sound->deleteLater();
}

std::shared_ptr<SoundPlayer> interfaceSoundPlayer()
{
    // Kept for the life of the process and never destroyed: its sounds must not go after the
    // application object has.
    static const std::shared_ptr<SoundPlayer> player(new LiveSoundPlayer, [](SoundPlayer*) {});
    return player;
}

} // namespace Halvorn::UI
