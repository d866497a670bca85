// What the live tests read from clock_record's records: the plugin's runs,
// the source's ticks and rolls, and what disturbed the clock or the record.
#include "record_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using frames = std::vector<uint32_t>;

const char* const header = "tavrin-record 1 rate=48000\n"
                           "port midi source=jack_midi_clock:mclk_out\n"
                           "port signal=0 edges source=tavrin:running_out\n"
                           "port signal=1 edges source=tavrin:start_out\n"
                           "port signal=2 edges source=tavrin:clock_out\n"
                           "first frame=1000\n";

record read(const std::string& body)
{
    // The body must end in a newline and carry its own end or at line, since the header gives the
    // record no length.
    std::istringstream in(header + body);
    record r;
    std::string error;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. After
    // a failed read the test goes on with whatever the record holds, and the reader's error stands
    // in the output.
    EXPECT_TRUE(read_record(in, r, error)) << error;
    return r;
}

// A roll of `ticks` ticks 960 frames apart from frame `start`, each pulsing
// on clock_out for 49 frames, framed by Start and Stop and the gate.
std::string roll(uint32_t start, int ticks)
{
    std::string lines = "midi frame=" + std::to_string(start) + " status=fa\n" + "edge signal=0 frame=" +
                        std::to_string(start) + " high=1\n";
    for (int i = 0; i < ticks; ++i) {
        // The first tick comes 100 frames after Start and the gate, so roll(2000, 10) has ticks at
        // 2100, 3060 and so on up to 10740.
        const uint32_t at = start + 100 + 960 * static_cast<uint32_t>(i);
        lines += "midi frame=" + std::to_string(at) + " status=f8\n";
        lines += "edge signal=2 frame=" + std::to_string(at) + " high=1\n";
        lines += "edge signal=2 frame=" + std::to_string(at + 49) + " high=0\n";
    }
    // Stop falls where the next tick would have been, so the gate is high for 100 + 960 * ticks
    // frames, 9700 for ten ticks. The expected sums in the tests rest on this.
    const uint32_t stop = start + 100 + 960 * static_cast<uint32_t>(ticks);
    lines += "midi frame=" + std::to_string(stop) + " status=fc\n" + "edge signal=0 frame=" + std::to_string(stop) +
             " high=0\n";
    return lines;
}

} // namespace

TEST(RecordFile, AWholeRunReadsAsTheSourceSentIt)
{
    // The second roll's first tick, at 40100, is 29360 frames after the first roll's last at
    // 10740. That gap must show up neither as an interval nor as a fault.
    const record r = read(roll(2000, 10) + roll(40000, 5) + "end frame=61000\n");
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.frames, 60000u);
    EXPECT_EQ(r.rate, 48000u);
    ASSERT_EQ(r.signals.size(), 3u);
    EXPECT_EQ(r.signals[2].source, "tavrin:clock_out");
    // Each roll adds a Start and a Stop to its ticks: 10 + 2 and 5 + 2.
    EXPECT_EQ(r.midi.size(), 19u);
    EXPECT_EQ(rolled_frames(r), 2u * 100 + 15 * 960);
    // Ten ticks give nine intervals and five give four, hence 13.
    EXPECT_EQ(tick_intervals(r), frames(13, 960)) << "the silence between the rolls is no interval";
    EXPECT_EQ(source_faults(r, 960.0, 2.0), frames{});
    EXPECT_EQ(pulse_faults(r, 0, 2, 960.0, 2.0, 0), frames{}) << "pulses of two rolls are not compared";

    const std::vector<signal_run> gate = runs_of(r, 0, 0);
    ASSERT_EQ(gate.size(), 2u);
    EXPECT_EQ(gate[0].start, 1000u) << "frames count from the first cycle";
    EXPECT_EQ(gate[0].end, 1000u + 100 + 10 * 960);
    EXPECT_EQ(runs_of(r, 2, 0).size(), 15u);
    EXPECT_EQ(r.missed_cycles + r.lost_events, 0u);
}

