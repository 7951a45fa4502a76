#pragma once

#include <QString>

namespace Platform {

// The folders an application keeps its own files in: one of its name under the user's data home and one
// under the config home. These layers serve whichever application names them and know of none of their
// own, so the name always comes from the application.
class ApplicationFolders {
public:
    explicit ApplicationFolders(QString name) : m_name(std::move(name)) {}

    const QString& name() const { return m_name; }

    // $XDG_DATA_HOME/<name>/<entry> (~/.local/share when XDG_DATA_HOME is unset).
    QString dataPath(const QString& entry) const;
    // $XDG_CONFIG_HOME/<name>/<entry> (~/.config when XDG_CONFIG_HOME is unset).
    QString configPath(const QString& entry) const;

private:
    QString m_name;
};

} // namespace Platform
