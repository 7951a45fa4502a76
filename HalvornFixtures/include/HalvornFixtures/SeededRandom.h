#pragma once

#include <QtGlobal>

namespace Halvorn {

// A repeatable stream of numbers from a 64-bit seed (SplitMix64). Not for anything that must be hard to
// guess. A plain value without a lock: one user at a time.
struct SeededRandom {
    quint64 state = 0;

    explicit SeededRandom(quint64 seed) : state(seed) {}

    quint64 next();
    // The low 32 bits of one next().
    quint32 next32();
    // lo to hi inclusive by plain modulo (small ranges are very slightly uneven); one step per call.
    // The whole 64-bit range gives next() itself. A reversed range (lo > hi) is a caller's mistake and
    // gives lo.
    qint64 nextInt(qint64 lo, qint64 hi);
};

} // namespace Halvorn
