// follow_in, through lilv at the rates users run: on, a steady clock reads
// as steadily as a line through its ticks allows, whatever its jitter and
// lost or doubled ticks, a change of tempo is read within two beats and
// never overshot, and a ramp is followed without a jump; off or
// unconnected, no output changes by a bit.
#include "block_slicer.h"
#include "bundle_plugin.h"
#include "plugin_harness.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double step_at = 20.0; // seconds
constexpr int two_beats = 48;    // ticks
constexpr int eight_beats = 192; // ticks

// A new instance loaded through lilv, with follow_in at `follow`, or left
// unconnected when `follow` is null, played through the whole scenario.
trace render(const scenario& s, const float* follow)
{
    instance_settings settings{s.rate, s.block, {}};
    if (!follow) {
        settings.unconnected.push_back("follow_in");
    }
    plugin_harness plugin(bundle_plugin(), settings);
    EXPECT_TRUE(plugin.ok()) << plugin.error();
    if (!plugin.ok()) {
        return {};
    }
    plugin.bandwidth() = s.bandwidth;
    if (follow) {
        plugin.follow() = *follow;
    }
    return trace_of(plugin, static_cast<uint32_t>(scenario_frames(s)), s.block, scenario_events(s));
}

trace render(const scenario& s, float follow) { return render(s, &follow); }

// bpm_out after each block, alone: what most of these tests read.
std::vector<float> tempo_readings(const scenario& s, float follow)
{
    plugin_harness plugin(bundle_plugin(), {s.rate, s.block, {}});
    EXPECT_TRUE(plugin.ok()) << plugin.error();
    if (!plugin.ok()) {
        return {};
    }
    plugin.bandwidth() = s.bandwidth;
    plugin.follow() = follow;
    std::vector<float> bpm;
    play(plugin.host(), scenario_events(s), scenario_frames(s), [&](int64_t) { return s.block; },
         [&](int64_t, uint32_t) { bpm.push_back(plugin.bpm()); });
    return bpm;
}

// The first block whose readings come after the clock's `n`th tick from `at`.
size_t block_after_ticks(const scenario& s, double at, int n)
{
    const std::vector<double> ticks = nominal_ticks(s);
    const auto first = std::lower_bound(ticks.begin(), ticks.end(), at);
    const double tick = *(first + n);
    return static_cast<size_t>(std::ceil(tick * s.rate / s.block));
}

// The clock's tempo at the end of each block.
std::vector<double> true_tempo(const scenario& s, size_t blocks)
{
    std::vector<double> bpm;
    for (size_t i = 0; i < blocks; ++i) {
        bpm.push_back(tempo_at(s, static_cast<double>((i + 1) * s.block) / s.rate));
    }
    return bpm;
}

// The clock's tempo at the latest tick of each block's end: a reading moves
// only at a tick, by a whole interval's worth of a ramp. A tick is in the
// block that holds the frame it is stamped on, its time rounded: one due
// in a block's last half frame comes on the next block's first.
std::vector<double> tempo_at_ticks(const scenario& s, size_t blocks)
{
    const std::vector<double> ticks = nominal_ticks(s);
    std::vector<double> bpm;
    size_t next = 0;
    for (size_t i = 0; i < blocks; ++i) {
        const auto end = static_cast<int64_t>((i + 1) * s.block);
        while (next < ticks.size() && std::llround(ticks[next] * s.rate) < end) ++next;
        bpm.push_back(tempo_at(s, next > 0 ? ticks[next - 1] : 0.0));
    }
    return bpm;
}

// The largest change between two readings a block apart, beyond what the
// clock's tempo did between them: a reading that lags does not jump.
double largest_jump(const std::vector<float>& bpm, const std::vector<double>& truth, size_t from, size_t to)
{
    double jump = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
        jump = std::max(jump, std::fabs(bpm[i] - bpm[i - 1]) - std::fabs(truth[i] - truth[i - 1]));
    }
    return jump;
}

double worst_error(const std::vector<float>& bpm, const std::vector<double>& truth, size_t from, size_t to)
{
    double worst = 0.0;
    for (size_t i = from; i < to; ++i) {
        worst = std::max(worst, std::fabs(bpm[i] - truth[i]));
    }
    return worst;
}

struct wobble {
    double sd, worst;
};

