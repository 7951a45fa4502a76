#pragma once

#include "HalvornEngine/EngineSettings.h"

#include <PlatformDefaults/UserDefaults.h>

namespace Halvorn {

// Keeps the engine settings as one JSON value (stored as Data) in the user defaults.
class SettingsStore final {
public:
    static constexpr const char* key = "engineSettings";

    explicit SettingsStore(Platform::UserDefaults defaults);

    const Platform::UserDefaults& defaults() const { return m_defaults; }

    // The stored settings, or the default settings when nothing readable is stored; what is stored
    // stays as it is either way.
    EngineSettings settings() const;
    // The same as settings(), under the name the application uses.
    EngineSettings load() const { return settings(); }
    // Stores the settings with aboutMe cut to its limit. Reports nothing.
    void save(const EngineSettings& settings);

private:
    Platform::UserDefaults m_defaults;
};

} // namespace Halvorn
