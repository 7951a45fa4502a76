#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusVariant;

namespace Platform::Desktop {

// The user's appearance choices as the desktop portal's Settings tell them: light or dark, whether
// the desktop animates, and how much larger text should be. Every value holds its default (light,
// animations on, 1.0) until the portal answers for it; the portal is only ever asked without
// waiting, so a slow, silent or missing portal holds nothing up, and where none answers the
// defaults stay. Later changes come with the portal's SettingChanged.
class DesktopAppearance final : public QObject {
    Q_OBJECT

public:
    enum class ColorScheme { light, dark };

    // Asks the portal on the session bus.
    explicit DesktopAppearance(QObject* parent = nullptr);
    // Asks the portal on `sessionBus`; a bus that is not connected leaves the defaults.
    explicit DesktopAppearance(const QDBusConnection& sessionBus, QObject* parent = nullptr);
    ~DesktopAppearance() override;

    // org.freedesktop.appearance color-scheme: dark only when the user prefers dark; "no preference"
    // is light.
    ColorScheme colorScheme() const { return m_colorScheme; }
    // org.gnome.desktop.interface enable-animations.
    bool animationsEnabled() const { return m_animationsEnabled; }
    // org.gnome.desktop.interface text-scaling-factor: 1.0 is the normal size.
    double textScalingFactor() const { return m_textScalingFactor; }

signals:
    // One or more of the values changed.
    void changed();

private slots:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    enum Key { colorSchemeKey, animationsKey, textScalingKey, keyCount };

    enum class Applied { unfit, same, changed };

    void read(Key key);
    // Takes a value the portal gave for `key`, unless it is not one the key can hold.
    Applied apply(Key key, const QVariant& value);

    QDBusConnection m_bus;
    bool m_subscribed = false;
    // Set once SettingChanged told a key's value: an answer to the first read that arrives after it
    // is older and is dropped.
    bool m_heardChange[keyCount] = {};
    ColorScheme m_colorScheme = ColorScheme::light;
    bool m_animationsEnabled = true;
    double m_textScalingFactor = 1.0;
};

} // namespace Platform::Desktop
