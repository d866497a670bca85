// The live tests' judge. Of a run's record, each check, "ok: " or
// "not ok: " and WHAT before it, with the figures it was judged on
// (record/record_checks.h):
//   record_judge transport|resume --rolls N --division D --block FRAMES
//                [--from FRAME] [--silent SIGNAL]... [--what WHAT] RECORD
// exits 0 once it has judged, whatever the verdicts; so does the check of a
// steady clock's readings against the tempo the source really sent, and of
// a ramping clock's against the tempo its ticks moved through:
//   record_judge steady|ramp --readings READINGS --bound BPM [--from FRAME] [--what WHAT] RECORD
// and of the same clock's pulses on grid_in, every D ticks, and of a
// clock's pulses while grid_in and follow_in are switched:
//   record_judge grid|switch --division D [--from FRAME] [--delay FRAMES] [--what WHAT] RECORD
// where grid takes --offset MS, offset_in's milliseconds, too;
// and of pulses on the song's ticks, with the pointers the source must have
// sent (in sixteenths, where the test located):
//   record_judge song --division D [--delay FRAMES] [--pointer SIXTEENTHS]... [--what WHAT] RECORD
// and, printed as a number, how late a host hands the plugin the ticks,
// from a record of pulses on the ticks:
//   record_judge delay RECORD
// Of the readings so far
// of bpm_out (record/reading_checks.h), the lock, the restart or a change:
//   record_judge lock --bpm BPM --bound BPM [--what WHAT] READINGS
//   record_judge restart --bpm BPM --bound BPM --stopped SECONDS [--what WHAT] READINGS
//   record_judge change --bpm BPM --bound BPM --from-bpm BPM [--what WHAT] READINGS
// prints its verdict or notes and exits 0 when it has decided, 10 for
// another reading, 11 to be told whether the clock was disturbed in the
// window, 12 to make the restart or the change again. What disturbed the
// clock (record/disturbance.h), in words on one line, nothing when it came
// whole, since the mark in MARK (from the start without one); with
// --mark-to, the mark now is written to MARK_OUT:
//   record_judge disturbance DISTURBANCE... [--since MARK] [--mark-to MARK_OUT] RECORD
// where DISTURBANCE is [--tick FRAMES] [--pulse FRAMES] [--from FRAME]
// [--client NAME]... [--jack-log FILE] [--pipewire-table FILE]. And a
// run's checks (CHECKS, a line each, "ok: ..." or "not ok: ..."), which
// stand, printed, with status 0, or with a check outside its bound in a
// disturbed record (one without the recorder's end line too) are made
// again: notes and status 13:
//   record_judge run --attempt N --checks CHECKS [--verdicts FILE] DISTURBANCE... [--what WHAT] RECORD
// where the checks of a run that stands are added to FILE too; and the
// test's verdict from FILE, "WHAT: all checks passed" and status 0, or how
// many failed and status 1:
//   record_judge verdict --what WHAT FILE
// and whether a host lost its JACK connection, from its LOG: 0 not, 13 to
// start it again, 1 at the last of MOST attempts:
//   record_judge host-lost --attempt N --most MOST LOG
// With --tally FILE, lock, restart, change, run and host-lost add a line to
// FILE for each thing they have made again, which
//   record_judge tally FILE
// counts on one line (robustness.sh's figures).
// 1 for a file it cannot read, 2 for a wrong call.
#include "disturbance.h"
#include "reading_checks.h"
#include "record_checks.h"
#include "record_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: record_judge transport|resume --rolls N --division D --block FRAMES "
                         "[--from FRAME] [--silent SIGNAL]... [--what WHAT] RECORD\n"
                         "       record_judge steady|ramp --readings READINGS --bound BPM [--from FRAME] [--what WHAT] "
                         "RECORD\n"
                         "       record_judge grid|switch --division D [--from FRAME] [--delay FRAMES] [--offset MS] "
                         "[--what WHAT] RECORD\n"
                         "       record_judge song --division D [--delay FRAMES] [--pointer SIXTEENTHS]... "
                         "[--what WHAT] RECORD\n"
                         "       record_judge delay RECORD\n"
                         "       record_judge lock|restart|change --bpm BPM --bound BPM [--stopped SECONDS] "
                         "[--from-bpm BPM] [--what WHAT] [--tally FILE] READINGS\n"
                         "       record_judge disturbance DISTURBANCE... [--since MARK] [--mark-to MARK_OUT] RECORD\n"
                         "       record_judge run --attempt N --checks CHECKS [--verdicts FILE] [--tally FILE] "
                         "DISTURBANCE... [--what WHAT] RECORD\n"
                         "       record_judge verdict --what WHAT FILE\n"
                         "       record_judge host-lost --attempt N --most MOST [--tally FILE] LOG\n"
                         "       record_judge tally FILE\n"
                         "  DISTURBANCE: [--tick FRAMES] [--pulse FRAMES] [--from FRAME] [--client NAME]... "
                         "[--jack-log FILE] [--pipewire-table FILE]\n");
    return 2;
}

