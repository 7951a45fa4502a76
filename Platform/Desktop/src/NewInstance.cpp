#include "PlatformDesktop/NewInstance.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Platform::Desktop {

namespace {

// posix_spawn attributes and file actions, destroyed on every path.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    int failure = 0;

    SpawnSetup()
    {
        if ((failure = posix_spawnattr_init(&attributes)) != 0)
            return;
        if ((failure = posix_spawn_file_actions_init(&actions)) != 0) {
            posix_spawnattr_destroy(&attributes);
            return;
        }
        initialised = true;
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // A new session so that the terminal, the session leader or our own process group ending
        // does not take the new instance along; signal state as a fresh program expects it, since
        // the application blocks and catches the quit signals.
        check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
        check(posix_spawnattr_setsigmask(&attributes, &none));
        check(posix_spawnattr_setsigdefault(&attributes, &all));
        // Our sockets, lock files and databases must not live on in the new instance.
        check(posix_spawn_file_actions_addclosefrom_np(&actions, 3));
    }
    ~SpawnSetup()
    {
        if (initialised) {
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

private:
    void check(int result)
    {
        if (failure == 0)
            failure = result;
    }
    bool initialised = false;
};

} // namespace

NewInstance startNewInstance(const QString& executable, const QStringList& arguments)
{
    const QByteArray program = QFile::encodeName(executable);
    std::vector<QByteArray> argumentBytes{program};
    for (const QString& argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::string marker(predecessorVariable);
    marker += '=';
    std::vector<std::string> environmentText;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, marker.c_str(), marker.size()) != 0)
            environmentText.emplace_back(*entry);
    }
    environmentText.push_back(marker + std::to_string(::getpid()));
    std::vector<char*> envp;
    for (std::string& entry : environmentText)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    SpawnSetup setup;
    if (setup.failure != 0)
        return {std::nullopt, QString::fromLocal8Bit(std::strerror(setup.failure))};
    pid_t pid = 0;
    const int result = posix_spawn(&pid, program.constData(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (result != 0)
        return {std::nullopt, QString::fromLocal8Bit(std::strerror(result))};

    // The new instance normally outlives us and is then adopted by init; should it end first, this
    // keeps it from lingering as a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {qint64(pid), QString()};
}

bool waitForProcessEnd(qint64 pid, std::chrono::milliseconds wait)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd entry{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready == 1;
}

} // namespace Platform::Desktop
