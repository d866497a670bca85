// The least-squares line through a clock's tick frames, by tick index: the
// suites and the recorded sources' table judge recorded clocks by it, as
// their own grid and tempo.
#ifndef TAVRIN_TICK_LINE_H
#define TAVRIN_TICK_LINE_H

#include <cmath>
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

// How far readings, one after each block of `block` frames, lie from the
// source's own tempo at the block's end: the line's through its latest
// eight beats of ticks, over the blocks after eight beats whose ticks hold
// no gap of a quarter second (a Stop, or a silence) and come after one.
struct own_tempo_distance {
    double worst = 0.0, rms = 0.0;
};

inline own_tempo_distance off_own_tempo(const std::vector<int64_t>& ticks, const std::vector<float>& bpm,
                                        uint32_t block, double rate = 48000.0)
{
    constexpr size_t eight_beats = 192;
    const double quiet_gap = 0.25 * rate;
    own_tempo_distance out;
    double squares = 0.0;
    size_t blocks = 0, next = 0;
    for (size_t b = 0; b < bpm.size(); ++b) {
        const auto end = static_cast<int64_t>((b + 1) * block);
        while (next < ticks.size() && ticks[next] < end) ++next;
        if (next < eight_beats + 1) continue;
        bool quiet = true;
        for (size_t i = next - eight_beats - 1; i + 1 < next && quiet; ++i) {
            quiet = static_cast<double>(ticks[i + 1] - ticks[i]) < quiet_gap;
        }
        if (!quiet) continue;
        const double off = bpm[b] - tempo_of_line(line_through(ticks, next - eight_beats, next), rate);
        out.worst = std::fmax(out.worst, std::fabs(off));
        squares += off * off;
        ++blocks;
    }
    out.rms = blocks > 0 ? std::sqrt(squares / static_cast<double>(blocks)) : 0.0;
    return out;
}

#endif
