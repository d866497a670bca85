// The frame count wraps every 2^32 frames (about 24.9 hours at 48 kHz); the
// tempo loop carries across it without a glitch.
#include "plugin_harness.h"

#include <lv2/midi/midi.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr uint32_t frames_before_wrap = 48000 * 30 + 123;

} // namespace

TEST(FrameWrap, EvenClockKeepsItsTempoAcrossTheWrap)
{
    struct row {
        uint32_t block, interval;
    } rows[] = {{64, 960}, {256, 1000}, {1000, 960}, {4096, 1000}, {4096, 400}, {8192, 8000}};
    for (const row& r : rows) {
        plugin_harness plugin;
        plugin.state().frame_counter = static_cast<uint32_t>(frame_count_cycle - frames_before_wrap);
        // One tick lands just after the wrap, inside the block that wraps.
        const uint32_t phase = (frames_before_wrap + 1) % r.interval;
        const int ticks = static_cast<int>(2 * frames_before_wrap / r.interval);
        const trace out = trace_of(plugin, 2 * frames_before_wrap, r.block, even_clock(phase, r.interval, ticks));
        ASSERT_LE(plugin.state().frame_counter, frames_before_wrap) << "the count has wrapped";

        const float tempo = 48000.0f * 60.0f / (static_cast<float>(r.interval) * 24.0f);
        const size_t seeded_block = (phase + r.interval) / r.block;
        for (size_t b = seeded_block; b < out.bpm.size(); ++b) {
            ASSERT_NEAR(out.bpm[b], tempo, 0.01f) << "block " << r.block << ", interval " << r.interval
                                                   << ", block index " << b;
        }
    }
}

TEST(FrameWrap, ASeedIntervalSpanningTheWrapIsMeasuredCorrectly)
{
    plugin_harness plugin;
    plugin.state().frame_counter = static_cast<uint32_t>(frame_count_cycle - 500);
    plugin.run(2048, {clock_at(100), clock_at(1060)});
    EXPECT_EQ(plugin.bpm(), 125.0f);
    EXPECT_EQ(plugin.state().frame_counter, 1548u);
}

// Runs every one of the 2^32 frames, as a day-long session would, with a
// 125 BPM clock whose ticks fall anywhere in the 8192-frame blocks. The
// ticks are made as they are played: a scenario's list of them would hold
// four and a half million events at once.
TEST(FrameWrap, RealFramesAcrossTheWrap)
{
    plugin_harness plugin;
    const LV2_URID midi = plugin.urids().map(LV2_MIDI__MidiEvent);
    const uint8_t clock = 0xF8;
    constexpr uint32_t block = 8192, interval = 960;
    constexpr uint64_t total = (uint64_t{1} << 32) + 48000 * 10;

    uint64_t next_tick = 3;
    for (uint64_t start = 0; start < total; start += block) {
        plugin.input().clear();
        for (; next_tick < start + block; next_tick += interval) {
            plugin.input().add(static_cast<int64_t>(next_tick - start), midi, &clock, 1);
        }
        plugin.run_prepared(block);
        if (start > 2 * interval) {
            ASSERT_EQ(plugin.bpm(), 125.0f) << "at frame " << start;
        }
    }
}
