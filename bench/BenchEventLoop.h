#pragma once

// The main of a benchmark whose code waits on the event loop (coroutines, timers, sockets): Qt wants
// its application object before any of that runs.
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#define HALVORN_BENCHMARK_MAIN_WITH_EVENT_LOOP()                                                      \
    int main(int argc, char** argv)                                                                   \
    {                                                                                                 \
        QCoreApplication app(argc, argv);                                                             \
        benchmark::Initialize(&argc, argv);                                                           \
        benchmark::RunSpecifiedBenchmarks();                                                          \
        benchmark::Shutdown();                                                                        \
        return 0;                                                                                     \
    }
