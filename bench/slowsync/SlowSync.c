// A disk made slow on purpose, for benchmarks: loaded with LD_PRELOAD, it adds a delay to every fsync and
// fdatasync of the process (SQLite's commits and the atomic file writes alike). The delay starts at the
// value of HALVORN_SLOW_SYNC_MS (none when unset) and a benchmark changes it with
// halvorn_slow_sync_set_ms, found with dlsym, so that it builds its world at full speed.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static atomic_int delayMs = -1;
static atomic_long syncs;

static int currentDelay(void)
{
    int ms = atomic_load(&delayMs);
    if (ms < 0) {
        const char* given = getenv("HALVORN_SLOW_SYNC_MS");
        ms = given ? atoi(given) : 0;
        atomic_store(&delayMs, ms);
    }
    return ms;
}

static void slowDown(void)
{
    atomic_fetch_add(&syncs, 1);
    const int ms = currentDelay();
    if (ms <= 0)
        return;
    struct timespec wait = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
}

void halvorn_slow_sync_set_ms(int ms)
{
    atomic_store(&delayMs, ms < 0 ? 0 : ms);
}

long halvorn_slow_sync_count(void)
{
    return atomic_load(&syncs);
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    slowDown();
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    slowDown();
    return real(fd);
}
