#pragma once

// The main of a benchmark that builds and paints widgets: Qt wants its application object first, and
// an offscreen platform keeps the numbers free of a display server. `setup` runs once the
// application exists (for example, installing the symbol theme the screens draw with).
#include <QApplication>
#include <benchmark/benchmark.h>

#define HALVORN_BENCHMARK_MAIN_WITH_WIDGETS(setup)                                                    \
    int main(int argc, char** argv)                                                                   \
    {                                                                                                 \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                      \
        QApplication app(argc, argv);                                                                 \
        setup;                                                                                        \
        benchmark::Initialize(&argc, argv);                                                           \
        benchmark::RunSpecifiedBenchmarks();                                                          \
        benchmark::Shutdown();                                                                        \
        return 0;                                                                                     \
    }
