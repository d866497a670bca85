// tavrin-render, the offline host: its scenarios, its reading of
// jack_midi_dump text, its CSV, and its answers to bad input.
#include "csv_output.h"
#include "midi_dump.h"
#include "plugin_runner.h"
#include "record_clock.h"
#include "scenario.h"
#include "tavrin_uris.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits CSV text into rows for checking by index. getline drops the newline and adds no empty row
// after a final one, so back() is the last row written; empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Renders `s` through the built bundle and returns the CSV text.
std::string render_csv(const scenario& s, csv_shape shape, bool exact = false)
{
    // The checks here are EXPECT rather than ASSERT because ASSERT returns without a value and so
    // needs a void function. When the bundle does not load, the test is marked failed and the
    // caller gets empty text.
    std::string error;
    auto runner = plugin_runner::load(TAVRIN_BUNDLE_DIR, TAVRIN_URI, error);
    EXPECT_NE(runner, nullptr) << error;
    if (!runner) return "";
    char* text = nullptr;
    size_t size = 0;
    // A memory stream takes the place of an output file. The text and size variables are only
    // certain to be current after a flush or close, and the buffer is allocated by the stream, so
    // this function must free it.
    std::FILE* out = open_memstream(&text, &size);
    {
        // The inner scope ends the writer's life before the stream is closed, so nothing it does
        // on destruction can touch a closed stream. The renderer hands each block to the lambda,
        // which passes it on to the writer.
        csv_output csv(out, shape, s.rate, runner->signal_outputs(), exact);
        EXPECT_TRUE(runner->render(scenario_events(s), settings_of(s, scenario_frames(s)),
                                   [&](const block_output& b) { csv.add(b); }, error))
            << error;
    }
    // Closing comes before reading: it flushes the stream and settles the pointer and size. The
    // result is then copied with its explicit size before the buffer is freed.
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

// What a finished run of the tool leaves behind: its exit code, or -1 if it did not exit normally,
// and its whole stderr text with the newlines kept.
struct command_result {
    int status;
    std::string stderr_text;
};

// A temporary file of this run's own: two runs of the suites at once do
// not share it.
std::string own_temp(const std::string& name)
{
    // The process id keeps two runs apart, but within one process the same name gives the same
    // path, so each use must be done with its file before the next begins.
    return testing::TempDir() + "render_test_" + std::to_string(getpid()) + "_" + name;
}

// Runs the tool through the shell, which splits the arguments at spaces and applies the
// redirections. Stdout is discarded and stderr goes to a temporary file, since std::system gives
// back only a status.
command_result run_tool(const std::string& arguments)
{
    const std::string err_file = own_temp("render_stderr.txt");
    const std::string command = std::string(TAVRIN_RENDER_COMMAND) + " " + arguments + " >/dev/null 2>" + err_file;
    const int status = std::system(command.c_str());
    std::stringstream text;
    text << std::ifstream(err_file).rdbuf();
    std::remove(err_file.c_str());
    // std::system returns an encoded wait status, not the exit code, so it must be unpacked before
    // a test can compare it with 1 or 2. The -1 cannot be mistaken for an exit code, as those are
    // 0 to 255.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

} // namespace

TEST(RenderScenario, A125BpmClockReadsExactlyAndPulsesOnEveryBeat)
{
    // With 24 ticks to a beat, 125 BPM makes a tick every 60 / (24 * 125) = 0.02 s, which is 960
    // frames at 48 kHz. The expected frames below all rest on that interval and a first tick at
    // frame 480.
    scenario s;
    s.bpm = 125.0;
    s.duration = 1.0;
    const std::vector<std::string> blocks = lines_of(render_csv(s, csv_shape::blocks));
    // This has to be an ASSERT: the lookups by index that follow would read past the end of a
    // short vector.
    ASSERT_GT(blocks.size(), 10u);
    EXPECT_EQ(blocks[0], "frame,seconds,bpm_out");
    // Before two ticks have arrived there is no interval to measure, and bpm_out reads 120.
    EXPECT_EQ(blocks[1], "0,0.000000,120.000000");
    // Ticks fall on frames 480, 1440, ...: the second seeds the loop during the sixth block.
    EXPECT_EQ(blocks[6], "1280,0.026667,125.000000");
    // The cut starts at the last comma and keeps it, so the whole final field is compared and a
    // value such as 1125 could not match.
    EXPECT_EQ(blocks.back().substr(blocks.back().find_last_of(',')), ",125.000000");
    // Exact output prints the bits of the value rather than six decimals: 0x1.e is 1.875, times
    // 2^6 gives 120, and 0x1.f4 is 1.953125, times 2^6 gives 125.
    const std::vector<std::string> exact = lines_of(render_csv(s, csv_shape::blocks, true));
    EXPECT_EQ(exact[1], "0,0.000000,0x1.ep+6") << "120 as a hexadecimal float";
    EXPECT_EQ(exact.back().substr(exact.back().find_last_of(',')), ",0x1.f4p+6");

    // The edges shape lists each signal's value at frame 0 and then only changes. The default
    // division pulses on the 24th tick, 480 + 23 * 960 = 22560, and again 24 ticks later at 45600;
    // the output is back at 0 on the 49th frame after each.
    const std::vector<std::string> edges = lines_of(render_csv(s, csv_shape::edges));
    const std::vector<std::string> expected = {
        "frame,seconds,signal,value",           "0,0.000000,running_out,0",
        "0,0.000000,start_out,0",               "0,0.000000,clock_out,0",
        "22560,0.470000,clock_out,1",           "22609,0.471021,clock_out,0",
        "45600,0.950000,clock_out,1",           "45649,0.951021,clock_out,0",
    };
    EXPECT_EQ(edges, expected);
}

// At 44.1 kHz a 125 BPM clock ticks every 882 frames: the tempo, the
// seconds column and a pulse of 45 frames follow the rate.
TEST(RenderScenario, TheRateIsTheHostsSampleRate)
{
    scenario s;
    std::string error;
    // The rate is set through the directive, not the field, so the parser is tested along with the
    // render.
    ASSERT_TRUE(apply_directive(s, {"rate", "44100"}, error)) << error;
    s.bpm = 125.0;
    s.duration = 1.0;
    const std::vector<std::string> blocks = lines_of(render_csv(s, csv_shape::blocks));
    EXPECT_EQ(blocks.back().substr(blocks.back().find_last_of(',')), ",125.000000");
    const std::vector<std::string> edges = lines_of(render_csv(s, csv_shape::edges));
    auto has = [&](const std::string& line) { return std::find(edges.begin(), edges.end(), line) != edges.end(); };
    // 20727 / 44100 is 0.47 s, the same moment as frame 22560 at 48 kHz: the pulse keeps its time
    // while its frame number follows the rate.
    EXPECT_TRUE(has("20727,0.470000,clock_out,1")) << "the 24th tick, 441 + 23 * 882";
    EXPECT_TRUE(has("20772,0.471020,clock_out,0"));
}

TEST(RenderScenario, TransportAndDivisionReachThePlugin)
{
    scenario s;
    std::string error;
    // The directives go through the parser one by one, as a scenario file's lines would. The
    // 64-frame block matters: 4800 and 9600 are 75 and 150 whole blocks, so the transport edges
    // land exactly on the event frames.
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"start", "0.1"}, {"stop", "0.2"}, {"division", "1"}, {"duration", "0.25"}, {"block", "64"}}) {
        ASSERT_TRUE(apply_directive(s, words, error)) << error;
    }
    const std::vector<std::string> edges = lines_of(render_csv(s, csv_shape::edges));
    // Start at frame 4800 acts from the start of its 64-frame block, 4800; Stop from 9600.
    auto has = [&](const std::string& line) { return std::find(edges.begin(), edges.end(), line) != edges.end(); };
    EXPECT_TRUE(has("4800,0.100000,running_out,1"));
    EXPECT_TRUE(has("4800,0.100000,start_out,1"));
    // The start pulse is 48 frames, 1 ms at 48 kHz, and ends inside a block: only its beginning
    // was tied to the block's start.
    EXPECT_TRUE(has("4848,0.101000,start_out,0"));
    EXPECT_TRUE(has("9600,0.200000,running_out,0"));
    // Frame 480 lies inside the block that begins at 448, so clock pulses are placed on the tick's
    // own frame and not at a block's start.
    EXPECT_TRUE(has("480,0.010000,clock_out,1")) << "division 1 pulses on the first tick";
}

