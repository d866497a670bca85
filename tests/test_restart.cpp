// Many clock sources send no ticks while their transport is stopped. After a
// Start or Continue the first tick restarts the loop's phase, so the silence
// is not taken as one very late tick and the tempo holds.
#include "plugin_harness.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double rate = 48000.0;

// A clock that runs, stops and falls silent, then restarts: ticks at
// `bpm_before` from 0.01 s, a pause of `silence` seconds at `stop_time`
// ended by `restart` (Start or Continue), and ticks at `bpm_after` from
// then on, for `after` seconds.
struct silent_stop {
    double bpm_before, bpm_after;
    uint8_t restart;
    double stop_time = 10.0, silence = 2.0, after = 15.0;

    double restart_at() const { return stop_time + silence; }
    size_t first_block_after_restart(uint32_t block) const
    {
        return static_cast<size_t>(restart_at() * rate) / block + 1;
    }

    scenario clock() const
    {
        scenario s;
        s.rate = rate;
        s.bpm = bpm_before;
        add_pause(s, stop_time, silence, restart);
        s.changes.push_back({restart_at(), bpm_after, 0.0});
        s.duration = restart_at() + after;
        return s;
    }
    uint32_t total_frames() const { return static_cast<uint32_t>(scenario_frames(clock())); }
    std::vector<midi_event> events() const { return scenario_events(clock()); }
};

float worst_error(const std::vector<float>& bpm, size_t from, double truth)
{
    float worst = 0.0f;
    for (size_t b = from; b < bpm.size(); ++b) {
        worst = std::max(worst, static_cast<float>(std::fabs(bpm[b] - truth)));
    }
    return worst;
}

} // namespace

TEST(Restart, TheTempoHoldsAcrossASilentStop)
{
    struct row {
        const char* what;
        uint8_t restart;
        double bpm;
        uint32_t block;
        uint32_t frames_before_wrap; // 0: the count does not wrap
    } rows[] = {
        {"Start at 97 BPM", 0xFA, 97.0, 256, 0},
        {"Continue at 97 BPM", 0xFB, 97.0, 256, 0},
        {"Start at 125 BPM in 64-frame blocks", 0xFA, 125.0, 64, 0},
        {"Continue at 174 BPM in 1024-frame blocks", 0xFB, 174.0, 1024, 0},
        {"Start at 140 BPM, the count wrapping in the silence", 0xFA, 140.0, 256, 48000 * 11},
    };
    for (const row& r : rows) {
        const silent_stop script{r.bpm, r.bpm, r.restart};
        plugin_harness plugin;
        if (r.frames_before_wrap) {
            plugin.state().frame_counter = static_cast<uint32_t>(frame_count_cycle - r.frames_before_wrap);
        }
        const trace out = trace_of(plugin, script.total_frames(), r.block, script.events());
        const size_t settled = static_cast<size_t>(5.0 * rate) / r.block;
        const size_t restarted = script.first_block_after_restart(r.block);
        const float before = worst_error({out.bpm.begin() + settled, out.bpm.begin() + restarted}, 0, r.bpm);
        // Whole-frame tick times wobble the estimate by a few thousandths; the
        // silence, taken as a late tick, would swing it by tens of BPM.
        EXPECT_LT(before, 0.005f) << r.what;
        EXPECT_LT(worst_error(out.bpm, restarted, r.bpm), 0.005f) << r.what;
    }
}

TEST(Restart, ATempoChangedDuringTheSilenceIsFollowedFromTheOldEstimate)
{
    silent_stop script{120.0, 130.0, 0xFA};
    script.after = 30.0;
    plugin_harness plugin;
    const trace out = trace_of(plugin, script.total_frames(), 256, script.events());
    const size_t restarted = script.first_block_after_restart(256);
    ASSERT_NEAR(out.bpm[restarted - 1], 120.0f, 0.005f);
    EXPECT_EQ(out.bpm[restarted], out.bpm[restarted - 1]) << "the re-anchoring tick leaves the estimate alone";

    const auto [lowest, highest] = std::minmax_element(out.bpm.begin() + restarted, out.bpm.end());
    EXPECT_GE(*lowest, 119.99f) << "no dip: the loop only moves toward the new tempo";
    EXPECT_LT(*highest, 132.5f) << "the overshoot of an ordinary 10 BPM step";
    EXPECT_NEAR(out.bpm.back(), 130.0f, 0.01f);
}

TEST(Restart, AReferenceTickBeforeTheSilenceIsDropped)
{
    for (const uint8_t restart : {uint8_t{0xFA}, uint8_t{0xFB}}) {
        plugin_harness plugin;
        plugin.run(960, {clock_at(500), stop_at(600)});
        for (int block = 0; block < 100; ++block) {
            plugin.run(960); // two seconds of silence
        }
        plugin.run(960, {{0, {restart}}, clock_at(10)});
        EXPECT_EQ(plugin.bpm(), 120.0f) << "the tick after the restart is the new reference";
        plugin.run(960, {clock_at(10)});
        EXPECT_EQ(plugin.bpm(), 125.0f) << "seeded from the tick interval, not from the silence";
    }
}

