#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

// Waits until the process `pid` has ended, through a pidfd: the kernel wakes us, nothing polls on a
// timer. True when it ended within `milliseconds` (or was gone already).
inline bool waitForExit(long pid, int milliseconds)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return true;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, milliseconds);
    ::close(fd);
    return ready == 1;
}
