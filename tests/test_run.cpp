// What a user sees come out of run: tempo, gate, trigger and divided clock.
#include "plugin_harness.h"

#include <lv2/atom/atom.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using runs = std::vector<run_of_ones>;

namespace {

// Appends without sorting, so the frames in `b` have to follow those in `a` wherever order
// matters. The noise test below passes a list that does not and sorts the result itself.
std::vector<midi_event> concat(std::vector<midi_event> a, const std::vector<midi_event>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Feeds one tick per block, on frame 0 of a block `interval` frames long,
// and returns bpm_out after each.
std::vector<float> one_tick_per_block(plugin_harness& plugin, uint32_t interval, int count)
{
    std::vector<float> bpm;
    for (int i = 0; i < count; ++i) {
        // A tick on frame 0 lies one length of the previous block after its predecessor, so the
        // first tick of a call still closes the interval of the blocks run before it. On a fresh
        // plugin the first tick falls on absolute frame 0, which is no reference, so the third
        // tick is the one that seeds.
        plugin.run(interval, {clock_at(0)});
        bpm.push_back(plugin.bpm());
    }
    return bpm;
}

// At 48000 Hz and 125 BPM this is 2880000 / 3000 = 960 frames. Tempo and interval trade places in
// the formula, so frames_per_tick(rate, 1.0) divided by an interval gives that interval's BPM.
double frames_per_tick(double rate, double bpm) { return rate * 60.0 / (bpm * 24.0); }

// The cast cuts the fraction off, so callers apply ceil, floor or round first to choose which side
// of a limit they land on.
int64_t whole(double frames) { return static_cast<int64_t>(frames); }

} // namespace

TEST(Run, EmptyBlocksOfAnyLengthGiveSilenceAnd120Bpm)
{
    for (uint32_t n : {1u, 64u, 8192u}) {
        plugin_harness plugin;
        // The second block shows that the frame counter adds up over calls: with 64-frame blocks
        // it reads 64, then 128.
        for (uint32_t block = 1; block <= 2; ++block) {
            plugin.run(n);
            EXPECT_EQ(runs_of_ones(plugin.running()), runs{}) << n;
            EXPECT_EQ(runs_of_ones(plugin.start()), runs{}) << n;
            EXPECT_EQ(runs_of_ones(plugin.clock()), runs{}) << n;
            // runs_of_ones looks for ones, so the exact count of zeros is what catches a stray
            // value of another size.
            for (std::span<const float> out : {plugin.running(), plugin.start(), plugin.clock()}) {
                EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), n);
            }
            EXPECT_EQ(plugin.bpm(), 120.0f);
            EXPECT_EQ(plugin.state().frame_counter, block * n);
        }
    }
}

TEST(Run, EvenTicks960FramesApartReadExactly125)
{
    plugin_harness plugin;
    // Each block is 960 frames long with its tick on frame 5, so the ticks are 960 frames apart
    // across the block boundaries, and 120000 / 960 is exactly 125. That is why the test can
    // compare without a tolerance.
    plugin.run(960, {clock_at(5)});
    EXPECT_EQ(plugin.bpm(), 120.0f) << "one tick only records the reference";
    for (int tick = 2; tick <= 500; ++tick) {
        plugin.run(960, {clock_at(5)});
        ASSERT_EQ(plugin.bpm(), 125.0f) << "tick " << tick;
    }
}

