/*
 * Renders made-up and recorded clocks through the plugin and prints how well it follows them, as
 * three Markdown tables. For the tracking table, measure takes one reading per block from the loop
 * and from two simple estimators, and small functions reduce each series to errors and settling
 * times, kept in a row. The pulse table finds where clock_out's pulses start and compares them
 * with the clock's grid or its ticks. The record table replays files and compares bpm_out with
 * each file's own tempo. The first render that fails ends its table with false.
 */
#include "tracking_report.h"

#include "block_slicer.h"
#include "grid_errors.h"
#include "record_clock.h"
#include "tick_line.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

constexpr double change_at = 60.0; // seconds: when the step or the lost tick comes, and wobble is measured from
constexpr double recovered = 0.1;  // BPM: a lost tick's or a restart's recovery ends within this
constexpr double pause_length = 2.0; // seconds of a silent stop, from change_at

// One reading: `t` is the end of the block it was taken after, in seconds from the start of the
// render.
struct sample {
    double t, bpm;
};
using series = std::vector<sample>;

// The loop's bpm_out after each block, and beside it the two simple
// estimators, read at the same moments from the same ticks.
struct estimates {
    series loop, raw, mean24;
    std::vector<double> ticks;
};

// Renders one scenario and fills `out` with three series of equal length, one sample for each
// block. The sink walks the same events as the plugin, up to the end of the block just rendered,
// so the simple estimators know no tick that the loop has not had. `out` is emptied first, so a
// caller can use one object for run after run.
bool measure(plugin_runner& runner, const scenario& s, estimates& out, std::string& error)
{
    const std::vector<midi_event> events = scenario_events(s);
    out = {};
    const double rate = s.rate;
    std::vector<int64_t> tick_frames; // the ticks the plugin has had so far
    block_slicer slicer(events);
    // Both estimators read 120 until they have ticks enough: two for the last interval, 25 for the
    // mean.
    double raw = 120.0, mean24 = 120.0;
    const auto sink = [&](const block_output& block) {
        const int64_t end = block.first_frame + static_cast<int64_t>(block.frames);
        for (const midi_event& e : slicer.take_until(end)) {
            // Only clock ticks (0xF8) count; a Start or a Stop carries no interval.
            if (e.bytes[0] != 0xF8) continue;
            tick_frames.push_back(e.frame);
            out.ticks.push_back(e.frame / rate);
            const size_t n = tick_frames.size();
            // Two ticks on the same frame would divide by zero, so the last reading is kept.
            if (n >= 2 && tick_frames[n - 1] > tick_frames[n - 2]) {
                // There are 24 ticks to a beat: at 48000 frames per second, 1000 frames between
                // ticks give 48000 * 60 / (24 * 1000) = 120 BPM.
                raw = rate * 60.0 / (24.0 * static_cast<double>(tick_frames[n - 1] - tick_frames[n - 2]));
            }
            // 25 ticks enclose 24 intervals, which is one beat, so no factor of 24 is needed:
            // 24000 frames at 48000 per second are 120 BPM.
            if (n >= 25) {
                mean24 = rate * 60.0 / static_cast<double>(tick_frames[n - 1] - tick_frames[n - 25]);
            }
        }
        // The block's end, not its start, since bpm_out is read after the block has run.
        const double t = static_cast<double>(end) / rate;
        out.loop.push_back({t, block.bpm});
        out.raw.push_back({t, raw});
        out.mean24.push_back({t, mean24});
    };
    return runner.render(events, settings_of(s, scenario_frames(s)), sink, error);
}

// `sd` is taken about the mean error and `peak` from the true tempo, so a constant bias shows in
// the peak alone.
struct wobble {
    double sd = 0.0, peak = 0.0;
};