bool whole_number(const char* text, uint32_t& value)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    value = static_cast<uint32_t>(v);
    return *end == '\0' && end != text && text[0] != '-' && v <= UINT32_MAX;
}

// Reads the file at `path` with `read`; says why, and false, when it cannot.
template <typename contents>
bool read_file(const char* path, contents& out, bool (*read)(std::istream&, contents&, std::string&))
{
    std::ifstream in(path);
    std::string error = "cannot open it";
    if (in && read(in, out, error)) {
        return true;
    }
    std::fprintf(stderr, "record_judge: %s: %s\n", path, error.c_str());
    return false;
}

bool not_negative(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return *end == '\0' && end != text && value >= 0.0;
}

// What the judge had made again, a line each in the tally file: a run or
// an event rolled again, or read on for longer, and a host started again.
constexpr const char* rolled_again = "rolled again";
constexpr const char* started_again = "started again";

bool tally(const char* path, const char* what)
{
    if (!path) return true;
    std::ofstream out(path, std::ios::app);
    out << what << '\n';
    if (!out) {
        std::fprintf(stderr, "record_judge: %s: cannot write it\n", path);
        return false;
    }
    return true;
}

int judge_readings(const std::string& kind, int argc, char** argv)
{
    reading_rule rule;
    std::string what;
    const char* tally_path = nullptr;
    double stopped = -1.0, from_bpm = -1.0;
    bool bpm = false, bound = false;
    int arg = 2;
    for (; arg + 2 < argc; arg += 2) {
        const std::string option = argv[arg];
        if (option == "--what") {
            what = argv[arg + 1];
        } else if (option == "--tally") {
            tally_path = argv[arg + 1];
        } else if (option == "--bpm" && not_negative(argv[arg + 1], rule.bpm)) {
            bpm = true;
        } else if (option == "--bound" && not_negative(argv[arg + 1], rule.bound)) {
            bound = true;
        } else if (option == "--stopped" && kind == "restart" && not_negative(argv[arg + 1], stopped)) {
        } else if (option == "--from-bpm" && kind == "change" && not_negative(argv[arg + 1], from_bpm)) {
        } else {
            return usage();
        }
    }
    if (arg != argc - 1 || !bpm || !bound || (kind == "restart" && stopped < 0.0) ||
        (kind == "change" && from_bpm < 0.0)) {
        return usage();
    }
    reading_log log;
    if (!read_file(argv[arg], log, read_readings)) return 1;
    const reading_verdict verdict = kind == "lock"      ? judge_lock(log, rule, what)
                                    : kind == "restart" ? judge_restart(log, rule, what, stopped)
                                                        : judge_change(log, rule, what, from_bpm);
    for (const std::string& line : verdict.lines) {
        std::printf("%s\n", line.c_str());
    }
    const bool again = verdict.step == next_step::read_longer || verdict.step == next_step::roll_again;
    if (again && !tally(tally_path, rolled_again)) return 1;
    switch (verdict.step) {
    case next_step::done: return 0;
    case next_step::read_on:
    case next_step::read_longer: return 10;
    case next_step::judge_window: return 11;
    case next_step::roll_again: return 12;
    }
    return 1;
}

