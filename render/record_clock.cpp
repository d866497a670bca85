/*
 * Turns a parsed record into events to replay, a list of tick frames and the mean tick interval,
 * and changes `out` only once the record has been read.
 */
#include "record_clock.h"

#include "record_file.h"

bool read_recorded_clock(std::istream& in, const std::string& source, recorded_clock& out, std::string& error)
{
    record r;
    if (!read_record(in, r, error)) {
        error = source + ": " + error;
        return false;
    }
    out = {};
    for (const recorded_message& m : r.midi) {
        out.events.push_back({m.frame, bytes_of(m)});
        if (m.status == 0xF8) out.ticks.push_back(m.frame);
    }
    out.frames = r.frames;
    const std::vector<uint32_t> intervals = tick_intervals(r);
    double frames = 0.0;
    for (const uint32_t interval : intervals) frames += interval;
    // Without intervals the mean is 0, which callers can test, not a division by zero.
    out.interval = intervals.empty() ? 0.0 : frames / static_cast<double>(intervals.size());
    out.rate = r.rate;
    return true;
}