// Gathers the sums in one pass over the samples from `from` on. Errors of 1 and 3 BPM give a mean
// of 2 and a mean square of 5, so sd is the root of 5 - 4 = 1, and the peak is 3.
wobble wobble_of(const series& x, double from, double truth)
{
    double sum = 0.0, sum2 = 0.0, peak = 0.0;
    size_t n = 0;
    for (const sample& p : x) {
        if (p.t < from) continue;
        const double e = p.bpm - truth;
        sum += e;
        sum2 += e * e;
        peak = std::max(peak, std::fabs(e));
        ++n;
    }
    const double mean = sum / static_cast<double>(n);
    // Rounding can take the variance of a nearly steady series just below zero, where the square
    // root would not be a number.
    return {std::sqrt(std::max(0.0, sum2 / static_cast<double>(n) - mean * mean)), peak};
}

// How far the estimate goes past `truth`, coming from `before`.
double beyond_of(const series& x, double from, double before, double truth)
{
    // The sign makes an overshoot positive whichever way the tempo moved. From 97 to 140, a
    // reading of 141.5 counts as 1.5, while 139 counts as -1 and leaves the result at 0.
    const double direction = truth > before ? 1.0 : -1.0;
    double beyond = 0.0;
    for (const sample& p : x) {
        if (p.t >= from) beyond = std::max(beyond, direction * (p.bpm - truth));
    }
    return beyond;
}

// Seconds from `from` until the estimate stays within `threshold` of `truth`.
double settle_of(const series& x, double from, double truth, double threshold)
{
    // Keeps the last sample outside the threshold, so an estimate that enters the band and leaves
    // it again has not settled. One that never leaves the band gives 0, and one still outside at
    // the end gives the time to the last sample.
    double last_outside = from;
    for (const sample& p : x) {
        // Written as a negated comparison so that a reading that is not a number counts as
        // outside.
        if (p.t >= from && !(std::fabs(p.bpm - truth) < threshold)) last_outside = p.t;
    }
    return last_outside - from;
}

// The largest error on either side of `truth`, where beyond_of looks only past it.
double deepest_of(const series& x, double from, double truth)
{
    double deepest = 0.0;
    for (const sample& p : x) {
        if (p.t >= from) deepest = std::max(deepest, std::fabs(p.bpm - truth));
    }
    return deepest;
}

// The start is left out and the end counted, so a settling time of 0 gives 0 ticks.
long ticks_within(const std::vector<double>& ticks, double from, double to)
{
    return std::count_if(ticks.begin(), ticks.end(), [&](double t) { return t > from && t <= to; });
}

// How far the estimate strays after a disturbance at `from`, and for how long.
struct upset {
    double deepest = 0.0, recovery = 0.0;
};

upset upset_of(const series& x, double from, double truth)
{
    return {deepest_of(x, from, truth), settle_of(x, from, truth, recovered)};
}

// A step of tempo from `from` to `to` BPM at change_at.
scenario step_of(double from, double to, float bandwidth, float follow)
{
    // Jitter is left at the scenario's default; a caller that wants some sets it afterwards. The
    // third value of the change is its ramp in seconds, 0 for a sudden step, and the slow ramp's
    // scenario overwrites it.
    scenario s;
    s.bpm = from;
    s.changes.push_back({change_at, to, 0.0});
    s.follow = follow;
    s.bandwidth = bandwidth;
    s.duration = 180.0;
    return s;
}

// One line of the tracking table. A loop row is filled within one pass over its settings; the rows
// of the two simple estimators are filled in the single pass that has also_simple set.
struct row {
    std::string name;
    wobble wobbles[3] = {};
    wobble fast;      // 300 BPM under ±2 ms
    double ramp_lag = 0.0; // 97 to 140 BPM over 16 s: the worst error while it ramps
    double early_ramp_lag = 0.0; // 140 to 97 BPM over 16 s from 1.5 s after the first tick, likewise
    double small_settle = 0.0, small_beyond = 0.0; // 120 to 121 BPM under ±1 ms
    // The step from 125 to 120 BPM: seconds until within 0.1 and within 0.01, and below them the
    // ticks that came in that time.
    double settle_coarse = 0.0, settle_fine = 0.0;
    long settle_coarse_ticks = 0, settle_fine_ticks = 0;
    // The step from 97 to 140 BPM: seconds until within 0.1, and the furthest reading above 140.
    double big_settle = 0.0, big_beyond = 0.0;
    long big_settle_ticks = 0;
    // A missing tick, a pause ended by a Start, and a pause ended by ticks alone.
    upset lost, restart, resume;
};

