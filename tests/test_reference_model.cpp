// The plugin writes its outputs as runs; a plain frame-by-frame model of the
// same rules must agree with it bit for bit on any input.
#include "plugin_harness.h"
#include "reference_model.h"
#include "scenario.h"

#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Comparing bytes lets a NaN match the same NaN and tells 0.0 from -0.0; the == operator would do
// the reverse on both.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The lengths are compared first, so that memcmp never reads past the shorter span.
bool same_bits(std::span<const float> a, std::span<const float> b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

// Draws blocks, events and control values from one seeded generator. Every draw moves the
// generator on, so the order of the calls is part of the session: adding, dropping or moving a
// call changes everything drawn after it for that seed. The control methods take the current value
// and mostly give it back, so a setting lasts for many blocks.
class random_session {
public:
    explicit random_session(uint32_t seed) : random_(seed) {}

    // Empty blocks, single frames and 4096 frames each come up one time in eight, the rest are 1
    // to 600 frames. The longest still fits the 8192-frame buffers of the tests.
    uint32_t block_length()
    {
        switch (pick(8)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 4096;
        default: return 1 + pick(600);
        }
    }

    // Four draws in forty give a stamp outside the block: negative, exactly n, somewhat past it,
    // or 2^40, whose low 32 bits are zero and would pass for frame 0 if cut short. The others lie
    // from previous to n - 1, so they repeat or rise: with n = 256 and previous = 100, from 100 to
    // 255. For a block that is not empty, previous must be within 0 to n - 1, or the range given
    // to pick is wrong.
    int64_t stamp(uint32_t n, int64_t previous)
    {
        switch (pick(40)) {
        case 0: return -1 - pick(100);
        case 1: return n;
        case 2: return n + pick(1000);
        case 3: return int64_t{1} << 40;
        default: return n == 0 ? 0 : previous + pick(static_cast<uint32_t>(n - previous));
        }
    }

    // Fourteen in twenty are plain clock ticks. The rest are Start, Continue, Stop, a note, a
    // message without bytes, and a tick with a byte too many, on which plugin and model must also
    // agree.
    std::vector<uint8_t> message()
    {
        switch (pick(20)) {
        case 0: return {0xFA};
        case 1: return {0xFB};
        case 2: return {0xFC};
        case 3: return {0x90, 60, 100};
        case 4: return {};
        case 5: return {0xF8, 0x00};
        default: return {0xF8};
        }
    }

    // The second draw is made only when the first one hits, about once in fifty blocks. The
    // choices include zero, a negative, NaN, infinity and a tiny positive value, and can repeat
    // the current one.
    float bandwidth(float current)
    {
        static constexpr float choices[] = {1.0f, 3.5f, 6.0f, 20.0f, 0.0f, -1.0f, NAN, INFINITY, 1e-30f};
        return pick(50) == 0 ? choices[pick(std::size(choices))] : current;
    }

    // 1.0 stands twice so that it is drawn twice as often as each other value.
    float follow(float current)
    {
        static constexpr float choices[] = {1.0f, 0.0f, 1.0f, 0.5f, -1.0f, NAN, 1e-30f};
        return pick(30) == 0 ? choices[pick(std::size(choices))] : current;
    }

    float grid(float current)
    {
        static constexpr float choices[] = {1.0f, 0.0f, 1.0f, 0.5f, -1.0f, NAN};
        return pick(40) == 0 ? choices[pick(std::size(choices))] : current;
    }

    // Fractions, zero, negatives, NaN and a huge value are drawn along with whole divisions.
    float division(float current)
    {
        static constexpr float choices[] = {24.0f, 1.0f, 0.0f, 2.5f, 4.0f, NAN, 1e9f, -5.0f, 96.0f};
        return pick(20) == 0 ? choices[pick(std::size(choices))] : current;
    }

    // Gives 0 to below - 1. below must be at least 1, because 0 - 1 wraps and would open the whole
    // 32-bit range.
    uint32_t pick(uint32_t below) { return std::uniform_int_distribution<uint32_t>(0, below - 1)(random_); }

private:
    std::mt19937 random_;
};

} // namespace