wobble wobble_of(const std::vector<float>& bpm, size_t from, double truth)
{
    double sum = 0.0, sum2 = 0.0, worst = 0.0;
    for (size_t i = from; i < bpm.size(); ++i) {
        const double e = bpm[i] - truth;
        sum += e;
        sum2 += e * e;
        worst = std::max(worst, std::fabs(e));
    }
    const double n = static_cast<double>(bpm.size() - from);
    return {std::sqrt(sum2 / n - (sum / n) * (sum / n)), worst};
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A ramp of `seconds` from `start` in `s`, read with follow_in on and by
// the loop alone at the default bandwidth, beside the clock's own tempo;
// the blocks where it begins and ends, and two beats after its end.
struct ramp_run {
    std::vector<float> on, off;
    std::vector<double> truth;
    size_t begun, ended, settled;
};

ramp_run run_ramp(const scenario& s, double start, double seconds)
{
    ramp_run r;
    r.on = tempo_readings(s, 1.0f);
    scenario loop_alone = s;
    loop_alone.bandwidth = 6.0f;
    r.off = tempo_readings(loop_alone, 0.0f);
    r.truth = true_tempo(s, r.on.size());
    r.begun = static_cast<size_t>(start * s.rate / s.block);
    r.ended = static_cast<size_t>((start + seconds) * s.rate / s.block);
    r.settled = block_after_ticks(s, start + seconds, two_beats);
    return r;
}

constexpr double rates[] = {44100.0, 48000.0};

// Five minutes of a clock whose every interval errs by a gaussian 0.6 ms,
// so that its phase wanders, at 120 BPM.
scenario wandering_clock(double rate, uint64_t seed)
{
    scenario s;
    s.rate = rate;
    s.jitter_ms = 0.6;
    s.shape = jitter_shape::wander;
    s.seed = seed;
    s.duration = 300.0;
    return s;
}
constexpr float bandwidths[] = {3.0f, 6.0f, 20.0f};

// The readings' worst distance, from eight beats on, from the clock's own
// tempo over its latest ticks, 32 beats at most, and when it was.
struct worst_reading {
    double off = 0.0;
    double seconds = 0.0;
};

worst_reading worst_off_own_tempo(const scenario& s, const std::vector<float>& bpm)
{
    constexpr size_t span = 32 * 24;
    std::vector<int64_t> ticks;
    for (const midi_event& e : scenario_events(s)) {
        if (e.bytes[0] == 0xF8) ticks.push_back(e.frame);
    }
    worst_reading worst;
    size_t next = 0;
    for (size_t i = 0; i < bpm.size(); ++i) {
        const auto end = static_cast<int64_t>((i + 1) * s.block);
        while (next < ticks.size() && ticks[next] < end) ++next;
        if (next <= eight_beats) continue;
        const size_t held = std::min(next - 1, span);
        const double own = (s.rate * 60.0 * static_cast<double>(held)) /
                           (24.0 * static_cast<double>(ticks[next - 1] - ticks[next - 1 - held]));
        if (std::fabs(bpm[i] - own) > worst.off) {
            worst = {std::fabs(bpm[i] - own), static_cast<double>(end) / s.rate};
        }
    }
    return worst;
}

// The worst of worst_off_own_tempo over the clocks `clock_of` makes of
// seeds 1 to `seeds`, following, and which it was.
struct worst_run {
    worst_reading reading;
    std::string where;
};

template <typename make_clock>
worst_run worst_over_seeds(double rate, uint64_t seeds, make_clock clock_of)
{
    worst_run worst;
    for (uint64_t seed = 1; seed <= seeds; ++seed) {
        const scenario s = clock_of(seed);
        const worst_reading run = worst_off_own_tempo(s, tempo_readings(s, 1.0f));
        if (run.off > worst.reading.off) {
            worst = {run, "seed " + std::to_string(seed) + " at " + std::to_string(run.seconds) + " s, " +
                              std::to_string(rate) + " Hz"};
        }
    }
    return worst;
}

} // namespace


