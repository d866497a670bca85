// offset_in, through lilv at 48 kHz: not 0, clock_out's pulses lie on the
// clock's true grid moved by the offset, earlier or later, one a division,
// reached from the ticks without a pulse lost, doubled or closer than half
// an interval; no pulse before the Start its ticks follow, none for ticks
// while stopped; its ends hold beyond them, not a number is 0, and 0 or
// unconnected changes no output by a bit.
#include "block_slicer.h"
#include "bundle_plugin.h"
#include "grid_errors.h"
#include "plugin_harness.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int eight_beats = 192; // ticks

// A new instance loaded through lilv, played through the whole scenario
// with offset_in at `offset` (unconnected where null) and grid_in at `grid`.
trace render(const scenario& s, const float* offset, float grid)
{
    instance_settings settings{s.rate, s.block, {}};
    if (!offset) settings.unconnected.push_back("offset_in");
    plugin_harness plugin(bundle_plugin(), settings);
    EXPECT_TRUE(plugin.ok()) << plugin.error();
    if (!plugin.ok()) {
        return {};
    }
    plugin.division() = s.division;
    plugin.grid() = grid;
    if (offset) plugin.offset() = *offset;
    return trace_of(plugin, static_cast<uint32_t>(scenario_frames(s)), s.block, scenario_events(s));
}

// The pulses' first frames with offset_in at 0, then at `first` from 4 s,
// then at `second` from 12 s, each `later` seconds on: changed while the
// clock runs.
std::vector<int64_t> switched_onsets(const scenario& s, float first, float second, double later)
{
    plugin_harness plugin(bundle_plugin(), instance_settings{s.rate, s.block, {}});
    EXPECT_TRUE(plugin.ok()) << plugin.error();
    if (!plugin.ok()) {
        return {};
    }
    plugin.division() = s.division;
    std::vector<float> clock;
    play(plugin.host(), scenario_events(s), scenario_frames(s), [&](int64_t) { return s.block; },
         [&](int64_t at, uint32_t n) {
             clock.insert(clock.end(), plugin.clock().begin(), plugin.clock().end());
             const double seconds = static_cast<double>(at + n) / s.rate;
             plugin.offset() = seconds >= 12.0 + later ? second : seconds >= 4.0 + later ? first : 0.0f;
         });
    return onsets(clock);
}

size_t ticks_sent(const scenario& s)
{
    size_t ticks = 0;
    for (const midi_event& e : scenario_events(s)) ticks += e.bytes.size() == 1 && e.bytes[0] == 0xF8;
    return ticks;
}

scenario jittered(double bpm, float division, uint64_t seed)
{
    scenario s;
    s.bpm = bpm;
    s.division = division;
    s.jitter_ms = 1.0;
    s.seed = seed;
    s.duration = 20.0;
    return s;
}

} // namespace

// Under ±1 ms of jitter, from eight beats on: each pulse within 0.1 ms rms
// and 0.3 ms at most of its true tick moved by the offset, one a division
// (and, at the end, those drawn ahead for ticks the render stops before).
TEST(ClockOffset, PulsesLieOnTheGridMovedByTheOffset)
{
    const struct {
        double bpm;
        float division;
    } clocks[] = {{120.0, 6.0f}, {300.0, 1.0f}};
    for (const auto& clock : clocks) {
        for (float offset : {-10.0f, 10.0f, -30.0f}) {
            for (float grid : {0.0f, 1.0f}) {
                for (uint64_t seed : {1u, 2u, 3u}) {
                    const scenario s = jittered(clock.bpm, clock.division, seed);
                    const std::string where = std::to_string(clock.bpm) + " BPM, offset " + std::to_string(offset) +
                                              " ms, grid_in " + std::to_string(grid) + ", seed " + std::to_string(seed);
                    const std::vector<int64_t> pulses = onsets(render(s, &offset, grid).clock);
                    const size_t whole = ticks_sent(s) / static_cast<size_t>(clock.division);
                    const double interval_ms = 60000.0 / (24.0 * clock.bpm) * clock.division;
                    // At the render's end, pulses drawn ahead of ticks it never
                    // sends, or still to come after the last ticks.
                    const auto beyond = static_cast<size_t>(std::ceil(std::fabs(offset) / interval_ms));
                    EXPECT_GE(pulses.size(), whole - (offset > 0.0f ? beyond : 0u)) << where;
                    EXPECT_LE(pulses.size(), whole + (offset < 0.0f ? beyond : 0u)) << where;
                    std::vector<double> errors = grid_errors_ms(s, pulses);
                    for (double& e : errors) e -= offset;
                    const grid_spread e =
                        spread_of(errors, static_cast<size_t>(eight_beats / static_cast<int>(clock.division)));
                    EXPECT_LE(e.rms, 0.1) << where;
                    EXPECT_LE(e.peak, 0.3) << where;
                }
            }
        }
    }
}

