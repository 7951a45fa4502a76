#pragma once

#include <sys/types.h>

#include <chrono>

namespace UpdaterTest {

// Waits, without polling the clock, until process `pid` has ended (reaping it when it is our child),
// at most `timeout`. False when it still runs.
bool waitForEnd(pid_t pid, std::chrono::milliseconds timeout);

bool isAlive(pid_t pid);

} // namespace UpdaterTest