// 'follow 1' reaches follow_in: a step reads the new tempo within a beat.
TEST(RenderScenario, FollowReachesThePlugin)
{
    // The run with follow at 0 is the control: one second after the step from 97 to 140 BPM it
    // must still be 0.1 BPM or more away, or the test would pass without the setting reaching the
    // plugin.
    for (const char* follow : {"0", "1"}) {
        scenario s;
        std::string error;
        for (const auto& words : std::vector<std::vector<std::string>>{
                 {"bpm", "97"}, {"step", "1", "140"}, {"duration", "2"}, {"follow", follow}}) {
            ASSERT_TRUE(apply_directive(s, words, error)) << error;
        }
        const std::vector<std::string> blocks = lines_of(render_csv(s, csv_shape::blocks));
        const double last = std::stod(blocks.back().substr(blocks.back().find_last_of(',') + 1));
        EXPECT_EQ(std::fabs(last - 140.0) < 0.1, std::string(follow) == "1") << "follow " << follow << ": " << last;
    }
}

// 'grid 1' reaches grid_in: after a lost tick the pulses stay on the grid,
// where on the ticks' frames each comes a tick (1000 frames) later.
TEST(RenderScenario, GridReachesThePlugin)
{
    // Holds, for grid off and on, the frame of the first clock pulse after 3.5 s; 0 means none
    // found yet. The cutoff lies half a second past the lost tick.
    long first_after[2] = {};
    for (const int grid : {0, 1}) {
        scenario s;
        std::string error;
        for (const auto& words : std::vector<std::vector<std::string>>{
                 {"division", "6"}, {"lose", "3"}, {"duration", "5"}, {"grid", grid ? "1" : "0"}}) {
            ASSERT_TRUE(apply_directive(s, words, error)) << error;
        }
        for (const std::string& line : lines_of(render_csv(s, csv_shape::edges))) {
            if (!line.ends_with(",clock_out,1")) continue;
            // stol stops at the first comma, so it reads just the frame column of the row.
            const long frame = std::stol(line);
            if (frame > 168000 && first_after[grid] == 0) first_after[grid] = frame;
        }
    }
    // Modulo a division (6000 frames): either train's first pulse after 3.5 s may be the earlier.
    const long later = ((first_after[0] - first_after[1]) % 6000 + 6000) % 6000;
    // Worked through: ticks fall on 480 + 1000k, so on the grid the pulse after frame 168000 is
    // near 173480, while counting one tick short gives 168480. The difference of -5000 becomes
    // 1000 modulo 6000; adding 6000 before the second remainder is needed because % keeps the sign
    // in C++.
    EXPECT_NEAR(later, 1000, 1) << first_after[0] << " on the ticks, " << first_after[1] << " on the grid";
}