// A steady clock under jitter, from eight beats on: the reading's standard
// deviation at most 0.03 % of the tempo and its worst error 0.1 %, at the
// default bandwidth and the moving-tempo preset's. A line through eight
// beats of ±2 ms ticks at 300 BPM strays by about 0.02 %; the loop alone by
// over 0.9 %.
TEST(FollowChanges, ASteadyClockReadsAsSteadilyAsALineThroughItsTicks)
{
    for (double rate : rates) {
        for (float bandwidth : {6.0f, 3.0f}) {
            for (double bpm : {60.0, 97.0, 120.0, 180.0, 300.0}) {
                for (double jitter : {1.0, 2.0}) {
                    for (uint64_t seed : {1, 2, 3}) {
                        scenario s;
                        s.rate = rate;
                        s.bpm = bpm;
                        s.jitter_ms = jitter;
                        s.seed = seed;
                        s.bandwidth = bandwidth;
                        s.duration = s.first_tick + eight_beats * 2.5 / bpm + 20.0;
                        const std::vector<float> on = tempo_readings(s, 1.0f);
                        const wobble w = wobble_of(on, block_after_ticks(s, 0.0, eight_beats), bpm);
                        const std::string where = std::to_string(bpm) + " BPM, ±" + std::to_string(jitter) +
                                                  " ms, seed " + std::to_string(seed) + ", bandwidth_in " +
                                                  std::to_string(bandwidth) + ", " + std::to_string(rate) + " Hz";
                        EXPECT_LE(w.sd, 0.0003 * bpm) << where;
                        EXPECT_LE(w.worst, 0.001 * bpm) << where;
                    }
                }
            }
        }
    }
}

// A source that stamps every tick on the first frame of its 256-frame
// period, as some sequencers do: up to 5.3 ms early, in a pattern the tempo
// repeats. From eight beats on, the steady bounds.
TEST(FollowChanges, TicksOnThePeriodsFirstFrameReadSteadily)
{
    for (double rate : rates) {
        for (float bandwidth : {6.0f, 3.0f}) {
            for (double bpm : {120.0, 133.0, 140.0}) {
                scenario s;
                s.rate = rate;
                s.bpm = bpm;
                s.align = 256;
                s.bandwidth = bandwidth;
                s.duration = 30.0;
                const wobble w = wobble_of(tempo_readings(s, 1.0f), block_after_ticks(s, 0.0, eight_beats), bpm);
                const std::string where = std::to_string(bpm) + " BPM, bandwidth_in " + std::to_string(bandwidth) +
                                          ", " + std::to_string(rate) + " Hz";
                EXPECT_LE(w.sd, 0.0003 * bpm) << where;
                EXPECT_LE(w.worst, 0.001 * bpm) << where;
            }
        }
    }
}

// Clocks beyond the steady bounds still read their tempo within 0.2 %,
// where the loop alone wobbles by a BPM or more: jitter of up to half an
// interval (±4 ms at 300 BPM), where neither a gap nor a close tick can tell
// a lost or a doubled one, and sources that stamp their ticks on the first
// frame of periods as long as a tick interval or longer, where one period
// holds two ticks on one frame and the next none.
TEST(FollowChanges, JitterOfHalfAnIntervalAndLongPeriodsReadTheirTempo)
{
    const struct {
        double bpm, jitter_ms;
        uint32_t period;
    } clocks[] = {{300.0, 3.0, 0}, {300.0, 4.0, 0}, {250.0, 4.0, 0}, {97.0, 0.0, 1024},
                  {140.0, 0.0, 1024}, {300.0, 0.0, 1024}, {180.0, 0.0, 2048}, {60.0, 0.0, 4096}};
    for (const auto& clock : clocks) {
        for (uint64_t seed : {1, 2}) {
            scenario s;
            s.bpm = clock.bpm;
            s.jitter_ms = clock.jitter_ms;
            s.seed = seed;
            if (clock.period > 0) {
                s.align = clock.period;
                s.block = clock.period;
            }
            s.duration = s.first_tick + eight_beats * 2.5 / clock.bpm + 20.0;
            const wobble w = wobble_of(tempo_readings(s, 1.0f), block_after_ticks(s, 0.0, eight_beats), clock.bpm);
            EXPECT_LE(w.worst, 0.002 * clock.bpm) << clock.bpm << " BPM, ±" << clock.jitter_ms << " ms, periods of "
                                                   << clock.period << ", seed " << seed;
        }
    }
}

// A lost tick leaves a gap on the clock's grid and a doubled one is not
// taken: neither moves the reading by more than 0.1 % of the tempo.
TEST(FollowChanges, ALostOrADoubledTickDoesNotMoveTheReading)
{
    for (double rate : rates) {
        for (float bandwidth : {6.0f, 3.0f}) {
            for (bool lose : {true, false}) {
                for (uint64_t seed : {1, 2, 3}) {
                    scenario s;
                    s.rate = rate;
                    s.jitter_ms = 1.0;
                    s.seed = seed;
                    (lose ? s.lost_ticks : s.doubled_ticks).push_back(15.0);
                    s.bandwidth = bandwidth;
                    s.duration = 30.0;
                    const wobble w = wobble_of(tempo_readings(s, 1.0f), block_after_ticks(s, 0.0, eight_beats), 120.0);
                    EXPECT_LE(w.worst, 0.12) << (lose ? "a lost tick" : "a doubled tick") << ", seed " << seed
                                             << ", bandwidth_in " << bandwidth << ", " << rate << " Hz";
                }
            }
        }
    }
}

