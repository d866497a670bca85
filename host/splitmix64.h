// A small integer-only random generator: the same sequence on every target
// and every standard library, so scripted clocks repeat exactly. Used by
// tavrin-render's scenarios and by the test suites' scripts.
#ifndef TAVRIN_SPLITMIX64_H
#define TAVRIN_SPLITMIX64_H

#include <cstdint>

struct splitmix64 {
    uint64_t state;

    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    // Uniform in [low, high].
    int64_t between(int64_t low, int64_t high)
    {
        return low + static_cast<int64_t>(next() % static_cast<uint64_t>(high - low + 1));
    }

    // Uniform in [0, 1), from the top 53 bits.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

#endif