TEST(Run, TransportGateAndStartTrigger)
{
    // Runs are half-open: {0, 512} fills a 512-frame trace, and the trigger {0, 48} lasts 48
    // frames. Gate and trigger change at block starts, whatever the frame of the message, and the
    // last message in a block decides. With 64-frame blocks, a Stop at 70 and a Start at 100 share
    // the block from 64, so the gate never drops and the trigger runs 64 to 112. A Continue at 40
    // in 32-frame blocks restarts the trigger at 32, which ends it at 32 + 48 = 80.
    struct row {
        const char* what;
        uint32_t block, total;
        std::vector<midi_event> events;
        runs start, running;
    } rows[] = {
        {"Start at frame 100 triggers from frame 0", 256, 512, {start_at(100)}, {{0, 48}}, {{0, 512}}},
        {"Start then Stop in one block", 256, 512, {start_at(10), stop_at(200)}, {}, {}},
        {"a short block passes the trigger on", 32, 128, {start_at(5)}, {{0, 48}}, {{0, 128}}},
        {"Continue in the next block lengthens it", 32, 128, {start_at(5), continue_at(40)}, {{0, 80}}, {{0, 128}}},
        {"Stop in a later block ends it at that block's start", 32, 128, {start_at(0), stop_at(40)}, {{0, 32}}, {{0, 32}}},
        {"Stop then Start later in one block", 64, 192, {start_at(0), stop_at(70), start_at(100)},
         {{0, 48}, {64, 112}}, {{0, 192}}},
        {"Continue alone starts the transport", 64, 128, {continue_at(63)}, {{0, 48}}, {{0, 128}}},
        {"Stop alone changes nothing", 64, 128, {stop_at(3)}, {}, {}},
    };
    for (const row& r : rows) {
        plugin_harness plugin;
        const trace out = trace_of(plugin, r.total, r.block, r.events);
        EXPECT_EQ(runs_of_ones(out.start), r.start) << r.what;
        EXPECT_EQ(runs_of_ones(out.running), r.running) << r.what;
    }
}

TEST(Run, DividedClockPulses)
{
    // Unlike the trigger, a pulse starts on the frame of its tick and lasts 49 frames. In the
    // first row the 24th tick is at 7 + 23 * 960 = 22087 and the 48th at 7 + 47 * 960 = 45127. A
    // division of 2.5 is first reached at a count of 3, hence frames 200, 500 and 800. A tick that
    // fires during a pulse starts its length afresh, so ticks at 100 and 120 give one run up to
    // 120 + 49 = 169.
    struct row {
        const char* what;
        uint32_t block, total;
        float division;
        std::vector<midi_event> events;
        runs clock;
    } rows[] = {
        {"every 24th tick of a 125 BPM clock", 256, 48000, 24.0f, even_clock(7, 960, 50),
         {{22087, 22136}, {45127, 45176}}},
        {"a pulse straddles the block boundary", 64, 128, 1.0f, {clock_at(40)}, {{40, 89}}},
        {"a pulse from the last frame of a block", 64, 128, 1.0f, {clock_at(63)}, {{63, 112}}},
        {"a pulse across several short blocks", 16, 128, 1.0f, {clock_at(5)}, {{5, 54}}},
        {"division 0 fires on every tick", 128, 1024, 0.0f, {clock_at(10), clock_at(500)},
         {{10, 59}, {500, 549}}},
        {"division 2.5 fires on every third tick", 64, 1024, 2.5f, even_clock(0, 100, 9),
         {{200, 249}, {500, 549}, {800, 849}}},
        {"a new mark restarts the count", 64, 256, 1.0f, {clock_at(100), clock_at(120)}, {{100, 169}}},
        {"two firing ticks on one frame give one pulse", 64, 256, 1.0f, {clock_at(100), clock_at(100)},
         {{100, 149}}},
        {"a not-a-number division never fires", 64, 4096, NAN, even_clock(1, 100, 40), {}},
        {"Stop does not cut a pulse", 64, 128, 1.0f, {start_at(0), clock_at(10), stop_at(20)}, {{10, 59}}},
        {"ticks pulse while the transport is stopped", 64, 256, 2.0f, even_clock(10, 50, 4),
         {{60, 109}, {160, 209}}},
    };
    for (const row& r : rows) {
        plugin_harness plugin;
        plugin.division() = r.division;
        const trace out = trace_of(plugin, r.total, r.block, r.events);
        EXPECT_EQ(runs_of_ones(out.clock), r.clock) << r.what;
    }
}

TEST(Run, LoweringTheDivisionFiresOnTheNextTick)
{
    plugin_harness plugin;
    // Ten ticks stay below the division the harness starts with, so they leave a count of 10,
    // already past the 4 set next.
    for (int tick = 0; tick < 10; ++tick) {
        plugin.run(64, {clock_at(3)});
        ASSERT_EQ(runs_of_ones(plugin.clock()), runs{});
    }
    plugin.division() = 4.0f;
    plugin.run(64, {clock_at(3)});
    EXPECT_EQ(runs_of_ones(plugin.clock()), (runs{{3, 52}})) << "the eleventh tick fires at once";
    // Firing clears the count instead of taking the division off it. Eleven less four would leave
    // 7, and the very next tick would fire again.
    for (int tick = 1; tick <= 4; ++tick) {
        plugin.run(64, {clock_at(3)});
        EXPECT_EQ(runs_of_ones(plugin.clock()), (tick == 4 ? runs{{3, 52}} : runs{})) << "the count starts again";
    }
}

