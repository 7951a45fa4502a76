#include "PlatformDesktop/DesktopAppearance.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <array>
#include <cmath>
#include <utility>

namespace Platform::Desktop {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

struct AppearanceSetting {
    const char* group;
    const char* key;
};

// In the order of DesktopAppearance::Key.
constexpr std::array<AppearanceSetting, 3> appearanceSettings{{
    {"org.freedesktop.appearance", "color-scheme"},
    {"org.gnome.desktop.interface", "enable-animations"},
    {"org.gnome.desktop.interface", "text-scaling-factor"},
}};

// The color-scheme value for "prefer dark"; 0 is no preference and 2 prefer light.
constexpr uint preferDark = 1;

// Read answers with the value inside one variant more than it promises (a fault the portal keeps
// for its older users); SettingChanged does not. Unwrapping every layer takes both.
QVariant unwrapped(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::VariantType)
            return unwrapped(qdbus_cast<QDBusVariant>(argument).variant());
    }
    return value;
}

} // namespace

DesktopAppearance::DesktopAppearance(QObject* parent) : DesktopAppearance(QDBusConnection::sessionBus(), parent) {}

DesktopAppearance::DesktopAppearance(const QDBusConnection& sessionBus, QObject* parent)
    : QObject(parent), m_bus(sessionBus)
{
    if (!m_bus.isConnected())
        return;
    // The slot is found by its signature's text, which names QDBusVariant: until the type is
    // registered by name, the first connection in a process would fail to match it.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the reads go out, so that no change can fall between a read and the signal.
    // Naming the service makes the connection drop the same signal from anyone but the portal.
    m_subscribed = m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    for (int key = 0; key < keyCount; ++key)
        read(static_cast<Key>(key));
}

DesktopAppearance::~DesktopAppearance()
{
    if (m_subscribed)
        m_bus.disconnect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                         SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

void DesktopAppearance::read(Key key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << QString::fromLatin1(appearanceSettings[key].group) << QString::fromLatin1(appearanceSettings[key].key);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        // A portal without the setting answers with an error: the default stays.
        if (watcher->isError() || m_heardChange[key])
            return;
        const QList<QVariant> arguments = watcher->reply().arguments();
        if (!arguments.isEmpty() && apply(key, unwrapped(arguments.first())) == Applied::changed)
            emit changed();
    });
}

void DesktopAppearance::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    for (int index = 0; index < keyCount; ++index) {
        if (group == QLatin1String(appearanceSettings[index].group) && key == QLatin1String(appearanceSettings[index].key)) {
            const Applied applied = apply(static_cast<Key>(index), unwrapped(value.variant()));
            if (applied == Applied::unfit)
                return;
            m_heardChange[index] = true;
            if (applied == Applied::changed)
                emit changed();
            return;
        }
    }
}

DesktopAppearance::Applied DesktopAppearance::apply(Key key, const QVariant& value)
{
    switch (key) {
    case colorSchemeKey: {
        if (value.metaType() != QMetaType::fromType<uint>())
            return Applied::unfit;
        const ColorScheme scheme = value.toUInt() == preferDark ? ColorScheme::dark : ColorScheme::light;
        return std::exchange(m_colorScheme, scheme) == scheme ? Applied::same : Applied::changed;
    }
    case animationsKey: {
        if (value.metaType() != QMetaType::fromType<bool>())
            return Applied::unfit;
        return std::exchange(m_animationsEnabled, value.toBool()) == value.toBool() ? Applied::same : Applied::changed;
    }
    case textScalingKey: {
        if (value.metaType() != QMetaType::fromType<double>())
            return Applied::unfit;
        const double factor = value.toDouble();
        // GSettings keeps it between 0.5 and 3; anything not a positive size would break layouts.
        if (!std::isfinite(factor) || factor <= 0)
            return Applied::unfit;
        return std::exchange(m_textScalingFactor, factor) == factor ? Applied::same : Applied::changed;
    }
    case keyCount:
        break;
    }
    return Applied::unfit;
}

} // namespace Platform::Desktop
