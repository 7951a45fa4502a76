// A commit held on its way to the disk, for the tests of the application's quit: loaded with LD_PRELOAD,
// it stops the first write to the file HALVORN_HELD_WAL (the store's write-ahead log) made by a thread
// other than the main one, that is the store's writer, before any byte of it is written. It then writes
// "held a store commit" to standard error and waits until a byte can be read from the named pipe
// HALVORN_HELD_RELEASE; every write after that goes through at once. The main thread's writes are never
// held, so the store still opens and its synchronous saves still land.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static atomic_int released;
static pthread_mutex_t holding = PTHREAD_MUTEX_INITIALIZER;

static int isHeldFile(int fd)
{
    const char* held = getenv("HALVORN_HELD_WAL");
    if (!held || atomic_load(&released) || syscall(SYS_gettid) == getpid())
        return 0;
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return 0;
    target[length] = '\0';
    return strcmp(target, held) == 0;
}

static void holdUntilReleased(void)
{
    pthread_mutex_lock(&holding);
    if (!atomic_load(&released)) {
        static const char notice[] = "held a store commit\n";
        ssize_t (*realWrite)(int, const void*, size_t) = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
        // Open for writing too, so that the opening does not wait for the test's end of the pipe.
        const char* release = getenv("HALVORN_HELD_RELEASE");
        const int releaseEnd = release ? open(release, O_RDWR | O_CLOEXEC) : -1;
        realWrite(STDERR_FILENO, notice, sizeof notice - 1);
        char byte;
        if (releaseEnd >= 0) {
            while (read(releaseEnd, &byte, 1) < 0) {
            }
            close(releaseEnd);
        }
        atomic_store(&released, 1);
    }
    pthread_mutex_unlock(&holding);
}

ssize_t write(int fd, const void* bytes, size_t count)
{
    static ssize_t (*real)(int, const void*, size_t);
    if (!real)
        real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (isHeldFile(fd))
        holdUntilReleased();
    return real(fd, bytes, count);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset)
{
    static ssize_t (*real)(int, const void*, size_t, off_t);
    if (!real)
        real = (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    if (isHeldFile(fd))
        holdUntilReleased();
    return real(fd, bytes, count, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset)
{
    static ssize_t (*real)(int, const void*, size_t, off64_t);
    if (!real)
        real = (ssize_t (*)(int, const void*, size_t, off64_t))dlsym(RTLD_NEXT, "pwrite64");
    if (isHeldFile(fd))
        holdUntilReleased();
    return real(fd, bytes, count, offset);
}