TEST(Run, TransportMessagesLeaveTheDivisionCountAlone)
{
    plugin_harness plugin;
    plugin.division() = 4.0f;
    // Three ticks are counted here, on frames 1, 2 and 6. If the transport messages counted as
    // well, the total of six would pulse within this block; if one of them cleared the count, the
    // tick at 100 in the next block would come too early to fire.
    plugin.run(256, {clock_at(1), clock_at(2), start_at(3), stop_at(4), continue_at(5), clock_at(6)});
    EXPECT_EQ(runs_of_ones(plugin.clock()), runs{});
    plugin.run(256, {clock_at(100)});
    EXPECT_EQ(runs_of_ones(plugin.clock()), (runs{{100, 149}})) << "the fourth tick fires";
}

// Where the pulses fall against the beat. The first tick after a Start is
// the first beat, but the divider counts ticks and the transport leaves the
// count alone: at 24, a fresh instance pulses on the 24th tick after a
// Start, one tick before the second beat, and a Stop in the middle of a beat
// carries the count over to the next roll. Ticks 1000 frames apart: 120 BPM.
TEST(Run, PulsesFallOnTheTickThatCompletesADivision)
{
    // The 36 ticks run from 100 to 35100, so the Stop at 35500 comes after the last. The pulse at
    // 23100 used 24 of them and 12 are carried over. Twelve more complete the division at 60100 +
    // 11 * 1000 = 71100, and another 24 at 95100.
    const auto stopped_after_36_ticks = [](midi_event restart) {
        return concat(concat({start_at(0)}, even_clock(100, 1000, 36)),
                      concat({stop_at(35500), restart}, even_clock(60100, 1000, 39)));
    };
    struct row {
        const char* what;
        std::vector<midi_event> events;
        runs clock;
    } rows[] = {
        {"a fresh Start pulses on its 24th and 48th tick", concat({start_at(0)}, even_clock(100, 1000, 50)),
         {{23100, 23149}, {47100, 47149}}},
        {"after a Stop 36 ticks in, a Start pulses on its 12th tick", stopped_after_36_ticks(start_at(60000)),
         {{23100, 23149}, {71100, 71149}, {95100, 95149}}},
        {"after a Stop 36 ticks in, a Continue pulses on its 12th tick", stopped_after_36_ticks(continue_at(60000)),
         {{23100, 23149}, {71100, 71149}, {95100, 95149}}},
    };
    for (const row& r : rows) {
        plugin_harness plugin;
        // The division is left as the harness sets it, and 100000 frames reach past the last tick,
        // at 98100.
        const trace out = trace_of(plugin, 100000, 256, r.events);
        EXPECT_EQ(runs_of_ones(out.clock), r.clock) << r.what;
    }
}

TEST(Run, AChangedBandwidthReseedsFromTheNextTwoTicks)
{
    plugin_harness plugin;
    one_tick_per_block(plugin, 960, 30);
    ASSERT_EQ(plugin.bpm(), 125.0f);

    // Takes effect in the next run, which drops the reference but keeps the last reading: it stays
    // at 125 and does not fall back to 120.
    plugin.bandwidth() = 8.0f;
    const std::vector<float> bpm = one_tick_per_block(plugin, 1000, 3);
    EXPECT_EQ(bpm[0], 125.0f) << "the first tick after the change is only the reference";
    // One ordinary correction would move the estimate only part of the way, so exactly 120000 /
    // 1000 = 120 means the loop was seeded anew. A reset repeated at each block would have left
    // the reading at 125.
    EXPECT_EQ(bpm[1], 120.0f) << "the second gives the raw interval, so the new setting was kept";
}

TEST(Run, NotANumberBandwidthResetsAtEveryBlock)
{
    plugin_harness plugin;
    // NaN is unequal even to itself, so the setting looks changed at every block and the reference
    // from the block before is lost.
    plugin.bandwidth() = NAN;
    EXPECT_EQ(one_tick_per_block(plugin, 960, 20).back(), 120.0f) << "one tick per block never seeds";

    // Two ticks in one block are enough to seed, since the reset comes before them and the seed is
    // the plain interval, which does not depend on the bandwidth.
    plugin.run(2048, {clock_at(10), clock_at(970)});
    EXPECT_EQ(plugin.bpm(), 125.0f);
    // The third tick in a block is the first to be filtered with the bandwidth, and so the first
    // to bring NaN into the estimate.
    plugin.run(4096, {clock_at(10), clock_at(970), clock_at(1930)});
    EXPECT_TRUE(std::isnan(plugin.bpm()));
}

