// From the times of Timing Clock ticks to the tempo. The first tick after a
// reset is the reference, the second seeds the loop with the raw interval,
// every later one refines it. An interval outside the tempo range (a tick
// doubled on one frame, or moved) seeds nothing: its later tick becomes the
// reference and the next interval is tried. The first tick after a Start or
// Continue, or after a silence, only restarts the phase: a seeded loop keeps
// its tempo, and an unseeded one drops a reference taken before the silence.
// While following changes, the tempo is the slope of a line through the
// latest ticks (tempo_fit.h); the loop takes every tick all the same, and
// its period is moved to the line's when the line is first read and when
// the clock moves, so that it is in step whenever follow_in goes off. Pure
// arithmetic on one record.
#ifndef TAVRIN_TICK_TRACKER_H
#define TAVRIN_TICK_TRACKER_H

#include "clock_timing.h"
#include "tempo_dll.h"
#include "tempo_fit.h"

#include <cstdint>

static constexpr double ticks_per_beat = 24.0;

// The tempi the plugin follows. A Start while the estimate lies outside them
// reseeds the loop, and only an interval inside them seeds it.
static constexpr float min_bpm = 15.0f;
static constexpr float max_bpm = 300.0f;

struct tick_tracker {
    double rate;           // the host's frames per second
    double silence_frames; // a tick later than this after the one before restarts the loop's phase
    uint32_t first_tick;   // frame of the reference tick; 0 when there is none
    uint32_t last_tick;    // frame of the latest tick, once there has been one
    float bpm;             // current tempo estimate
    double bandwidth;      // loop setting seen last on bandwidth_in
    bool ticked;           // a tick has come since the tracker was made
    bool seeded;           // the loop has been seeded
    // Set by Start and Continue: many sources fall silent while stopped, so
    // the next tick restarts the loop's phase instead of counting as late.
    bool reanchor_pending;
    uint32_t on_block_start; // ticks in a row stamped on their block's first frame
    bool fitting;          // the line has taken every tick since it started
    bool fit_read;         // the tempo is the line's
    // What the latest tick did to the clock's grid: the steps it moved it
    // on (0 for a doubled tick, more past lost ones), and whether it
    // restarted the phase (after a Start, a Continue or a silence).
    uint32_t grid_steps;
    bool phase_restarted;
    dll_state dll;
    tempo_fit fit;
};

// The bounds are in range, and so is not-a-number (the figure a setting of
// not a number gives; a Start does not reset on it).
static inline bool in_tempo_range(float bpm) { return !(bpm < min_bpm || bpm > max_bpm); }

// Tempo in BPM of a tick interval of `period` frames.
static inline float tempo_of(double rate, double period)
{
    return static_cast<float>((rate * 60.0) / (period * ticks_per_beat));
}

static inline void init_tracker(tick_tracker& tracker, double rate)
{
    tracker.rate = rate;
    tracker.silence_frames = rate * silence_seconds;
    tracker.bpm = 120.0f;
    tracker.bandwidth = dll_bandwidth;
}

// The loop starts over from the next two ticks.
static inline void reset_tracking(tick_tracker& tracker)
{
    tracker.seeded = false;
    tracker.first_tick = 0;
}

// A changed setting (and a not-a-number one, always) reseeds the loop.
static inline void set_bandwidth(tick_tracker& tracker, float bandwidth)
{
    if (static_cast<double>(bandwidth) != tracker.bandwidth) {
        tracker.bandwidth = bandwidth;
        reset_tracking(tracker);
    }
}

static inline void track_start(tick_tracker& tracker)
{
    if (!in_tempo_range(tracker.bpm)) {
        reset_tracking(tracker);
    }
    tracker.reanchor_pending = true;
}

static inline void track_continue(tick_tracker& tracker) { tracker.reanchor_pending = true; }

// Starts the line at the tick at `tick_time` while following, or leaves it.
static inline void start_line(tick_tracker& tracker, uint32_t tick_time, bool follow)
{
    tracker.fitting = follow;
    tracker.fit_read = false;
    if (follow) {
        const double loop_frames = tracker.dll.e2 * tracker.rate;
        restart_fit(tracker.fit, loop_frames);
        fit_tick(tracker.fit, tick_time, loop_frames);
    }
}

// Feeds the loop the tick at frame `now`; returns its interval in seconds.
static inline double advance_loop(tick_tracker& tracker, double now)
{
    carry_dll_across_wrap(tracker.dll, now, tracker.rate);
    return run_dll(tracker.dll, now, tracker.rate);
}