TEST(RecordFile, TicksAndPulsesOffTheirSpacingAreFaults)
{
    // The expected lists hold the offending distances themselves, not positions or counts. Source
    // faults come from the midi lines and pulse faults from the edges of signal 2, so a row with
    // only one of the two expects nothing from the other. The late pulse is 256 frames behind its
    // place at 3060 and spoils both distances beside it: 3316 - 2100 = 1216 and 4020 - 3316 = 704.
    // In the row without faults the distances are 962 and 958, both within the tolerance of 2, and
    // then 15980, which is taken as silence.
    struct row {
        const char* what;
        std::string events;
        frames source, pulses;
    } rows[] = {
        {"a tick lost at the source",
         "edge signal=0 frame=2000 high=1\nmidi frame=2100 status=f8\nmidi frame=3060 status=f8\n"
         "midi frame=4980 status=f8\nmidi frame=5940 status=f8\n",
         {1920}, {}},
        {"a tick doubled at the source",
         "edge signal=0 frame=2000 high=1\nmidi frame=2100 status=f8\nmidi frame=2100 status=f8\n"
         "midi frame=3060 status=f8\n",
         {0}, {}},
        {"within two frames is whole; a silence is no fault",
         "midi frame=2100 status=f8\nmidi frame=3062 status=f8\nmidi frame=4020 status=f8\n"
         "midi frame=20000 status=f8\n",
         {}, {}},
        {"a pulse a cycle late within a roll",
         "edge signal=0 frame=2000 high=1\n"
         "edge signal=2 frame=2100 high=1\nedge signal=2 frame=2149 high=0\n"
         "edge signal=2 frame=3316 high=1\nedge signal=2 frame=3365 high=0\n"
         "edge signal=2 frame=4020 high=1\nedge signal=2 frame=4069 high=0\n"
         "edge signal=0 frame=5000 high=0\n",
         {}, {1216, 704}},
    };
    for (const row& r : rows) {
        // The end line lies well after the last event of each row, so the end of the record cuts
        // no run short.
        const record got = read(r.events + "end frame=30000\n");
        EXPECT_EQ(source_faults(got, 960.0, 2.0), r.source) << r.what;
        EXPECT_EQ(pulse_faults(got, 0, 2, 960.0, 2.0, 0), r.pulses) << r.what;
    }
}

TEST(RecordFile, TheRecordersOwnLossIsCountedAndAnUnfinishedRecordSaysSo)
{
    // The two missed lines count as two cycles and their frames add up, 512 + 256 = 768. The
    // overflow line counts by its events, 17, not as one. With no end line the length comes from
    // the at line: 20000 - 1000 = 19000.
    const record r = read("missed frame=5000 frames=512\nmissed frame=9000 frames=256\n"
                          "overflow frame=9500 events=17\nat frame=20000\n");
    EXPECT_EQ(r.missed_cycles, 2u);
    EXPECT_EQ(r.missed_frames, 768u);
    EXPECT_EQ(r.lost_events, 17u);
    EXPECT_FALSE(r.complete) << "no end line: the recorder did not finish";
    EXPECT_EQ(r.frames, 19000u) << "as far as the last progress line";
}

TEST(RecordFile, RunsStartingBeforeFromAreLeftOutAndARunOpenAtTheEndEndsThere)
{
    // Counted from the first cycle, the runs are 500 to 600, 900 to 1100, and one from 2000 that
    // no falling edge closes.
    const record r = read("edge signal=2 frame=1500 high=1\nedge signal=2 frame=1600 high=0\n"
                          "edge signal=2 frame=1900 high=1\nedge signal=2 frame=2100 high=0\n"
                          "edge signal=2 frame=3000 high=1\nend frame=4000\n");
    // The limit of 1000 is in frames from the first cycle, like the runs, not in the record's
    // absolute frames.
    const std::vector<signal_run> runs = runs_of(r, 2, 1000);
    ASSERT_EQ(runs.size(), 1u) << "the run from 900 was high at 1000";
    EXPECT_EQ(runs[0].start, 2000u);
    // The open run is closed at the record's length, 4000 - 1000.
    EXPECT_EQ(runs[0].end, 3000u);
    EXPECT_EQ(runs_of(r, 2, 0).size(), 3u);
}