// The readings of a steady clock against the record of what the source sent.
int judge_against_ticks(const std::string& kind, int argc, char** argv)
{
    const char* readings_path = nullptr;
    std::string what;
    double bound = -1.0;
    uint32_t from = 0;
    int arg = 2;
    for (; arg + 2 < argc; arg += 2) {
        const std::string option = argv[arg];
        if (option == "--readings") {
            readings_path = argv[arg + 1];
        } else if (option == "--what") {
            what = argv[arg + 1];
        } else if (option == "--bound" && not_negative(argv[arg + 1], bound)) {
        } else if (option == "--from" && whole_number(argv[arg + 1], from)) {
        } else {
            return usage();
        }
    }
    if (arg != argc - 1 || !readings_path || bound < 0.0) return usage();
    reading_log readings;
    record r;
    if (!read_file(readings_path, readings, read_readings) || !read_file(argv[arg], r, read_record)) return 1;
    const std::vector<check_result> checks =
        kind == "steady" ? steady_checks(r, readings, bound, from) : ramp_checks(r, readings, bound, from);
    for (const check_result& c : checks) {
        std::printf("%s: %s%s\n", c.ok ? "ok" : "not ok", what.c_str(), c.text.c_str());
    }
    return 0;
}

// A whole file's text, or false.
bool text_of(const char* path, std::string& text)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "record_judge: %s: cannot open it\n", path);
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The disturbance of a run since a mark, and the run's checks: both read
// the record and the server's reports.
int judge_disturbance(const std::string& kind, int argc, char** argv)
{
    disturbance_plan plan;
    const char *jack_log = nullptr, *pipewire_table = nullptr, *since = nullptr, *mark_to = nullptr,
               *checks = nullptr, *verdicts = nullptr, *tally_path = nullptr;
    std::string what;
    uint32_t attempt = 0;
    int arg = 2;
    for (; arg + 2 < argc; arg += 2) {
        const std::string option = argv[arg];
        const char* value = argv[arg + 1];
        if (option == "--tick" && not_negative(value, plan.tick)) {
        } else if (option == "--pulse" && not_negative(value, plan.pulse)) {
        } else if (option == "--from" && whole_number(value, plan.from)) {
        } else if (option == "--client") {
            plan.clients.push_back(value);
        } else if (option == "--jack-log") {
            jack_log = value;
        } else if (option == "--pipewire-table") {
            pipewire_table = value;
        } else if (option == "--since" && kind == "disturbance") {
            since = value;
        } else if (option == "--mark-to" && kind == "disturbance") {
            mark_to = value;
        } else if (option == "--checks" && kind == "run") {
            checks = value;
        } else if (option == "--verdicts" && kind == "run") {
            verdicts = value;
        } else if (option == "--tally" && kind == "run") {
            tally_path = value;
        } else if (option == "--attempt" && kind == "run" && whole_number(value, attempt) && attempt > 0) {
        } else if (option == "--what" && kind == "run") {
            what = value;
        } else {
            return usage();
        }
    }
    if (arg != argc - 1 || (kind == "run" && (!checks || attempt == 0))) return usage();
    record r;
    std::string log, table, mark_text, checks_text;
    if (!read_file(argv[arg], r, read_record) || (jack_log && !text_of(jack_log, log)) ||
        (pipewire_table && !text_of(pipewire_table, table)) || (since && !text_of(since, mark_text)) ||
        (checks && !text_of(checks, checks_text))) {
        return 1;
    }
    disturbance_mark mark;
    if (since && !read_mark(mark_text, mark)) {
        std::fprintf(stderr, "record_judge: %s: not a mark\n", since);
        return 1;
    }
    const disturbances now = disturbances_of(r, lines_of(log), table, plan);
    std::string disturbance = disturbed_since(now, mark, plan);
    // A run's record is judged once the recorder has stopped: without its
    // end line, the recorder lost what it held.
    if (kind == "run" && !r.complete) {
        disturbance += (disturbance.empty() ? "" : "; ");
        disturbance += "the record ends without the recorder's end line";
    }
    if (kind == "disturbance") {
        if (mark_to) {
            std::ofstream out(mark_to);
            out << mark_line(mark_of(now)) << '\n';
            if (!out) {
                std::fprintf(stderr, "record_judge: %s: cannot write it\n", mark_to);
                return 1;
            }
        }
        if (!disturbance.empty()) std::printf("%s\n", disturbance.c_str());
        return 0;
    }
    const std::vector<std::string> lines = lines_of(checks_text);
    size_t failed = 0;
    for (const std::string& line : lines) failed += line.rfind("not ok: ", 0) == 0;
    if (run_again(failed, disturbance, static_cast<int>(attempt))) {
        std::printf("note: %s%zu checks outside their bounds, attempt %u, with a disturbed record: %s\n", what.c_str(),
                    failed, attempt, disturbance.c_str());
        for (const std::string& line : lines) {
            if (line.rfind("not ok: ", 0) == 0) std::printf("note:   %s\n", line.c_str() + 8);
        }
        std::printf("note: %smaking the run again\n", what.c_str());
        return tally(tally_path, rolled_again) ? 13 : 1;
    }
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    if (verdicts) {
        std::ofstream out(verdicts, std::ios::app);
        for (const std::string& line : lines) out << line << '\n';
        if (!out) {
            std::fprintf(stderr, "record_judge: %s: cannot write it\n", verdicts);
            return 1;
        }
    }
    return 0;
}

