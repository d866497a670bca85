// The live tests' verdicts on recorded runs: a clean run passes, a run the
// source or the recorder disturbed fails checks and shows what disturbed it
// (so the test makes it again), and a plugin's own fault fails under a whole
// record. clean.record and resume.record are records of the jalv test
// (jack_midi_clock at 90 BPM at 44.1 kHz, Start, Stop, Continue, Stop; at
// 125 BPM at 48 kHz with --no-transport); the others are clean.record with
// one thing done to it: six ticks the source lost in the first roll (and
// their pulses), thirty events the recorder's queue dropped, thirty-two
// cycles the recorder was not run in, and triggers and pulses of 48 and 49
// frames, as a plugin that keeps 48 kHz's lengths at 44.1 kHz gives.
// They are kept whole, not made from clean.record here, so that the judge
// reads each as clock_record writes a record, header and loss lines and all.
// jittered-*.record hold jack_midi_clock at 120 BPM with --jitter-level 5,
// each interval off and the phase wandering, beside the readings of bpm_out
// jalv gave, at division_in 6: with follow_in and grid_in on, and with the
// loop alone; grid-line-lags.record, the same clock's pulses on the grid of
// a plugin whose grid kept the phase of its 32-beat line.
#include "disturbance.h"
#include "record_checks.h"
#include "record_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

record load(const std::string& name)
{
    std::ifstream in(std::string(TAVRIN_RECORD_FIXTURES) + "/" + name);
    record r;
    std::string error;
    EXPECT_TRUE(in && read_record(in, r, error)) << name << ": " << error;
    return r;
}

// Whether the judge's rule takes the whole record for disturbed, at a
// pulse a tick of `tick` frames.
bool disturbed(const record& r, double tick)
{
    disturbance_plan plan;
    plan.tick = plan.pulse = tick;
    return !disturbed_since(disturbances_of(r, {}, "", plan), {}, plan).empty();
}

std::vector<std::string> failed(const std::vector<check_result>& checks)
{
    std::vector<std::string> out;
    for (const check_result& c : checks) {
        if (!c.ok) out.push_back(c.text.substr(0, c.text.find(',')));
    }
    return out;
}

} // namespace

TEST(RecordChecks, EachRecordIsJudgedAsItsRunDeserves)
{
    struct row {
        const char* fixture;
        bool resume;
        double tick;
        bool disturbed;
        std::vector<std::string> failing;
    } rows[] = {
        {"clean.record", false, 1225.0, false, {}},
        {"resume.record", true, 960.0, false, {}},
        {"lost-ticks.record", false, 1225.0, true, {"clock_out gave 274 pulses for about 280 rolled"}},
        {"missed-cycles.record", false, 1225.0, true, {"clock_out gave 273 pulses for about 280 rolled"}},
        {"recorder-lost.record", false, 1225.0, true, {"clock_out gave 270 pulses for about 280 rolled"}},
        {"trigger-48.record", false, 1225.0, false,
         {"clock_out pulses last 45 frames (shortest 49", "start_out triggers last 44 frames (shortest 48"}},
    };
    for (const row& r : rows) {
        const record rec = load(r.fixture);
        run_plan plan;
        plan.rolls = r.resume ? 0 : 2;
        plan.division = 1;
        plan.block = 256;
        const std::vector<check_result> checks = r.resume ? resume_checks(rec, plan) : transport_checks(rec, plan);
        EXPECT_EQ(failed(checks), r.failing) << r.fixture;
        EXPECT_EQ(disturbed(rec, r.tick), r.disturbed) << r.fixture;
    }
}