// Within 0.1 BPM of the new tempo from two beats after the step on, and
// never more than 0.2 beyond it; the loop alone is still outside then.
// Under ±2 ms of jitter, within 0.5 % two beats after and within the
// steady bounds eight beats after.
TEST(FollowChanges, AStepIsReadWithinTwoBeatsAndNeverOvershot)
{
    const struct {
        double from, to;
    } steps[] = {{125.0, 120.0}, {97.0, 140.0}, {140.0, 97.0}};
    for (double rate : rates) {
        for (float bandwidth : bandwidths) {
            for (const auto& step : steps) {
                scenario s;
                s.rate = rate;
                s.bpm = step.from;
                s.changes.push_back({step_at, step.to, 0.0});
                s.bandwidth = bandwidth;
                s.duration = step_at + 20.0;
                const std::string where = std::to_string(step.from) + " to " + std::to_string(step.to) +
                                          " BPM, bandwidth_in " + std::to_string(bandwidth) + ", " +
                                          std::to_string(rate) + " Hz";
                const std::vector<float> on = tempo_readings(s, 1.0f);
                const size_t stepped = block_after_ticks(s, step_at, 0);
                const size_t settled = block_after_ticks(s, step_at, two_beats);
                ASSERT_LT(settled, on.size()) << where;
                const double direction = step.to > step.from ? 1.0 : -1.0;
                double beyond = 0.0, worst_settled = 0.0;
                for (size_t i = stepped; i < on.size(); ++i) {
                    beyond = std::max(beyond, direction * (on[i] - step.to));
                    if (i >= settled) {
                        worst_settled = std::max(worst_settled, std::fabs(on[i] - step.to));
                    }
                }
                EXPECT_LT(worst_settled, 0.1) << where;
                EXPECT_LE(beyond, 0.2) << where;
                EXPECT_GT(std::fabs(tempo_readings(s, 0.0f)[settled] - step.to), 0.1) << where << ": the loop alone";

                for (uint64_t seed : {1, 2, 3}) {
                    s.jitter_ms = 2.0;
                    s.seed = seed;
                    const std::vector<float> jittered = tempo_readings(s, 1.0f);
                    const std::vector<float> after(jittered.begin() + static_cast<std::ptrdiff_t>(settled),
                                                   jittered.end());
                    EXPECT_LE(wobble_of(after, 0, step.to).worst, 0.005 * step.to)
                        << where << ", ±2 ms, seed " << seed;
                    const wobble steady = wobble_of(jittered, block_after_ticks(s, step_at, eight_beats), step.to);
                    EXPECT_LE(steady.sd, 0.0003 * step.to) << where << ", ±2 ms, seed " << seed;
                    EXPECT_LE(steady.worst, 0.001 * step.to) << where << ", ±2 ms, seed " << seed;
                }
            }
        }
    }
}

// Half the tempo looks like every other tick lost, and twice the tempo like
// every tick doubled, for a tick or two: both are read as the change they
// are, within half a beat of the new tempo.
TEST(FollowChanges, HalfOrTwiceTheTempoIsAChangeNotLostOrDoubledTicks)
{
    const struct {
        double from, to;
    } steps[] = {{120.0, 60.0}, {240.0, 120.0}, {300.0, 100.0}, {120.0, 240.0}, {60.0, 120.0}};
    for (double rate : rates) {
        for (const auto& step : steps) {
            scenario s;
            s.rate = rate;
            s.bpm = step.from;
            s.changes.push_back({step_at, step.to, 0.0});
            s.duration = step_at + 10.0;
            const std::vector<float> on = tempo_readings(s, 1.0f);
            EXPECT_LT(wobble_of(on, block_after_ticks(s, step_at, 24), step.to).worst, 0.1)
                << step.from << " to " << step.to << " BPM, " << rate << " Hz";
        }
    }
}

