/*
 * Decides whether a process still runs from signal 0 and its state letter in /proc, and waits for
 * its end on a pidfd before reaping it and asking once more.
 */
#include "ProcessWatch.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace UpdaterTest {

bool isAlive(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return false;
    // A zombie has ended; only its parent has not looked yet.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    char state = 0;
    // Skips the pid and the name in parentheses: "12 (my app) S 1" gives 'S'.
    const int read = std::fscanf(file, "%*d (%*[^)]) %c", &state);
    std::fclose(file);
    return read == 1 && state != 'Z';
}

bool waitForEnd(pid_t pid, std::chrono::milliseconds timeout)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Without a pidfd nothing is waited for, and the answer describes this instant.
    if (fd >= 0) {
        pollfd entry{fd, POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(timeout.count()));
        ::close(fd);
    }
    ::waitpid(pid, nullptr, WNOHANG);
    return !isAlive(pid);
}

} // namespace UpdaterTest
