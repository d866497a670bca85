// grid_in, through lilv at the rates users run: on, clock_out's pulses lie
// on the clock's true grid, within a tenth of the ticks' jitter, and a lost
// or a doubled tick moves none of them; a Stop ends them, a Start begins
// them as the ticks do, a silence draws nothing; off or unconnected, no
// output changes by a bit.
#include "block_slicer.h"
#include "bundle_plugin.h"
#include "grid_errors.h"
#include "plugin_harness.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int eight_beats = 192; // ticks
constexpr int sixteenths = 6;    // division_in

// A new instance loaded through lilv, played through the whole scenario,
// with follow_in and grid_in at these values, or unconnected where null.
trace render(const scenario& s, const float* follow, const float* grid)
{
    instance_settings settings{s.rate, s.block, {}};
    if (!follow) settings.unconnected.push_back("follow_in");
    if (!grid) settings.unconnected.push_back("grid_in");
    plugin_harness plugin(bundle_plugin(), settings);
    EXPECT_TRUE(plugin.ok()) << plugin.error();
    if (!plugin.ok()) {
        return {};
    }
    plugin.bandwidth() = s.bandwidth;
    plugin.division() = s.division;
    if (follow) plugin.follow() = *follow;
    if (grid) plugin.grid() = *grid;
    return trace_of(plugin, static_cast<uint32_t>(scenario_frames(s)), s.block, scenario_events(s));
}

trace render_on_grid(const scenario& s)
{
    const float off = 0.0f, on = 1.0f;
    return render(s, &off, &on);
}

// The first pulse that belongs to a tick at least eight beats after the first.
size_t pulse_after_eight_beats(const scenario& s) { return eight_beats / static_cast<size_t>(s.division); }

size_t ticks_sent(const scenario& s)
{
    const std::vector<midi_event> events = scenario_events(s);
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const midi_event& e) {
        return e.bytes.size() == 1 && e.bytes[0] == 0xF8;
    }));
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

constexpr double rates[] = {44100.0, 48000.0};

scenario sixteenths_at(double rate, double bpm, double seconds)
{
    scenario s;
    s.rate = rate;
    s.bpm = bpm;
    s.division = static_cast<float>(sixteenths);
    s.duration = seconds;
    return s;
}

} // namespace

// A steady clock under uniform jitter, from eight beats on: every pulse
// within a tenth of the jitter's rms of the true grid (0.1 ms for ±1 ms),
// at most three tenths of it away, and one pulse for every six ticks sent.
// On the ticks' own frames the pulses err by the jitter itself.
TEST(GridClock, PulsesOfAJitteredClockLieOnItsTrueGrid)
{
    for (double rate : rates) {
        for (double bpm : {60.0, 120.0, 180.0, 300.0}) {
            for (double jitter : {1.0, 2.0}) {
                for (uint64_t seed : {1, 2, 3}) {
                    scenario s = sixteenths_at(rate, bpm, scenario{}.first_tick + eight_beats * 2.5 / bpm + 20.0);
                    s.jitter_ms = jitter;
                    s.seed = seed;
                    const std::string where = std::to_string(bpm) + " BPM, ±" + std::to_string(jitter) + " ms, seed " +
                                              std::to_string(seed) + ", " + std::to_string(rate) + " Hz";
                    const std::vector<int64_t> pulses = onsets(render_on_grid(s).clock);
                    EXPECT_EQ(pulses.size(), ticks_sent(s) / sixteenths) << where;
                    const grid_spread e = spread_of(grid_errors_ms(s, pulses), pulse_after_eight_beats(s));
                    EXPECT_LE(e.rms, 0.1 * jitter) << where;
                    EXPECT_LE(e.peak, 0.3 * jitter) << where;
                }
            }
        }
    }
}

// A clock whose own timer jitters: each interval off, so that its phase
// wanders for good, and whatever else it drives wanders with it. There the
// ticks are the grid: from eight beats on, each pulse is never later than
// the tick it stands for, within the intervals' jitter of it (rms), and at
// most five times that early, where a line through 32 beats of ticks would
// put them 4 to 7 ms off.
TEST(GridClock, PulsesOfAWanderingClockFollowItsTicks)
{
    for (double rate : rates) {
        for (double bpm : {60.0, 120.0, 300.0}) {
            for (double jitter : {0.3, 0.6}) {
                for (uint64_t seed : {1, 2, 3}) {
                    scenario s = sixteenths_at(rate, bpm, scenario{}.first_tick + eight_beats * 2.5 / bpm + 20.0);
                    s.jitter_ms = jitter;
                    s.shape = jitter_shape::wander;
                    s.seed = seed;
                    const std::string where = std::to_string(bpm) + " BPM, intervals off by " +
                                              std::to_string(jitter) + " ms, seed " + std::to_string(seed) + ", " +
                                              std::to_string(rate) + " Hz";
                    const std::vector<int64_t> pulses = onsets(render_on_grid(s).clock);
                    ASSERT_EQ(pulses.size(), ticks_sent(s) / sixteenths) << where;
                    const std::vector<double> after_tick = tick_errors_ms(s, pulses);
                    for (size_t n = 0; n < after_tick.size(); ++n) {
                        EXPECT_LE(after_tick[n], 0.0) << where << ", pulse " << n;
                    }
                    const grid_spread e = spread_of(after_tick, pulse_after_eight_beats(s));
                    EXPECT_LE(e.rms, jitter) << where;
                    EXPECT_LE(e.peak, 5.0 * jitter) << where;
                }
            }
        }
    }
}