// A tempo that moves evenly: the reading follows it no further behind than
// the loop alone at the default bandwidth, with no jump a block apart
// beyond what the tempo did between the ticks they were read at, and within
// 0.1 BPM of the end two beats after.
TEST(FollowChanges, ARampIsFollowedWithoutAJump)
{
    const struct {
        double from, to;
    } ramps[] = {{97.0, 140.0}, {140.0, 97.0}};
    for (double rate : rates) {
        for (float bandwidth : {6.0f, 3.0f}) {
            for (const auto& ramp : ramps) {
                for (double seconds : {4.0, 16.0, 60.0}) {
                    scenario s;
                    s.rate = rate;
                    s.bpm = ramp.from;
                    s.changes.push_back({step_at, ramp.to, seconds});
                    s.bandwidth = bandwidth;
                    s.duration = step_at + seconds + 10.0;
                    const ramp_run r = run_ramp(s, step_at, seconds);
                    const std::string where = std::to_string(ramp.from) + " to " + std::to_string(ramp.to) +
                                              " BPM over " + std::to_string(seconds) + " s, bandwidth_in " +
                                              std::to_string(bandwidth) + ", " + std::to_string(rate) + " Hz";
                    EXPECT_LE(worst_error(r.on, r.truth, r.begun, r.ended), worst_error(r.off, r.truth, r.begun, r.ended))
                        << where;
                    EXPECT_LE(largest_jump(r.on, tempo_at_ticks(s, r.on.size()), r.begun - 200, r.on.size()), 0.25)
                        << where;
                    EXPECT_LE(worst_error(r.on, r.truth, r.settled, r.on.size()), 0.1) << where;
                }
            }
        }
    }
}

// A clock whose timer jitters (each interval off by a gaussian 0.6 ms, the
// phase wandering): nothing the clock did not ask for moves the reading, so
// no two readings a block apart differ by more than 0.25 BPM, and it keeps
// closer to the clock's own tempo over its last eight beats than the loop
// alone. Fifty minutes of each: the wander as measured dips below its share
// now and then, and where ticks were then held to the curve, a cut read
// 0.3 BPM beyond the clock a block apart.
TEST(FollowChanges, AWanderingClockIsNotReadAsAChange)
{
    for (double rate : rates) {
        for (float bandwidth : {6.0f, 3.0f}) {
            for (uint64_t seed = 1; seed <= 10; ++seed) {
                scenario s = wandering_clock(rate, seed);
                s.bandwidth = bandwidth;
                const std::vector<float> on = tempo_readings(s, 1.0f);
                const std::vector<float> off = tempo_readings(s, 0.0f);
                // The tempo of the last eight beats of ticks the clock sent, at each block's end.
                std::vector<int64_t> ticks;
                for (const midi_event& e : scenario_events(s)) {
                    ticks.push_back(e.frame);
                }
                const size_t from = block_after_ticks(s, 0.0, eight_beats);
                double on_error = 0.0, off_error = 0.0;
                size_t next = 0;
                for (size_t i = 0; i < on.size(); ++i) {
                    const int64_t end = static_cast<int64_t>((i + 1) * s.block);
                    while (next < ticks.size() && ticks[next] < end) ++next;
                    // The clock's own ticks wander from the nominal ones that
                    // `from` counts: eight beats of them may come later.
                    if (i < from || next <= eight_beats) continue;
                    const double own = (rate * 60.0 * eight_beats) /
                                       (24.0 * static_cast<double>(ticks[next - 1] - ticks[next - 1 - eight_beats]));
                    on_error += (on[i] - own) * (on[i] - own);
                    off_error += (off[i] - own) * (off[i] - own);
                }
                const std::vector<double> still(on.size(), 120.0);
                const std::string where = "seed " + std::to_string(seed) + ", bandwidth_in " +
                                          std::to_string(bandwidth) + ", " + std::to_string(rate) + " Hz";
                EXPECT_LE(largest_jump(on, still, from, on.size()), 0.25) << where;
                EXPECT_LE(on_error, off_error) << where;
            }
        }
    }
}

// The same clock over 200 minutes, where the tests that tell a moved clock
// pass their alarms by chance a few times: every reading from eight beats
// on within 1 BPM of the clock's own tempo over its ticks so far, 32 beats
// at most (the loop alone strays by up to 2.5). The few ticks such an
// alarm keeps were kept for departing from the curve, so that their own
// curve disagreed with the held reading by that choice alone: before, it
// was read 2 to 3.3 BPM off.
TEST(FollowChanges, AWanderingClocksChanceAlarmDoesNotMoveTheReading)
{
    for (double rate : rates) {
        const worst_run worst = worst_over_seeds(rate, 40, [rate](uint64_t seed) { return wandering_clock(rate, seed); });
        EXPECT_LE(worst.reading.off, 1.0) << worst.where;
    }
}