TEST(Restart, ARunningClockIsUnmovedByStartAndContinue)
{
    struct row {
        int64_t jitter_frames;
        float largest_difference;
    } rows[] = {
        {0, 0.0001f}, // rounding only
        // ±1 ms: the re-anchoring tick's correction is dropped. At 125 BPM the
        // loop's gains (b + c) are 0.030, so a tick off by 1 ms moves the next
        // 20 ms interval by 30 us, 0.19 BPM, and less after it.
        {48, 0.2f},
    };
    for (const row& r : rows) {
        scenario clock;
        clock.bpm = 125.0;
        clock.first_tick = 11.0 / rate;
        clock.jitter_ms = static_cast<double>(r.jitter_frames) * 1000.0 / rate;
        clock.seed = 5;
        clock.duration = 1500 * 960 / rate;
        scenario with_transport = clock;
        with_transport.transport = {{300 * 960 / rate, 0xFA}, {(700 * 960 + 400) / rate, 0xFB},
                                    {(1100 * 960 + 900) / rate, 0xFA}};
        plugin_harness plain, restarted;
        const trace expected = trace_of(plain, 1500 * 960, 512, scenario_events(clock));
        const trace got = trace_of(restarted, 1500 * 960, 512, scenario_events(with_transport));
        ASSERT_EQ(got.bpm.size(), expected.bpm.size());
        float largest = 0.0f;
        for (size_t b = 0; b < got.bpm.size(); ++b) {
            largest = std::max(largest, std::fabs(got.bpm[b] - expected.bpm[b]));
        }
        EXPECT_LT(largest, r.largest_difference) << "jitter " << r.jitter_frames << " frames";
        if (r.jitter_frames == 0) {
            EXPECT_NEAR(got.bpm.back(), 125.0f, 0.0001f);
        }
    }
}

TEST(Restart, AStartOutsideTheTempoRangeStillRestartsFromTwoTicks)
{
    plugin_harness plugin;
    ASSERT_TRUE(carry_out_of_tempo_range(plugin, 400, 380)) << plugin.bpm();
    plugin.run(960, {start_at(0), clock_at(10)});
    EXPECT_GT(plugin.bpm(), 300.0f) << "the first tick is only the reference";
    plugin.run(960, {clock_at(10)});
    EXPECT_EQ(plugin.bpm(), 125.0f) << "the second seeds the loop from the interval";
}

TEST(Restart, TheReanchoringTickStillCountsAndPulses)
{
    using runs = std::vector<run_of_ones>;
    plugin_harness plugin;
    plugin.division() = 2.0f;
    plugin.run(960, {clock_at(10)});
    plugin.run(960, {clock_at(10), clock_at(100)});
    ASSERT_NE(plugin.bpm(), 120.0f) << "seeded";
    plugin.run(960, {stop_at(20)});

    plugin.run(960, {continue_at(100), clock_at(300)});
    EXPECT_EQ(runs_of_ones(plugin.clock()), (runs{{300, 349}})) << "the tick completes the division";
    const float anchored = plugin.bpm();
    plugin.run(960, {clock_at(300)});
    EXPECT_EQ(runs_of_ones(plugin.clock()), runs{}) << "the count starts again";
    EXPECT_NE(plugin.bpm(), anchored) << "the next tick refines the estimate: the re-anchoring is done";
    plugin.run(960, {clock_at(300)});
    EXPECT_EQ(runs_of_ones(plugin.clock()), (runs{{300, 349}}));
}

// A source beside a JACK timebase master sends Stop, a Song Position
// Pointer, and after the pause ticks again with no Start or Continue. A tick
// more than a quarter of a second after the one before restarts the loop's
// phase all the same, and still counts for the division.
namespace {

// An even clock at `bpm` from 0.01 s; ticks stop after `ticks_before` of
// them and come again on the clock's own grid `silence` seconds or less than
// a tick more after the last, for `after` seconds.
struct resumed_clock {
    double rate, bpm, silence;
    int ticks_before;
    bool stop_and_position; // a Stop and a Song Position Pointer in the silence
    double after = 10.0;

    double last_tick() const { return 0.01 + (ticks_before - 1) * 60.0 / (24.0 * bpm); }

    scenario clock() const
    {
        scenario s;
        s.rate = rate;
        s.bpm = bpm;
        const double half_tick = 30.0 / (24.0 * bpm);
        s.silences.push_back({last_tick() + half_tick, last_tick() + silence + half_tick});
        if (stop_and_position) {
            s.transport.push_back({last_tick() + 100.0 / rate, 0xFC});
        }
        s.duration = last_tick() + silence + after;
        return s;
    }
    uint32_t total_frames() const { return static_cast<uint32_t>(scenario_frames(clock())); }

