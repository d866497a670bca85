// From the times of Timing Clock ticks to the tempo. The first tick after a
// reset is the reference, the second seeds the loop with the raw interval,
// every later one refines it. An interval outside the tempo range (a tick
// doubled on one frame, or moved) seeds nothing: its later tick becomes the
// reference and the next interval is tried. The first tick after a Start or
// Continue, or after a silence, only restarts the phase: a seeded loop keeps
// its tempo, and an unseeded one drops a reference taken before the silence.
// While following changes, the tempo is the curve through the latest ticks
// (tempo_fit.h), read at the newest tick. A new window (after a Start, a
// moved clock, or follow_in switched on) holds the reading it had until its
// own is sound: until it disagrees with the held one beyond both their
// errors, or is known more closely. The loop takes every tick all the same,
// and its period is moved to the curve's when a window is first read, so
// that it is in step whenever follow_in goes off. Each tick reports what it
// did to the clock's grid. Pure arithmetic on one record.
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

// Where the reading comes from, and so how far off it may be.
enum class reading_source : uint8_t {
    seed, // one interval of two ticks
    loop, // the loop's
    line  // a window's curve, read while it held
};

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
    uint32_t block_frames;   // the length of the latest such tick's block
    bool fitting;            // the window has taken every tick since it started
    bool fit_read;           // the tempo is the window's
    // The reading as an interval, frames a tick, and where it came from;
    // read from a window, its variance then, frames².
    double held_interval;
    double held_variance;
    uint32_t held_ticks; // the window's ticks when it was read last
    reading_source held_source;
    double catching_up;    // frames a new window's reading has still to catch up, halved each tick
    // The window was cut by a move of a clock whose phase wanders.
    bool wandering_move;
    dll_state dll;
    tempo_fit fit;
};