// The same clock from its Start, a thousand times at each rate: from eight
// beats on, every reading within 1.5 BPM of its own tempo so far. Before
// the clock has shown that its phase wanders, chance strays cut the window
// again and again; a young window read as if its ticks jittered about
// their places read up to 4.4 BPM off, in about one Start of 150 (seen
// live with jack_midi_clock's jitter at 5 %).
TEST(FollowChanges, AWanderingClockIsReadFromItsFirstBeats)
{
    for (double rate : rates) {
        const worst_run worst = worst_over_seeds(rate, 1000, [rate](uint64_t seed) {
            scenario s = wandering_clock(rate, seed);
            s.duration = 20.0;
            s.transport.push_back({0.0, 0xFA});
            return s;
        });
        EXPECT_LE(worst.reading.off, 1.5) << worst.where;
    }
}

// A step of a clock whose every interval errs on its own (its phase wanders,
// so that no tick strays from the curve for long) shows in the intervals:
// from 3 s after it, within 0.15 BPM of the new tempo at 0.2 ms an interval
// and within 0.5 at 0.6 ms, where a line through 150 such ticks strays by
// 0.3 (one standard deviation). Before, the old tempo was held for 12 s.
TEST(FollowChanges, AStepOfAWanderingClockIsReadInSeconds)
{
    const struct {
        double wander_ms, step, within;
    } steps[] = {{0.2, 2.0, 0.15}, {0.2, -2.0, 0.15}, {0.6, 4.0, 0.5},
                 {0.6, -4.0, 0.5}, {0.6, 6.0, 0.5},  {0.6, -6.0, 0.5}};
    for (const auto& step : steps) {
        for (double at : {12.0, step_at}) {
            for (uint64_t seed : {1, 2, 3}) {
                scenario s;
                s.jitter_ms = step.wander_ms;
                s.shape = jitter_shape::wander;
                s.seed = seed;
                s.changes.push_back({at, 120.0 + step.step, 0.0});
                s.duration = at + 8.0;
                const std::vector<float> on = tempo_readings(s, 1.0f);
                const auto read = static_cast<size_t>((at + 3.0) * s.rate / s.block);
                EXPECT_LT(wobble_of(on, read, 120.0 + step.step).worst, step.within)
                    << step.wander_ms << " ms, 120 to " << 120.0 + step.step << " BPM at " << at << " s, seed " << seed;
            }
        }
    }
}

// Off, at 0 or below or not a number, and unconnected, the outputs are those
// of a plugin without it, to the bit; on, they are not.
TEST(FollowChanges, OffOrUnconnectedChangesNoOutput)
{
    scenario s;
    s.bpm = 97.0;
    s.changes.push_back({10.0, 140.0, 0.0});
    s.jitter_ms = 1.0;
    s.lost_ticks.push_back(15.0);
    add_pause(s, 20.0, 1.0, 0xFA);
    s.duration = 30.0;
    const trace unconnected = render(s, nullptr);
    for (float off : {0.0f, -1.0f, NAN}) {
        const trace t = render(s, off);
        EXPECT_TRUE(same_bits(t.bpm, unconnected.bpm)) << off;
        EXPECT_TRUE(same_bits(t.running, unconnected.running)) << off;
        EXPECT_TRUE(same_bits(t.start, unconnected.start)) << off;
        EXPECT_TRUE(same_bits(t.clock, unconnected.clock)) << off;
    }
    const trace on = render(s, 1.0f);
    EXPECT_FALSE(same_bits(on.bpm, unconnected.bpm));
    EXPECT_TRUE(same_bits(on.clock, unconnected.clock)) << "the pulses follow the ticks, not the tempo";
}