TEST(ReferenceModel, PluginMatchesTheFrameByFrameModelOnRandomInput)
{
    constexpr double rates[] = {48000.0, 44100.0, 96000.0, 22050.5};
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        random_session session(seed);
        // With four rates, the seeds divisible by four all get 48000 Hz, and these are also the
        // sessions that cross the wrap below.
        const double rate = rates[seed % std::size(rates)];
        plugin_harness plugin(8192, rate);
        model_state model;
        model.rate = rate;
        const LV2_URID midi = plugin.urids().map(LV2_MIDI__MidiEvent);
        const LV2_URID other = plugin.urids().map(LV2_ATOM__Chunk);
        std::vector<float> running(8192), start(8192), clock(8192);
        float bpm = 0.0f;

        if (seed % 4 == 0) { // some sessions cross the wrap of the frame count
            // Both counters must start alike. They wrap after 200001 frames, which 400 blocks of
            // about 700 frames on average usually pass.
            plugin.state().frame_counter = model.frame_counter = UINT32_MAX - 200000;
        }
        for (int block = 0; block < 400; ++block) {
            const uint32_t n = session.block_length();
            plugin.bandwidth() = session.bandwidth(plugin.bandwidth());
            plugin.division() = session.division(plugin.division());
            plugin.follow() = session.follow(plugin.follow());
            plugin.grid() = session.grid(plugin.grid());

            plugin.input().clear();
            int64_t frame = 0;
            for (uint32_t events = session.pick(6); events > 0; --events) {
                // A stamp outside the block is not carried on: the next one is drawn from frame 0
                // again, which keeps previous valid for stamp(). The sequence can therefore run
                // backwards after a bad stamp, and both sides must cope with that alike.
                frame = session.stamp(n, frame < 0 || frame >= n ? 0 : frame);
                const std::vector<uint8_t> bytes = session.message();
                // One event in thirty carries its bytes under a type that is not MIDI.
                const LV2_URID type = session.pick(30) == 0 ? other : midi;
                plugin.input().add(frame, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
            }
            // The model gets the very sequence and control values the plugin is about to run on,
            // and writes to buffers of its own. The input has to be complete before either of them
            // runs.
            model_run(model, midi,
                      {plugin.input().sequence(), plugin.bandwidth(), plugin.division(), plugin.follow(), plugin.grid(), &bpm,
                       running.data(), start.data(), clock.data()},
                      n);
            plugin.run_prepared(n);

            const std::string where = "seed " + std::to_string(seed) + " at " + std::to_string(rate) + " Hz, block " +
                                      std::to_string(block);
            ASSERT_TRUE(same_bits(plugin.bpm(), bpm)) << where << ": " << plugin.bpm() << " vs " << bpm;
            // Only the first n frames belong to this block; what lies behind them in the model's
            // buffers is left from longer blocks.
            ASSERT_TRUE(same_bits(plugin.running(), {running.data(), n})) << where;
            ASSERT_TRUE(same_bits(plugin.start(), {start.data(), n})) << where;
            ASSERT_TRUE(same_bits(plugin.clock(), {clock.data(), n})) << where;
            // The inner state is compared too, so a difference is caught in the block where it
            // arises, not later when it reaches an output.
            const tavrin_instance& s = plugin.state();
            ASSERT_EQ(s.clock_remaining, model.clock_remaining) << where;
            ASSERT_EQ(s.start_remaining, model.start_remaining) << where;
            ASSERT_EQ(s.count.ticks, model.tick_count) << where;
            ASSERT_EQ(s.count.counted_ahead, model.counted_ahead) << where;
            ASSERT_EQ(s.tracker.first_tick, model.tracker.first_tick) << where;
            ASSERT_EQ(s.tracker.seeded, model.tracker.seeded) << where;
            ASSERT_EQ(s.tracker.reanchor_pending, model.tracker.reanchor_pending) << where;
        }
    }
}