// In milliseconds. The order is that of row::wobbles and of the table's columns, and the count
// must match the loop that indexes both.
constexpr double jitters[] = {0.5, 1.0, 2.0};

} // namespace

// Computes every row before printing, so a failed render leaves nothing written to `out`.
bool print_tracking_table(plugin_runner& runner, std::FILE* out, std::string& error)
{
    const float bandwidths[] = {1.0f, 3.0f, 6.0f, 12.0f, 20.0f};
    std::vector<row> loop_rows;
    row raw, mean;
    raw.name = "last interval";
    mean.name = "mean of 24 intervals";

    for (const float follow : {0.0f, 1.0f}) {
        for (float w : bandwidths) {
            row r;
            r.name = (follow > 0.0f ? "curve, follow_in on, bandwidth_in " : "loop, bandwidth_in ") +
                     std::to_string(static_cast<int>(w));
            // The simple estimators depend on neither setting.
            const bool also_simple = w == 6.0f && follow == 0.0f;
            for (int j = 0; j < 3; ++j) {
                // The tempo is not set here, so the truth of 120 below rests on the scenario's
                // default. All rows use the same seed, to be compared under the same jitter.
                scenario s;
                s.follow = follow;
                s.bandwidth = w;
                s.jitter_ms = jitters[j];
                s.seed = 11;
                s.duration = 240.0;
                estimates e;
                if (!measure(runner, s, e, error)) return false;
                r.wobbles[j] = wobble_of(e.loop, change_at, 120.0);
                if (also_simple) {
                    raw.wobbles[j] = wobble_of(e.raw, change_at, 120.0);
                    mean.wobbles[j] = wobble_of(e.mean24, change_at, 120.0);
                }
            }

            // Shared by all the runs below. Each measure replaces its contents, so a run's figures
            // must be taken before the next one starts.
            estimates e;
            scenario fast;
            fast.bpm = 300.0;
            fast.follow = follow;
            fast.bandwidth = w;
            fast.jitter_ms = 2.0;
            fast.seed = 11;
            fast.duration = 120.0;
            if (!measure(runner, fast, e, error)) return false;
            r.fast = wobble_of(e.loop, change_at, 300.0);
            if (also_simple) {
                raw.fast = wobble_of(e.raw, change_at, 300.0);
                mean.fast = wobble_of(e.mean24, change_at, 300.0);
            }

            scenario ramp = step_of(97.0, 140.0, w, follow);
            ramp.changes[0].ramp = 16.0;
            ramp.duration = change_at + 30.0;
            if (!measure(runner, ramp, e, error)) return false;
            // Compares each sample with the tempo of its own moment, not with the ramp's end, and
            // only during the ramp, from 60 to 76 s.
            auto lag = [&](const series& x) {
                double worst = 0.0;
                for (const sample& p : x) {
                    if (p.t >= change_at && p.t <= change_at + 16.0) worst = std::max(worst, std::fabs(p.bpm - tempo_at(ramp, p.t)));
                }
                return worst;
            };
            r.ramp_lag = lag(e.loop);
            if (also_simple) {
                raw.ramp_lag = lag(e.raw);
                mean.ramp_lag = lag(e.mean24);
            }

            // A ramp in a song's first bars, where a window has not filled.
            constexpr double early = 1.5;
            // 140 BPM is 56 ticks a second, so about 84 ticks come before the ramp. The mean of 24
            // intervals needs 0.43 s and is already full by then.
            scenario early_ramp;
            early_ramp.bpm = 140.0;
            early_ramp.changes.push_back({early, 97.0, 16.0});
            early_ramp.follow = follow;
            early_ramp.bandwidth = w;
            early_ramp.duration = early + 30.0;
            if (!measure(runner, early_ramp, e, error)) return false;
            auto early_lag = [&](const series& x) {
                double worst = 0.0;
                for (const sample& p : x) {
                    if (p.t >= early && p.t <= early + 16.0) {
                        worst = std::max(worst, std::fabs(p.bpm - tempo_at(early_ramp, p.t)));
                    }
                }
                return worst;
            };
            r.early_ramp_lag = early_lag(e.loop);
            if (also_simple) {
                raw.early_ramp_lag = early_lag(e.raw);
                mean.early_ramp_lag = early_lag(e.mean24);
            }

            scenario small = step_of(120.0, 121.0, w, follow);
            // With jitter, the settling time also counts late excursions. An interval of 20.8 ms
            // cut short by 1 ms reads as about 126 BPM, so the last interval may appear to settle
            // only near the end of the run.
            small.jitter_ms = 1.0;
            small.seed = 11;
            if (!measure(runner, small, e, error)) return false;
            auto small_step = [&](row& target, const series& x) {
                target.small_settle = settle_of(x, change_at, 121.0, 0.1);
                target.small_beyond = beyond_of(x, change_at, 120.0, 121.0);
            };
            small_step(r, e.loop);
            if (also_simple) {
                small_step(raw, e.raw);
                small_step(mean, e.mean24);
            }

            if (!measure(runner, step_of(125.0, 120.0, w, follow), e, error)) return false;
            auto settle = [&](row& target, const series& x) {
                target.settle_coarse = settle_of(x, change_at, 120.0, 0.1);
                target.settle_fine = settle_of(x, change_at, 120.0, 0.01);
                // Needs the settling time computed just above: at 120 BPM there are 48 ticks a
                // second, so settling in 0.5 s takes about 24 ticks.
                target.settle_coarse_ticks = ticks_within(e.ticks, change_at, change_at + target.settle_coarse);
                target.settle_fine_ticks = ticks_within(e.ticks, change_at, change_at + target.settle_fine);
            };
            settle(r, e.loop);
            if (also_simple) {
                settle(raw, e.raw);
                settle(mean, e.mean24);
            }

            if (!measure(runner, step_of(97.0, 140.0, w, follow), e, error)) return false;
            // Reads the ticks of the current `e`, so it must be called before another run replaces
            // them.
            auto big_step = [&](row& target, const series& x) {
                target.big_settle = settle_of(x, change_at, 140.0, 0.1);
                target.big_settle_ticks = ticks_within(e.ticks, change_at, change_at + target.big_settle);
                target.big_beyond = beyond_of(x, change_at, 97.0, 140.0);
            };
            big_step(r, e.loop);
            if (also_simple) {
                big_step(raw, e.raw);
                big_step(mean, e.mean24);
            }

            scenario lost;
            // One missing tick doubles an interval: the last interval then reads 60 BPM, and the
            // mean, whose 25 ticks now span 25 intervals, reads 120 * 24 / 25 = 115.2.
            lost.lost_ticks.push_back(change_at);
            lost.follow = follow;
            lost.bandwidth = w;
            lost.duration = 180.0;
            if (!measure(runner, lost, e, error)) return false;
            r.lost = upset_of(e.loop, change_at, 120.0);
            if (also_simple) {
                raw.lost = upset_of(e.raw, change_at, 120.0);
                mean.lost = upset_of(e.mean24, change_at, 120.0);
            }

            // Stop, a source silent for 2 s, and Start, or ticks again with no
            // Start (as beside a JACK timebase master): measured from the end of
            // the silence.
            const double restart = change_at + pause_length;
            // Each message byte goes with the member of row that takes its result: 0xFA is MIDI's
            // Start, and 0 asks for no message.
            for (const auto& [message, result] : {std::pair{uint8_t{0xFA}, &row::restart}, {uint8_t{0}, &row::resume}}) {
                scenario paused;
                add_pause(paused, change_at, pause_length, message);
                paused.follow = follow;
                paused.bandwidth = w;
                paused.duration = 180.0;
                if (!measure(runner, paused, e, error)) return false;
                // An estimator that takes the silence for an interval reads about 60 / (24 * 2) =
                // 1.25 BPM at the first tick after it.
                r.*result = upset_of(e.loop, restart, 120.0);
                if (also_simple) {
                    raw.*result = upset_of(e.raw, restart, 120.0);
                    mean.*result = upset_of(e.mean24, restart, 120.0);
                }
            }
            loop_rows.push_back(r);
        }
    }
    // The simple estimators come last; their figures were filled during the pass at bandwidth 6
    // without follow_in.
    loop_rows.push_back(raw);
    loop_rows.push_back(mean);

    // The header, the rule under it and the prints for each row must keep the same columns in the
    // same order.
    std::fprintf(out, "| estimator | wobble at ±0.5 ms: sd / peak | at ±1 ms | at ±2 ms | 300 BPM at ±2 ms "
                      "| 125 to 120 BPM: within 0.1 | within 0.01 | 97 to 140 BPM: within 0.1 | beyond 140 "
                      "| 97 to 140 BPM over 16 s: worst error "
                      "| one lost tick: deepest | back within 0.1 "
                      "| restart after a 2 s silent stop: deepest | back within 0.1 "
                      "| ticks again after 2 s, no Start: deepest | back within 0.1 "
                      "| 140 to 97 BPM over 16 s from 1.5 s: worst error "
                      "| 120 to 121 BPM at ±1 ms: within 0.1 | beyond 121 |\n");
    std::fprintf(out, "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const row& r : loop_rows) {
        std::fprintf(out, "| %s |", r.name.c_str());
        for (const wobble& w : r.wobbles) std::fprintf(out, " %.3f / %.3f |", w.sd, w.peak);
        std::fprintf(out, " %.3f / %.3f |", r.fast.sd, r.fast.peak);
        std::fprintf(out, " %ld %s, %.2f s | %ld %s, %.2f s |", r.settle_coarse_ticks,
                     r.settle_coarse_ticks == 1 ? "tick" : "ticks", r.settle_coarse, r.settle_fine_ticks,
                     r.settle_fine_ticks == 1 ? "tick" : "ticks", r.settle_fine);
        std::fprintf(out, " %ld %s, %.2f s | %.2f BPM | %.2f BPM |", r.big_settle_ticks,
                     r.big_settle_ticks == 1 ? "tick" : "ticks", r.big_settle, r.big_beyond, r.ramp_lag);
        for (const upset& u : {r.lost, r.restart, r.resume}) std::fprintf(out, " %.2f BPM | %.2f s |", u.deepest, u.recovery);
        std::fprintf(out, " %.2f BPM | %.2f s | %.2f BPM |", r.early_ramp_lag, r.small_settle, r.small_beyond);
        std::fputc('\n', out);
    }
    return true;
}

