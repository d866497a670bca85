/*
 * Turns a text record into a `record` and measures it. `read_record` goes first and fills the
 * struct from the lines in order, with frames rebased to the first cycle; the functions after it
 * take that struct as const and keep no state between calls. On the signals' side, `runs_of` pairs
 * edges into runs, which `figures_of` and `pulse_faults` build on. On the source's side,
 * `tick_intervals` gives the gaps between ticks that `mean_tick` averages, while `rolled_frames`
 * and `source_faults` walk the messages themselves.
 */
#include "record_file.h"

#include "clock_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// The value of `key=` among a line's words, or false.
bool value_of(const std::vector<std::string>& words, const std::string& key, uint64_t& value, int base = 10)
{
    for (const std::string& word : words) {
        // The "=" is part of the comparison, so that key "frame" does not match the word
        // "frames=128".
        if (word.size() > key.size() && word.compare(0, key.size() + 1, key + "=") == 0) {
            char* end = nullptr;
            const std::string digits = word.substr(key.size() + 1);
            value = std::strtoull(digits.c_str(), &end, base);
            // strtoull would accept a minus sign and wrap the number, and reads an empty text as
            // 0, so both are refused here. `value` has been written even when this returns false.
            return *end == '\0' && !digits.empty() && digits[0] != '-';
        }
    }
    return false;
}

bool has_word(const std::vector<std::string>& words, const std::string& word)
{
    for (const std::string& w : words) {
        if (w == word) return true;
    }
    return false;
}

bool is_tick(uint8_t status) { return status == 0xF8; }

// A longer gap between two ticks is a silence, which the plugin takes as a
// restart, not as an interval.
bool within_silence(const record& r, uint32_t interval) { return interval <= r.rate * silence_seconds; }

} // namespace

bool read_record(std::istream& in, record& out, std::string& error)
{
    // Clears what an earlier read left. After a failure, `out` holds whatever came before the bad
    // line.
    out = record{};
    std::string line;
    size_t number = 0;
    bool started = false;
    uint32_t first = 0;
    const auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        std::istringstream split(line);
        std::vector<std::string> words;
        for (std::string word; split >> word;) words.push_back(word);
        // Blank lines are skipped but still counted, so the header has to be on the very first
        // line.
        if (words.empty()) continue;
        const std::string& kind = words[0];
        uint64_t frame = 0, value = 0, signal = 0;
        if (number == 1) {
            if (kind != "tavrin-record" || words.size() < 2 || words[1] != "1" || !value_of(words, "rate", value) ||
                value == 0) {
                return fail("not a tavrin-record 1 header");
            }
            out.rate = static_cast<uint32_t>(value);
            continue;
        }
        if (kind == "port") {
            if (has_word(words, "midi")) continue;
            // Ports must come in order without gaps, because a signal's number is used as its
            // index in `out.signals` by the lines below.
            if (!value_of(words, "signal", signal) || signal != out.signals.size()) {
                return fail("ports are numbered from 0");
            }
            // Cut from the raw line, not from the split words, so that a port name with spaces
            // stays whole; the source must therefore come last on its line. 8 is the length of "
            // source=".
            const size_t source = line.find(" source=");
            out.signals.push_back({source == std::string::npos ? "" : line.substr(source + 8), has_word(words, "silent"), {}, 0});
            continue;
        }
        if (!value_of(words, "frame", frame) || frame > UINT32_MAX) {
            return fail("no frame");
        }
        if (kind == "first") {
            started = true;
            first = static_cast<uint32_t>(frame);
            continue;
        }
        // "at" and "end" may come without a first cycle: that is a record of no frames.
        if (!started && kind != "at" && kind != "end") {
            return fail(kind + " before the first cycle");
        }
        // With the first cycle at 4294967290, an event at frame 10 lands at 16.
        const uint32_t at = static_cast<uint32_t>(frame) - first; // modulo 2^32: spans the wrap
        if (kind == "edge" || kind == "sound") {
            if (!value_of(words, "signal", signal) || signal >= out.signals.size()) {
                return fail("no such signal");
            }
            recorded_signal& s = out.signals[signal];
            // The line must suit its port: edges for a signal that is watched, sounds for a silent
            // one. A mismatch fails the whole record.
            if (kind == "edge" && value_of(words, "high", value) && value <= 1 && !s.silent) {
                s.edges.push_back({at, value == 1});
            } else if (kind == "sound" && value_of(words, "samples", value) && s.silent) {
                s.sound_samples += value;
            } else {
                return fail("a bad " + kind);
            }
        } else if (kind == "midi") {
            if (!value_of(words, "status", value, 16) || value > 0xFF) {
                return fail("a bad status");
            }
            uint64_t sixteenths = 0;
            // A Song Position Pointer carries 14 bits, so 0x3FFF is its largest value.
            if (value == 0xF2 && (!value_of(words, "position", sixteenths) || sixteenths > 0x3FFF)) {
                return fail("a bad position");
            }
            out.midi.push_back({at, static_cast<uint8_t>(value), static_cast<uint16_t>(sixteenths)});
        } else if (kind == "missed" && value_of(words, "frames", value)) {
            ++out.missed_cycles;
            out.missed_frames += value;
        } else if (kind == "back" && value_of(words, "frames", value)) {
            ++out.back_steps;
        } else if (kind == "overflow" && value_of(words, "events", value)) {
            out.lost_events += value;
        } else if (kind == "at" || kind == "end") {
            // Every such line overwrites the one before, so the last decides both the length and
            // whether the record is complete. Before a first cycle, `at` would be a raw frame
            // time, hence 0.
            out.frames = started ? at : 0;
            out.complete = kind == "end";
        } else {
            return fail("unknown line \"" + kind + "\"");
        }
    }
    // A header with rate 0 was refused above, so 0 here means that no header was read.
    if (out.rate == 0) {
        error = "empty record";
        return false;
    }
    return true;
}

