// The tick tracker and its line, on their own, fed tick frames whose answer
// is known.
#include "tick_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double rate = 48000.0;

// The line's sums counted afresh from its points, to hold the running ones
// against.
double interval_counted_afresh(const tempo_fit& fit)
{
    int64_t n = 0, k = 0, kk = 0, t = 0, kt = 0;
    const fit_point& origin = fit.points[fit.oldest];
    for (uint32_t i = 0; i < fit.count; ++i) {
        const fit_point& p = fit.points[(fit.oldest + i) & (ring_size - 1)];
        const auto dk = static_cast<int64_t>(p.step - origin.step);
        const auto dt = static_cast<int64_t>(p.frame - origin.frame);
        ++n;
        k += dk;
        kk += dk * dk;
        t += dt;
        kt += dk * dt;
    }
    return static_cast<double>(n * kt - k * t) / static_cast<double>(n * kk - k * k);
}

// A fresh line fed `frames`; what each tick did.
std::vector<fit_outcome> feed(tempo_fit& fit, const std::vector<uint32_t>& frames, double interval)
{
    std::vector<fit_outcome> outcomes;
    for (uint32_t frame : frames) {
        outcomes.push_back(fit_tick(fit, frame, interval));
    }
    return outcomes;
}

std::vector<uint32_t> even_ticks(uint32_t first, uint32_t interval, int count)
{
    std::vector<uint32_t> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(first + static_cast<uint32_t>(i) * interval);
    }
    return frames;
}

// Uniform in [-1, 1), repeatable.
struct jitter {
    uint64_t state;
    double next()
    {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
    }
};

} // namespace

// The running sums, slid over many more ticks than the window holds, across
// the wrap of the frame count and past a lost tick, give the slope that sums
// counted afresh give, and an even clock's interval exactly.
TEST(TempoFit, TheSlidingLineIsTheLineThroughItsPoints)
{
    const struct {
        const char* name;
        uint32_t first;
    } starts[] = {{"from frame 1000", 1000}, {"across the wrap", UINT32_MAX - 100000}};
    for (const auto& start : starts) {
        tempo_fit fit{};
        restart_fit(fit, 1000.0);
        std::vector<uint32_t> frames = even_ticks(start.first, 1000, 3 * fit_capacity);
        frames.erase(frames.begin() + fit_capacity); // a lost tick
        const std::vector<fit_outcome> outcomes = feed(fit, frames, 1000.0);
        for (fit_outcome o : outcomes) {
            EXPECT_EQ(o, fit_outcome::taken) << start.name;
        }
        EXPECT_EQ(fit.count, fit_capacity) << start.name;
        EXPECT_EQ(fit_interval(fit), 1000.0) << start.name;
        EXPECT_EQ(fit.curve.slope, interval_counted_afresh(fit)) << start.name;
        EXPECT_EQ(fit_newest(fit).step - fit.points[fit.oldest].step, fit_capacity - 1) << start.name;
    }
}

// Placed on the grid: a tick a fraction of an interval after the one before
// doubles it and is not taken, a gap of two or three intervals is one or two
// lost ticks, and more than four start the window over.
TEST(TempoFit, TicksArePlacedOnTheClocksGrid)
{
    const struct {
        uint32_t since; // frames after the 30th tick of an even 1000-frame clock
        fit_outcome outcome;
        uint32_t steps; // grid steps from the tick before, when taken
    } rows[] = {
        {0, fit_outcome::doubled, 0},      {200, fit_outcome::doubled, 0},   {300, fit_outcome::taken, 1},
        {1400, fit_outcome::taken, 1},     {1600, fit_outcome::taken, 2},    {3000, fit_outcome::taken, 3},
        {4400, fit_outcome::taken, 4},     {4600, fit_outcome::restarted, 0}, {1000000, fit_outcome::restarted, 0},
    };
    for (const auto& row : rows) {
        tempo_fit fit{};
        restart_fit(fit, 1000.0);
        feed(fit, even_ticks(5000, 1000, 30), 1000.0);
        const fit_point before = fit_newest(fit);
        EXPECT_EQ(fit_tick(fit, before.frame + row.since, 1000.0), row.outcome) << row.since;
        if (row.outcome == fit_outcome::taken) {
            EXPECT_EQ(fit_newest(fit).step - before.step, row.steps) << row.since;
        }
        if (row.outcome == fit_outcome::restarted) {
            EXPECT_EQ(fit.count, 1u) << row.since;
        }
    }
}

// Two gaps in a row are a clock at half its tempo, not ticks lost: the line
// starts over, and its second tick sets the new grid.
TEST(TempoFit, TwoGapsInARowStartTheLineOver)
{
    tempo_fit fit{};
    restart_fit(fit, 1000.0);
    feed(fit, even_ticks(5000, 1000, 30), 1000.0);
    const uint32_t last = fit_newest(fit).frame;
    EXPECT_EQ(fit_tick(fit, last + 2000, 1000.0), fit_outcome::taken);
    EXPECT_EQ(fit_tick(fit, last + 4000, 1000.0), fit_outcome::restarted);
    EXPECT_EQ(fit_tick(fit, last + 6000, 1000.0), fit_outcome::taken);
    EXPECT_EQ(fit_interval(fit), 2000.0);
}