// So many ticks in a row on their block's first frame are a source that
// stamps each tick at the start of its period, the host's block.
static constexpr uint32_t stamped_on_periods = 2 * fit_recent;

// A tick of a seeded loop while following changes. Until a new line holds
// fit_recent ticks the tempo stays as it was; a doubled tick is not taken.
static inline void fit_tempo(tick_tracker& tracker, uint32_t tick_time)
{
    const double rate = tracker.rate;
    const double loop_frames = tracker.dll.e2 * rate;
    if (!tracker.fitting) {
        start_line(tracker, tick_time, true);
        advance_loop(tracker, tick_time);
        return;
    }
    const uint32_t newest_step = fit_newest(tracker.fit).step;
    const fit_outcome outcome =
        fit_tick(tracker.fit, tick_time, loop_frames, tracker.on_block_start >= stamped_on_periods);
    // The loop takes every tick, as it does alone, so that it is in step
    // whenever follow_in goes off.
    advance_loop(tracker, tick_time);
    if (outcome == fit_outcome::doubled) {
        tracker.grid_steps = 0;
        return;
    }
    if (outcome != fit_outcome::restarted) {
        tracker.grid_steps = fit_newest(tracker.fit).step - newest_step;
    }
    if (tracker.fit.count < (tracker.fit_read ? fewest_ticks : fit_recent)) {
        tracker.fit_read = false;
        return;
    }
    const double interval = tracker.fit.interval;
    if (!tracker.fit_read || outcome == fit_outcome::moved) {
        retune_dll(tracker.dll, interval, rate);
        tracker.fit_read = true;
    }
    tracker.bpm = tempo_of(rate, interval);
}

// `follow` is follow_in's reading: on above 0, as a toggle reads;
// `block_start`: the tick is stamped on its block's first frame.
static inline void track_tick(tick_tracker& tracker, uint32_t tick_time, bool follow, bool block_start = false)
{
    tracker.on_block_start = block_start ? tracker.on_block_start + (tracker.on_block_start < stamped_on_periods) : 0;
    const uint32_t since_last = tick_time - tracker.last_tick; // modulo 2^32: spans the wrap
    const bool after_silence = tracker.ticked && static_cast<double>(since_last) > tracker.silence_frames;
    tracker.last_tick = tick_time;
    tracker.ticked = true;
    tracker.grid_steps = 1;
    tracker.phase_restarted = tracker.reanchor_pending || after_silence;
    const double rate = tracker.rate;
    if (tracker.phase_restarted) {
        tracker.reanchor_pending = false;
        if (tracker.seeded) {
            reanchor_dll(tracker.dll, tick_time, rate);
            start_line(tracker, tick_time, follow);
        } else {
            tracker.first_tick = tick_time;
        }
        return;
    }
    if (tracker.first_tick == 0) {
        tracker.first_tick = tick_time;
        return;
    }
    if (!tracker.seeded) {
        const uint32_t period = tick_time - tracker.first_tick; // modulo 2^32: spans the wrap
        const float bpm = tempo_of(rate, period);
        if (!in_tempo_range(bpm)) {
            tracker.first_tick = tick_time;
            return;
        }
        init_dll(tracker.dll, tick_time, period, tracker.bandwidth, rate);
        tracker.bpm = bpm;
        tracker.seeded = true;
        start_line(tracker, tick_time, follow);
        return;
    }
    if (follow) {
        fit_tempo(tracker, tick_time);
        return;
    }
    tracker.fitting = false;
    tracker.bpm = static_cast<float>(60.0 / (advance_loop(tracker, tick_time) * ticks_per_beat));
}

// The clock's grid, once the line is read: where the line puts the tick
// `ahead` steps past the latest one it took, in frames from that tick.
static inline bool grid_known(const tick_tracker& tracker) { return tracker.fitting && tracker.fit_read; }

static inline double grid_after_latest(const tick_tracker& tracker, int32_t ahead)
{
    return line_after_newest(tracker.fit, ahead);
}

// The frame of the latest tick the grid holds: the line's newest once it is
// read, the latest tick before.
static inline uint32_t latest_grid_tick(const tick_tracker& tracker)
{
    return grid_known(tracker) ? fit_newest(tracker.fit).frame : tracker.last_tick;
}

#endif