// A source that stamps each tick on the first frame of its 256-frame
// period: up to 5.3 ms early. Their constant part is the source's latency
// and stays; the pulses spread about it by at most 0.27 ms, where on the
// ticks' frames they spread by 1.5 ms.
TEST(GridClock, TicksOnThePeriodsFirstFrameGiveEvenPulses)
{
    for (double rate : rates) {
        scenario s = sixteenths_at(rate, 120.0, 40.0);
        s.align = 256;
        const grid_spread e = spread_of(grid_errors_ms(s, onsets(render_on_grid(s).clock)), pulse_after_eight_beats(s));
        EXPECT_LE(e.sd, 0.27) << rate << " Hz";
    }
}

// One lost and one doubled tick in a 120 BPM clock under ±1 ms: every later
// pulse on its place of the grid, none missing and none added, where on the
// ticks' own frames every later pulse is a tick late, or early, for good.
TEST(GridClock, ALostOrADoubledTickMovesNoPulse)
{
    for (double rate : rates) {
        for (bool lose : {true, false}) {
            for (uint64_t seed : {1, 2, 3}) {
                scenario s = sixteenths_at(rate, 120.0, 30.0);
                s.jitter_ms = 1.0;
                s.seed = seed;
                (lose ? s.lost_ticks : s.doubled_ticks).push_back(15.0);
                const std::string where = std::string(lose ? "a lost tick" : "a doubled tick") + ", seed " +
                                          std::to_string(seed) + ", " + std::to_string(rate) + " Hz";
                const std::vector<int64_t> pulses = onsets(render_on_grid(s).clock);
                EXPECT_EQ(pulses.size(), nominal_ticks(s).size() / sixteenths) << where;
                const grid_spread e = spread_of(grid_errors_ms(s, pulses), pulse_after_eight_beats(s));
                EXPECT_LE(e.peak, 0.3) << where;
            }
        }
    }
}

// A step from 97 to 140 BPM: no pulse missing or doubled across it, each
// within half an interval of its tick of the grid, and from two beats after
// it every pulse within a tenth of a millisecond.
TEST(GridClock, AStepMovesTheGridWithinTwoBeats)
{
    constexpr double step_at = 20.0;
    for (double rate : rates) {
        for (const auto& [from, to] : {std::pair{97.0, 140.0}, std::pair{140.0, 97.0}}) {
            scenario s = sixteenths_at(rate, from, step_at + 20.0);
            s.changes.push_back({step_at, to, 0.0});
            const std::string where =
                std::to_string(from) + " to " + std::to_string(to) + " BPM, " + std::to_string(rate) + " Hz";
            const std::vector<int64_t> pulses = onsets(render_on_grid(s).clock);
            ASSERT_EQ(pulses.size(), nominal_ticks(s).size() / sixteenths) << where;
            const std::vector<double> errors = grid_errors_ms(s, pulses);
            const double half_interval_ms = 0.5 * 60000.0 / (24.0 * std::max(from, to));
            const std::vector<double> ticks = nominal_ticks(s);
            for (size_t n = 0; n < errors.size(); ++n) {
                const double tick = ticks[(n + 1) * sixteenths - 1];
                EXPECT_LE(std::fabs(errors[n]), tick < step_at || tick > step_at + 2.0 * 60.0 / to ? 0.1
                                                                                                 : half_interval_ms)
                    << where << ", the pulse of the tick at " << tick << " s";
            }
        }
    }
}