// The same on a clock that changes tempo, jitters, loses and doubles ticks
// and stops, in blocks of random lengths, with follow_in switched off for a
// while, and in every other run the pulses on the grid, switched off for a
// while too: the plugin hands its tracker what the model hands it, and
// each tempo the clock holds is read by the time it ends.
TEST(ReferenceModel, PluginMatchesTheModelWhileFollowingChanges)
{
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        random_session session(seed);
        scenario s;
        s.rate = seed % 2 ? 48000.0 : 44100.0;
        s.bpm = 97.0;
        s.changes = {{8.0, 140.0, 0.0}, {16.0, 125.0, 0.0}, {22.0, 120.0, 0.0}, {26.0, 180.0, 4.0}};
        s.jitter_ms = seed % 3 == 0 ? 2.0 : 0.5;
        s.seed = seed;
        s.lost_ticks = {5.0, 18.0};
        s.doubled_ticks = {12.0};
        add_pause(s, 34.0, 1.0, seed % 2 ? 0xFA : 0);
        s.duration = 40.0;
        const std::vector<midi_event> events = scenario_events(s);

        plugin_harness plugin(8192, s.rate);
        model_state model;
        model.rate = s.rate;
        if (seed % 4 == 0) {
            // The count wraps after 400001 frames, about 9 seconds in at the 44100 Hz of the even
            // seeds, soon after the first change of tempo.
            plugin.state().frame_counter = model.frame_counter = UINT32_MAX - 400000;
        }
        plugin.division() = 6.0f;
        const LV2_URID midi = plugin.urids().map(LV2_MIDI__MidiEvent);
        std::vector<float> running(8192), start(8192), clock(8192);
        float bpm = 0.0f;
        const int64_t total = scenario_frames(s);
        size_t next = 0;
        for (int64_t first = 0; first < total;) {
            // At least one frame, so that the loop always moves on.
            const uint32_t n = 1 + session.pick(1024);
            const double seconds = static_cast<double>(first) / s.rate;
            // Following is off across the lost tick at 18 seconds and comes back half a second
            // before the reading at 21.5. Both switches go by the block's first frame.
            plugin.follow() = seconds >= 17.0 && seconds < 21.0 ? 0.0f : 1.0f;
            plugin.grid() = seed % 2 == 0 && !(seconds >= 29.0 && seconds < 30.0) ? 1.0f : 0.0f;
            plugin.input().clear();
            // next runs on from block to block, so each event is handed over once, in the block
            // that contains its frame. This needs the events in order of frame.
            for (; next < events.size() && events[next].frame < first + n; ++next) {
                const midi_event& e = events[next];
                plugin.input().add_midi(e, first);
            }
            model_run(model, midi,
                      {plugin.input().sequence(), plugin.bandwidth(), plugin.division(), plugin.follow(), plugin.grid(), &bpm,
                       running.data(), start.data(), clock.data()},
                      n);
            plugin.run_prepared(n);
            const std::string where = "seed " + std::to_string(seed) + " at frame " + std::to_string(first);
            ASSERT_TRUE(same_bits(plugin.bpm(), bpm)) << where << ": " << plugin.bpm() << " vs " << bpm;
            ASSERT_TRUE(same_bits(plugin.clock(), {clock.data(), n})) << where;
            ASSERT_EQ(plugin.state().tracker.fitting, model.tracker.fitting) << where;
            ASSERT_EQ(plugin.state().grid.next, model.grid_next) << where;
            ASSERT_EQ(plugin.state().tracker.fit.count, model.tracker.fit.count) << where;
            first += n;
            // The changes were followed: each held tempo is read by its end.
            for (const auto& [at, tempo] : {std::pair{7.5, 97.0}, {15.5, 140.0}, {21.5, 125.0}, {25.5, 120.0}}) {
                // True for the one block that reaches this time. first has already moved on, so
                // seconds is the block's start and first its end. Each time lies half a second
                // before the next change, as 7.5 does before the one at 8.0.
                if (seconds < at && static_cast<double>(first) / s.rate >= at) {
                    // bpm is the model's value, which has just matched the plugin's bit for bit,
                    // so this one check holds for both. The bound is one percent, 0.97 BPM at 97.
                    EXPECT_NEAR(bpm, tempo, 0.01 * tempo) << where;
                }
            }
        }
    }
}
