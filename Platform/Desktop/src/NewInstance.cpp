#include "PlatformDesktop/NewInstance.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <string_view>
#include <vector>

extern char** environ;

namespace Platform::Desktop {

pid_t startNewInstance(const QString& executable, const QStringList& arguments)
{
    std::vector<QByteArray> argv{QFile::encodeName(executable)};
    for (const QString& argument : arguments)
        argv.push_back(argument.toLocal8Bit());
    std::vector<char*> argPointers;
    for (QByteArray& a : argv)
        argPointers.push_back(a.data());
    argPointers.push_back(nullptr);

    const std::string_view marker(relaunchedFromVariable);
    std::vector<QByteArray> envp;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (text.substr(0, marker.size() + 1) != std::string(marker) + '=')
            envp.emplace_back(*entry);
    }
    envp.push_back(QByteArray(relaunchedFromVariable) + '=' + QByteArray::number(::getpid()));
    std::vector<char*> envPointers;
    for (QByteArray& e : envp)
        envPointers.push_back(e.data());
    envPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    pid_t child = -1;
    const bool prepared = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0
        && posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0
        && posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0
        && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0
        && posix_spawnattr_setsigmask(&attributes, &empty) == 0 && posix_spawnattr_setsigdefault(&attributes, &all) == 0
        && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID)
            == 0;
    if (!prepared
        || posix_spawn(&child, argPointers[0], &actions, &attributes, argPointers.data(), envPointers.data()) != 0)
        child = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return child;
}

} // namespace Platform::Desktop