namespace {

// The first frame of each of clock_out's pulses.
bool pulse_onsets(plugin_runner& runner, const scenario& s, std::vector<int64_t>& onsets, std::string& error)
{
    const std::vector<std::string> outputs = runner.signal_outputs();
    // The position in signal_outputs() is also the index into a block's signals, so it is looked
    // up once, before the render.
    const auto clock = static_cast<size_t>(
        std::find(outputs.begin(), outputs.end(), "clock_out") - outputs.begin());
    if (clock == outputs.size()) return error = "the plugin has no clock_out", false;
    onsets.clear();
    // Kept from block to block, so that a pulse continued across a boundary is not taken for a
    // second one.
    float previous = 0.0f;
    const auto sink = [&](const block_output& block) {
        const std::span<const float> signal = block.signals[clock];
        for (uint32_t j = 0; j < block.frames; ++j) {
            // The exact comparison holds because a pulse is drawn as 1.0 and the gaps are cleared
            // to 0.
            if (signal[j] == 1.0f && previous != 1.0f) onsets.push_back(block.first_frame + j);
            previous = signal[j];
        }
    };
    return runner.render(scenario_events(s), settings_of(s, scenario_frames(s)), sink, error);
}

// The pulses' distances from the true grid, from eight beats (192 ticks) on.
bool pulse_errors(plugin_runner& runner, const scenario& s, std::vector<double>& errors, std::string& error)
{
    std::vector<int64_t> onsets;
    if (!pulse_onsets(runner, s, onsets, error)) return false;
    errors = grid_errors_ms(s, onsets);
    // At division 6 this drops 192 / 6 = 32 pulses, or all of them if there are fewer. The
    // division must be at least 1, since it is cut to a whole number and divided by.
    errors.erase(errors.begin(), errors.begin() + std::min(errors.size(), 192 / static_cast<size_t>(s.division)));
    return true;
}

} // namespace