// 'position' sends a Song Position Pointer and 'song 1' reaches
// position_in: after a Stop, a pointer of one sixteenth and a Continue,
// the first tick is song tick 6, which pulses at division 6 only with it on.
TEST(RenderScenario, PositionAndSongReachThePlugin)
{
    // With song at 0 the same tick must not pulse, which shows that the pulse comes from the
    // setting and not from the plain count of ticks.
    for (const char* song : {"0", "1"}) {
        scenario s;
        std::string error;
        for (const auto& words : std::vector<std::vector<std::string>>{{"start", "0.005"},
                                                                       {"stop", "0.1"},
                                                                       {"position", "0.15", "1"},
                                                                       {"continue", "0.2"},
                                                                       {"division", "6"},
                                                                       {"duration", "0.25"},
                                                                       {"song", song}}) {
            ASSERT_TRUE(apply_directive(s, words, error)) << error;
        }
        // Transport entries are kept in the order the directives were given, so index 2 is the
        // pointer, after the Start and the Stop. 0xF2 is the MIDI status byte for Song Position
        // Pointer.
        ASSERT_EQ(s.transport[2].status, 0xF2);
        const std::vector<midi_event> events = scenario_events(s);
        // The pointer's 14-bit value is sent as two 7-bit bytes, low one first, so one sixteenth
        // is 1, 0. A sixteenth is 6 ticks, which is why the Continue resumes at song tick 6.
        EXPECT_NE(std::find_if(events.begin(), events.end(),
                               [](const midi_event& e) { return e.bytes == std::vector<uint8_t>{0xF2, 1, 0}; }),
                  events.end());
        // The first tick after the Continue at 0.2 s is at 0.218333 s: frame 10480.
        const std::vector<std::string> edges = lines_of(render_csv(s, csv_shape::edges));
        const bool pulsed = std::find(edges.begin(), edges.end(), "10480,0.218333,clock_out,1") != edges.end();
        EXPECT_EQ(pulsed, std::string(song) == "1") << "song " << song;
    }
}