// From a Start, until the grid is known, the pulses follow the ticks, and
// they reach the offset with no two closer than half their interval; a
// change of the offset while the clock runs moves them likewise, and loses
// or doubles none.
TEST(ClockOffset, TheOffsetIsReachedWithoutCrowdingThePulses)
{
    // Switched at moments that fall across a tick's interval and a block.
    for (const auto& [first, second] : {std::pair{-30.0f, 30.0f}, std::pair{50.0f, -50.0f}}) {
        for (double later : {0.0, 0.0019, 0.0041, 0.0067}) {
            const scenario s = jittered(300.0, 1.0f, 1);
            const std::vector<int64_t> pulses = switched_onsets(s, first, second, later);
            const double interval = s.rate * 60.0 / (24.0 * s.bpm);
            const size_t ahead = second < 0.0f ? 7u : 0u, behind = second > 0.0f ? 7u : 0u;
            const std::string where = std::to_string(first) + " then " + std::to_string(second) + ", " +
                                      std::to_string(later) + " s later";
            EXPECT_GE(pulses.size() + behind, ticks_sent(s)) << where;
            EXPECT_LE(pulses.size(), ticks_sent(s) + ahead) << where;
            for (size_t i = 1; i < pulses.size(); ++i) {
                EXPECT_GE(static_cast<double>(pulses[i] - pulses[i - 1]), 0.5 * interval) << where << ", pulse " << i;
            }
        }
    }
    for (float offset : {-30.0f, 30.0f, -50.0f}) {
        for (uint64_t seed : {1u, 2u}) {
            scenario s = jittered(300.0, 1.0f, seed);
            s.transport.push_back({0.005, 0xFA});
            const std::vector<int64_t> pulses = onsets(render(s, &offset, 0.0f).clock);
            const double interval = s.rate * 60.0 / (24.0 * s.bpm);
            // Late pulses of the last ticks come after the render's end.
            const size_t behind = offset > 0.0f ? static_cast<size_t>(std::ceil(offset * s.rate / 1000.0 / interval)) : 0u;
            ASSERT_GE(pulses.size() + behind, ticks_sent(s)) << offset;
            EXPECT_GE(pulses.front(), static_cast<int64_t>(0.005 * s.rate)) << "before the Start, offset " << offset;
            for (size_t i = 1; i < pulses.size(); ++i) {
                EXPECT_GE(static_cast<double>(pulses[i] - pulses[i - 1]), 0.5 * interval)
                    << "offset " << offset << ", seed " << seed << ", pulse " << i;
            }
        }
    }
}

// -20 ms with a clock that ticks on while stopped, a Start and a Stop: no
// pulse before the Start, none after the Stop, and the pulses number the
// ticks rolled over the division, with at most the offset's worth of
// ticks that never came.
TEST(ClockOffset, AnEarlyOffsetDrawsNothingBeforeTheStartOrForTicksWhileStopped)
{
    for (uint64_t seed : {1u, 2u, 3u}) {
        scenario s = jittered(120.0, 6.0f, seed);
        s.transport.push_back({0.005, 0xFC});
        s.transport.push_back({2.0, 0xFA});
        const std::vector<double> nominal = nominal_ticks(s);
        // The Stop half an interval after the 600th tick from the Start.
        size_t first = 0;
        while (nominal[first] < 2.0) ++first;
        const double stop = nominal[first + 599] + 0.5 * 60.0 / (24.0 * s.bpm);
        s.transport.push_back({stop, 0xFC});
        const float offset = -20.0f;
        const std::vector<int64_t> pulses = onsets(render(s, &offset, 0.0f).clock);
        ASSERT_FALSE(pulses.empty());
        EXPECT_GE(static_cast<double>(pulses.front()), 2.0 * s.rate) << "seed " << seed;
        EXPECT_LE(static_cast<double>(pulses.back()), stop * s.rate) << "seed " << seed;
        EXPECT_GE(pulses.size(), 100u) << "seed " << seed;
        EXPECT_LE(pulses.size(), 101u) << "seed " << seed;
    }
}

// Beyond its ends the offset acts as its end, and not a number as 0; every
// output stays 0 or 1. At 0 the outputs are those of offset_in
// unconnected, to the bit, with grid_in off and on.
TEST(ClockOffset, ItsEndsHoldBeyondThemAndZeroChangesNothing)
{
    scenario s = jittered(120.0, 6.0f, 1);
    s.transport.push_back({1.0, 0xFA});
    s.transport.push_back({12.0, 0xFC});
    s.transport.push_back({14.0, 0xFB});
    const float beyond = -1000.0f, end = -50.0f, zero = 0.0f, nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(same_bits(render(s, &beyond, 0.0f), render(s, &end, 0.0f)));
    for (float grid : {0.0f, 1.0f}) {
        EXPECT_TRUE(same_bits(render(s, &nan, grid), render(s, &zero, grid))) << "grid_in " << grid;
        EXPECT_TRUE(same_bits(render(s, &zero, grid), render(s, nullptr, grid))) << "grid_in " << grid;
    }
    const float late = 50.0f;
    for (const float* offset : {&end, &late}) {
        const trace t = render(s, offset, 0.0f);
        for (const std::vector<float>* signal : {&t.clock, &t.running, &t.start}) {
            for (float v : *signal) ASSERT_TRUE(v == 0.0f || v == 1.0f) << *offset;
        }
    }
}
