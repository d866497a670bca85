// tavrin-render: drives the plugin offline through lilv with a scripted or
// recorded clock, and writes its outputs as CSV. See --help.
#include "csv_output.h"
#include "midi_dump.h"
#include "plugin_runner.h"
#include "record_clock.h"
#include "scenario.h"
#include "tavrin_uris.h"
#include "tracking_report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Turns the command line into one offline run of the plugin: parse fills an options object,
// clock_events turns that into a list of MIDI events and a length in frames, and main loads the
// plugin and passes the rendered blocks to a CSV writer. A table option skips clock_events and
// hands the loaded plugin to a table printer instead. The scenario inside options is shared state:
// a record overwrites its rate, so clock_events has to run before the CSV writer and the render
// settings are built from it. Failures come back as false with the reason in error, and main turns
// them into an exit status.
const char* const help = R"(usage: tavrin-render [OPTION...] [--DIRECTIVE ARG...]...

Loads the tavrin plugin through lilv and runs it offline, sample-exact, at
the rate of --rate (48000 frames per second by default), with a clock from a
scenario or from a recording.
Writes the outputs as CSV to standard output or to --output.

Options:
  --scenario FILE      read directives from FILE, one per line ('#' starts a comment);
                       directives on the command line apply after it
  --midi-dump FILE     replay the text that `jack_midi_dump -a` prints ("FRAME: BYTES"
                       per line) instead of the scenario's clock; '-' reads standard input
  --dump-relative      the dump's frames are relative to the event before (jack_midi_dump -r)
  --record FILE        replay the clock source's messages in a record that clock_record
                       wrote, at the record's rate, instead of the scenario's clock
  --csv SHAPE          blocks (default): frame,seconds,bpm_out, one row per block;
                       edges: frame,seconds,signal,value, each signal at frame 0 and at every change;
                       frames: frame,seconds,bpm_out, then each signal output by its
                       symbol (running_out,start_out,clock_out), per frame
  --exact              write every output value as a hexadecimal float (0x1.f4p+6
                       is 125), which keeps all its bits: renders on two machines
                       compare byte for byte
  --output FILE        write the CSV to FILE
  --bundle DIR         load the plugin from this bundle folder (default: through LV2_PATH)
  --plugin URI         the plugin to load (default: )" TAVRIN_URI R"(; its variant
                       with audio outputs is )" TAVRIN_AUDIO_URI R"()
  --table              print the Markdown table of tracking figures for bandwidth_in 1, 3, 6,
                       12 and 20 and two simple estimators, instead of rendering
  --pulse-table        print the Markdown table of where clock_out's pulses fall against the
                       clock's grid, with grid_in off and on, instead of rendering
  --record-table DIR   print the Markdown table of how far the loop and the curve read from
                       the own tempo of each recorded source the suites keep in DIR
  --help               show this text

Directives (as --NAME ARG... on the command line, or NAME ARG... in a file;
times in seconds):
  rate HZ              the host's sample rate, frames per second (default 48000)
  bpm B                tempo at the start (default 120)
  step T B             the tempo steps to B at T
  ramp T0 T1 B         the tempo moves evenly to B from T0 to T1
  jitter MS [SHAPE]    tick timing error: uniform within ±MS (default), gaussian
                       with standard deviation MS, or wander: each interval off by
                       a gaussian MS, so that the phase wanders
  align N              each tick on the first frame of its period of N frames, as
                       a source that stamps every tick at the start of its period
  seed N               the jitter's random seed (default 1); a run repeats exactly
  start T | stop T | continue T
                       a Start, Stop or Continue message at T
  position T N         a Song Position Pointer of N sixteenth notes (0 to 16383) at T
  pause T S [start|continue|none]
                       a Stop at T, no ticks for S seconds (as a source that stops
                       ticking while stopped), then a Start (default), a Continue,
                       or none: the ticks resume alone (as a source beside a JACK
                       timebase master)
  lose T               the first tick at or after T is not sent
  double T             the first tick at or after T is sent twice
  duration T           length of the render (default 60); whole blocks are run
  block N              frames per block, 1 to 8192 (default 256)
  bandwidth W          bandwidth_in (default 6)
  division D           division_in (default 24)
  follow F             follow_in (default 0); on (above 0), the tempo is a line
                       through the latest ticks, and a change of tempo is read at once
  grid G               grid_in (default 0); on (above 0), clock_out's pulses lie on
                       the clock's grid, where the line puts each tick
  song P               position_in (default 0); on (above 0), clock_out's pulses
                       fall on the song's ticks, from Start and Song Position Pointer
  offset MS            offset_in (default 0): clock_out's pulses on the grid, moved
                       by MS milliseconds, earlier when negative

