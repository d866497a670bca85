// The plugin's timing rules at the host's rate, in one place for the plugin
// and for the live tests' judge, which checks the outputs against them.
#ifndef TAVRIN_CLOCK_TIMING_H
#define TAVRIN_CLOCK_TIMING_H

#include <cstdint>
#include <limits>

// A start trigger lasts a millisecond at any rate (48 frames at 48 kHz); a
// clock pulse lasts one frame more.
static constexpr double milliseconds_per_second = 1000.0;
static constexpr int32_t max_trigger_length = std::numeric_limits<int32_t>::max() - 1;

// A tick that comes more than a quarter of a second after the one before
// (slower than 10 BPM, below the slowest tempo a Start accepts) follows a
// silence: like the first tick after a Start, it restarts the loop's phase.
static constexpr double silence_seconds = 0.25;

// Frames in a start trigger at `rate`: a millisecond, rounded to the nearest
// frame, at least one.
static inline int32_t trigger_length_at(double rate)
{
    const double frames = rate / milliseconds_per_second + 0.5;
    if (frames < 1.0) {
        return 1;
    }
    return frames >= max_trigger_length ? max_trigger_length : static_cast<int32_t>(frames);
}

#endif