// Switched on while the loop is still following a step, or a tempo changed
// while the transport stood, the tempo reads right two beats later.
TEST(FollowChanges, SwitchedOnLateOrAcrossAStopTheNewTempoIsReadWithinTwoBeats)
{
    for (double rate : rates) {
        scenario stepped;
        stepped.rate = rate;
        stepped.bpm = 125.0;
        stepped.changes.push_back({step_at, 120.0, 0.0});
        stepped.bandwidth = 20.0f;
        stepped.duration = step_at + 20.0;
        plugin_harness plugin(bundle_plugin(), {rate, stepped.block, {}});
        ASSERT_TRUE(plugin.ok()) << plugin.error();
        plugin.bandwidth() = stepped.bandwidth;
        const double switched_at = step_at + 3.0;
        const size_t switched = static_cast<size_t>(switched_at * rate / stepped.block);
        const size_t settled = block_after_ticks(stepped, switched_at, two_beats);
        std::vector<float> bpm;
        play(plugin.host(), scenario_events(stepped), scenario_frames(stepped),
             [&](int64_t first) {
                 plugin.follow() = first / stepped.block >= static_cast<int64_t>(switched) ? 1.0f : 0.0f;
                 return stepped.block;
             },
             [&](int64_t, uint32_t) { bpm.push_back(plugin.bpm()); });
        EXPECT_GT(std::fabs(bpm[switched] - 120.0), 0.1) << rate << " Hz: the loop alone is still on its way";
        EXPECT_LT(wobble_of(bpm, settled, 120.0).worst, 0.1) << rate << " Hz, switched on late";

        scenario restarted;
        restarted.rate = rate;
        restarted.bpm = 97.0;
        add_pause(restarted, step_at, 2.0, 0xFA);
        restarted.changes.push_back({step_at + 2.0, 140.0, 0.0});
        restarted.bandwidth = 6.0f;
        restarted.duration = step_at + 20.0;
        const std::vector<float> on = tempo_readings(restarted, 1.0f);
        EXPECT_LT(wobble_of(on, block_after_ticks(restarted, step_at + 2.0, two_beats), 140.0).worst, 0.1)
            << rate << " Hz, a Start at a new tempo";
        const size_t started = static_cast<size_t>((step_at + 2.0) * rate / restarted.block);
        EXPECT_LE(*std::max_element(on.begin() + static_cast<std::ptrdiff_t>(started), on.end()), 140.2)
            << rate << " Hz, a Start at a new tempo";
    }
}

// A ramp wherever it starts, from the first seconds of the clock to a full
// window, and two seconds after a step: no further behind than the loop
// alone at the default bandwidth on the same ramp, and for 97 to 140 BPM
// and back at most 0.5 BPM over 16 s and 0.15 over 60 s; over 16 and
// 60 s no jump a block apart beyond what the tempo did between the ticks
// read; within 0.1 BPM of the end from 48 ticks after it.
TEST(FollowChanges, ARampIsFollowedWhereverItStarts)
{
    const struct {
        double from, to;
    } ramps[] = {{97.0, 140.0}, {140.0, 97.0}, {60.0, 180.0}};
    constexpr double starts[] = {1.5, 3.0, 6.0, 10.0, 20.0, 40.0};
    for (float bandwidth : {6.0f, 3.0f}) {
        for (const auto& ramp : ramps) {
            for (double seconds : {4.0, 16.0, 60.0}) {
                for (double start : starts) {
                    for (bool after_step : {false, true}) {
                        if (after_step && start < 4.0) continue;
                        scenario s;
                        s.bpm = after_step ? 120.0 : ramp.from;
                        if (after_step) s.changes.push_back({start - 2.0, ramp.from, 0.0});
                        s.changes.push_back({start, ramp.to, seconds});
                        s.bandwidth = bandwidth;
                        s.duration = start + seconds + 6.0;
                        const ramp_run r = run_ramp(s, start, seconds);
                        const std::string where = std::to_string(ramp.from) + " to " + std::to_string(ramp.to) +
                                                  " BPM over " + std::to_string(seconds) + " s from " +
                                                  std::to_string(start) + " s" + (after_step ? ", 2 s after a step" : "") +
                                                  ", bandwidth_in " + std::to_string(bandwidth);
                        const double worst = worst_error(r.on, r.truth, r.begun, r.ended);
                        EXPECT_LE(worst, worst_error(r.off, r.truth, r.begun, r.ended)) << where;
                        if (ramp.from != 60.0 && seconds > 4.0) {
                            EXPECT_LE(worst, seconds == 16.0 ? 0.5 : 0.15) << where;
                        }
                        if (seconds > 4.0) {
                            const size_t from = r.begun > 200 ? r.begun - 200 : 1;
                            EXPECT_LE(largest_jump(r.on, tempo_at_ticks(s, r.on.size()), from, r.on.size()), 0.25)
                                << where;
                        }
                        EXPECT_LE(worst_error(r.on, r.truth, r.settled, r.on.size()), 0.1) << where;
                    }
                }
            }
        }
    }
}

