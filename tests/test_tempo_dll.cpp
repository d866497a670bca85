// The tempo loop's arithmetic, on the record itself.
#include "tempo_dll.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
// Positions and periods go in as frames, while the record holds seconds, so every expected value
// below is frames over this rate: 960 frames become 0.02.
constexpr double frame_rate = 48000.0;
}

TEST(TempoLoop, SeedsFromTheWorkedExample)
{
    dll_state dll{};
    init_dll(dll, 960.0, 480.0, 6.0, frame_rate);

    const double omega = two_pi * 0.01 / 6.0;
    EXPECT_DOUBLE_EQ(dll.t0, 0.02);
    EXPECT_DOUBLE_EQ(dll.e2, 0.01);
    EXPECT_DOUBLE_EQ(dll.t1, 0.03);
    EXPECT_DOUBLE_EQ(dll.b, sqrt_two * omega);
    EXPECT_DOUBLE_EQ(dll.c, omega * omega);
}

// The seed stands for ticks at frames 480 and 960, so the loop resumes at tick 3, frame 1440,
// exactly where the seed predicts it (0.03 s).
TEST(TempoLoop, EvenTicksKeepTheSeededInterval)
{
    dll_state dll{};
    init_dll(dll, 960.0, 480.0, 6.0, frame_rate);
    for (int tick = 3; tick < 1000; ++tick) {
        ASSERT_NEAR(run_dll(dll, 480.0 * tick, frame_rate), 0.01, 1e-12) << "tick " << tick;
    }
}

TEST(TempoLoop, TickOnItsPredictionAdvancesByTheInterval)
{
    // Values exact in binary, so e is exactly zero.
    dll_state dll{1.0, 1.5, 0.5, 0.25, 0.125};
    // Frame 72000 is 1.5 s, equal to t1: with no error the old prediction becomes t0, and t1 moves
    // on by e2 to 2.0.
    const double interval = run_dll(dll, 1.5 * frame_rate, frame_rate);

    EXPECT_EQ(dll.t0, 1.5);
    EXPECT_EQ(dll.t1, 2.0);
    EXPECT_EQ(dll.e2, 0.5);
    EXPECT_EQ(interval, 0.5);
}

TEST(TempoLoop, LateTickStretchesTheInterval)
{
    dll_state dll{};
    init_dll(dll, 960.0, 480.0, 6.0, frame_rate);
    // The prediction is frame 1440, so this tick is 48 frames (1 ms) late; the error must raise
    // both the returned interval and the stored e2.
    const double late = run_dll(dll, 1440.0 + 48.0, frame_rate);
    EXPECT_GT(late, 0.01);
    EXPECT_GT(dll.e2, 0.01);
}

// A period of zero makes omega zero, hence b and c too: however far a tick lands from t1, its
// error is multiplied away and the state stays at 4800 / 48000 = 0.1.
TEST(TempoLoop, ZeroSeedPeriodFreezesTheLoop)
{
    dll_state dll{};
    init_dll(dll, 4800.0, 0.0, 6.0, frame_rate);
    EXPECT_EQ(dll.b, 0.0);
    EXPECT_EQ(dll.c, 0.0);
    EXPECT_EQ(dll.e2, 0.0);
    EXPECT_EQ(dll.t1, dll.t0);

    for (double now : {5000.0, 96000.0, 1e9}) {
        EXPECT_EQ(run_dll(dll, now, frame_rate), 0.0);
        EXPECT_EQ(dll.t0, 0.1);
        EXPECT_EQ(dll.t1, 0.1);
    }
}

// The setting divides the period: 0 / 0 makes the coefficients NaN, while 0.01 / 0 makes them
// infinite.
TEST(TempoLoop, ZeroSettingGivesNotANumberOrInfinity)
{
    dll_state zero_period{};
    init_dll(zero_period, 4800.0, 0.0, 0.0, frame_rate);
    EXPECT_TRUE(std::isnan(run_dll(zero_period, 4800.0, frame_rate)));

    dll_state late{};
    init_dll(late, 960.0, 480.0, 0.0, frame_rate);
    EXPECT_TRUE(std::isinf(late.b));
    // The tick is 60 frames past its prediction, so a nonzero error meets the infinite
    // coefficients.
    EXPECT_FALSE(std::isfinite(run_dll(late, 1500.0, frame_rate)));
}

TEST(TempoLoop, MovesBackOneCycleOnlyWhenTheCountHasWrapped)
{
    const double before_wrap = frame_count_cycle - 100.0;
    struct row {
        double prediction_frames, now;
        bool moves;
    } rows[] = {
        {frame_count_cycle + 860.0, 860.0, true},       // first tick after the wrap
        {frame_count_cycle - 40.0, 900.0, true},        // prediction just before the wrap
        {frame_count_cycle + 860.0, before_wrap, false}, // last tick before it
        {96000.0, 97000.0, false},                       // ordinary running
        {96000.0, 0.0, false},                           // early tick, not a wrap
    };
    for (const row& r : rows) {
        dll_state dll{};
        // Seeding one 1000-frame period earlier puts t1 on the row's prediction.
        init_dll(dll, r.prediction_frames - 1000.0, 1000.0, 6.0, frame_rate);
        const double t1 = dll.t1;
        carry_dll_across_wrap(dll, r.now, frame_rate);
        EXPECT_EQ(dll.t1 != t1, r.moves) << "prediction " << r.prediction_frames << ", now " << r.now;
        if (r.moves) {
            // A moved prediction may be negative: 40 frames before the wrap becomes -40, with the
            // tick at 900.
            EXPECT_NEAR(dll.t1 * frame_rate, r.prediction_frames - frame_count_cycle, 1e-3);
            // t0 has to move by the same cycle, or the gap between the two would no longer be one
            // period.
            EXPECT_NEAR(dll.t1 - dll.t0, 1000.0 / frame_rate, 1e-9);
        }
    }
}

TEST(TempoLoop, NotANumberPredictionIsLeftAlone)
{
    dll_state dll{NAN, NAN, NAN, 0.0, 0.0};
    carry_dll_across_wrap(dll, 10.0, frame_rate);
    EXPECT_TRUE(std::isnan(dll.t1));
}