TEST(Run, ATickAtAbsoluteFrameZeroIsNoReference)
{
    plugin_harness plugin;
    // The ticks fall on frames 0, 960 and 1920, one to a block. The one at 960 becomes the
    // reference in place of the first, so the seed comes a tick later than usual.
    const trace out = trace_of(plugin, 3 * 960, 960, even_clock(0, 960, 3));
    EXPECT_EQ(out.bpm[1], 120.0f);
    EXPECT_EQ(out.bpm[2], 125.0f);
}

// The first interval after a reset seeds the loop only when a clock could
// play it: a tick doubled on one frame, or moved, would seed an infinite or
// absurd tempo that the loop takes hundreds of ticks to leave, or never.
TEST(Run, OnlyAFirstIntervalInsideTheTempoRangeSeedsTheLoop)
{
    enum class before { nothing, start, silence };
    struct row {
        const char* what;
        // A function of the rate, because the limits move with it. 300 BPM is 400 frames at 48000
        // Hz but 367.5 at 44100 Hz, where 368 frames seed and 367 do not; 15 BPM is 8000 and 7350
        // frames.
        int64_t (*interval)(double rate); // frames from the reference to the next tick
        bool seeds;
    } rows[] = {
        {"a doubled tick", [](double) { return int64_t{0}; }, false},
        {"a tick 100 frames after", [](double) { return int64_t{100}; }, false},
        {"just above 300 BPM", [](double rate) { return whole(std::ceil(frames_per_tick(rate, 300.0))) - 1; }, false},
        {"300 BPM or just below", [](double rate) { return whole(std::ceil(frames_per_tick(rate, 300.0))); }, true},
        {"15 BPM or just above", [](double rate) { return whole(std::floor(frames_per_tick(rate, 15.0))); }, true},
        {"just below 15 BPM", [](double rate) { return whole(std::floor(frames_per_tick(rate, 15.0))) + 1; }, false},
    };
    for (const double rate : {48000.0, 44100.0}) {
        const int64_t tick = whole(std::round(frames_per_tick(rate, 125.0)));
        for (const before context : {before::nothing, before::start, before::silence}) {
            for (const row& r : rows) {
                const int64_t interval = r.interval(rate);
                const std::string label = std::string(r.what) + " (" + std::to_string(interval) + " frames) at " +
                                          std::to_string(rate) + " Hz" +
                                          (context == before::start     ? ", after a Start"
                                           : context == before::silence ? ", after a silence"
                                                                        : "");
                std::vector<midi_event> clock;
                // One block in, so that the Start or the early tick on frame 16 is handled in a
                // block of its own.
                int64_t first = 32;
                if (context == before::start) {
                    clock.push_back(start_at(16));
                } else if (context == before::silence) {
                    clock.push_back(clock_at(16)); // a reference that the silence drops
                    // Two seconds is well past the quarter of a second after which a gap counts as
                    // a silence.
                    first += static_cast<int64_t>(2 * rate);
                }
                clock.push_back(clock_at(first));
                const int64_t seeding = first + interval;
                // The first of these eleven ticks closes the interval under test; the other ten
                // run at 125 BPM, 960 or 882 frames apart.
                for (const midi_event& e : even_clock(seeding, tick, 11)) {
                    clock.push_back(e);
                }

                plugin_harness plugin(8192, rate);
                // Short blocks keep the tick after the seeding one out of the same block, so the
                // reading taken below shows the seeding tick's effect alone.
                const uint32_t block = 32;
                const trace out = trace_of(plugin, static_cast<uint32_t>(seeding + 10 * tick + block), block, clock);
                const float after_seeding = out.bpm[static_cast<size_t>(seeding / block)];
                if (r.seeds) {
                    EXPECT_EQ(after_seeding, static_cast<float>(frames_per_tick(rate, 1.0) / static_cast<double>(interval)))
                        << label << ": seeded from the interval";
                    continue;
                }
                const auto absurd = std::find_if(out.bpm.begin(), out.bpm.end(),
                                                 [](float bpm) { return !std::isfinite(bpm) || bpm > 300.0f; });
                // The message is built only when the check fails, and then `absurd` points at a
                // reading, so the end iterator is never dereferenced.
                EXPECT_EQ(absurd, out.bpm.end()) << label << ": read " << *absurd;
                EXPECT_EQ(after_seeding, 120.0f) << label << ": seeds nothing";
                // The refused tick has to become the new reference. Measured from the old one, 100
                // + 960 frames would seed 113 BPM, and ten ticks would not bring that within 0.05
                // of 125.
                EXPECT_NEAR(out.bpm.back(), 125.0f, 0.05f) << label << ": seeded from the next interval";
            }
        }
    }
}