// Whether a host lost its JACK connection, from its log (Ardour writes
// "JACK HALTED" at the start of a line): status 0 when it did not; when it
// did, 13 while attempts are left, with a note that it is started again,
// and 1 at the last, saying so.
int judge_host_lost(int argc, char** argv)
{
    uint32_t attempt = 0, most = 0;
    const bool tallied = argc == 9 && std::string(argv[6]) == "--tally";
    if ((argc != 7 && !tallied) || std::string(argv[2]) != "--attempt" || !whole_number(argv[3], attempt) ||
        attempt == 0 || std::string(argv[4]) != "--most" || !whole_number(argv[5], most) || most == 0) {
        return usage();
    }
    std::string log;
    if (!text_of(argv[argc - 1], log)) return 1;
    bool lost = false;
    for (const std::string& line : lines_of(log)) lost = lost || line.rfind("JACK HALTED", 0) == 0;
    if (!lost) return 0;
    if (attempt < most) {
        std::printf("note: the host lost its JACK connection; starting the server and the host again\n");
        return tally(tallied ? argv[7] : nullptr, started_again) ? 13 : 1;
    }
    std::printf("not ok: the host lost its JACK connection %u times\n", most);
    return 1;
}

// The test's verdict from the checks of every run that stood: status 0 when
// none failed, 1 when any did, each with a line that says so.
int judge_verdict(int argc, char** argv)
{
    if (argc != 5 || std::string(argv[2]) != "--what") return usage();
    std::string text;
    if (!text_of(argv[4], text)) return 1;
    size_t checks = 0, failed = 0;
    for (const std::string& line : lines_of(text)) {
        const bool fails = line.rfind("not ok: ", 0) == 0;
        checks += fails || line.rfind("ok: ", 0) == 0;
        failed += fails;
    }
    if (checks == 0) {
        std::printf("%s: no check was made\n", argv[3]);
        return 1;
    }
    if (failed > 0) {
        std::printf("%s: %zu of %zu checks failed\n", argv[3], failed, checks);
        return 1;
    }
    std::printf("%s: all checks passed\n", argv[3]);
    return 0;
}

