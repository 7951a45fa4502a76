/*
 * Writes the embedded shell script into the version folder and starts it as a separate process
 * that can go on after the application has quit. launch() prepares the file, the arguments and a
 * small environment, while SpawnSetup holds the settings that cut the child off from the
 * application's descriptors, signals and session. Any failure is thrown as a LaunchError before a
 * child is running, so the caller can still undo its work.
 */
#include "HalvornUpdater/UpdateHelper.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Halvorn::UpdateHelper {

// The script itself lives in src/update-helper.sh, where shellcheck reads it; the build embeds it.
const char* const script =
#include "UpdateHelperScript.inc"
    ;

namespace {

// Owns two C structures that must be destroyed only if their initialisation succeeded, which the
// two flags record. Copying is disabled because a copy would destroy them a second time.
class SpawnSetup {
public:
    SpawnSetup() = default;
    ~SpawnSetup()
    {
        if (m_hasActions)
            posix_spawn_file_actions_destroy(&m_actions);
        if (m_hasAttributes)
            posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Must succeed before actions() and attributes() are used.
    bool prepare()
    {
        m_hasActions = posix_spawn_file_actions_init(&m_actions) == 0;
        m_hasAttributes = m_hasActions && posix_spawnattr_init(&m_attributes) == 0;
        if (!m_hasAttributes)
            return false;
        // A spawned process inherits blocked and ignored signals, so the mask is emptied and every
        // signal is set back to its default action.
        sigset_t empty;
        sigset_t all;
        sigemptyset(&empty);
        sigfillset(&all);
        // The three opens give the script valid standard streams, and the close then starts at 3
        // to spare them. The mask, defaults and new session take effect only through the flags set
        // last.
        return posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0) == 0
            && posix_spawn_file_actions_addopen(&m_actions, 1, "/dev/null", O_WRONLY, 0) == 0
            && posix_spawn_file_actions_addopen(&m_actions, 2, "/dev/null", O_WRONLY, 0) == 0
            // No descriptor of the application (sockets, the database) may outlive it in the script.
            && posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) == 0
            && posix_spawnattr_setsigmask(&m_attributes, &empty) == 0
            && posix_spawnattr_setsigdefault(&m_attributes, &all) == 0
            && posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID)
                   == 0;
    }

    const posix_spawn_file_actions_t* actions() const { return &m_actions; }
    const posix_spawnattr_t* attributes() const { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attributes{};
    bool m_hasActions = false;
    bool m_hasAttributes = false;
};

// The pointers lead into the given byte arrays, so these must stay alive and unchanged until
// posix_spawn() has returned. The final null ends the list, as posix_spawn() requires.
std::vector<char*> pointersTo(std::vector<QByteArray>& texts)
{
    std::vector<char*> out;
    for (QByteArray& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

pid_t launch(const Arguments& arguments, const QString& versionFolder, const QMap<QString, QString>& overrides)
{
    const QString scriptPath = versionFolder + QStringLiteral("/update-helper.sh");
    // QSaveFile puts the script in place only on commit(), so a failed write leaves no partial
    // script under this name.
    QSaveFile file(scriptPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != qint64(qstrlen(script)) || !file.commit())
        throw LaunchError{LaunchError::Kind::write};
    if (::chmod(QFile::encodeName(scriptPath).constData(), 0700) != 0)
        throw LaunchError{LaunchError::Kind::write};

    // The order is the script's interface: it sees the process id as $1, the installed bundle as
    // $2, the rollback copy as $3, the marker as $4 and the reopen flag as $5.
    std::vector<QByteArray> argv{"/bin/sh",
                                 QFile::encodeName(scriptPath),
                                 QByteArray::number(arguments.pid),
                                 QFile::encodeName(arguments.installedApp),
                                 QFile::encodeName(arguments.rollbackApp),
                                 QFile::encodeName(arguments.marker),
                                 arguments.reopen ? "1" : "0"};
    // The application's own environment is not passed on. An override with the same name replaces
    // the entry, so one for PATH wins over this value.
    QMap<QString, QString> environment{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin")}};
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        environment.insert(it.key(), it.value());
    std::vector<QByteArray> envp;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        envp.push_back(it.key().toUtf8() + '=' + it.value().toUtf8());

    SpawnSetup setup;
    if (!setup.prepare())
        throw LaunchError{LaunchError::Kind::spawn};
    auto argPointers = pointersTo(argv);
    auto envPointers = pointersTo(envp);
    pid_t child = 0;
    // posix_spawn() returns the error number itself, so any value but zero is a failure.
    if (posix_spawn(&child, "/bin/sh", setup.actions(), setup.attributes(), argPointers.data(), envPointers.data())
        != 0)
        throw LaunchError{LaunchError::Kind::spawn};
    return child;
}

} // namespace Halvorn::UpdateHelper