The clock ticks 24 times per beat from 0.01 s on, whatever the transport does,
except inside a pause.
Errors are reported on one line, with the exit status 2 for bad input and 1
when the plugin cannot be loaded or run.
)";

// Hands back the status it was given, so main can report and leave in one statement. The message
// goes to standard error because standard output may be carrying the CSV.
int fail(int status, const std::string& message)
{
    std::fprintf(stderr, "tavrin-render: %s\n", message.c_str());
    return status;
}

// The scenario in clock matters even when the events come from a dump or a record, since the rate
// and the render settings are still taken from it. The paths start empty, and emptiness is how
// later code tells that an option was not given.
struct options {
    scenario clock;
    std::string midi_dump, record, record_table, output, bundle, plugin = TAVRIN_URI;
    bool dump_relative = false, table = false, pulse_table = false, exact = false;
    csv_shape shape = csv_shape::blocks;
};

// Takes the value that follows an option.
bool value_of(int argc, char** argv, int& i, std::string& out, std::string& error)
{
    // argv[i] is still the option at this point, so the message names it; the index moves only
    // once a value is known to exist.
    if (i + 1 >= argc) {
        error = std::string("'") + argv[i] + "' needs a value";
        return false;
    }
    // Advancing the caller's index makes parse's loop pass over the value instead of reading it as
    // the next option.
    out = argv[++i];
    return true;
}

// Works in two passes: options take effect as they are met, directives after the loop. --help ends
// the reading at once with true, so nothing after it is checked and directives before it are not
// applied.
bool parse(int argc, char** argv, options& o, bool& show_help, std::string& error)
{
    // Directives wait here until every scenario file has been read. Applied at once, "--bpm 140
    // --scenario FILE" would let a bpm line in FILE replace the 140; held back, the command line
    // has the last word wherever it stands.
    std::vector<std::vector<std::string>> directives;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (arg == "--help") {
            show_help = true;
            return true;
        } else if (arg == "--scenario") {
            // The file goes into the clock right here, so several --scenario options take effect
            // in the order given.
            if (!value_of(argc, argv, i, value, error) || !read_scenario_file(value, o.clock, error)) return false;
        } else if (arg == "--midi-dump") {
            if (!value_of(argc, argv, i, o.midi_dump, error)) return false;
        } else if (arg == "--record") {
            if (!value_of(argc, argv, i, o.record, error)) return false;
        } else if (arg == "--record-table") {
            if (!value_of(argc, argv, i, o.record_table, error)) return false;
        } else if (arg == "--dump-relative") {
            o.dump_relative = true;
        } else if (arg == "--csv") {
            if (!value_of(argc, argv, i, value, error)) return false;
            // The comma operator sets error first and then yields false as the result; the same
            // form is used in clock_events.
            if (!parse_csv_shape(value, o.shape)) return error = "'--csv' is blocks, edges or frames", false;
        } else if (arg == "--output") {
            if (!value_of(argc, argv, i, o.output, error)) return false;
        } else if (arg == "--bundle") {
            if (!value_of(argc, argv, i, o.bundle, error)) return false;
        } else if (arg == "--plugin") {
            if (!value_of(argc, argv, i, o.plugin, error)) return false;
        } else if (arg == "--exact") {
            o.exact = true;
        } else if (arg == "--table") {
            o.table = true;
        } else if (arg == "--pulse-table") {
            o.pulse_table = true;
        } else if (arg.starts_with("--")) {
            // The directive's name loses its dashes and takes every following word up to the next
            // one that starts with "--": "--pause 10 2 continue" becomes pause, 10, 2, continue. A
            // single dash does not end the list, so "--offset -5" keeps its negative number.
            std::vector<std::string> words{arg.substr(2)};
            while (i + 1 < argc && !std::string(argv[i + 1]).starts_with("--")) words.emplace_back(argv[++i]);
            directives.push_back(words);
        } else {
            // A bare word gets here only when no option or directive before it has taken it, as
            // the 5 in "--exact 5".
            error = "unexpected '" + arg + "' (see --help)";
            return false;
        }
    }
    for (const auto& words : directives) {
        std::string why;
        if (!apply_directive(o.clock, words, why)) {
            // The loop takes any "--" word it does not know for a directive, so a misspelt option
            // such as --tabel is found out only here. The dashes are put back so that the message
            // shows the word as it was given.
            error = why.starts_with("unknown directive") ? "unknown option '--" + words[0] + "'" : why;
            return false;
        }
    }
    return true;
}