// What a tally file counts, on one line; a file not yet written counts none.
int judge_tally(int argc, char** argv)
{
    if (argc != 3) return usage();
    std::string text;
    std::ifstream in(argv[2]);
    if (in) text.assign(std::istreambuf_iterator<char>(in), {});
    size_t rolled = 0, started = 0, unknown = 0;
    for (const std::string& line : lines_of(text)) {
        if (line == rolled_again) {
            ++rolled;
        } else if (line == started_again) {
            ++started;
        } else {
            ++unknown;
        }
    }
    if (unknown > 0) {
        std::fprintf(stderr, "record_judge: %s: %zu lines are no tally\n", argv[2], unknown);
        return 1;
    }
    std::printf("rolled again %zu times, started again %zu times\n", rolled, started);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage();
    const std::string kind = argv[1];
    if (kind == "lock" || kind == "restart" || kind == "change") return judge_readings(kind, argc, argv);
    if (kind == "steady" || kind == "ramp") return judge_against_ticks(kind, argc, argv);
    if (kind == "delay") {
        record r;
        if (argc != 3) return usage();
        if (!read_file(argv[2], r, read_record)) return 1;
        std::printf("%u\n", path_delay(r));
        return 0;
    }
    if (kind == "disturbance" || kind == "run") return judge_disturbance(kind, argc, argv);
    if (kind == "verdict") return judge_verdict(argc, argv);
    if (kind == "host-lost") return judge_host_lost(argc, argv);
    if (kind == "tally") return judge_tally(argc, argv);
    const bool pulses_alone = kind == "grid" || kind == "switch" || kind == "song";
    if (kind != "transport" && kind != "resume" && !pulses_alone) return usage();
    run_plan plan;
    std::string what;
    uint32_t delay = 0;
    std::vector<uint32_t> pointers;
    double offset_ms = 0.0;
    bool rolls = false, division = false, block = false;
    int arg = 2;
    for (; arg + 2 < argc; arg += 2) {
        const std::string option = argv[arg];
        const char* value = argv[arg + 1];
        uint32_t n = 0;
        if (option == "--what") {
            what = value;
            continue;
        }
        if (option == "--offset" && kind == "grid") {
            char* end = nullptr;
            offset_ms = std::strtod(value, &end);
            if (*value == '\0' || *end != '\0' || !(offset_ms >= -50.0 && offset_ms <= 50.0)) return usage();
            continue;
        }
        if (!whole_number(value, n)) return usage();
        if (option == "--rolls") plan.rolls = n, rolls = true;
        else if (option == "--division" && n > 0) plan.division = n, division = true;
        else if (option == "--block") plan.block = n, block = true;
        else if (option == "--from") plan.from = n;
        else if (option == "--delay" && pulses_alone) delay = n;
        else if (option == "--pointer" && kind == "song") pointers.push_back(n);
        else if (option == "--silent") plan.silent.push_back(n);
        else return usage();
    }
    if (arg != argc - 1 || !division || (!pulses_alone && (!rolls || !block))) return usage();

    record r;
    if (!read_file(argv[arg], r, read_record)) return 1;
    if (r.signals.size() < 3) {
        std::fprintf(stderr, "record_judge: %s: the gate, trigger and clock are signals 0 to 2\n", argv[arg]);
        return 1;
    }
    const std::vector<check_result> checks = kind == "transport" ? transport_checks(r, plan)
                                             : kind == "resume"  ? resume_checks(r, plan)
                                             : kind == "grid"    ? grid_checks(r, plan.division, plan.from, delay, offset_ms)
                                             : kind == "song"    ? song_checks(r, plan.division, delay, pointers)
                                                                 : switch_checks(r, plan.division, plan.from);
    for (const check_result& c : checks) {
        std::printf("%s: %s%s\n", c.ok ? "ok" : "not ok", what.c_str(), c.text.c_str());
    }
    return 0;
}
