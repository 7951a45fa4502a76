#include "HalvornEngine/SettingsStore.h"

namespace Halvorn {

SettingsStore::SettingsStore(Platform::UserDefaults defaults) : m_defaults(std::move(defaults)) {}

EngineSettings SettingsStore::settings() const
{
    const auto stored = m_defaults.data(QString::fromLatin1(key));
    if (!stored)
        return {};
    return EngineSettings::fromJson(*stored).value_or(EngineSettings{});
}

void SettingsStore::save(const EngineSettings& settings)
{
    EngineSettings capped = settings;
    capped.aboutMe = settings.cappedAboutMe();
    // A write that fails keeps the value in this process and reaches the file with the next write.
    m_defaults.set(QString::fromLatin1(key), capped.toJson());
}

} // namespace Halvorn
