// follow_in, through lilv at the rates users run: on, a change of tempo is
// read within two beats and never overshot, while jitter and a lost or a
// doubled tick read as steadily as with the loop alone; off or unconnected,
// no output changes by a bit.
#include "block_slicer.h"
#include "plugin_harness.h"
#include "plugin_world.h"
#include "scenario.h"
#include "tavrin_uris.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double step_at = 20.0; // seconds
constexpr int two_beats = 48;    // ticks

const LilvPlugin* bundle_plugin()
{
    static const std::unique_ptr<plugin_world> world = [] {
        std::string error;
        auto loaded = plugin_world::load(TAVRIN_BUNDLE_DIR, error);
        EXPECT_NE(loaded, nullptr) << error;
        return loaded;
    }();
    std::string error;
    return world ? world->find(TAVRIN_URI, error) : nullptr;
}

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

constexpr double rates[] = {44100.0, 48000.0};
constexpr float bandwidths[] = {3.0f, 6.0f, 20.0f};

} // namespace

// Within 0.1 BPM of the new tempo from two beats after the step on, and
// never more than 0.2 beyond it; the loop alone is still outside then.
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
            }
        }
    }
}

// Without a change, the reading wobbles no more than with it off: a
// standard deviation at most 10 % larger, a worst error at most 0.05 BPM
// larger, from when the loop has settled.
TEST(FollowChanges, JitterAndALostOrDoubledTickReadAsSteadilyAsTheLoopAlone)
{
    const struct {
        const char* name;
        double jitter_ms;
        bool lose, doubled;
    } clocks[] = {
        {"±1 ms of jitter", 1.0, false, false},
        {"±2 ms of jitter", 2.0, false, false},
        {"a lost tick", 0.0, true, false},
        {"a doubled tick", 0.0, false, true},
        {"a lost tick in ±2 ms of jitter", 2.0, true, false},
    };
    for (double rate : rates) {
        for (float bandwidth : bandwidths) {
            for (double bpm : {120.0, 180.0, 280.0}) {
                for (const auto& clock : clocks) {
                    scenario s;
                    s.rate = rate;
                    s.bpm = bpm;
                    s.jitter_ms = clock.jitter_ms;
                    s.seed = 5;
                    if (clock.lose) s.lost_ticks.push_back(40.0);
                    if (clock.doubled) s.doubled_ticks.push_back(40.0);
                    s.bandwidth = bandwidth;
                    s.duration = 80.0;
                    const size_t from = static_cast<size_t>(step_at * rate / s.block);
                    const wobble off = wobble_of(tempo_readings(s, 0.0f), from, bpm);
                    const wobble on = wobble_of(tempo_readings(s, 1.0f), from, bpm);
                    const std::string where = std::string(clock.name) + " at " + std::to_string(bpm) +
                                              " BPM, bandwidth_in " + std::to_string(bandwidth) + ", " +
                                              std::to_string(rate) + " Hz";
                    EXPECT_LE(on.sd, 1.1 * off.sd) << where;
                    EXPECT_LE(on.worst, off.worst + 0.05) << where;
                }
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
    }
}