// A Stop ends the pulses at once: none starts after it until the clock
// starts again. A Start begins them as on the ticks' own frames, the same
// frames for the first half beat, while a new line gathers its ticks; on a
// clean clock the grid and the ticks agree within a frame throughout.
TEST(GridClock, AStopEndsThePulsesAndAStartBeginsThemAsTheTicksDo)
{
    constexpr double stop_at = 10.0, stopped_for = 2.0;
    for (double rate : rates) {
        scenario s = sixteenths_at(rate, 120.0, 20.0);
        add_pause(s, stop_at, stopped_for, 0xFA);
        const std::vector<int64_t> grid = onsets(render_on_grid(s).clock);
        const float off = 0.0f;
        const std::vector<int64_t> ticks = onsets(render(s, &off, &off).clock);
        ASSERT_EQ(grid.size(), ticks.size()) << rate << " Hz";
        const double stop = stop_at * rate, start = (stop_at + stopped_for) * rate;
        const double half_beat = 0.25 * rate;
        for (size_t n = 0; n < grid.size(); ++n) {
            const auto at = static_cast<double>(grid[n]);
            EXPECT_FALSE(at >= stop && at < start) << rate << " Hz: a pulse at " << at / rate << " s, while stopped";
            if (at >= start && at < start + half_beat) {
                EXPECT_EQ(grid[n], ticks[n]) << rate << " Hz: the pulse at " << at / rate << " s, after Start";
            }
            EXPECT_LE(std::llabs(grid[n] - ticks[n]), 1) << rate << " Hz";
        }
    }
}

// Ticks that stop without a Stop: the grid's next ticks may still be drawn
// within a quarter of a second, as those the latest tick earned, and none
// later; the ticks that come after the silence start the grid anew.
TEST(GridClock, ASilenceDrawsNothingAfterAQuarterOfASecond)
{
    constexpr double silent_from = 10.0, silent_to = 12.0;
    for (double rate : rates) {
        for (double bpm : {15.0, 120.0, 300.0}) {
            scenario s = sixteenths_at(rate, bpm, 20.0);
            s.division = 1.0f;
            s.silences.push_back({silent_from, silent_to});
            const std::vector<double> ticks = nominal_ticks(s);
            const double last = *std::prev(std::lower_bound(ticks.begin(), ticks.end(), silent_from));
            for (int64_t at : onsets(render_on_grid(s).clock)) {
                const double t = static_cast<double>(at) / rate;
                EXPECT_FALSE(t > last + 0.25 && t < silent_to) << bpm << " BPM, " << rate << " Hz: a pulse at " << t;
            }
        }
    }
}

// The grid needs the line: with grid_in on the tempo reads as with
// follow_in on, whatever follow_in says.
TEST(GridClock, OnItFollowsTheTempoAsFollowInDoes)
{
    scenario s = sixteenths_at(48000.0, 97.0, 30.0);
    s.changes.push_back({10.0, 140.0, 0.0});
    s.jitter_ms = 1.0;
    const float off = 0.0f, on = 1.0f;
    EXPECT_TRUE(same_bits(render(s, &off, &on).bpm, render(s, &on, &off).bpm));
    EXPECT_TRUE(same_bits(render(s, &on, &on).bpm, render(s, &on, &off).bpm));
}

// Off, at 0 or below or not a number, and unconnected, the outputs are those
// of a plugin without it, to the bit, with follow_in off and on.
TEST(GridClock, OffOrUnconnectedChangesNoOutput)
{
    scenario s = sixteenths_at(48000.0, 97.0, 30.0);
    s.changes.push_back({10.0, 140.0, 0.0});
    s.jitter_ms = 1.0;
    s.lost_ticks.push_back(15.0);
    s.doubled_ticks.push_back(17.0);
    add_pause(s, 20.0, 1.0, 0xFA);
    for (float follow : {0.0f, 1.0f}) {
        const trace unconnected = render(s, &follow, nullptr);
        for (float off : {0.0f, -1.0f, NAN}) {
            const trace t = render(s, &follow, &off);
            const std::string where = "grid_in " + std::to_string(off) + ", follow_in " + std::to_string(follow);
            EXPECT_TRUE(same_bits(t.bpm, unconnected.bpm)) << where;
            EXPECT_TRUE(same_bits(t.running, unconnected.running)) << where;
            EXPECT_TRUE(same_bits(t.start, unconnected.start)) << where;
            EXPECT_TRUE(same_bits(t.clock, unconnected.clock)) << where;
        }
        const float on = 1.0f;
        EXPECT_FALSE(same_bits(render(s, &follow, &on).clock, unconnected.clock)) << "follow_in " << follow;
    }
}

