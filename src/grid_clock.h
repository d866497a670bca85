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
// With an offset (offset_in), each pulse lies that far from its place,
// earlier or later, once the grid is known; reaching it, or a new one, no
// pulse is lost or doubled, and none drawn closer than 0.6 of an interval
// to the one before.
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
// Places that the longest offset (50 ms) spans at 300 BPM, with one to
// spare: drawn ahead of their ticks when early, owed after them when late.
static constexpr int32_t most_offset_places = 7;
// The gains, from the curve alone to the latest tick alone. A gain is taken
// over a smaller one only where it has placed the ticks closer by a tenth:
// a clock whose ticks only jitter keeps the curve.
static constexpr int32_t phase_gains = 4;
static constexpr double phase_gain[phase_gains] = {0.0, 1.0 / 16.0, 1.0 / 4.0, 1.0};
static constexpr double phase_margin = 0.9;
// How fast the measure of each gain's placing learns from each tick.
static constexpr double placing_rate = 1.0 / 128.0;

struct grid_clock {
    bool active;  // the grid (grid_in, or an offset) was on at the latest tick
    bool stopped; // a Stop came after the latest tick
    // The next grid tick to count, in steps from the latest tick: 0 and
    // below are owed to ticks that came, above 0 drawn ahead of them.
    int32_t next;
    // For each gain: its estimate of the ticks' distance from the curve, and
    // the mean square of its error in placing the next tick, in frames.
    double phase[phase_gains];
    double placing[phase_gains];
    int32_t gain; // the gain the grid follows
    double offset;      // frames the latest pulse lay from its place
    double set_offset;  // frames offset_in asks for, read at each block
    uint32_t last_place; // the frame the latest place was drawn on, where `placed`
    bool placed;         // since the grid came on, or its phase restarted
    // With an offset: a Stop came, and no tick since a Start or Continue
    // after it (`cued`): ticks earn no places, and none is drawn ahead.
    bool halted;
    bool cued;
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

// A moved clock's window is a new curve: what each gain placed about the
// old one tells nothing of the new, and the grid takes the curve alone
// until a gain places the new window's ticks closer. The ticks of a ramp's
// end that the old curve missed would otherwise hold the grid on a gain
// for seconds after the window knows the new tempo.
static inline void forget_placing(grid_clock& grid)
{
    for (double& placing : grid.placing) {
        placing = grid.placing[grid.gain];
    }
    grid.gain = 0;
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
        const grid_clock before = grid;
        grid = grid_clock{};
        grid.set_offset = before.set_offset;
        grid.halted = before.halted;
        grid.cued = before.cued;
        // With an offset, a tick while stopped earns no place.
        grid.next = count.counted_ahead + (grid.halted && grid.set_offset != 0.0 ? 1 : 0);
        count.counted_ahead = 0;
    } else if (tick.phase_restarted) {
        grid.next = 0;
        restart_phase(grid);
        grid.placed = false;
        grid.halted = grid.halted && !grid.cued;
        grid.cued = false;
    } else {
        if (tick.window_moved && phase_known_steady(*view.fit)) {
            forget_placing(grid);
        }
        if (!view.known) {
            restart_phase(grid);
        } else if (tick.grid_steps > 0) {
            follow_phase(grid, view);
        }
        // With an offset, ticks while stopped earn no places: they draw nothing.
        if (!(grid.halted && grid.set_offset != 0.0)) {
            grid.next -= static_cast<int32_t>(tick.grid_steps);
        }
        const int32_t owed = most_owed + (grid.set_offset > 0.0 || grid.offset > 0.0 ? most_offset_places : 0);
        if (grid.next < -owed) {
            grid.next = -owed;
        }
    }
    grid.active = true;
    grid.stopped = false;
}

// A Stop: nothing more is drawn ahead of the ticks.
static inline void grid_stop(grid_clock& grid)
{
    grid.stopped = true;
    grid.halted = true;
}

// A Start or a Continue: its first tick ends the halt, so that an early
// offset draws nothing for it before it comes.
static inline void grid_roll(grid_clock& grid) { grid.cued = true; }

// The offset a place's pulse takes: none while the grid is the ticks
// themselves.
static inline double offset_of_place(const grid_clock& grid, const grid_view& view)
{
    return view.known ? grid.set_offset : 0.0;
}

// Places beyond grid_lead drawn ahead of their ticks for an early offset.
static inline int32_t offset_lead(const grid_clock& grid, const grid_view& view)
{
    const double early = grid.set_offset < grid.offset ? -grid.set_offset : -grid.offset;
    if (!(early > 0.0)) {
        return 0;
    }
    const double places = early / fit_interval(*view.fit) + 1.0;
    return places < most_offset_places ? static_cast<int32_t>(places) : most_offset_places;
}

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
    const bool offset_on = grid.set_offset != 0.0 || grid.offset != 0.0;
    const int32_t last = known && !grid.stopped && !(offset_on && grid.halted) ? grid_lead + offset_lead(grid, view) : 0;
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
        // An early offset draws places before their time on purpose.
        const double lateness = static_cast<double>(until) - (latest + after);
        if (grid.next > 0 && lateness > 0.0 && !late_within_error(*view.fit, lateness)) {
            return;
        }
        // A tick that came before its place by more than its error explains
        // is a clock that moved on ahead of the curve: its pulse starts from
        // the tick's own frame. One whose pulse is due before the tick by
        // more than its error explains (a clock that slowed or lost a tick,
        // or an early offset not yet drawn) has it on the tick's frame.
        const double offset = offset_of_place(grid, view);
        const double place = after;
        if (grid.next <= 0) {
            if (after > 0.0 && off_the_line(*view.fit, after)) {
                after = 0.0;
            } else if (after + offset < 0.0 && !late_within_error(*view.fit, -(after + offset))) {
                after = -offset;
            }
        }
        // The nearest frame; one in an earlier block is drawn on this one's first.
        double nearest = latest + after + offset + 0.5;
        // With an offset, a place moved onto its tick, or a change of the
        // offset, never draws one closer than 0.6 of an interval to the one before.
        if (offset_on && known && grid.placed) {
            const double since = static_cast<double>(static_cast<int32_t>(grid.last_place - block_first)) +
                                 0.6 * fit_interval(*view.fit) + 0.5;
            nearest = nearest > since ? nearest : since;
        }
        if (!(nearest < static_cast<double>(until))) {
            return;
        }
        // How far from its place this pulse fell, which the lead and the
        // spacing above read; back at 0 exactly once the offset is.
        grid.offset = grid.set_offset != 0.0 ? nearest - 0.5 - (latest + place) : offset;
        grid.last_place = block_first + (nearest < 1.0 ? 0u : static_cast<uint32_t>(nearest));
        grid.placed = true;
        ++grid.next;
        if (completes_division(count, division)) {
            start_pulse(pulses, nearest < 1.0 ? 0u : static_cast<uint32_t>(nearest));
        }
    }
}

#endif
