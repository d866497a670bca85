// The least-squares line through a clock's tick frames, by tick index: the
// suites judge recorded clocks by it, as their own grid and tempo.
#ifndef TAVRIN_TEST_TICK_LINE_H
#define TAVRIN_TEST_TICK_LINE_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct tick_line {
    double origin;   // where it puts tick `from`, in frames
    double interval; // frames a tick
};

// The line through ticks [from, to).
inline tick_line line_through(const std::vector<int64_t>& ticks, size_t from, size_t to)
{
    const auto n = static_cast<double>(to - from);
    double sk = 0, skk = 0, st = 0, skt = 0;
    for (size_t i = from; i < to; ++i) {
        const auto k = static_cast<double>(i - from), t = static_cast<double>(ticks[i] - ticks[from]);
        sk += k, skk += k * k, st += t, skt += k * t;
    }
    const double interval = (n * skt - sk * st) / (n * skk - sk * sk);
    return {static_cast<double>(ticks[from]) + (st - interval * sk) / n, interval};
}

// Its tempo at `rate` frames a second.
inline double tempo_of_line(const tick_line& line, double rate = 48000.0)
{
    return rate * 60.0 / (24.0 * line.interval);
}

#endif