// Jitter of ±2 ms (±96 frames on a 1000-frame interval) never reads as a
// move; a step of 4 % does within half a beat, and the window then sheds the
// old tempo's ticks until its line is the new tempo's.
TEST(TempoFit, AStepIsAMoveAndJitterIsNot)
{
    tempo_fit fit{};
    restart_fit(fit, 1000.0);
    jitter noise{7};
    uint32_t nominal = 100000;
    for (int i = 0; i < 20000; ++i, nominal += 1000) {
        const auto frame = static_cast<uint32_t>(nominal + std::lround(96.0 * noise.next()));
        ASSERT_NE(fit_tick(fit, frame, 1000.0), fit_outcome::moved) << "tick " << i;
    }
    EXPECT_NEAR(fit_interval(fit), 1000.0, 1.0);

    int moved_at = -1;
    for (int i = 0; i < 200; ++i, nominal += 1040) {
        const auto frame = static_cast<uint32_t>(nominal + std::lround(96.0 * noise.next()));
        if (fit_tick(fit, frame, 1000.0) == fit_outcome::moved && moved_at < 0) {
            moved_at = i;
        }
    }
    EXPECT_GE(moved_at, 0);
    EXPECT_LT(moved_at, 24);
    EXPECT_NEAR(fit_interval(fit), 1040.0, 1.0);
}

// Without jitter, an interval that shrinks evenly is a parabola through the
// ticks: from two beats into the ramp, the curve reads the interval at the
// newest tick, not the window's middle, and the window grows through it. Once
// the tempo holds again the bend is no longer read and the window grows back.
TEST(TempoFit, ARampIsReadAtTheNewestTick)
{
    tempo_fit fit{};
    restart_fit(fit, 1000.0);
    double t = 1000.0, interval = 1237.0;
    for (uint32_t i = 0; i < 2 * fit_capacity; ++i, t += interval) {
        fit_tick(fit, static_cast<uint32_t>(std::lround(t)), interval);
    }
    // The parabola's slope at a tick lies between the intervals either side
    // of it: a frame below the one that led to it.
    uint32_t longest = 0;
    for (int i = 0; i < 190; ++i) {
        interval -= 2.0; // 97 to about 140 BPM over 190 ticks
        t += interval;
        fit_tick(fit, static_cast<uint32_t>(std::lround(t)), interval);
        if (i >= 2 * static_cast<int>(ticks_per_beat)) {
            longest = std::max(longest, fit.count);
            EXPECT_NEAR(fit_interval(fit), interval - 1.0, 0.5) << "tick " << i << " of the ramp";
        }
    }
    t += interval;
    EXPECT_GT(longest, 4 * fit_recent);
    for (uint32_t i = 0; i < 2 * fit_capacity; ++i, t += interval) {
        fit_tick(fit, static_cast<uint32_t>(std::lround(t)), interval);
    }
    EXPECT_EQ(fit.count, fit_capacity);
    EXPECT_EQ(fit.curve.read_bend, 0.0);
    EXPECT_NEAR(fit_interval(fit), interval, 0.01);
}

// After a Start the tracker holds the tempo it read while a new window
// fills: into the same tempo, ticks stamped on 256-frame periods (±2.7 ms)
// move the reading by no more than 0.2 BPM, where a short window of them
// strays by a BPM; into a new tempo, the window is read once it disagrees,
// the first reading at most halfway there (as an interval), and the loop
// is moved to the window's interval.
TEST(TickTracker, AStartHoldsTheTempoUntilANewWindowIsSound)
{
    const struct {
        const char* name;
        uint32_t after;  // frames a tick after the Start
        uint32_t period; // stamps on the first frame of periods this long, or 0
        int read_by;     // the tick after the Start by which the new tempo is read, or 0 for the same
    } rows[] = {
        {"the same tempo, on periods", 1000, 256, 0},
        {"125 BPM", 960, 0, 4},
        {"97 BPM", 1237, 0, 4},
    };
    for (const auto& row : rows) {
        tick_tracker tracker{};
        init_tracker(tracker, rate);
        uint32_t frame = 1000;
        for (int i = 0; i < 800; ++i, frame += 1000) { // 120 BPM
            const uint32_t stamp = row.period ? frame / row.period * row.period : frame;
            track_tick(tracker, stamp, true, row.period != 0 && stamp % row.period == 0 ? row.period : 0u);
        }
        const float held = tracker.bpm;
        EXPECT_NEAR(held, 120.0f, 0.01f) << row.name;

        track_start(tracker);
        frame += 24000; // half a second stopped
        int first_read = 0;
        const float target = tempo_of(rate, row.after);
        for (int i = 1; i <= 4 * static_cast<int>(fit_recent); ++i, frame += row.after) {
            const uint32_t stamp = row.period ? frame / row.period * row.period : frame;
            track_tick(tracker, stamp, true, row.period != 0 && stamp % row.period == 0 ? row.period : 0u);
            if (row.read_by == 0) {
                EXPECT_NEAR(tracker.bpm, held, 0.2f) << row.name << ", tick " << i;
            } else if (first_read == 0 && tracker.bpm != held) {
                first_read = i;
                EXPECT_EQ(tracker.dll.e2 * rate, fit_interval(tracker.fit)) << row.name << ": the loop is moved";
                const double held_interval = interval_of(rate, held);
                EXPECT_LE(std::fabs(interval_of(rate, tracker.bpm) - held_interval),
                          0.5 * std::fabs(row.after - held_interval) + 0.01)
                    << row.name;
            }
        }
        if (row.read_by > 0) {
            EXPECT_GE(first_read, 1) << row.name;
            EXPECT_LE(first_read, row.read_by) << row.name;
            EXPECT_NEAR(tracker.bpm, target, 0.001f) << row.name;
        }
    }

    tick_tracker tracker{};
    init_tracker(tracker, rate);
    uint32_t frame = 1000;
    for (int i = 0; i < 200; ++i, frame += 1000) {
        track_tick(tracker, frame, true);
    }
    track_tick(tracker, frame, false);
    EXPECT_FALSE(tracker.fitting);
    frame += 960;
    track_tick(tracker, frame, true);
    EXPECT_EQ(tracker.fit.count, 1u) << "a tick while off starts the line over";
}
