// The divided clock on the clock's grid, for grid_in: the division counts
// the grid's ticks, where the curve through the latest ticks (tempo_fit.h)
// puts them, and each pulse starts on the grid's frame for the tick that
// completes it. A jittered tick moves no pulse, a lost one is still counted
// and a doubled one is not counted twice. A tick earns its own place on the
// grid and the next grid_lead places, so that a late tick's pulse is drawn
// on time, before the tick, as far ahead as the tick's own error makes it
// late; a later tick is waited for, and a lost one's pulse comes with the
// next. A Stop takes back what is earned and not yet drawn, and nothing is
// drawn more than a silence after the latest tick. Until a window can place
// the ticks (half a beat after a Start, a Continue, a silence or a moved
// clock) the grid is the ticks themselves, and a pulse starts on its tick's
// frame. Switched off or on, the division keeps its count.
// The curve gives the grid its tempo; its phase follows the ticks as
// closely as they show it wanders. A clock whose own timer jitters moves
// its phase for good with every interval, and the gear it drives moves with
// it: there the ticks are the grid. Each of a few gains follows the ticks'
// distance from the curve, and the grid takes the one that has placed the
// ticks best.
#ifndef TAVRIN_GRID_CLOCK_H
#define TAVRIN_GRID_CLOCK_H

#include "clock_pulses.h"
#include "tick_tracker.h"

#include <cstdint>

// Grid ticks drawn ahead of the ticks, at most: two, so that a late tick
// after one that came late too moves nothing.
static constexpr int32_t grid_lead = 2;
// Grid ticks owed to ticks that came, at most: as many as one tick can move
// the grid on. Only stamps far outside their block leave more waiting; they
// are not counted, so that each block's work stays bounded.
static constexpr int32_t most_owed = static_cast<int32_t>(most_steps);
// The gains, from the curve alone to the latest tick alone. A gain is taken
// over a smaller one only where it has placed the ticks closer by a tenth:
// a clock whose ticks only jitter keeps the curve.
static constexpr int32_t phase_gains = 4;
static constexpr double phase_gain[phase_gains] = {0.0, 1.0 / 16.0, 1.0 / 4.0, 1.0};
static constexpr double phase_margin = 0.9;
// How fast the measure of each gain's placing learns from each tick.
static constexpr double placing_rate = 1.0 / 128.0;

struct grid_clock {
    bool active;  // grid_in was on at the latest tick
    bool stopped; // a Stop came after the latest tick
    // The next grid tick to count, in steps from the latest tick: 0 and
    // below are owed to ticks that came, above 0 drawn ahead of them.
    int32_t next;
    // For each gain: its estimate of the ticks' distance from the curve, and
    // the mean square of its error in placing the next tick, in frames.
    double phase[phase_gains];
    double placing[phase_gains];
    int32_t gain; // the gain the grid follows
};

// The grid's phase, in frames from the curve.
static inline double grid_phase(const grid_clock& grid) { return grid.phase[grid.gain]; }

// A new window: every gain's phase starts on its curve.
static inline void restart_phase(grid_clock& grid)
{
    for (double& phase : grid.phase) {
        phase = 0.0;
    }
}

// Learns from a tick the curve has taken, on a grid that was on before it.
static inline void follow_phase(grid_clock& grid, const grid_view& view)
{
    const double off = -grid_after_latest(view, 0);
    for (int32_t g = 0; g < phase_gains; ++g) {
        const double error = off - grid.phase[g];
        grid.placing[g] += placing_rate * (error * error - grid.placing[g]);
        grid.phase[g] += phase_gain[g] * error;
    }
    grid.gain = 0;
    for (int32_t g = 1; g < phase_gains; ++g) {
        if (grid.placing[g] < phase_margin * grid.placing[grid.gain]) {
            grid.gain = g;
        }
    }
}

// After the tracker has taken a tick. A grid switched on starts at this
// tick, past the ticks its count already holds from a grid switched off.
static inline void grid_tick(grid_clock& grid, const tick_report& tick, const grid_view& view, division_count& count)
{
    if (!grid.active) {
        grid = grid_clock{};
        grid.next = count.counted_ahead;
        count.counted_ahead = 0;
    } else if (tick.phase_restarted) {
        grid.next = 0;
        restart_phase(grid);
    } else {
        if (!view.known) {
            restart_phase(grid);
        } else if (tick.grid_steps > 0) {
            follow_phase(grid, view);
        }
        grid.next -= static_cast<int32_t>(tick.grid_steps);
        if (grid.next < -most_owed) {
            grid.next = -most_owed;
        }
    }
    grid.active = true;
    grid.stopped = false;
}

// A Stop: nothing more is drawn ahead of the ticks.
static inline void grid_stop(grid_clock& grid) { grid.stopped = true; }

// grid_in switched off, at a block's start: the ticks that came and wait for
// their place are counted now, on the block's first frame, and those the
// grid counted ahead of their coming are left for the ticks' own count to
// pass over.
static inline void leave_grid(grid_clock& grid, division_count& count, float division, pulse_drawing& pulses)
{
    if (!grid.active) {
        return;
    }
    for (; grid.next <= 0; ++grid.next) {
        if (completes_division(count, division) && pulses.frames > 0) {
            start_pulse(pulses, 0);
        }
    }
    count.counted_ahead = grid.next - 1;
    grid.active = false;
}

// Counts the grid ticks that lie before frame `until` of the block that
// starts at `block_first`, and draws a pulse for each that completes the
// division.
static inline void draw_grid(grid_clock& grid, const grid_view& view, uint32_t block_first, uint32_t until,
                             division_count& count, float division, pulse_drawing& pulses)
{
    // Nothing lies before a block's first frame: a grid tick from an earlier
    // block waits for a later call, to be drawn on that frame.
    if (!grid.active || until == 0) {
        return;
    }
    const bool known = view.known;
    const int32_t last = known && !grid.stopped ? grid_lead : 0;
    // Frames from the block's first frame to the latest tick, modulo 2^32.
    const auto latest = static_cast<double>(static_cast<int32_t>(view.latest_tick - block_first));
    while (grid.next <= last) {
        double after = known ? grid_after_latest(view, grid.next) + grid_phase(grid) : 0.0;
        if (grid.next > 0 && !(after <= view.silence_frames)) {
            return;
        }
        // A place ahead of its tick is drawn before the tick only as far
        // ahead as the clock's own error makes the tick late: where the
        // clock has gone further past the place, the tick is waited for (a
        // clock that slowed, or a lost tick, shown when the next one comes).
        if (grid.next > 0 && !late_within_error(*view.fit, static_cast<double>(until) - (latest + after))) {
            return;
        }
        // A tick that came before its place by more than its error explains
        // is a clock that moved on ahead of the curve, and one that came
        // later than its error explains one that slowed or was lost: their
        // pulses are on the tick's own frame.
        if (grid.next <= 0 && ((after > 0.0 && off_the_line(*view.fit, after)) ||
                               (after < 0.0 && !late_within_error(*view.fit, -after)))) {
            after = 0.0;
        }
        // The nearest frame; one in an earlier block is drawn on this one's first.
        const double nearest = latest + after + 0.5;
        if (!(nearest < static_cast<double>(until))) {
            return;
        }
        ++grid.next;
        if (completes_division(count, division)) {
            start_pulse(pulses, nearest < 1.0 ? 0u : static_cast<uint32_t>(nearest));
        }
    }
}

#endif
