// What disturbed a live run, from what it left: host-stalled.* is a jalv run
// (jack_midi_clock at 125 BPM, division_in 1) whose host was stopped for
// 0.3 s, with jackd's log; pipewire-*.pw-top are PipeWire's client tables
// before and after the same stall under PipeWire. Counted since a mark, as
// the live tests judge a window of a run; and the rule that makes a
// disturbed run again.
#include "disturbance.h"
#include "record_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string text_of(const std::string& name)
{
    std::ifstream in(std::string(TAVRIN_RECORD_FIXTURES) + "/" + name);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

record record_of(const std::string& text)
{
    std::istringstream in(text);
    record r;
    std::string error;
    EXPECT_TRUE(read_record(in, r, error)) << error;
    return r;
}

disturbance_plan clock_at_125_bpm()
{
    disturbance_plan plan;
    plan.tick = plan.pulse = 960.0;
    plan.clients = {"jack_midi_clock", "tavrin"};
    return plan;
}

} // namespace

// Each report says its part: the record the source's late tick, the
// plugin's pulse that followed it and the recorder's skipped cycle, jackd's
// log its backend falling behind; a clean record with no reports is whole.
TEST(Disturbance, EachReportOfAStalledHostIsNamed)
{
    const disturbance_plan plan = clock_at_125_bpm();
    const record stalled = record_of(text_of("host-stalled.record"));
    const disturbances d = disturbances_of(stalled, lines_of(text_of("host-stalled.jackd.log")), "", plan);
    EXPECT_EQ(disturbed_since(d, {}, plan),
              "the recorder was not run in 1 cycles; JACK reports cycles missed by server (2); the source's stream "
              "has ticks 1920 frames apart against 960 (a tick lost, doubled or moved); clock_out has pulses 1920 "
              "frames apart against 960 (the plugin saw the clock moved)");
    // Marked after all of it, nothing more came.
    EXPECT_EQ(disturbed_since(d, mark_of(d), plan), "");
    const record clean = record_of(text_of("clean.record"));
    disturbance_plan at_90_bpm = plan;
    at_90_bpm.tick = at_90_bpm.pulse = 44100.0 * 60.0 / (24.0 * 90.0);
    EXPECT_EQ(disturbed_since(disturbances_of(clean, {}, "", at_90_bpm), {}, at_90_bpm), "");
}

// PipeWire's table counts each client's errors from its start: only what
// the clock's own clients gained since the mark counts.
TEST(Disturbance, PipeWiresTableCountsWhatTheClientsGainedSinceTheMark)
{
    const disturbance_plan plan = clock_at_125_bpm();
    const record clean = record_of("tavrin-record 1 rate=48000\nfirst frame=0\nend frame=48000\n");
    const disturbances before = disturbances_of(clean, {}, text_of("pipewire-before.pw-top"), plan);
    const disturbances after = disturbances_of(clean, {}, text_of("pipewire-after.pw-top"), plan);
    EXPECT_EQ(disturbed_since(before, {}, plan), "");
    EXPECT_EQ(disturbed_since(after, mark_of(before), plan), "JACK reports cycles missed by tavrin (112)");
    EXPECT_EQ(disturbed_since(after, mark_of(after), plan), "");
    // A client that is not the clock's does not count.
    disturbance_plan source_only = plan;
    source_only.clients = {"jack_midi_clock"};
    EXPECT_EQ(disturbed_since(disturbances_of(clean, {}, text_of("pipewire-after.pw-top"), source_only), {},
                              source_only),
              "");
}

// A server that restarts its clock after an xrun steps the frame time
// back: the recorder names the step, where it once wrote four billion
// missed frames.
TEST(Disturbance, AFrameTimeThatStepsBackIsItsOwnFault)
{
    const record r = record_of("tavrin-record 1 rate=48000\n"
                               "port signal=0 edges source=tavrin:running_out\n"
                               "first frame=1000\n"
                               "back frame=1000 frames=256\n"
                               "end frame=5000\n");
    EXPECT_EQ(r.back_steps, 1u);
    EXPECT_EQ(r.missed_cycles, 0u);
    EXPECT_EQ(r.missed_frames, 0u);
    const disturbance_plan plan;
    EXPECT_EQ(disturbed_since(disturbances_of(r, {}, "", plan), {}, plan),
              "the server's frame time stepped back in 1 cycles");
}

// A mark is a line, read back as it was written; a line that is not one
// is refused.
TEST(Disturbance, AMarkIsReadBackAsWritten)
{
    disturbance_mark m;
    m.source_faults = 2;
    m.pulse_faults = 1;
    m.missed_cycles = 3;
    m.lost_events = 4;
    m.back_steps = 5;
    m.missed_by = {{"server", 6}, {"Ardour", 7}};
    disturbance_mark back;
    ASSERT_TRUE(read_mark(mark_line(m), back)) << mark_line(m);
    EXPECT_EQ(mark_line(back), mark_line(m));
    EXPECT_EQ(back.missed_by, m.missed_by);
    disturbance_mark empty;
    ASSERT_TRUE(read_mark(mark_line({}), empty));
    EXPECT_TRUE(empty.missed_by.empty());
    EXPECT_FALSE(read_mark("not a mark", back));
}

// A check outside its bound makes the run again only with a disturbed
// record, and not past the last attempt.
TEST(Disturbance, OnlyADisturbedRunThatFailedIsMadeAgain)
{
    const struct {
        size_t failed;
        const char* disturbance;
        int attempt;
        bool again;
    } rows[] = {
        {0, "", 1, false},
        {0, "the recorder was not run in 1 cycles", 1, false},
        {2, "", 1, false},
        {2, "the recorder was not run in 1 cycles", 1, true},
        {2, "the recorder was not run in 1 cycles", run_attempts - 1, true},
        {2, "the recorder was not run in 1 cycles", run_attempts, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(run_again(row.failed, row.disturbance, row.attempt), row.again)
            << row.failed << " failed, \"" << row.disturbance << "\", attempt " << row.attempt;
    }
}