// 'offset -10' reaches offset_in: the pulses on the grid come 10 ms (480
// frames) before those with it at 0 and grid_in on.
TEST(RenderScenario, OffsetReachesThePlugin)
{
    // One entry for each offset, 0 first, so the subtraction at the end is positive when the
    // negative offset makes pulses earlier.
    std::vector<long> last_pulse;
    for (const char* offset : {"0", "-10"}) {
        scenario s;
        std::string error;
        for (const auto& words : std::vector<std::vector<std::string>>{
                 {"division", "6"}, {"duration", "5"}, {"grid", "1"}, {"offset", offset}}) {
            ASSERT_TRUE(apply_directive(s, words, error)) << error;
        }
        long last = 0;
        for (const std::string& line : lines_of(render_csv(s, csv_shape::edges))) {
            // The cutoff must not fall between the two versions of one pulse. Pulses are 6000
            // frames apart, near 197480 and 203480 without the offset and 480 frames earlier with
            // it, so 200000 selects the same pulse in both runs.
            if (line.ends_with(",clock_out,1") && std::stol(line) < 200000) last = std::stol(line);
        }
        last_pulse.push_back(last);
    }
    EXPECT_NEAR(last_pulse[0] - last_pulse[1], 480, 1);
}

TEST(RenderScenario, LostAndDoubledTicksAndJitterRepeat)
{
    scenario even;
    even.duration = 2.0;
    scenario changed = even;
    changed.lost_ticks = {0.5};
    changed.doubled_ticks = {1.0, 1.5};
    // One tick lost and two doubled leave a net gain of one event.
    EXPECT_EQ(scenario_events(changed).size(), scenario_events(even).size() + 1);

    scenario jittery = even;
    jittery.jitter_ms = 1.0;
    jittery.shape = jitter_shape::gaussian;
    jittery.seed = 5;
    // Two calls on the same scenario must agree frame for frame: the jitter depends on the seed
    // alone and no random state carries over from one call to the next.
    const auto first = scenario_events(jittery), second = scenario_events(jittery);
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].frame, second[i].frame);
    jittery.seed = 6;
    // One tick past the start is enough to show that the seed matters; the whole sequences need
    // not be compared.
    EXPECT_NE(scenario_events(jittery)[10].frame, first[10].frame);
}

// A wandering clock's offsets add up: its ticks stray from the grid far
// further than any one interval's error. Aligned ticks sit on the first
// frame of their period, never after their time.
TEST(RenderScenario, WanderingAndAlignedTicks)
{
    scenario s;
    s.duration = 30.0;
    // The nominal times are taken before jitter is set, as the even grid that the wandering ticks
    // are measured against.
    const std::vector<double> nominal = nominal_ticks(s);
    s.jitter_ms = 0.6;
    s.shape = jitter_shape::wander;
    const std::vector<midi_event> wandering = scenario_events(s);
    ASSERT_EQ(wandering.size(), nominal.size());
    double farthest = 0.0, widest_step = 0.0;
    for (size_t i = 1; i < wandering.size(); ++i) {
        // Both values are offsets from the grid in seconds. Their difference is the error of the
        // single interval between two ticks, while the offset itself is the sum of all errors so
        // far.
        const double off = static_cast<double>(wandering[i].frame) / s.rate - nominal[i];
        const double before = static_cast<double>(wandering[i - 1].frame) / s.rate - nominal[i - 1];
        farthest = std::max(farthest, std::fabs(off));
        widest_step = std::max(widest_step, std::fabs(off - before));
    }
    // The two limits together tell a wander from independent jitter: no interval is off by 4 ms,
    // yet the clock strays more than 10 ms from the grid.
    EXPECT_LT(widest_step, 0.004);
    EXPECT_GT(farthest, 0.01);

    scenario aligned;
    aligned.duration = 2.0;
    aligned.align = 256;
    for (const midi_event& e : scenario_events(aligned)) {
        EXPECT_EQ(e.frame % 256, 0);
    }
    const std::vector<midi_event> events = scenario_events(aligned);
    const std::vector<double> ticks = nominal_ticks(aligned);
    // Pairing events with ticks by index works because this scenario has no transport messages, so
    // every event is a tick.
    for (size_t i = 0; i < ticks.size(); ++i) {
        // The half frame allows for rounding to whole frames. A tick at 480 moves back to 256, the
        // start of its period, which lies within the bounds of 223.5 and 480.5.
        EXPECT_LE(static_cast<double>(events[i].frame), ticks[i] * aligned.rate + 0.5);
        EXPECT_GT(static_cast<double>(events[i].frame), ticks[i] * aligned.rate - 256.5);
    }
}

