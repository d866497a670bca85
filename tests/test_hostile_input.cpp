// Input that a conforming host never sends still has a defined outcome:
// nothing is written outside the block, nothing read outside the sequence.
#include "plugin_harness.h"

#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using runs = std::vector<run_of_ones>;

namespace {

constexpr float untouched = -7.0f;

// Fills the signal buffers beyond the block with a value that run must leave.
void guard_beyond(plugin_harness& plugin, uint32_t n)
{
    for (std::span<const float> out : {plugin.running(), plugin.start(), plugin.clock()}) {
        float* data = const_cast<float*>(out.data());
        std::fill(data + n, data + 8192, untouched);
    }
}

bool guard_intact(plugin_harness& plugin, uint32_t n)
{
    for (std::span<const float> out : {plugin.running(), plugin.start(), plugin.clock()}) {
        if (!std::all_of(out.data() + n, out.data() + 8192, [](float v) { return v == untouched; })) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(HostileInput, TicksStampedOutsideTheBlockCountAndPulseOnTheNearestFrame)
{
    constexpr uint32_t n = 256;
    struct row {
        int64_t stamp;
        runs clock;
    } rows[] = {
        {-5, {{0, 49}}},
        {-(int64_t{1} << 40), {{0, 49}}},
        {n, {{n - 1, n}}},
        {n + 100, {{n - 1, n}}},
        {int64_t{1} << 40, {{n - 1, n}}},
    };
    for (const row& r : rows) {
        plugin_harness plugin;
        plugin.division() = 1.0f;
        plugin.run(1000);
        guard_beyond(plugin, n);
        plugin.run(n, {clock_at(r.stamp)});
        EXPECT_TRUE(guard_intact(plugin, n)) << r.stamp;
        EXPECT_EQ(runs_of_ones(plugin.clock()), r.clock) << r.stamp;
        // A tick 960 frames after the stamped time, read modulo 2^32 as the
        // frame count is, seeds the loop with exactly 125 BPM.
        const uint32_t counted_at = 1000u + static_cast<uint32_t>(r.stamp);
        plugin.run(2000, {clock_at(int64_t{counted_at} + 960 - (1000 + n))});
        EXPECT_EQ(plugin.bpm(), 125.0f) << r.stamp << ": the tick counts for the tempo at its stamped time";
        if (r.stamp >= n) {
            EXPECT_EQ(runs_of_ones(plugin.clock()).front(), (run_of_ones{0, 48}))
                << r.stamp << ": the pulse goes on in the next block";
        }
    }
}

TEST(HostileInput, AFiringTickInAnEmptyBlockIsCountedButDrawsNothing)
{
    plugin_harness plugin;
    plugin.division() = 3.0f;
    plugin.run(1024, {clock_at(3)});
    guard_beyond(plugin, 0);
    plugin.run(0, {clock_at(0), clock_at(5)}); // the second and third ticks: the third fires
    EXPECT_TRUE(guard_intact(plugin, 0));
    EXPECT_NE(plugin.bpm(), 120.0f) << "the ticks seeded the loop";
    plugin.run(256, {clock_at(3), clock_at(60), clock_at(120)});
    EXPECT_EQ(runs_of_ones(plugin.clock()), (runs{{120, 169}})) << "the count went on from the empty block";
}

TEST(HostileInput, EmptyMidiEventsArePassedOverAndNothingBeyondThemIsRead)
{
    plugin_harness plugin;
    const LV2_URID midi = plugin.urids().map(LV2_MIDI__MidiEvent);
    plugin.input().clear();
    plugin.input().add(10, midi, nullptr, 0);
    plugin.input().add(20, midi, nullptr, 0);
    // Bytes right after the sequence that would read as Timing Clock.
    LV2_Atom_Sequence* seq = plugin.input().sequence();
    std::memset(reinterpret_cast<uint8_t*>(seq) + sizeof(LV2_Atom) + seq->atom.size, 0xF8, 64);

    plugin.division() = 1.0f; // every tick counted would pulse
    plugin.run_prepared(64);
    EXPECT_EQ(runs_of_ones(plugin.clock()), runs{});
}

TEST(HostileInput, AnEventThatOverrunsTheSequenceEndsTheWalk)
{
    // Two one-byte clock events: 24 bytes each, after the 8-byte body header.
    constexpr uint32_t full_size = 8 + 24 + 24;
    struct row {
        const char* what;
        uint32_t sequence_size;
        uint32_t second_body_size;
        int ticks;
    } rows[] = {
        {"both events inside", full_size, 1, 2},
        {"second body ends in the padding", full_size - 7, 1, 2},
        {"second body cut off", full_size - 8, 1, 1},
        {"second header cut off", full_size - 20, 1, 1},
        {"second body larger than the sequence", full_size, 1u << 30, 1},
        {"second body size at the 32-bit limit", full_size, UINT32_MAX, 1},
        {"sequence shorter than its body header", 4, 1, 0},
        {"empty sequence", 0, 1, 0},
    };
    for (const row& r : rows) {
        plugin_harness plugin;
        const LV2_URID midi = plugin.urids().map(LV2_MIDI__MidiEvent);
        const uint8_t clock = 0xF8;
        plugin.input().clear();
        plugin.input().add(1, midi, &clock, 1);
        plugin.input().add(60, midi, &clock, 1);
        LV2_Atom_Sequence* seq = plugin.input().sequence();
        ASSERT_EQ(seq->atom.size, full_size);
        auto* second = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(seq + 1) + 24);
        second->body.size = r.second_body_size;
        seq->atom.size = r.sequence_size;

        plugin.division() = 1.0f; // each tick read pulses, the two apart
        plugin.run_prepared(128);
        EXPECT_EQ(runs_of_ones(plugin.clock()).size(), static_cast<size_t>(r.ticks)) << r.what;
    }
}
