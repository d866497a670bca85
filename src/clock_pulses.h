// clock_out's pulses: the division's count, and the drawing of each pulse
// into the block, written once, front to back. Shared by the pulses on the
// ticks' own frames and those on the clock's grid.
#ifndef TAVRIN_CLOCK_PULSES_H
#define TAVRIN_CLOCK_PULSES_H

#include "song_position.h"

#include <cstdint>
#include <cstring>

// An unconnected output (null) is not written.
static inline void fill(float* out, uint32_t from, uint32_t to, float value)
{
    if (!out) {
        return;
    }
    for (uint32_t j = from; j < to; ++j) {
        out[j] = value;
    }
}

// Zeros, most of every block, by the C library's memset: its widest stores
// clear a block faster than the loop the compiler makes of fill.
static inline void clear(float* out, uint32_t from, uint32_t to)
{
    if (out && from < to) {
        std::memset(out + from, 0, (to - from) * sizeof(float));
    }
}

static inline uint32_t min_frames(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The division's count, kept here alone: the ticks since the last pulse,
// the ticks the grid counted ahead of their coming (with grid_in on, then
// switched off), which the ticks' own count passes over once, so that a
// switch counts no tick twice, and the song's position, which the count
// follows with position_in on (`on_song`, read at each block).
struct division_count {
    int32_t ticks;
    int32_t counted_ahead;
    song_position song;
    bool on_song;
};

// Counts one tick; true when it completes a division. Counted in unsigned
// arithmetic: a division never reached must not overflow. An ordered
// comparison: a not-a-number division never fires. Following a known
// song, a pulse starts on each of its ticks that is a multiple of the
// division, once, and ticks while it is stopped draw none.
static inline bool completes_division(division_count& count, float division)
{
    uint32_t at = 0;
    bool drawn = false;
    const bool on_song = song_place(count.song, at, drawn);
    if (count.on_song && count.song.state != song_state::unknown) {
        if (!on_song) {
            return false;
        }
        const bool multiple = on_song_multiple(at, division);
        count.ticks = multiple ? 0 : static_cast<int32_t>(static_cast<uint32_t>(count.ticks) + 1u);
        return multiple && !drawn;
    }
    count.ticks = static_cast<int32_t>(static_cast<uint32_t>(count.ticks) + 1u);
    if (division <= static_cast<float>(count.ticks)) {
        count.ticks = 0;
        return true;
    }
    return false;
}

// A tick on its own frame: one the grid counted before it came is not
// counted again.
static inline bool tick_completes_division(division_count& count, float division)
{
    if (count.counted_ahead > 0) {
        --count.counted_ahead;
        return false;
    }
    return completes_division(count, division);
}

// One block of clock_out: frames below `written` are final. Between pulses
// the gap is cleared; a pulse that starts below `written` (an overlapping
// pulse, or one out of order) is drawn over it.
struct pulse_drawing {
    float* out;
    uint32_t frames;     // the block's length
    uint32_t pulse;      // a pulse's length in frames
    uint32_t written;
    int64_t last_start;  // the latest frame a pulse started on in the block, or -1
};

static inline void draw_run(pulse_drawing& d, uint32_t from, uint32_t to)
{
    if (from > d.written) {
        clear(d.out, d.written, from);
    }
    fill(d.out, from, to, 1.0f);
    if (to > d.written) {
        d.written = to;
    }
}

// A pulse from frame `at` of the block (below its length), clipped to the
// block and continued in the next one.
static inline void start_pulse(pulse_drawing& d, uint32_t at)
{
    draw_run(d, at, at + min_frames(d.pulse, d.frames - at));
    if (at > d.last_start) {
        d.last_start = at;
    }
}

#endif
