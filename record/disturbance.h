// What disturbed a clock on its way to the plugin, from what a live run
// left: the record (the source's own stream, the plugin's pulses, the
// recorder's own loss) and the server's reports of the cycles its clients
// did not finish. A JACK client that misses a cycle delays what it handles
// by a cycle: a source that does sends a tick late or not at all, a host
// that does runs the plugin a cycle short, so that the next tick reaches it
// a period early. The loop answers either with a jump of a tenth of a BPM or
// more, as designed; such a run tells nothing of the plugin and is made
// again. Counted since a mark, so that a window of a run is judged alone.
#ifndef TAVRIN_RECORD_DISTURBANCE_H
#define TAVRIN_RECORD_DISTURBANCE_H

#include "record_file.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct disturbance_plan {
    double tick = 0.0;  // the source's nominal tick interval, frames; 0 where its intervals are off on purpose
    double pulse = 0.0; // the nominal spacing of clock_out's pulses (signal 2, in runs of signal 0), frames; 0 where not judged
    uint32_t from = 0;  // pulses that start before this frame are left out
    std::vector<std::string> clients; // the JACK clients that carry the clock; "" is Ardour's
};

// Everything that disturbed the clock in a run so far.
struct disturbances {
    std::vector<uint32_t> source_faults; // tick intervals further than two frames from the nominal
    std::vector<uint32_t> pulse_faults;  // pulse spacings within a roll further than two frames from theirs
    uint64_t missed_cycles = 0;          // cycles the recorder was not run in
    uint64_t lost_events = 0;            // events the recorder's queue had no room for
    uint64_t back_steps = 0;             // cycles whose frame time stepped back
    std::map<std::string, uint64_t> missed_by; // cycles the server says each client missed; "server" for its own
};

// From the record, jackd's log (its lines) and PipeWire's table of its
// clients (pw-top's batch output, whose last table counts each client's
// errors); either report may be empty.
disturbances disturbances_of(const record& r, const std::vector<std::string>& jack_log,
                             const std::string& pipewire_table, const disturbance_plan& plan);

// How much of each there was at a moment: a mark, written as one line
//   mark source=N pulses=N missed=N lost=N back=N by=NAME:N,NAME:N
struct disturbance_mark {
    size_t source_faults = 0, pulse_faults = 0;
    uint64_t missed_cycles = 0, lost_events = 0, back_steps = 0;
    std::map<std::string, uint64_t> missed_by;
};
disturbance_mark mark_of(const disturbances& d);
std::string mark_line(const disturbance_mark& m);
bool read_mark(const std::string& line, disturbance_mark& out);

// What disturbed the clock since `since`, in words; "" when it reached the
// plugin whole.
std::string disturbed_since(const disturbances& now, const disturbance_mark& since, const disturbance_plan& plan);

// A run whose checks are all within their bounds, or whose record is whole,
// stands; one with a check outside its bound and a disturbed record is made
// again, run_attempts times in all, and the last attempt's checks stand.
constexpr int run_attempts = 3;
bool run_again(size_t failed_checks, const std::string& disturbance, int attempt);

#endif