TEST(Run, StartResetsTrackingOnlyOutsideTheTempoRange)
{
    struct row {
        const char* what;
        uint32_t seed;  // frames between the seeding ticks
        // A first interval outside the range seeds nothing, so the estimate has to be seeded on
        // the limit and then drawn over it: ticks 8100 frames apart stand for 14.8 BPM, 380 apart
        // for 315.8.
        uint32_t drift; // then ticks this far apart until the estimate leaves the range; 0: none
        bool resets;
    } rows[] = {
        {"below 15 BPM", 8000, 8100, true},
        {"15 BPM exactly", 8000, 0, false},
        {"300 BPM exactly", 400, 0, false},
        {"above 300 BPM", 400, 380, true},
    };
    for (const row& r : rows) {
        plugin_harness plugin;
        if (r.drift != 0) {
            ASSERT_TRUE(carry_out_of_tempo_range(plugin, r.seed, r.drift)) << r.what << ": read " << plugin.bpm();
        } else {
            // The first tick is on frame 1 because one on absolute frame 0 would not serve as the
            // reference.
            trace_of(plugin, 2 * 8192, 8192, {clock_at(1), clock_at(1 + r.seed)});
            ASSERT_NE(plugin.bpm(), 120.0f) << r.what << ": seeded";
        }
        plugin.run(64, {start_at(0)});
        // Reset, the loop is seeded again from the next two ticks' interval.
        plugin.run(960, {clock_at(10)});
        plugin.run(960, {clock_at(10)});
        // Without a reset the first tick after the Start only re-anchors the phase and the second
        // nudges the old estimate, so 15 or 300 BPM cannot land on exactly 125.
        EXPECT_EQ(plugin.bpm() == 125.0f, r.resets) << r.what << ", bpm " << plugin.bpm();
    }
}

TEST(Run, ZeroBandwidthGivesTheDocumentedFigures)
{
    struct row {
        const char* what;
        // Counted from the plugin's first frame: ticks at 10 and 970 put the next one at 970 + 960
        // = 1930. The run below takes off the 1024 frames already played.
        int64_t third_tick; // the prediction is 1930
        float third_bpm;
        bool fourth_is_nan;
    } rows[] = {
        {"on the prediction", 1930, NAN, true},
        {"late", 1935, 0.0f, true},
        {"early", 1925, -0.0f, true},
    };
    for (const row& r : rows) {
        plugin_harness plugin;
        plugin.bandwidth() = 0.0f;
        plugin.run(1024, {clock_at(10), clock_at(970)});
        EXPECT_EQ(plugin.bpm(), 125.0f) << "the seeding tick gives the raw estimate, " << r.what;
        plugin.run(1024, {clock_at(r.third_tick - 1024)});
        if (std::isnan(r.third_bpm)) {
            EXPECT_TRUE(std::isnan(plugin.bpm())) << r.what;
        } else {
            EXPECT_EQ(plugin.bpm(), r.third_bpm) << r.what;
            // 0.0f and -0.0f compare equal, so only the sign bit tells the late tick from the
            // early one.
            EXPECT_EQ(std::signbit(plugin.bpm()), std::signbit(r.third_bpm)) << r.what;
        }
        plugin.run(1024, {clock_at(0)});
        EXPECT_EQ(std::isnan(plugin.bpm()), r.fourth_is_nan) << r.what;
    }
}