TEST(RenderScenario, APauseSilencesTheClockAndTheTempoHolds)
{
    // A pause sends a Stop at its start and, except with none, the named message at its end. The
    // three cases share all the checks but those on the second message.
    for (const std::string restart : {"start", "continue", "none"}) {
        scenario s;
        std::string error;
        ASSERT_TRUE(apply_directive(s, {"pause", "2", "2", restart}, error)) << error;
        s.duration = 8.0;
        std::vector<midi_event> transport;
        for (const midi_event& e : scenario_events(s)) {
            if (e.bytes[0] == 0xF8) {
                // The range is half open: a tick on frame 96000 would break the silence, but one
                // on 192000, where the restart is sent, would not.
                EXPECT_FALSE(e.frame >= 96000 && e.frame < 192000) << "a tick in the pause at " << e.frame;
            } else {
                transport.push_back(e);
            }
        }
        // The count is asserted first, since the lookups below need the Stop at index 0 and, where
        // there is a restart, its message at index 1.
        ASSERT_EQ(transport.size(), restart == "none" ? 1u : 2u);
        EXPECT_EQ(transport[0].frame, 96000);
        EXPECT_EQ(transport[0].bytes[0], 0xFC);
        if (restart != "none") {
            EXPECT_EQ(transport[1].frame, 192000);
            EXPECT_EQ(transport[1].bytes[0], restart == "start" ? 0xFA : 0xFB);
        }

        // After the restart, bpm_out reads the clock's 120 BPM at every block.
        for (const std::string& line : lines_of(render_csv(s, csv_shape::blocks))) {
            double seconds = 0.0, bpm = 0.0;
            // The header row fails to match and is skipped, and the starred frame column does not
            // count towards the 2. Rows up to 1 s are left out while the loop starts; those inside
            // the pause are compared too.
            if (std::sscanf(line.c_str(), "%*d,%lf,%lf", &seconds, &bpm) == 2 && seconds > 1.0) {
                EXPECT_NEAR(bpm, 120.0, 0.001) << restart << " at " << seconds << " s";
            }
        }
    }
}

TEST(RenderScenario, RampsAndStepsSetTheTempo)
{
    scenario s;
    std::string error;
    // The ramp has no starting tempo of its own and begins from the one in force. The step leaves
    // 90 BPM, so halfway from 20 s to 30 s the tempo is 90 + (140 - 90) / 2 = 115.
    ASSERT_TRUE(apply_directive(s, {"step", "10", "90"}, error));
    ASSERT_TRUE(apply_directive(s, {"ramp", "20", "30", "140"}, error));
    EXPECT_EQ(tempo_at(s, 5.0), 120.0);
    EXPECT_EQ(tempo_at(s, 15.0), 90.0);
    EXPECT_EQ(tempo_at(s, 25.0), 115.0);
    EXPECT_EQ(tempo_at(s, 40.0), 140.0);
}