TEST(RecordFile, FramesAcrossTheWrapOfJacksFrameTime)
{
    // The frame time is 32 bits wide and wraps at 4294967296, which is 296 frames after this first
    // frame. The ticks therefore lie at 100 and at 296 + 764 = 1060, 960 apart, and the end at 296
    // + 2000 = 2296. Subtracting in a wider type without allowing for the wrap would give negative
    // frames.
    std::istringstream in("tavrin-record 1 rate=48000\nport midi source=x\nfirst frame=4294967000\n"
                          "midi frame=4294967100 status=f8\nmidi frame=764 status=f8\nend frame=2000\n");
    record r;
    std::string error;
    ASSERT_TRUE(read_record(in, r, error)) << error;
    EXPECT_EQ(tick_intervals(r), frames{960});
    EXPECT_EQ(r.frames, 2296u);
}

// A Song Position Pointer keeps its sixteenths, and gives back the bytes
// the source sent.
TEST(RecordFile, APointerKeepsItsPosition)
{
    // Both messages share frame 9, and both must be kept in the order they were written.
    std::istringstream in("tavrin-record 1 rate=48000\nfirst frame=0\nmidi frame=9 status=f2 position=200\n"
                          "midi frame=9 status=fb\nend frame=100\n");
    record r;
    std::string error;
    ASSERT_TRUE(read_record(in, r, error)) << error;
    ASSERT_EQ(r.midi.size(), 2u);
    EXPECT_EQ(r.midi[0].sixteenths, 200u);
    // MIDI sends the position as two seven-bit bytes, the low one first: 200 is 1 * 128 + 72, so
    // the bytes after F2 are 72 and 1. A message without data, such as the Continue below, gives
    // back its status byte alone.
    EXPECT_EQ(bytes_of(r.midi[0]), (std::vector<uint8_t>{0xF2, 200 & 0x7F, 200 >> 7}));
    EXPECT_EQ(bytes_of(r.midi[1]), std::vector<uint8_t>{0xFB});
}

TEST(RecordFile, WhatIsNoRecordIsNamedWithItsLine)
{
    // Each text goes wrong in its last line, and the error names that line, counted from 1 with
    // the header included; only the empty record has no line to name. The numeric rows sit at or
    // past the limits: 16384 is one more than fourteen bits can hold, and 99999999999 does not fit
    // a 32-bit frame.
    struct row {
        std::string text, error;
    } rows[] = {
        {"", "empty record"},
        {"RIFF....WAVE\n", "line 1: not a tavrin-record 1 header"},
        {"tavrin-record 2 rate=48000\n", "line 1: not a tavrin-record 1 header"},
        {"tavrin-record 1 rate=0\n", "line 1: not a tavrin-record 1 header"},
        {"tavrin-record 1 rate=48000\nedge signal=0 frame=5 high=1\n", "line 2: edge before the first cycle"},
        {"tavrin-record 1 rate=48000\nfirst frame=0\nedge signal=0 frame=5 high=1\n", "line 3: no such signal"},
        {"tavrin-record 1 rate=48000\nport signal=1 edges source=x\n", "line 2: ports are numbered from 0"},
        {"tavrin-record 1 rate=48000\nport signal=0 edges source=x\nfirst frame=0\nedge signal=0 frame=5 high=2\n",
         "line 4: a bad edge"},
        {"tavrin-record 1 rate=48000\nport signal=0 edges source=x\nfirst frame=0\nsound signal=0 frame=5 samples=2\n",
         "line 4: a bad sound"},
        {"tavrin-record 1 rate=48000\nfirst frame=0\nmidi frame=9 status=zz\n", "line 3: a bad status"},
        {"tavrin-record 1 rate=48000\nfirst frame=0\nmidi frame=9 status=f2\n", "line 3: a bad position"},
        {"tavrin-record 1 rate=48000\nfirst frame=0\nmidi frame=9 status=f2 position=16384\n",
         "line 3: a bad position"},
        {"tavrin-record 1 rate=48000\nfirst frame=0\nmidi frame=-9 status=f8\n", "line 3: no frame"},
        {"tavrin-record 1 rate=48000\nfirst frame=0\nmidi frame=99999999999 status=f8\n", "line 3: no frame"},
        {"tavrin-record 1 rate=48000\nfirst frame=0\nnote frame=9\n", "line 3: unknown line \"note\""},
    };
    // These texts go straight to read_record, since read() would put its own header first and
    // expects success.
    for (const row& r : rows) {
        std::istringstream in(r.text);
        record got;
        std::string error;
        EXPECT_FALSE(read_record(in, got, error)) << r.text;
        EXPECT_EQ(error, r.error) << r.text;
    }
}