// A clean clock that slows at a step, from 140 to 97 BPM, with the step
// anywhere in a block, at divisions 1 and 6: no pulse is drawn more than
// half a millisecond before the tick it stands for. The grid expects the
// old, shorter interval, and a place ahead of its tick is drawn before the
// tick only as far as the clock's own error makes it late; a later tick is
// waited for.
TEST(GridClock, AClockThatSlowsGetsNoPulseBeforeItsTick)
{
    for (float division : {1.0f, 6.0f}) {
        for (int shift = 0; shift < 32; ++shift) {
            scenario s = sixteenths_at(48000.0, 140.0, 24.0);
            s.division = division;
            const double step_at = 20.0 + shift * (256.0 / 48000.0) / 32.0;
            s.changes.push_back({step_at, 97.0, 0.0});
            std::vector<int64_t> ticks;
            for (const midi_event& e : scenario_events(s)) {
                if (e.bytes[0] == 0xF8) ticks.push_back(e.frame);
            }
            const std::vector<int64_t> pulses = onsets(render_on_grid(s).clock);
            const auto per_pulse = static_cast<size_t>(division);
            ASSERT_EQ(pulses.size(), ticks.size() / per_pulse) << "division " << division << ", step at " << step_at;
            for (size_t k = 0; k < pulses.size(); ++k) {
                const int64_t tick = ticks[(k + 1) * per_pulse - 1];
                EXPECT_GE(pulses[k], tick - 24) << "division " << division << ", step at " << step_at << " s, pulse "
                                                << k << ": " << (tick - pulses[k]) / 48.0 << " ms before its tick";
            }
        }
    }
}

// Through a ramp of 97 to 140 BPM over 16 and 60 s under ±1 ms of jitter,
// wherever it starts: while it ramps the pulses err by less (rms) against
// the clock's true ticks than pulses on the ticks' own frames do, and from
// 16 beats after its end, for 10 s, by at most 0.3 ms, and 0.07 rms over
// all the runs of a ramp. A run's own rms may reach 0.11 ms: 16 beats
// after the ramp the window holds only the ticks since, and a line through
// a few hundred jittered ticks misses by that much in a few runs of a
// hundred; the steady grid holds 0.06. The ramp's tail that a cut kept
// leaves the window, and the grid forgets how its phase followed the
// ticks the old curve missed (before, up to 0.57 ms and 0.078 rms; a
// run's up to 0.14). One pulse for every six ticks throughout.
TEST(GridClock, PulsesThroughARampErrLessThanTheTicksDo)
{
    for (double seconds : {16.0, 60.0}) {
        double pooled_sum = 0.0, pooled_n = 0.0;
        for (double ramp_at : {3.0, 6.0, 10.0, 14.0, 20.0}) {
            for (uint64_t seed : {1, 2, 3, 4}) {
                scenario s = sixteenths_at(48000.0, 97.0, ramp_at + seconds + 20.0);
                s.changes.push_back({ramp_at, 140.0, seconds});
                s.jitter_ms = 1.0;
                s.seed = seed;
                const std::vector<double> ticks = nominal_ticks(s);
                const std::string where = std::to_string(seconds) + " s from " + std::to_string(ramp_at) +
                                          " s, seed " + std::to_string(seed);
                const double settled = ramp_at + seconds + 16.0 * 60.0 / 140.0;
                double ramp_rms[2] = {}, after_rms = 0.0, after_peak = 0.0;
                for (bool grid : {false, true}) {
                    const float value = grid ? 1.0f : 0.0f;
                    const std::vector<int64_t> pulses = onsets(render(s, &value, &value).clock);
                    ASSERT_EQ(pulses.size(), ticks.size() / sixteenths) << where;
                    const std::vector<double> errors = grid_errors_ms(s, pulses);
                    double ramp_sum = 0.0, ramp_n = 0.0, after_sum = 0.0, after_n = 0.0;
                    for (size_t k = 0; k < errors.size(); ++k) {
                        const double tick = ticks[(k + 1) * sixteenths - 1];
                        if (tick >= ramp_at && tick <= ramp_at + seconds) {
                            ramp_sum += errors[k] * errors[k];
                            ramp_n += 1.0;
                        }
                        if (grid && tick >= settled && tick <= settled + 10.0) {
                            after_sum += errors[k] * errors[k];
                            after_n += 1.0;
                            after_peak = std::max(after_peak, std::fabs(errors[k]));
                        }
                    }
                    ramp_rms[grid] = std::sqrt(ramp_sum / ramp_n);
                    if (grid) {
                        after_rms = std::sqrt(after_sum / after_n);
                        pooled_sum += after_sum;
                        pooled_n += after_n;
                    }
                }
                EXPECT_LT(ramp_rms[1], ramp_rms[0]) << where;
                EXPECT_LE(after_rms, 0.11) << where;
                EXPECT_LE(after_peak, 0.3) << where;
            }
        }
        EXPECT_LE(std::sqrt(pooled_sum / pooled_n), 0.07) << seconds << " s ramps";
    }
}