// What a tick did to the clock's grid: the steps it moved it on (0 for a
// doubled tick, more past lost ones), the steps the tick before counted
// for lost ticks that this one showed were a slower clock's (a second gap
// in a row starts the window over), whether it restarted the phase (after
// a Start, a Continue or a silence) and whether the clock moved, so that
// the window kept only its newest ticks: 1 if so, a word like the others,
// since a byte written into the record and read back with its padding
// stalls every tick.
struct tick_report {
    uint32_t grid_steps;
    uint32_t steps_taken_back;
    uint32_t phase_restarted;
    uint32_t window_moved;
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

// Frames a tick at `bpm`.
static inline double interval_of(double rate, float bpm)
{
    return (rate * 60.0) / (static_cast<double>(bpm) * ticks_per_beat);
}

// Starts a window at the tick at `tick_time` while following, or leaves
// it. The reading it holds meanwhile is the tracker's: a window's, the
// loop's, or a seed's. `resumed`: the clock restarted its phase, and the
// window measures it as before.
static inline void start_line(tick_tracker& tracker, uint32_t tick_time, bool follow, bool resumed = false)
{
    if (!tracker.fitting) {
        tracker.held_source = reading_source::loop;
        tracker.held_interval = interval_of(tracker.rate, tracker.bpm);
    }
    const bool measured = tracker.fitting && resumed;
    tracker.fitting = follow;
    tracker.fit_read = false;
    tracker.wandering_move = false;
    if (follow) {
        const double loop_frames = tracker.dll.e2 * tracker.rate;
        if (measured) {
            resume_fit(tracker.fit);
        } else {
            restart_fit(tracker.fit, loop_frames);
        }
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

// How far the held reading may be off, frames², on the window's measure of
// a tick's error: one interval has two ticks' errors, and the loop's
// reading moves by its gain times the latest tick's, and as much again by
// its period. A window's, by what it was known to then, and no less than
// the wander now known makes of a line through as many ticks: a window read
// before the clock showed its phase wanders was known less closely than it
// seemed.
static inline double held_variance(const tick_tracker& tracker)
{
    switch (tracker.held_source) {
    case reading_source::seed: return 2.0 * reading_error(tracker.fit);
    case reading_source::loop: return 2.0 * square(tracker.dll.b) * reading_error(tracker.fit);
    case reading_source::line: break;
    }
    const double walk = wander_of(tracker.fit) * wander_slope_part / static_cast<double>(tracker.held_ticks);
    return walk > tracker.held_variance ? walk : tracker.held_variance;
}

// A new window's reading replaces the held one when the two disagree by
// more than this many times their errors together...
static constexpr double disagreement_ratio = 3.0;
// ...and after a wandering clock's move, by more than this many, with the
// window's error no less than a random walk of the intervals' whole spread
// gives its curve (walk_interval_variance): the ticks such a move keeps
// were kept for departing from the curve, so that their line disagrees
// with the held reading by that choice alone, and the clock's wander is
// measured low where the curve bends with it. Over 200 minutes of a clock
// wandering by 0.6 ms an interval, chance alarms were read 2 to 3 BPM off
// at 3 (1.7 at 4, and 3.3 with the line's walk alone, the bend's left out);
// at 5, no reading from eight beats on strays from its own tempo by more
// than 0.8 BPM.
static constexpr double wandering_disagreement_ratio = 5.0;

// ...or, once it holds fit_recent ticks, when it is known as closely.
static inline bool window_is_sound(const tick_tracker& tracker, double interval, double variance)
{
    const double held = held_variance(tracker);
    double ratio = disagreement_ratio, own = variance;
    if (tracker.wandering_move) {
        const double walk = walk_interval_variance(tracker.fit);
        ratio = wandering_disagreement_ratio;
        own = walk > variance ? walk : variance;
    }
    if (square(interval - tracker.held_interval) > square(ratio) * (own + held)) {
        return true;
    }
    return tracker.fit.count >= fit_recent && variance <= held;
}

// A window's reading moves the reading as far as it stands out of this
// many of its errors.
static constexpr double told_apart_ratio = 3.0;

// A tick of a seeded loop while following changes; a doubled tick is not
// taken. A window is read once it holds fewest_ticks and is sound: until
// then the reading holds.
static inline void fit_tempo(tick_tracker& tracker, uint32_t tick_time, tick_report& report)
{
    const double rate = tracker.rate;
    const double loop_frames = tracker.dll.e2 * rate;
    if (!tracker.fitting) {
        start_line(tracker, tick_time, true);
        advance_loop(tracker, tick_time);
        return;
    }
    const uint32_t newest_step = fit_newest(tracker.fit).step;
    const uint32_t gap_before = tracker.fit.count >= 2 ? newest_step - fit_back(tracker.fit, 1).step : 1u;
    const fit_outcome outcome =
        fit_tick(tracker.fit, tick_time, loop_frames,
                 tracker.on_block_start >= stamped_on_periods ? tracker.block_frames : 0u);
    // The loop takes every tick, as it does alone, so that it is in step
    // whenever follow_in goes off.
    advance_loop(tracker, tick_time);
    if (outcome == fit_outcome::doubled) {
        report.grid_steps = 0;
        return;
    }
    if (outcome != fit_outcome::restarted) {
        report.grid_steps = fit_newest(tracker.fit).step - newest_step;
    } else if (gap_before >= 2) {
        report.steps_taken_back = gap_before - 1;
    }
    report.window_moved = outcome == fit_outcome::moved;
    if (outcome == fit_outcome::moved || outcome == fit_outcome::restarted) {
        tracker.fit_read = false;
        tracker.wandering_move = outcome == fit_outcome::moved && phase_wanders(tracker.fit);
    }
    if (tracker.fit.count < fewest_ticks) {
        return;
    }
    const double interval = fit_interval(tracker.fit);
    const double variance = fit_interval_variance(tracker.fit);
    // A window's first reading meets the held one halfway, and what is left
    // halves with every tick: what a new window catches up on is spread
    // over a few ticks, and a step is read within ten. The reading moves
    // there by as much as the window's error lets it tell the two apart:
    // all of a move well beyond three times that error, a part of one
    // within it, so that a young window's chance error reads as little as
    // it can (at one, the few ticks kept after a small step under jitter
    // read up to 0.54 BPM beyond it; at three, 0.08).
    if (!tracker.fit_read) {
        if (!window_is_sound(tracker, interval, variance)) {
            return;
        }
        retune_dll(tracker.dll, interval, rate);
        tracker.fit_read = true;
        tracker.catching_up = tracker.held_interval - interval;
    }
    tracker.catching_up = 0.5 * tracker.catching_up;
    const double move = interval + tracker.catching_up - tracker.held_interval;
    const double told = square(move) / (square(move) + square(told_apart_ratio) * variance);
    const double reading = tracker.held_interval + move * told;
    tracker.held_interval = reading;
    tracker.held_variance = variance;
    tracker.held_ticks = tracker.fit.count;
    tracker.held_source = reading_source::line;
    tracker.bpm = tempo_of(rate, reading);
}

// `follow` is follow_in's reading: on above 0, as a toggle reads;
// `block_start`: the tick is stamped on the first frame of its block, of
// `block_frames` frames, 0 when it is not.
static inline tick_report track_tick(tick_tracker& tracker, uint32_t tick_time, bool follow, uint32_t block_frames = 0)
{
    const bool block_start = block_frames > 0;
    tracker.on_block_start = block_start ? tracker.on_block_start + (tracker.on_block_start < stamped_on_periods) : 0;
    if (block_start) {
        tracker.block_frames = block_frames;
    }
    const uint32_t since_last = tick_time - tracker.last_tick; // modulo 2^32: spans the wrap
    const bool after_silence = tracker.ticked && static_cast<double>(since_last) > tracker.silence_frames;
    tracker.last_tick = tick_time;
    tracker.ticked = true;
    tick_report report{1, 0, tracker.reanchor_pending || after_silence, 0};
    const double rate = tracker.rate;
    if (report.phase_restarted) {
        tracker.reanchor_pending = false;
        if (tracker.seeded) {
            reanchor_dll(tracker.dll, tick_time, rate);
            start_line(tracker, tick_time, follow, true);
        } else {
            tracker.first_tick = tick_time;
        }
        return report;
    }
    if (tracker.first_tick == 0) {
        tracker.first_tick = tick_time;
        return report;
    }
    if (!tracker.seeded) {
        const uint32_t period = tick_time - tracker.first_tick; // modulo 2^32: spans the wrap
        const float bpm = tempo_of(rate, period);
        if (!in_tempo_range(bpm)) {
            tracker.first_tick = tick_time;
            return report;
        }
        init_dll(tracker.dll, tick_time, period, tracker.bandwidth, rate);
        tracker.bpm = bpm;
        tracker.seeded = true;
        tracker.fitting = false;
        start_line(tracker, tick_time, follow);
        tracker.held_source = reading_source::seed;
        tracker.held_interval = period;
        return report;
    }
    if (follow) {
        fit_tempo(tracker, tick_time, report);
        return report;
    }
    tracker.fitting = false;
    tracker.bpm = static_cast<float>(60.0 / (advance_loop(tracker, tick_time) * ticks_per_beat));
    return report;
}

// What the grid reads of the tracker: the curve through the latest ticks
// once it can place them (a window of fit_recent ticks, or one whose
// reading is taken), and the frame of the latest tick the grid holds.
struct grid_view {
    const tempo_fit* fit;
    bool known;
    uint32_t latest_tick;
    double silence_frames;
};

static inline grid_view grid_view_of(const tick_tracker& tracker)
{
    const bool known = tracker.fitting && (tracker.fit_read || tracker.fit.count >= fit_recent);
    return {&tracker.fit, known, known ? fit_newest(tracker.fit).frame : tracker.last_tick, tracker.silence_frames};
}

// Where the curve puts the tick `ahead` steps past the latest one it took,
// in frames from that tick.
static inline double grid_after_latest(const grid_view& view, int32_t ahead)
{
    return curve_after_newest(*view.fit, ahead);
}

#endif