// A steady clock's readings against the tempo its source really sent since
// its Start, over 32 beats at most: the line holds them within 0.25 BPM
// (rms), the loop alone under the same jitter strays further; a record without its Start, or
// with too few readings after eight beats, judges nothing and fails.
TEST(RecordChecks, ASteadyClocksReadingsAreJudgedAgainstTheTicksItSent)
{
    const auto readings_of = [](const std::string& text) {
        std::istringstream in(text);
        reading_log log;
        std::string error;
        EXPECT_TRUE(read_readings(in, log, error)) << error;
        return log;
    };
    const auto file_of = [](const std::string& name) {
        std::ifstream in(std::string(TAVRIN_RECORD_FIXTURES) + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const struct {
        const char* name;
        std::string readings;
        uint32_t from;
        bool ok;
        const char* worst;
    } rows[] = {
        {"jittered-following", file_of("jittered-following.readings"), 0, true, "(0.060, worst 0.119, over 24 readings)"},
        {"jittered-loop-alone", file_of("jittered-loop-alone.readings"), 0, false, "(0.416, worst 1.135, over 24 readings)"},
        {"jittered-following", "reading seconds=4.5 bpm=120.0\nreading seconds=5.0 bpm=120.0\n", 0, false,
         "over 2 readings"},
        {"jittered-following", file_of("jittered-following.readings"), 4000000, false, "over 0 readings"},
    };
    for (const auto& row : rows) {
        const std::vector<check_result> checks =
            steady_checks(load(std::string(row.name) + ".record"), readings_of(row.readings), 0.25, row.from);
        ASSERT_EQ(checks.size(), 1u) << row.name;
        EXPECT_EQ(checks[0].ok, row.ok) << row.name << ": " << checks[0].text;
        EXPECT_NE(checks[0].text.find(row.worst), std::string::npos) << checks[0].text;
    }
}

// A wandering clock's pulses on the grid are judged against its ticks: on
// them or ahead of a late one passes; a grid that lags the ticks fails all
// three checks, one pulse missing fails the count alone, and a record
// without its Start judges nothing and fails.
TEST(RecordChecks, PulsesOnAWanderingClocksGridAreJudgedAgainstItsTicks)
{
    record missing = load("jittered-following.record");
    std::vector<recorded_edge>& edges = missing.signals[2].edges;
    const auto middle = edges.begin() + static_cast<std::ptrdiff_t>(edges.size() / 4 * 2);
    edges.erase(middle, middle + 2);
    record no_start = load("jittered-following.record");
    no_start.midi.erase(no_start.midi.begin(), no_start.midi.end() - 100);
    const struct {
        const char* name;
        record r;
        std::vector<std::string> failing;
    } rows[] = {
        {"jittered-following", load("jittered-following.record"), {}},
        {"grid-line-lags",
         load("grid-line-lags.record"),
         {"clock_out on the grid: each pulse 6 ticks after the one before (2 of 87 pulses not)",
          "clock_out on the grid: no pulse after its tick (26 late",
          "clock_out on the grid within the intervals' own jitter of 0.602 ms of its ticks (5.009 rms"}},
        {"one pulse missing",
         missing,
         {"clock_out on the grid: each pulse 6 ticks after the one before (1 of 98 pulses not)"}},
        {"no Start", no_start, {"clock_out on the grid: the source sent 0 ticks after a Start, too few to judge"}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> failing;
        for (const check_result& c : grid_checks(row.r, 6, 0)) {
            if (!c.ok) failing.push_back(c.text);
        }
        ASSERT_EQ(failing.size(), row.failing.size()) << row.name << ": " << (failing.empty() ? "" : failing[0]);
        for (size_t i = 0; i < failing.size(); ++i) {
            EXPECT_EQ(failing[i].rfind(row.failing[i], 0), 0u) << row.name << ": " << failing[i];
        }
    }
}

// Pulses while switching: every sixth tick, on the tick or on the grid,
// passes; a pulse lost, or one drawn twice (once on the grid and again on
// its tick, a tick later), fails, and names how far apart the odd ones came.
TEST(RecordChecks, PulsesWhileSwitchingComeEveryDivisionTicks)
{
    const auto with_edges = [](std::vector<recorded_edge> edges) {
        record r = load("jittered-following.record");
        r.signals[2].edges = std::move(edges);
        return r;
    };
    record base = load("jittered-following.record");
    std::vector<uint32_t> ticks;
    for (const recorded_message& m : base.midi) {
        if (m.status == 0xF8) ticks.push_back(m.frame);
    }
    std::vector<recorded_edge> every_sixth, one_lost, one_twice;
    for (size_t i = 0; i + 1 < ticks.size(); i += 6) {
        const std::vector<recorded_edge> pulse{{ticks[i], true}, {ticks[i] + 48, false}};
        every_sixth.insert(every_sixth.end(), pulse.begin(), pulse.end());
        if (i != 300) one_lost.insert(one_lost.end(), pulse.begin(), pulse.end());
        one_twice.insert(one_twice.end(), pulse.begin(), pulse.end());
        if (i == 300) one_twice.insert(one_twice.end(), {{ticks[i + 1], true}, {ticks[i + 1] + 48, false}});
    }
    const struct {
        const char* name;
        record r;
        bool ok;
        const char* text;
    } rows[] = {
        {"every sixth tick", with_edges(every_sixth), true, "(0 of "},
        {"one lost", with_edges(one_lost), false, "(1 of "},
        {"one twice", with_edges(one_twice), false, "(2 of "},
    };
    for (const auto& row : rows) {
        const std::vector<check_result> checks = switch_checks(row.r, 6, 0);
        ASSERT_EQ(checks.size(), 1u) << row.name;
        EXPECT_EQ(checks[0].ok, row.ok) << row.name << ": " << checks[0].text;
        EXPECT_NE(checks[0].text.find(row.text), std::string::npos) << row.name << ": " << checks[0].text;
    }
}

// A host that hands the plugin its clock late (Ardour hands a track its own
// clock a period and 16 frames after it sent it): pulses on the ticks tell
// how late, and pulses on the grid are judged against the ticks moved by it.
TEST(RecordChecks, PulsesAreJudgedWhereTheHostHandedTheTicks)
{
    const auto shifted = [](record r, uint32_t frames) {
        for (recorded_edge& e : r.signals[2].edges) e.frame += frames;
        return r;
    };
    record on_ticks = load("jittered-following.record");
    std::vector<recorded_edge> edges;
    for (const recorded_message& m : on_ticks.midi) {
        if (m.status == 0xF8) edges.insert(edges.end(), {{m.frame, true}, {m.frame + 48, false}});
    }
    on_ticks.signals[2].edges = edges;
    EXPECT_EQ(path_delay(on_ticks), 0u);
    EXPECT_EQ(path_delay(shifted(on_ticks, 272)), 272u);

    const record late = shifted(load("jittered-following.record"), 272);
    const auto failing = [](const std::vector<check_result>& checks) {
        return std::count_if(checks.begin(), checks.end(), [](const check_result& c) { return !c.ok; });
    };
    EXPECT_GT(failing(grid_checks(late, 6, 0)), 0);
    EXPECT_EQ(failing(grid_checks(late, 6, 0, 272)), 0);
}

// A source that rolls 200 ticks from a Start, stops, points at bar 5 beat 2
// (68 sixteenths) and continues for 200 ticks, with the host `delay`
// frames behind it; clock_out pulses where `song_at_continue` puts the
// song, every 96 ticks, `late` frames after the ticks.
record song_run(uint32_t song_at_continue, uint32_t late)
{
    constexpr uint32_t interval = 1000, delay = 272;
    record r;
    r.rate = 48000;
    r.signals.resize(3);
    uint32_t frame = 1000, song = 0;
    auto roll = [&](uint32_t ticks) {
        for (uint32_t i = 0; i < ticks; ++i, frame += interval, ++song) {
            r.midi.push_back({frame, 0xF8});
            if (song % 96 == 0) {
                r.signals[2].edges.insert(r.signals[2].edges.end(),
                                          {{frame + delay + late, true}, {frame + delay + late + 49, false}});
            }
        }
    };
    r.midi.push_back({frame - 10, 0xFA});
    roll(200);
    r.midi.push_back({frame, 0xFC});
    frame += 48000;
    r.midi.push_back({frame, 0xF2, 68});
    r.midi.push_back({frame, 0xFB});
    song = song_at_continue;
    roll(200);
    r.midi.push_back({frame, 0xFC});
    r.frames = frame + 48000;
    return r;
}

TEST(RecordChecks, PulsesOnTheSongAreJudgedWhereTheSourcePutIt)
{
    const struct {
        const char* what;
        record r;
        std::vector<uint32_t> pointers;
        size_t failing;
    } rows[] = {
        {"on the song", song_run(68 * 6, 0), {68}, 0},
        {"on the song, no pointers asked", song_run(68 * 6, 0), {}, 0},
        {"the pointer ignored", song_run(200, 0), {68}, 2},
        {"a frame late", song_run(68 * 6, 1), {68}, 2},
        {"located elsewhere", song_run(68 * 6, 0), {32}, 1},
    };
    for (const auto& row : rows) {
        const std::vector<check_result> checks = song_checks(row.r, 96, 272, row.pointers);
        EXPECT_EQ(static_cast<size_t>(std::count_if(checks.begin(), checks.end(), [](const check_result& c) {
                      return !c.ok;
                  })),
                  row.failing)
            << row.what;
    }
}

// Pulses moved by offset_in are judged against the ticks moved by it: the
// same clock's grid pulses, 10 ms earlier or later, pass there and fail
// where no offset is asked.
TEST(RecordChecks, PulsesAreJudgedAgainstTheTicksMovedByTheOffset)
{
    const auto failing = [](const std::vector<check_result>& checks) {
        return std::count_if(checks.begin(), checks.end(), [](const check_result& c) { return !c.ok; });
    };
    for (const double offset : {-10.0, 10.0}) {
        record moved = load("jittered-following.record");
        for (recorded_edge& e : moved.signals[2].edges) {
            e.frame += static_cast<uint32_t>(static_cast<int32_t>(offset * moved.rate / 1000.0));
        }
        EXPECT_EQ(failing(grid_checks(moved, 6, 0, 0, offset)), 0) << offset;
        EXPECT_GT(failing(grid_checks(moved, 6, 0)), 0) << offset;
        EXPECT_GT(failing(grid_checks(moved, 6, 0, 0, -offset)), 0) << offset;
    }
    // Early, the pulse of a tick the source never sent, 10 ms before it was
    // due, is not judged; late, one after the last tick's is.
    for (const double offset : {-10.0, 10.0}) {
        record moved = load("jittered-following.record");
        const auto shift = static_cast<uint32_t>(static_cast<int32_t>(offset * moved.rate / 1000.0));
        for (recorded_edge& e : moved.signals[2].edges) e.frame += shift;
        uint32_t last_tick = 0, before = 0;
        for (const recorded_message& m : moved.midi) {
            if (m.status != 0xF8) continue;
            before = last_tick;
            last_tick = m.frame;
        }
        const uint32_t never_came = 2 * last_tick - before + shift;
        moved.signals[2].edges.insert(moved.signals[2].edges.end(), {{never_came, true}, {never_came + 49, false}});
        EXPECT_EQ(failing(grid_checks(moved, 6, 0, 0, offset)) == 0, offset < 0.0) << offset;
    }
}

TEST(RecordChecks, ASilentSignalWithAnySampleNotZeroFails)
{
    std::istringstream in("tavrin-record 1 rate=48000\n"
                          "port signal=0 edges source=a\nport signal=1 edges source=b\nport signal=2 edges source=c\n"
                          "port signal=3 silent source=master\nfirst frame=0\n"
                          "sound signal=3 frame=500 samples=3\nend frame=48000\n");
    record rec;
    std::string error;
    ASSERT_TRUE(read_record(in, rec, error)) << error;
    run_plan plan;
    plan.silent = {3};
    const std::vector<check_result> checks = resume_checks(rec, plan);
    ASSERT_FALSE(checks.empty());
    EXPECT_FALSE(checks[0].ok);
    EXPECT_EQ(checks[0].text, "master stays silent (3 samples not 0)");
}

TEST(RecordChecks, RollsThatDoNotMatchTheGateFail)
{
    const record rec = load("clean.record");
    run_plan plan;
    plan.rolls = 3; // the test says it rolled three times; the gate rose twice
    plan.division = 1;
    plan.block = 256;
    const std::vector<std::string> failing = failed(transport_checks(rec, plan));
    ASSERT_EQ(failing.size(), 2u);
    EXPECT_EQ(failing[0], "running_out is high once per roll");
    EXPECT_EQ(failing[1], "start_out gives one trigger per Start and Continue");
}
