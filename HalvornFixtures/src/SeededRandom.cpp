#include "HalvornFixtures/SeededRandom.h"

namespace Halvorn {

quint64 SeededRandom::next()
{
    state += 0x9E3779B97F4A7C15ull;
    quint64 z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

quint32 SeededRandom::next32()
{
    return static_cast<quint32>(next());
}

qint64 SeededRandom::nextInt(qint64 lo, qint64 hi)
{
    const quint64 value = next();
    if (lo > hi)
        return lo;
    // Unsigned arithmetic wraps, so every ordered range has its size here; only the whole range of
    // 2^64 values wraps to 0.
    const quint64 span = static_cast<quint64>(hi) - static_cast<quint64>(lo) + 1;
    const quint64 offset = span == 0 ? value : value % span;
    return static_cast<qint64>(static_cast<quint64>(lo) + offset);
}

} // namespace Halvorn
