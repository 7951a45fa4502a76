#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace Halvorn {

// The folder that holds the `Library` whose Messages and Mail Halvorn reads: the user's home, or the
// copy or mount of another computer's home that the user default "SourceHomePath" names, so that a
// mounted home is read where it is, without links into this one.
class SourceHome {
public:
    static constexpr char settingKey[] = "SourceHomePath";

    enum class Problem { none, notFullPath, missing };

    // The folder the setting names; `home` while it names none (not set, or empty).
    static SourceHome named(const std::optional<QString>& setting, const QString& home);

    const QString& folder() const { return m_folder; }
    // Whether the folder is the setting's rather than the home.
    bool isNamedBySetting() const { return m_named; }

    // Looked at anew at every call: a mount may come and go. A relative path is never read, whatever
    // folder the process happens to stand in.
    Problem problem() const;
    // The line the Messages and Mail rows show while the folder cannot be used; none while it can.
    std::optional<QString> refusal() const;

    // <folder>/Library/Messages/chat.db
    QString messagesDatabase() const;
    // <folder>/Library/Mail
    QString mailFolder() const;

    friend bool operator==(const SourceHome&, const SourceHome&) = default;

private:
    SourceHome(QString folder, bool named) : m_folder(std::move(folder)), m_named(named) {}

    QString m_folder;
    bool m_named = false;
};

} // namespace Halvorn