TEST(Run, TempoStepFrom125To120SettlesGradually)
{
    plugin_harness plugin;
    one_tick_per_block(plugin, 960, 200);
    ASSERT_EQ(plugin.bpm(), 125.0f);

    // Blocks of 1000 frames with a tick on frame 0: bpm[i] is the estimate
    // after the i-th tick spaced 1000 frames from its predecessor.
    const std::vector<float> bpm = one_tick_per_block(plugin, 1000, 1000);
    // This tick closes the last 960-frame block, so the first 1000-frame interval shows in bpm[1].
    EXPECT_EQ(bpm[0], 125.0f);
    const auto first_below = std::find_if(bpm.begin(), bpm.end(), [](float v) { return v < 120.0f; });
    EXPECT_EQ(first_below - bpm.begin(), 53);

    const auto lowest = std::min_element(bpm.begin(), bpm.end());
    EXPECT_EQ(lowest - bpm.begin(), 105);
    // The loop passes 120 and dips about 1 BPM below it, a fifth of the 5 BPM step, before it
    // comes back.
    EXPECT_NEAR(*lowest, 119.0f, 0.05f);

    // Ends up one past the last reading that is 0.01 BPM or more off. Stopping at the first
    // reading close to 120 could mistake the downward crossing near tick 53 for the end of the
    // settling.
    ptrdiff_t settled_from = 0;
    for (size_t i = 0; i < bpm.size(); ++i) {
        if (std::fabs(bpm[i] - 120.0f) >= 0.01f) {
            settled_from = static_cast<ptrdiff_t>(i) + 1;
        }
    }
    EXPECT_EQ(settled_from, 418);
}

TEST(Run, OtherEventsAndMessagesChangeNothing)
{
    std::vector<midi_event> clock = concat(even_clock(11, 960, 60), {start_at(5000), stop_at(40000)});
    std::stable_sort(clock.begin(), clock.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
    // Holds channel messages, system messages, undefined status bytes and a lone data byte. System
    // Reset (0xFF) is among them and has no effect on tempo or transport either.
    const std::vector<midi_event> noise = {
        {20, {0x90, 60, 100}}, {30, {0x80, 60, 0}}, {40, {0xB0, 7, 127}}, {50, {0xF2, 0, 0}},
        {60, {0xFE}},          {70, {0xF9}},        {80, {0x10}},         {90, {0xF0, 0x7E, 0xF7}},
        {100, {0xFF}},         {110, {0xF4}},       {120, {0xF1, 0x10}},  {130, {0xFD}},
    };
    std::vector<midi_event> noisy = clock;
    // Repeats the set in each of the 60 tick intervals, on frames 20 to 130 of each, just after
    // the tick on frame 11.
    for (int64_t offset = 0; offset < 57600; offset += 960) {
        for (const midi_event& e : noise) {
            noisy.push_back({e.frame + offset, e.bytes});
        }
    }
    std::stable_sort(noisy.begin(), noisy.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });

    plugin_harness plain;
    plugin_harness with_noise;
    const trace expected = trace_of(plain, 57600, 512, clock);
    const trace got = trace_of(with_noise, 57600, 512, noisy);
    EXPECT_EQ(got.bpm, expected.bpm);
    EXPECT_EQ(got.clock, expected.clock);
    EXPECT_EQ(got.start, expected.start);
    EXPECT_EQ(got.running, expected.running);
}

TEST(Run, EventsOfOtherTypesAreSkippedEvenWithAClockByte)
{
    plugin_harness plugin;
    const uint8_t clock_byte = 0xF8;
    plugin.input().clear();
    // Added by hand because the type is the point: the body is a Timing Clock byte, and only the
    // type URID sets it apart from a real tick.
    plugin.input().add(10, plugin.urids().map(LV2_ATOM__Chunk), &clock_byte, 1);
    plugin.input().add(20, plugin.urids().map(LV2_ATOM__Chunk), &clock_byte, 1);
    plugin.division() = 1.0f; // every tick counted would pulse
    plugin.run_prepared(64);
    EXPECT_EQ(runs_of_ones(plugin.clock()), runs{});
}

TEST(Run, ATimingClockWithTrailingBytesIsStillATick)
{
    plugin_harness plugin;
    plugin.division() = 1.0f;
    // Only the first byte makes this a tick; the other eight are ignored.
    plugin.run(128, {{7, {0xF8, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}}});
    EXPECT_EQ(runs_of_ones(plugin.clock()), (runs{{7, 56}}));
    // Puts the tick on absolute frame 967, 960 after the first, allowing for the 128 frames
    // already run.
    plugin.run(960, {clock_at(7 + 960 - 128)});
    EXPECT_EQ(plugin.bpm(), 125.0f) << "the tick is the reference";
}