// The clock's events and the render's length, from the scenario, a dump or
// a record; a record also sets the render's rate to its own.
bool clock_events(options& o, std::vector<midi_event>& events, int64_t& total_frames, std::string& error)
{
    if (!o.record.empty()) {
        if (!o.midi_dump.empty()) return error = "'--record' and '--midi-dump' are two clocks: give one", false;
        std::ifstream in(o.record);
        if (!in) return error = o.record + ": cannot open", false;
        recorded_clock clock;
        if (!read_recorded_clock(in, o.record, clock, error)) return false;
        events = std::move(clock.events);
        total_frames = clock.frames;
        // Replaces any rate directive. Both the CSV's seconds column and the render settings read
        // this field afterwards, so they follow the record.
        o.clock.rate = clock.rate;
        return true;
    }
    if (o.midi_dump.empty()) {
        events = scenario_events(o.clock);
        total_frames = scenario_frames(o.clock);
        return true;
    }
    const dump_timing timing = o.dump_relative ? dump_timing::relative : dump_timing::absolute;
    // A hundredth of a second in whole frames: 480 at 48000 frames a second.
    const int64_t lead_in = std::llround(0.01 * o.clock.rate); // before the first recorded event
    bool ok;
    if (o.midi_dump == "-") {
        ok = read_midi_dump(std::cin, "standard input", timing, lead_in, events, error);
    } else {
        std::ifstream in(o.midi_dump);
        if (!in) return error = o.midi_dump + ": cannot open", false;
        ok = read_midi_dump(in, o.midi_dump, timing, lead_in, events, error);
    }
    // Leaves one second after the last event: with that event at frame 96000 and a rate of 48000,
    // the render is 144000 frames long. The test for an empty list is needed because back() has no
    // meaning on one.
    total_frames = events.empty() ? 0 : events.back().frame + std::llround(o.clock.rate);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    options o;
    bool show_help = false;
    std::string error;
    if (!parse(argc, argv, o, show_help, error)) return fail(2, error);
    if (show_help) {
        std::fputs(help, stdout);
        return 0;
    }
    std::vector<midi_event> events;
    int64_t total_frames = 0;
    const bool a_table = o.table || o.pulse_table || !o.record_table.empty();
    // With a table the clock options are not looked at, so a --record or --midi-dump file is not
    // even opened.
    if (!a_table && !clock_events(o, events, total_frames, error)) return fail(2, error);

    std::FILE* out = stdout;
    // Opening with "w" empties an existing file, so this waits until the options and the clock
    // have been read: bad input there leaves an earlier output as it was.
    if (!o.output.empty() && !(out = std::fopen(o.output.c_str(), "w"))) {
        return fail(2, o.output + ": cannot write: " + std::strerror(errno));
    }
    auto runner = plugin_runner::load(o.bundle, o.plugin, error);
    if (!runner) return fail(1, error);

    bool ok;
    // Only one output is written per run; if several table options are given, the first in this
    // order wins.
    if (o.table) {
        ok = print_tracking_table(*runner, out, error);
    } else if (o.pulse_table) {
        ok = print_pulse_table(*runner, out, error);
    } else if (!o.record_table.empty()) {
        ok = print_record_table(*runner, o.record_table, out, error);
    } else {
        // The signal names come from the loaded plugin, so the writer can only be built after the
        // load, and its columns follow the runner's own order.
        csv_output csv(out, o.shape, o.clock.rate, runner->signal_outputs(), o.exact);
        ok = runner->render(events, settings_of(o.clock, total_frames),
                            [&](const block_output& block) { csv.add(block); }, error);
    }
    // Output is buffered, so a full disk may show up only when the file is closed. This is tested
    // before ok, so a failed close is the error reported even if the render failed too.
    if (out != stdout && std::fclose(out) != 0) return fail(1, o.output + ": write failed");
    return ok ? 0 : fail(1, error);
}