TEST(RenderScenario, MalformedDirectivesAreNamed)
{
    // Each row pairs a directive with the exact message it must give. A wrong word count, a word
    // that is no number, a value out of range and an unknown name have their own wording, so
    // changing a message means changing its row.
    struct row {
        std::vector<std::string> words;
        std::string error;
    } rows[] = {
        {{"bpm"}, "'bpm' takes 1 number"},
        {{"bpm", "fast"}, "'bpm': 'fast' is not a number"},
        {{"step", "10"}, "'step' takes 2 numbers"},
        {{"ramp", "30", "20", "100"}, "'ramp': the end must come after the start"},
        {{"jitter", "1", "pink"}, "'jitter': the shape is uniform, gaussian or wander, not 'pink'"},
        {{"align", "256.5"}, "'align': a whole number from 0 to 8192"},
        {{"block", "0"}, "'block': 0 is out of range"},
        {{"block", "10000"}, "'block': a whole number from 1 to 8192"},
        {{"duration", "-1"}, "'duration': -1 is out of range"},
        {{"pause", "10"}, "'pause' takes 2 numbers"},
        {{"pause", "10", "2", "play"}, "'pause': the restart is start, continue or none, not 'play'"},
        {{"rate", "0"}, "'rate': 0 is out of range"},
        {{"position", "1", "16384"}, "'position': a whole number of sixteenths from 0 to 16383"},
        {{"tempo", "120"}, "unknown directive 'tempo'"},
    };
    for (const row& r : rows) {
        // A new scenario and error string for each row keep one failure from affecting the next.
        scenario s;
        std::string error;
        EXPECT_FALSE(apply_directive(s, r.words, error)) << r.words[0];
        EXPECT_EQ(error, r.error);
    }
}

TEST(RenderScenario, FileErrorsNameTheLine)
{
    const std::string path = own_temp("bad.scenario");
    // The temporary stream is destroyed at the end of this statement, which closes the file, so
    // its text is on disk before the reader opens it.
    std::ofstream(path) << "# a comment\nbpm 125   # trailing comment\n\nstep 10\n";
    scenario s;
    std::string error;
    EXPECT_FALSE(read_scenario_file(path, s, error));
    std::remove(path.c_str());
    EXPECT_EQ(error, path + ":4: 'step' takes 2 numbers");
    // Directives take effect as they are read: after a failure the scenario keeps those from the
    // lines before the bad one.
    EXPECT_EQ(s.bpm, 125.0);
}

TEST(MidiDump, ReadsARealCaptureFromItsFirstEvent)
{
    std::ifstream in(TAVRIN_FIXTURES "/jack_midi_dump_clock.txt");
    ASSERT_TRUE(in);
    std::vector<midi_event> events;
    std::string error;
    // The 480 is the frame given to the first event. The later ones keep their distance from it,
    // whatever frame the capture itself began at.
    ASSERT_TRUE(read_midi_dump(in, "fixture", dump_timing::absolute, 480, events, error)) << error;
    ASSERT_EQ(events.size(), 30u);
    EXPECT_EQ(events[0].frame, 480);
    EXPECT_EQ(events[0].bytes, std::vector<uint8_t>{0xFA});
    EXPECT_EQ(events[1].frame, 480 + 512);
    // 960 frames between ticks is 125 BPM at 48 kHz.
    EXPECT_EQ(events[2].frame - events[1].frame, 960);
    EXPECT_EQ(events[2].bytes, std::vector<uint8_t>{0xF8});
}

// A record clock_record wrote gives the source's messages on its own frames
// and rate; the plugin's outputs it also holds are not read.
TEST(RecordClock, ARecordGivesItsSourcesMessages)
{
    std::ifstream in(TAVRIN_FIXTURES "/records/seq66-120.record");
    ASSERT_TRUE(in);
    recorded_clock clock;
    std::string error;
    ASSERT_TRUE(read_recorded_clock(in, "seq66-120.record", clock, error)) << error;
    EXPECT_EQ(clock.rate, 48000.0);
    ASSERT_GT(clock.ticks.size(), 1000u);
    size_t starts = 0;
    for (const midi_event& e : clock.events) {
        // The record's length is an exclusive limit, so a message on that frame would lie outside
        // it.
        EXPECT_LT(e.frame, clock.frames);
        // The comparison adds 1 for a Start message and 0 for anything else.
        starts += e.bytes == std::vector<uint8_t>{0xFA};
    }
    EXPECT_EQ(starts, 2u); // seq66 sends its Start twice
    // Ticks on 768- and 1024-frame periods, 1000 frames apart on the whole.
    EXPECT_NEAR(clock.interval, 1000.0, 0.5);
}