std::vector<signal_run> runs_of(const record& r, size_t signal, uint32_t from)
{
    std::vector<signal_run> runs;
    bool high = false;
    uint32_t start = 0;
    for (const recorded_edge& e : r.signals[signal].edges) {
        // Only a change of level counts: a repeated high does not move the start, and a low
        // without a high before it ends nothing.
        if (e.high && !high) {
            start = e.frame;
        } else if (!e.high && high && start >= from) {
            runs.push_back({start, e.frame});
        }
        high = e.high;
    }
    // The last test keeps out a run that starts at or after the recorded end, which would be empty
    // or reversed.
    if (high && start >= from && start < r.frames) {
        runs.push_back({start, r.frames});
    }
    return runs;
}

run_figures figures_of(const record& r, size_t signal, uint32_t from)
{
    const std::vector<signal_run> runs = runs_of(r, signal, from);
    run_figures f;
    f.count = runs.size();
    std::map<size_t, size_t> spacings;
    for (size_t i = 0; i < runs.size(); ++i) {
        const size_t length = runs[i].end - runs[i].start;
        // The first run seeds the minimum; the initial 0 would otherwise always win.
        f.shortest = i == 0 ? length : std::min(f.shortest, length);
        f.longest = std::max(f.longest, length);
        f.high += length;
        if (i > 0) {
            const size_t spacing = runs[i].start - runs[i - 1].start;
            f.spacing_min = i == 1 ? spacing : std::min(f.spacing_min, spacing);
            f.spacing_max = std::max(f.spacing_max, spacing);
            ++spacings[spacing];
        }
    }
    if (!runs.empty()) {
        f.first = runs.front().start;
        f.last = runs.back().end;
    }
    size_t most = 0;
    // The map goes through spacings in ascending order and only a greater count replaces the
    // choice, so with 1000 and 1001 seen twice each, 1000 stands.
    for (const auto& [spacing, times] : spacings) {
        if (times > most) {
            f.spacing_mode = spacing;
            most = times;
        }
    }
    return f;
}