// Cells are written as their renders finish, so a failure leaves the table ended at that point.
bool print_pulse_table(plugin_runner& runner, std::FILE* out, std::string& error)
{
    std::fprintf(out, "| clock_out at division_in 6 | 120 BPM at ±1 ms: rms / peak | at ±2 ms | 300 BPM at ±2 ms "
                      "| ticks on a 256-frame period's first frame: spread | one lost tick: pulses off by a tick "
                      "| one doubled tick: pulses off by a tick "
                      "| 120 BPM, intervals off by 0.6 ms (the phase wanders): from the ticks, rms / peak |\n");
    std::fprintf(out, "|---|---|---|---|---|---|---|---|\n");
    for (const float grid : {0.0f, 1.0f}) {
        std::fprintf(out, "| %s |", grid > 0.0f ? "on the grid, grid_in on" : "on the ticks' frames, grid_in off");
        // The base of each scenario here. At 120 BPM, 60 s hold 120 beats of 4 pulses each, so
        // about 480 pulses, of which 448 remain after the first 32 are dropped.
        auto clock = [grid](double bpm, double jitter) {
            scenario s;
            s.bpm = bpm;
            s.jitter_ms = jitter;
            s.seed = 11;
            s.division = 6.0f;
            s.grid = grid;
            s.duration = 60.0;
            return s;
        };
        std::vector<double> errors;
        // Pairs of tempo and jitter in milliseconds, in the order of the columns.
        for (const auto& [bpm, jitter] : {std::pair{120.0, 1.0}, {120.0, 2.0}, {300.0, 2.0}}) {
            if (!pulse_errors(runner, clock(bpm, jitter), errors, error)) return false;
            const grid_spread e = spread_of(errors);
            std::fprintf(out, " %.3f / %.3f ms |", e.rms, e.peak);
        }
        scenario aligned = clock(120.0, 0.0);
        // The jitter is 0 here, so what moves the ticks off the grid is their placing on the
        // periods' first frames.
        aligned.align = 256;
        if (!pulse_errors(runner, aligned, errors, error)) return false;
        std::fprintf(out, " %.3f ms |", spread_of(errors).sd);
        // The lost tick comes first and the doubled one second, as in the header.
        for (const bool lose : {true, false}) {
            // The jitter of 1 ms is far below the 10 ms limit used for counting, so jitter by
            // itself should not pass for a wrong tick.
            scenario upset = clock(120.0, 1.0);
            (lose ? upset.lost_ticks : upset.doubled_ticks).push_back(30.0);
            if (!pulse_errors(runner, upset, errors, error)) return false;
            // A tick at 120 BPM is 20.8 ms: half of one is a pulse on the wrong tick.
            const auto off = std::count_if(errors.begin(), errors.end(), [](double e) { return std::fabs(e) > 10.0; });
            std::fprintf(out, " %ld of %zu |", static_cast<long>(off), errors.size());
        }
        // The ticks of a wandering clock are its grid.
        scenario wandering = clock(120.0, 0.6);
        wandering.shape = jitter_shape::wander;
        std::vector<int64_t> onsets;
        if (!pulse_onsets(runner, wandering, onsets, error)) return false;
        // Measured against the ticks themselves, since the phase wanders away from an even grid
        // and the distance from that would say little about the pulses.
        errors = tick_errors_ms(wandering, onsets);
        // These onsets did not pass through pulse_errors, so the first 32 pulses are left out
        // here. The 6 must match the division set in `clock`.
        const grid_spread w = spread_of(errors, std::min(errors.size(), size_t{192 / 6}));
        std::fprintf(out, " %.3f / %.3f ms |", w.rms, w.peak);
        std::fputc('\n', out);
    }
    return true;
}