// Small steps under ±1 ms of jitter, where a line through the ticks after
// the step tells half a BPM after about 24 ticks and holds 0.1 BPM after
// about 50: within 0.1 BPM of the new tempo from 3 s after the step, and
// never more than 0.15 beyond it (the few ticks kept once the step shows
// are read only as far as they stand out of their errors).
TEST(FollowChanges, ASmallStepUnderJitterIsReadInSeconds)
{
    for (double step : {0.5, 1.0, 2.0, -0.5, -1.0, -2.0}) {
        for (uint64_t seed : {1, 2, 3}) {
            scenario s;
            s.jitter_ms = 1.0;
            s.seed = seed;
            s.changes.push_back({step_at, 120.0 + step, 0.0});
            s.duration = step_at + 12.0;
            const std::vector<float> on = tempo_readings(s, 1.0f);
            const auto read = static_cast<size_t>((step_at + 3.0) * s.rate / s.block);
            const std::string where = "120 to " + std::to_string(120.0 + step) + " BPM, seed " + std::to_string(seed);
            EXPECT_LT(wobble_of(on, read, 120.0 + step).worst, 0.1) << where;
            const auto stepped = static_cast<size_t>(step_at * s.rate / s.block);
            double beyond = 0.0;
            for (size_t i = stepped; i < on.size(); ++i) {
                beyond = std::max(beyond, (step > 0.0 ? 1.0 : -1.0) * (on[i] - (120.0 + step)));
            }
            EXPECT_LE(beyond, 0.15) << where;
        }
    }
}

// Steps of two and three BPM on ticks stamped on 256-frame periods, where
// each tick is off by up to 5.3 ms in a pattern that creeps across the
// period and leaps back: within 0.15 BPM from 2 s after the step, however
// the tempo beats with the period (at 117 BPM the roundings creep for 3 s).
// A step 12 s in or with a full window; a smaller one is still read late.
TEST(FollowChanges, AStepOnPeriodStampedTicksIsReadInSeconds)
{
    const struct {
        double from, to;
    } steps[] = {{97, 99}, {97, 95}, {97, 100}, {97, 94}, {120, 122}, {120, 118},
                 {120, 123}, {120, 117}, {140, 143}, {140, 137}};
    for (const auto& step : steps) {
        for (double at : {12.0, step_at}) {
            scenario s;
            s.bpm = step.from;
            s.align = 256;
            s.changes.push_back({at, step.to, 0.0});
            s.duration = at + 10.0;
            const std::vector<float> on = tempo_readings(s, 1.0f);
            const auto read = static_cast<size_t>((at + 2.0) * s.rate / s.block);
            EXPECT_LT(wobble_of(on, read, step.to).worst, 0.15)
                << step.from << " to " << step.to << " BPM at " << at << " s";
        }
    }
}

// A Start, or two 512 frames apart as seq66 sends it, into the tempo the
// clock held before its Stop (after a few beats, eight, or a full window),
// its ticks stamped on 256-frame periods: the
// tempo held is what the tracker knew, and a first short window that
// agrees with it within its error does not replace it, so no reading
// strays from it by more than 0.2 BPM (a window of a dozen such ticks
// strays by a BPM).
TEST(FollowChanges, AStartIntoTheHeldTempoKeepsIt)
{
    // Stopped after a few beats of ticks, after eight, and with a full window.
    for (double stop_at : {3.0, 6.0, step_at}) {
        for (double bpm : {120.0, 133.0}) {
            for (bool twice : {false, true}) {
                scenario s;
                s.bpm = bpm;
                s.align = 256;
                add_pause(s, stop_at, 1.0, 0xFA);
                if (twice) s.transport.push_back({stop_at + 1.0 + 512.0 / s.rate, 0xFA});
                s.duration = stop_at + 8.0;
                const std::vector<float> on = tempo_readings(s, 1.0f);
                const auto stopped = static_cast<size_t>(stop_at * s.rate / s.block);
                const float held = on[stopped];
                const std::string where = std::to_string(bpm) + " BPM, stopped at " + std::to_string(stop_at) + " s" +
                                          (twice ? ", Start twice" : "");
                EXPECT_NEAR(held, bpm, 0.01 * bpm) << where;
                double worst = 0.0;
                for (size_t i = stopped; i < on.size(); ++i) {
                    worst = std::max(worst, std::fabs(static_cast<double>(on[i] - held)));
                }
                EXPECT_LE(worst, 0.2) << where;
            }
        }
    }
}
