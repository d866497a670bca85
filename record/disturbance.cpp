/*
 * Tallies what upset the clock during a run, from the record and two server reports, and puts the
 * growth of that tally into words. disturbances_of fills the tally, and mark_of reduces it to
 * counts that mark_line and read_mark carry as a line of text. disturbed_since subtracts such a
 * mark from a later tally of the same run, so the lists and counts must only have grown in
 * between, under the same plan. run_again takes the resulting text, empty for a whole clock, as
 * leave to repeat a failed run.
 */
#include "disturbance.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// jackd's report of a client that did not finish a cycle, and of its dummy
// backend falling behind real time (at 96 kHz on a busy machine, seconds).
void count_jack_log(const std::vector<std::string>& log, const disturbance_plan& plan, disturbances& d)
{
    for (const std::string& line : log) {
        for (const std::string& client : plan.clients) {
            // The words after the name belong to the search, so that a client "a" is not credited
            // with a line about "ab". An empty name matches only where nothing stands between
            // "client = " and " was not finished".
            if (line.find("JackEngine::XRun: client = " + client + " was not finished") != std::string::npos) {
                ++d.missed_by[client.empty() ? "Ardour" : client];
            }
        }
        // Outside the loop over clients, so that one line counts once however many clients the
        // plan names.
        if (line.find("JackTimedDriver::Process XRun") != std::string::npos) {
            ++d.missed_by["server"];
        }
    }
}

// PipeWire counts each node's errors (pw-top's ERR); its last table holds
// the counts now. A row is "STATE ID QUANT RATE WAIT BUSY W/Q B/Q ERR
// [FORMAT] [+] NAME".
void count_pipewire_table(const std::string& table, const disturbance_plan& plan, disturbances& d)
{
    std::istringstream in(table);
    std::map<std::string, uint64_t> last;
    for (std::string line; std::getline(in, line);) {
        std::istringstream split(line);
        std::vector<std::string> words;
        for (std::string w; split >> w;) words.push_back(w);
        // A header row begins a new table and drops the one before. The counts are running totals:
        // tables that show 2 and then 5 errors mean 5, not 7.
        if (words.size() >= 2 && words[0] == "S" && words[1] == "ID") {
            last.clear();
            continue;
        }
        // Nine columns and a name make ten words, the shortest full row. FORMAT and "+" come after
        // ERR, so ERR stays word 8 and the name stays the last word whether they are there or not.
        if (words.size() < 10) continue;
        char* end = nullptr;
        const unsigned long long errors = std::strtoull(words[8].c_str(), &end, 10);
        if (*end != '\0') continue;
        last[words.back()] = errors;
    }
    for (const std::string& client : plan.clients) {
        const auto found = last.find(client);
        // Added, not assigned, because the log may already have counted this client. A count of
        // zero makes no entry.
        if (found != last.end() && found->second > 0) d.missed_by[client] += found->second;
    }
}

// Lists the values from index `from` on. With a mark taken at 3 faults and 5 now, it prints the
// fourth and the fifth; a `from` at or past the end gives "".
std::string numbers(const std::vector<uint32_t>& values, size_t from)
{
    std::string out;
    for (size_t i = from; i < values.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += std::to_string(values[i]);
    }
    return out;
}