std::vector<uint8_t> bytes_of(const recorded_message& m)
{
    if (m.status == 0xF2) {
        // Low seven bits first: 200 sixteenths become F2 48 01, as 200 is 1 * 128 + 72.
        return {m.status, static_cast<uint8_t>(m.sixteenths & 0x7F), static_cast<uint8_t>(m.sixteenths >> 7)};
    }
    return {m.status};
}

size_t count_of(const record& r, uint8_t status)
{
    return static_cast<size_t>(
        std::count_if(r.midi.begin(), r.midi.end(), [&](const recorded_message& m) { return m.status == status; }));
}

double mean_tick(const record& r)
{
    const std::vector<uint32_t> intervals = tick_intervals(r);
    if (intervals.empty()) return 0.0;
    std::vector<uint32_t> sorted = intervals;
    // Reorders the copy just enough to put the middle element in place; of an even number it is
    // the upper of the two middle ones.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0.0;
    size_t count = 0;
    for (const uint32_t i : intervals) {
        // For intervals 1000, 1000 and 2000 the median is 1000, so 2000 is dropped and the mean
        // stays 1000. The median itself always passes, so `count` is not 0 below.
        if (std::abs(static_cast<double>(i) - median) <= 0.25 * median) {
            sum += i;
            ++count;
        }
    }
    return sum / static_cast<double>(count);
}

std::vector<uint32_t> tick_intervals(const record& r)
{
    std::vector<uint32_t> intervals;
    for (size_t i = 1; i < r.midi.size(); ++i) {
        const uint32_t interval = r.midi[i].frame - r.midi[i - 1].frame;
        // Both neighbours must be ticks, so any other message between two ticks, a pointer too,
        // drops that gap.
        if (is_tick(r.midi[i].status) && is_tick(r.midi[i - 1].status) && within_silence(r, interval)) {
            intervals.push_back(interval);
        }
    }
    return intervals;
}

uint64_t rolled_frames(const record& r)
{
    uint64_t frames = 0;
    bool rolling = false;
    uint32_t from = 0;
    for (const recorded_message& m : r.midi) {
        // A Start or Continue while rolling does not begin a new roll: Start at 100, Continue at
        // 300 and Stop at 500 give 400 frames. A roll without its Stop adds nothing.
        if ((m.status == 0xFA || m.status == 0xFB) && !rolling) {
            rolling = true;
            from = m.frame;
        } else if (m.status == 0xFC && rolling) {
            rolling = false;
            frames += m.frame - from;
        }
    }
    return frames;
}

std::vector<uint32_t> source_faults(const record& r, double nominal, double even)
{
    std::vector<uint32_t> faults;
    for (size_t i = 1; i < r.midi.size(); ++i) {
        if (!is_tick(r.midi[i].status) || !is_tick(r.midi[i - 1].status)) continue;
        const uint32_t interval = r.midi[i].frame - r.midi[i - 1].frame;
        // A long gap counts only up to the silence limit, as beyond it the clock restarted; a
        // short one always counts. With nominal 1000 and `even` 2, 1002 passes and 2000, a lost
        // tick, is a fault.
        if ((interval > nominal + even && within_silence(r, interval)) || interval < nominal - even) {
            faults.push_back(interval);
        }
    }
    return faults;
}

std::vector<uint32_t> pulse_faults(const record& r, size_t gate, size_t pulses, double nominal, double even,
                                   uint32_t from)
{
    // A gate already high at `from` is left out by `runs_of`, so the pulses within it are not
    // judged either.
    const std::vector<signal_run> gates = runs_of(r, gate, from);
    const std::vector<signal_run> pulse = runs_of(r, pulses, from);
    std::vector<uint32_t> faults;
    for (size_t i = 1; i < pulse.size(); ++i) {
        bool one_roll = false;
        for (const signal_run& g : gates) {
            // Both pulses must start inside the same gate run, so the pause between two rolls is
            // not taken for a bad spacing.
            one_roll = one_roll || (pulse[i - 1].start >= g.start && pulse[i].start < g.end);
        }
        const uint32_t spacing = pulse[i].start - pulse[i - 1].start;
        if (one_roll && (spacing > nominal + even || spacing < nominal - even)) {
            faults.push_back(spacing);
        }
    }
    return faults;
}
