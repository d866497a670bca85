// Thirty hours of simulated audio at 48 kHz, across the 2^32-frame wrap,
// with a jittery clock, tempo steps, division changes and the transport
// driven: the outputs stay right throughout. The longest suite: seconds
// natively, ten times that under the sanitizers or qemu. The ticks are made
// as they are played: a scenario's list of thirty hours of them would hold
// five million events at once.
#include "plugin_harness.h"
#include "splitmix64.h"

#include <lv2/midi/midi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int64_t second = 48000;
constexpr int64_t hour = 3600 * second;
constexpr uint32_t block = 512;
constexpr int64_t settle = 60 * second; // after a tempo step, before bpm is judged

struct tempo_step {
    int64_t from;
    double bpm;
};
constexpr tempo_step tempi[] = {{0, 120.0},         {2 * hour, 97.0},   {5 * hour, 174.0},
                                {9 * hour, 140.0},  {14 * hour, 60.0},  {19 * hour, 125.0},
                                {24 * hour, 133.0}, {26 * hour, 88.0},  {28 * hour, 120.0}};

struct division_step {
    int64_t from;
    float division;
};
constexpr division_step divisions[] = {{0, 24.0f}, {7 * hour, 6.0f}, {12 * hour, 96.0f}, {17 * hour, 24.0f}};

// Start at 10 s; every 90 minutes a Stop, then Continue 30 s later; every
// fifth time a Start instead.
uint8_t transport_at(int64_t frame)
{
    if (frame == 10 * second) return 0xFA;
    const int64_t period = 90 * 60 * second;
    if (frame < period) return 0;
    if (frame % period == 0) return 0xFC;
    if (frame % period == 30 * second) return (frame / period) % 5 == 0 ? 0xFA : 0xFB;
    return 0;
}

template <typename Step, size_t N> const Step& step_at(const Step (&steps)[N], int64_t frame)
{
    const Step* current = &steps[0];
    for (const Step& s : steps) {
        if (s.from <= frame) current = &s;
    }
    return *current;
}

} // namespace

TEST(Soak, ThirtyHoursOfJitteryClockAcrossTheWrap)
{
    plugin_harness plugin;
    const LV2_URID midi = plugin.urids().map(LV2_MIDI__MidiEvent);
    splitmix64 random{2026};

    double next_tick = 1000.0; // nominal time of the next tick
    int64_t next_stamp = 1000;  // its stamp, jittered by about ±1 ms
    int64_t ticks = 0, ticks_since_pulse = 0, expected_pulses = 0, clock_frames_high = 0;
    int64_t starts = 0, triggers = 0, bpm_checks = 0;
    bool running = false;
    float previous_last_clock = 0.0f;
    float worst_error = 0.0f;

    for (int64_t start = 0; start < 30 * hour; start += block) {
        const tempo_step& tempo = step_at(tempi, start);
        plugin.division() = step_at(divisions, start).division;
        const double interval = 48000.0 * 60.0 / (tempo.bpm * 24.0);

        plugin.input().clear();
        const uint8_t transport = transport_at(start);
        if (transport) {
            plugin.input().add(static_cast<int64_t>(random.next() % block), midi, &transport, 1);
            running = transport != 0xFC;
            starts += running;
        }
        int64_t firing_frames[8];
        int firing = 0;
        // Ticks are at least 600 frames apart: the jitter never reorders them.
        while (next_stamp < start + block) {
            const int64_t at = next_stamp - start;
            const uint8_t clock = 0xF8;
            plugin.input().add(at, midi, &clock, 1);
            ++ticks;
            if (++ticks_since_pulse >= plugin.division()) {
                ticks_since_pulse = 0;
                ++expected_pulses;
                firing_frames[firing++] = at;
            }
            next_tick += interval;
            next_stamp = std::llround(next_tick) + random.between(-48, 48);
        }
        plugin.run_prepared(block);

        const float bpm = plugin.bpm();
        ASSERT_TRUE(std::isfinite(bpm)) << "at " << start / second << " s";
        if (start - tempo.from >= settle && start > 10 * second) {
            const float error = std::fabs(bpm - static_cast<float>(tempo.bpm));
            worst_error = std::max(worst_error, error);
            ASSERT_LT(error, 0.5f) << "at " << start / second << " s, " << tempo.bpm << " BPM";
            ++bpm_checks;
        }
        ASSERT_EQ(plugin.running()[0], running ? 1.0f : 0.0f) << "at " << start / second << " s";
        ASSERT_EQ(plugin.running()[block - 1], running ? 1.0f : 0.0f);
        if (transport == 0xFA || transport == 0xFB) {
            triggers += plugin.start()[0] == 1.0f && plugin.start()[47] == 1.0f && plugin.start()[48] == 0.0f;
        }
        // Every expected pulse rises on its tick's frame...
        for (int i = 0; i < firing; ++i) {
            const int64_t at = firing_frames[i];
            ASSERT_EQ(plugin.clock()[at], 1.0f);
            ASSERT_EQ(at == 0 ? previous_last_clock : plugin.clock()[at - 1], 0.0f) << "at " << start / second << " s";
        }
        previous_last_clock = plugin.clock()[block - 1];
        // ...and there is nothing else: exactly 49 frames of 1.0 per pulse.
        clock_frames_high += std::count(plugin.clock().begin(), plugin.clock().end(), 1.0f);
    }
    EXPECT_LT(plugin.state().frame_counter, 30 * hour - (int64_t{1} << 32) + block) << "the count wrapped";
    plugin.run(block); // the rest of a pulse that the last tick began
    clock_frames_high += std::count(plugin.clock().begin(), plugin.clock().end(), 1.0f);
    EXPECT_EQ(clock_frames_high, 49 * expected_pulses);
    EXPECT_EQ(triggers, starts);
    EXPECT_GT(ticks, 30 * 3600 * 24);
    EXPECT_GT(bpm_checks, 0);
    RecordProperty("ticks", std::to_string(ticks));
    RecordProperty("worst_settled_bpm_error", std::to_string(worst_error));
}