    std::vector<midi_event> events() const
    {
        std::vector<midi_event> out = scenario_events(clock());
        if (stop_and_position) { // a scenario sends no Song Position Pointer: it comes a frame after the Stop
            const auto stop = std::find_if(out.begin(), out.end(), [](const midi_event& e) { return e.bytes[0] == 0xFC; });
            out.insert(stop + 1, {stop->frame + 1, {0xF2, 0x10, 0x00}});
        }
        return out;
    }
};

} // namespace

TEST(Silence, ATickAfterASilenceRestartsThePhaseAndTheTempoHolds)
{
    struct row {
        double rate, bpm, silence;
        bool stop_and_position;
    } rows[] = {
        {48000.0, 125.0, 0.3, false},
        {48000.0, 97.0, 2.0, true},
        {48000.0, 140.0, 60.0, true},
        {44100.0, 120.0, 2.0, true},
        {96000.0, 174.0, 0.3, false},
    };
    for (const row& r : rows) {
        const resumed_clock clock{r.rate, r.bpm, r.silence, 500, r.stop_and_position};
        const std::vector<midi_event> events = clock.events();
        plugin_harness plugin(8192, r.rate);
        const trace out = trace_of(plugin, clock.total_frames(), 256, events);
        const std::string what = std::to_string(r.bpm) + " BPM at " + std::to_string(r.rate) + " Hz, " +
                                 std::to_string(r.silence) + " s of silence";
        const size_t settled = static_cast<size_t>(5.0 * r.rate) / 256;
        EXPECT_LT(worst_error(out.bpm, settled, r.bpm), 0.01f) << what;

        // One pulse every 24 ticks, counted across the silence.
        std::vector<int64_t> tick_frames, expected_pulses;
        for (const midi_event& e : events) {
            if (e.bytes[0] == 0xF8) tick_frames.push_back(e.frame);
        }
        for (size_t tick = 23; tick < tick_frames.size(); tick += 24) {
            expected_pulses.push_back(tick_frames[tick]);
        }
        std::vector<int64_t> pulses;
        for (const run_of_ones& pulse : runs_of_ones(out.clock)) {
            pulses.push_back(static_cast<int64_t>(pulse.first));
        }
        EXPECT_EQ(pulses, expected_pulses) << what;
    }
}

TEST(Silence, AnUnseededLoopTakesTheTickAfterTheSilenceAsItsReference)
{
    for (const double silence : {0.3, 2.0, 60.0}) {
        const resumed_clock clock{48000.0, 125.0, silence, 1, false, 1.0};
        plugin_harness plugin;
        const trace out = trace_of(plugin, clock.total_frames(), 960, clock.events());
        const auto seeded = std::find_if(out.bpm.begin(), out.bpm.end(), [](float bpm) { return bpm != 120.0f; });
        ASSERT_NE(seeded, out.bpm.end()) << silence;
        EXPECT_EQ(*seeded, 125.0f) << silence << " s: seeded from the interval after the silence";
        EXPECT_LT(worst_error(out.bpm, static_cast<size_t>(seeded - out.bpm.begin()), 125.0), 0.01f) << silence;
    }
}

// A quarter of a second is still a late tick, a frame more a silence.
TEST(Silence, AGapUpToAQuarterOfASecondIsABadlyTimedTick)
{
    struct row {
        double rate;
        int64_t gap_frames;
        bool swings;
    } rows[] = {
        {48000.0, 11000, true},
        {48000.0, 12000, true},
        {48000.0, 12001, false},
        {44100.0, 11025, true},
        {44100.0, 11026, false},
    };
    for (const row& r : rows) {
        const int64_t interval = std::llround(r.rate * 60.0 / (24.0 * 125.0));
        std::vector<midi_event> events = even_clock(11, interval, 400);
        const int64_t resume = events.back().frame + r.gap_frames;
        for (const midi_event& tick : even_clock(resume, interval, 200)) {
            events.push_back(tick);
        }
        plugin_harness plugin(8192, r.rate);
        const trace out = trace_of(plugin, static_cast<uint32_t>(events.back().frame + 1), 64, events);
        const size_t resumed = static_cast<size_t>(resume) / 64;
        const float swing = worst_error(out.bpm, resumed, 125.0);
        EXPECT_EQ(swing > 1.0f, r.swings) << r.gap_frames << " frames at " << r.rate << " Hz: swing " << swing;
        if (!r.swings) {
            EXPECT_LT(swing, 0.0001f) << r.gap_frames << " frames at " << r.rate << " Hz";
        }
    }
}