namespace {

// One row of the record table: the file's name within the records folder, and in `what` the label
// printed for it.
struct recorded_source {
    const char* file;
    uint32_t period; // the JACK period it was recorded with
    const char* what;
};

// Rows are printed in this order, and one file that cannot be opened or read ends the table.
constexpr recorded_source recorded_sources[] = {
    {"seq66-120.record", 256, "seq66, 120 BPM, ticks on 256-frame periods, a Start twice"},
    {"seq66-133.70.record", 256, "seq66, 133.70 BPM, likewise"},
    {"seq66-140.record", 256, "seq66, 140 BPM, likewise"},
    {"seq66-120-restarts.record", 256, "seq66, 120 BPM, through 17 Stops and Starts"},
    {"seq66-120-period1024.record", 1024, "seq66, 120 BPM, on 1024-frame periods"},
    {"jack_midi_clock-120-J5.record", 256, "jack_midi_clock -J 5, 120 BPM: every interval errs"},
    {"usb-like-120.record", 256, "a USB-like interface, 120 BPM, with bursts"},
    {"drift-120.record", 256, "a clock drifting by ±0.05 % over 10 s about 120 BPM"},
};

} // namespace

// Replays each record twice, without and with follow_in, and judges bpm_out against the tempo of
// the recorded ticks, not against the tempo in the label.
bool print_record_table(plugin_runner& runner, const std::string& records, std::FILE* out, std::string& error)
{
    std::fprintf(out, "| recorded source | its tempo | loop, bandwidth_in 6: worst / rms off its own tempo "
                      "| curve, follow_in on: worst / rms |\n");
    std::fprintf(out, "|---|---|---|---|\n");
    for (const recorded_source& source : recorded_sources) {
        const std::string path = records + "/" + source.file;
        std::ifstream in(path);
        if (!in) return error = path + ": cannot open", false;
        recorded_clock clock;
        if (!read_recorded_clock(in, path, clock, error)) return false;
        // A record without intervals has a mean of 0, which would be divided by in the tempo
        // below.
        if (!(clock.interval > 0.0)) return error = path + ": no ticks", false;
        std::fprintf(out, "| %s | %.2f BPM |", source.what, clock.rate * 60.0 / (24.0 * clock.interval));
        for (const float follow : {0.0f, 1.0f}) {
            std::vector<float> bpm;
            // Filled by position, so the order must follow render_settings: frames, block,
            // bandwidth, division, follow, grid, rate. Song and offset keep their defaults of 0.
            const render_settings settings{clock.frames, source.period, 6.0f, 24.0f, follow, 0.0f, clock.rate};
            // Stores one reading per block, so the index times the period gives the frame where
            // its block starts.
            if (!runner.render(clock.events, settings, [&](const block_output& b) { bpm.push_back(b.bpm); }, error)) {
                return false;
            }
            const own_tempo_distance off = off_own_tempo(clock.ticks, bpm, source.period, clock.rate);
            std::fprintf(out, " %.3f / %.3f BPM |", off.worst, off.rms);
        }
        std::fputc('\n', out);
    }
    return true;
}