TEST(MidiDump, RelativeFramesAddUp)
{
    // The first line's own 100 is dropped, as the first event goes to the given frame 0. The next
    // is 50 after it, and the last at 50 + 960 = 1010.
    std::istringstream in("  100: fa\n  50: f8\n 960: 90 3c 64\n");
    std::vector<midi_event> events;
    std::string error;
    ASSERT_TRUE(read_midi_dump(in, "text", dump_timing::relative, 0, events, error)) << error;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].frame, 50);
    EXPECT_EQ(events[2].frame, 1010);
    EXPECT_EQ(events[2].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
}

TEST(MidiDump, BadLinesAreNamed)
{
    // A negative frame is rejected as a malformed line, not as a step backwards. The last row is
    // an error only under absolute timing: a relative 20 after 500 would be a valid distance.
    struct row {
        const char* text;
        const char* error;
    } rows[] = {
        {"  10: f8\n  abc\n", "text:2: expected 'FRAME: BYTES'"},
        {"  10: f8\n  20: zz\n", "text:2: 'zz' is not a hex byte"},
        {"  10:\n", "text:1: no MIDI bytes"},
        {"  -5: f8\n", "text:1: expected 'FRAME: BYTES'"},
        {"  500: f8\n  20: f8\n",
         "text:2: frame 20 goes backwards: record with jack_midi_dump -a (or -r with --dump-relative)"},
    };
    for (const row& r : rows) {
        std::istringstream in(r.text);
        std::vector<midi_event> events;
        std::string error;
        EXPECT_FALSE(read_midi_dump(in, "text", dump_timing::absolute, 0, events, error)) << r.text;
        EXPECT_EQ(error, r.error);
    }
}

TEST(RenderTool, BadInputGetsOneLineAndANonZeroStatus)
{
    const std::string bad_scenario = own_temp("tool_bad.scenario");
    // This text does double duty: its second line is a bad directive for --scenario, and its first
    // is not a record header for --record.
    std::ofstream(bad_scenario) << "bpm 120\nramp 1 2\n";
    // Status 2 goes with wrong arguments or unreadable input, and 1 with a bundle that cannot be
    // used. When both clocks are given, the conflict is reported and not the bad header, so that
    // check must stay ahead of reading the record.
    struct row {
        std::string arguments;
        int status;
        std::string message;
    } rows[] = {
        {"--frobnicate", 2, "tavrin-render: unknown option '--frobnicate'\n"},
        {"stray", 2, "tavrin-render: unexpected 'stray' (see --help)\n"},
        {"--csv pie", 2, "tavrin-render: '--csv' is blocks, edges or frames\n"},
        {"--rate -44100", 2, "tavrin-render: 'rate': -44100 is out of range\n"},
        {"--output", 2, "tavrin-render: '--output' needs a value\n"},
        {"--scenario " + bad_scenario, 2, "tavrin-render: " + bad_scenario + ":2: 'ramp' takes 3 numbers\n"},
        {"--scenario /nonexistent/x", 2, "tavrin-render: /nonexistent/x: cannot open\n"},
        {"--midi-dump /nonexistent/y", 2, "tavrin-render: /nonexistent/y: cannot open\n"},
        {"--record /nonexistent/z", 2, "tavrin-render: /nonexistent/z: cannot open\n"},
        {"--record " + bad_scenario, 2, "tavrin-render: " + bad_scenario + ": line 1: not a tavrin-record 1 header\n"},
        {"--record " + bad_scenario + " --midi-dump " + bad_scenario, 2,
         "tavrin-render: '--record' and '--midi-dump' are two clocks: give one\n"},
        {"--bundle /nonexistent", 1, "tavrin-render: /nonexistent: not a bundle folder (no manifest.ttl)\n"},
    };
    for (const row& r : rows) {
        const command_result result = run_tool(r.arguments);
        EXPECT_EQ(result.status, r.status) << r.arguments;
        // The whole stderr text is compared, so a second line or a stray warning fails the row
        // too.
        EXPECT_EQ(result.stderr_text, r.message) << r.arguments;
    }
    std::remove(bad_scenario.c_str());
    // Asking for help is not an error and must exit with 0, unlike the rows above.
    EXPECT_EQ(run_tool("--help").status, 0);
}