std::string frames(double value)
{
    // %g leaves off trailing zeros, so 2000.0 reads "2000" where std::to_string would give
    // "2000.000000".
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

disturbances disturbances_of(const record& r, const std::vector<std::string>& jack_log,
                             const std::string& pipewire_table, const disturbance_plan& plan)
{
    disturbances d;
    if (plan.tick > 0.0) d.source_faults = source_faults(r, plan.tick, whole_within);
    // The pulses are signal 2, so a record with fewer than three signals has none to judge and
    // leaves the list empty.
    if (plan.pulse > 0.0 && r.signals.size() > 2) {
        d.pulse_faults = pulse_faults(r, 0, 2, plan.pulse, whole_within, plan.from);
    }
    d.missed_cycles = r.missed_cycles;
    d.lost_events = r.lost_events;
    d.back_steps = r.back_steps;
    count_jack_log(jack_log, plan, d);
    count_pipewire_table(pipewire_table, plan, d);
    return d;
}

disturbance_mark mark_of(const disturbances& d)
{
    // Only the lengths of the fault lists are kept. They serve later as the index of the first
    // fault after the mark.
    return {d.source_faults.size(), d.pulse_faults.size(), d.missed_cycles, d.lost_events, d.back_steps, d.missed_by};
}

std::string mark_line(const disturbance_mark& m)
{
    std::string by;
    for (const auto& [client, cycles] : m.missed_by) {
        if (!by.empty()) by += ',';
        by += client;
        by += ':';
        by += std::to_string(cycles);
    }
    return "mark source=" + std::to_string(m.source_faults) + " pulses=" + std::to_string(m.pulse_faults) +
           " missed=" + std::to_string(m.missed_cycles) + " lost=" + std::to_string(m.lost_events) +
           " back=" + std::to_string(m.back_steps) + " by=" + by;
}

bool read_mark(const std::string& line, disturbance_mark& out)
{
    out = disturbance_mark{};
    unsigned long long source = 0, pulses = 0, missed = 0, lost = 0, back = 0;
    char by[1024] = "";
    const int read = std::sscanf(line.c_str(), "mark source=%llu pulses=%llu missed=%llu lost=%llu back=%llu by=%1023s",
                                 &source, &pulses, &missed, &lost, &back, by);
    // %s matches nothing when "by=" ends the line, so five fields are a whole mark of a run in
    // which no client missed a cycle.
    if (read < 5) return false;
    out = {source, pulses, missed, lost, back, {}};
    std::istringstream entries(by);
    for (std::string entry; std::getline(entries, entry, ',');) {
        // The last colon parts name from count, so a name may hold colons itself: "a:b:4" gives
        // "a:b" and 4.
        const size_t colon = entry.rfind(':');
        if (colon == std::string::npos) return false;
        out.missed_by[entry.substr(0, colon)] = std::strtoull(entry.c_str() + colon + 1, nullptr, 10);
    }
    return true;
}

std::string disturbed_since(const disturbances& now, const disturbance_mark& since, const disturbance_plan& plan)
{
    std::vector<std::string> said;
    // The counts are unsigned: without the test, a count below its mark would wrap to a huge
    // number instead of 0.
    const auto after = [](uint64_t a, uint64_t b) { return a > b ? a - b : 0; };
    if (const uint64_t n = after(now.missed_cycles, since.missed_cycles)) {
        said.push_back("the recorder was not run in " + std::to_string(n) + " cycles");
    }
    if (const uint64_t n = after(now.lost_events, since.lost_events)) {
        said.push_back("the recorder's queue lost " + std::to_string(n) + " events");
    }
    if (const uint64_t n = after(now.back_steps, since.back_steps)) {
        said.push_back("the server's frame time stepped back in " + std::to_string(n) + " cycles");
    }
    std::string by;
    for (const auto& [client, cycles] : now.missed_by) {
        const auto before = since.missed_by.find(client);
        // A client the mark does not name had missed nothing by then, so its whole count is new.
        if (const uint64_t n = after(cycles, before == since.missed_by.end() ? 0 : before->second)) {
            if (!by.empty()) by += ", ";
            by += client;
            by += " (" + std::to_string(n) + ")";
        }
    }
    if (!by.empty()) said.push_back("JACK reports cycles missed by " + by);
    if (now.source_faults.size() > since.source_faults) {
        said.push_back("the source's stream has ticks " + numbers(now.source_faults, since.source_faults) +
                       " frames apart against " + frames(plan.tick) + " (a tick lost, doubled or moved)");
    }
    if (now.pulse_faults.size() > since.pulse_faults) {
        said.push_back("clock_out has pulses " + numbers(now.pulse_faults, since.pulse_faults) +
                       " frames apart against " + frames(plan.pulse) + " (the plugin saw the clock moved)");
    }
    std::string out;
    for (const std::string& s : said) {
        if (!out.empty()) out += "; ";
        out += s;
    }
    return out;
}

bool run_again(size_t failed_checks, const std::string& disturbance, int attempt)
{
    // Attempts 1 and 2 may be followed by another; attempt 3 is not, whatever disturbed it.
    return failed_checks > 0 && !disturbance.empty() && attempt < run_attempts;
}
