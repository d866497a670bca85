/*
 * Turns a log of bpm_out readings into a live test's next step: a verdict, more reading, a
 * question about the clock or another roll. read_readings parses the text into entries, and the
 * judges go through the whole log afresh at each call, so the log alone carries the state. After
 * judge_window, the answer has to be appended as the newest entry before the judging can move on.
 * Readings that meet the bound settle a check whatever the clock did.
 */
#include "reading_checks.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

constexpr double lock_from_seconds = 2.0;  // the loop's first readings after a Start are not judged
constexpr int readings_in_a_row = 6;       // 3 s of readings
constexpr double lock_window_seconds = 25.0;
constexpr double extension_seconds = 17.0; // a disturbed window reads on this much longer
constexpr int windows_at_most = 3;
// Bounds the repeats of a tempo change as well as of a restart, since judge_six_after serves both.
constexpr int restarts_at_most = 3;
constexpr double change_read_from_seconds = 1.5;

// Text with no number at its start is outside the bound, by way of `end`, instead of being taken
// as 0. With 120 and 0.05, "120.04" is within and "120.06" is not.
bool within(const std::string& bpm, const reading_rule& rule)
{
    char* end = nullptr;
    const double value = std::strtod(bpm.c_str(), &end);
    return end != bpm.c_str() && std::fabs(value - rule.bpm) <= rule.bound;
}

std::string number(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

// On a bad line the entries before it stay in `out`, so the return value has to be looked at
// before they are used.
bool read_readings(std::istream& in, reading_log& out, std::string& error)
{
    out = reading_log{};
    std::string line;
    // Blank lines are skipped but counted, so that an error gives the line's place in the file.
    for (size_t number = 1; std::getline(in, line); ++number) {
        if (line.empty()) continue;
        std::istringstream words(line);
        std::string kind, first;
        words >> kind >> first;
        reading_log::entry e{};
        if (kind == "reading") {
            std::string second;
            words >> second;
            char* end = nullptr;
            if (first.rfind("seconds=", 0) != 0 || second.rfind("bpm=", 0) != 0) {
                error = "line " + std::to_string(number) + ": a reading is seconds=S bpm=B";
                return false;
            }
            e.kind = reading_log::entry::reading;
            e.seconds = std::strtod(first.c_str() + 8, &end);
            // The seconds must be a number to their end: seconds=1.5x is refused. The bpm text is
            // kept unparsed, and one that is no number fails later in within(), as a reading
            // outside the bound.
            if (*end != '\0') {
                error = "line " + std::to_string(number) + ": a reading is seconds=S bpm=B";
                return false;
            }
            e.bpm = second.substr(4);
        } else if (kind == "window" && first == "whole") {
            e.kind = reading_log::entry::whole;
        } else if (kind == "window" && first == "disturbed") {
            e.kind = reading_log::entry::disturbed;
            // Skips the word's nine letters and the space after it: in "window disturbed late
            // tick" the word is at 7, so the description starts at 17. With nothing after the
            // word, 17 is past the end, where substr would throw.
            const size_t at = line.find("disturbed") + 10;
            e.what = at < line.size() ? line.substr(at) : "";
        } else if (kind == "restart" && first.empty()) {
            e.kind = reading_log::entry::restart;
        } else if (kind == "change" && first.empty()) {
            e.kind = reading_log::entry::change;
        } else {
            error = "line " + std::to_string(number) + ": not a reading, a window, a restart or a change";
            return false;
        }
        out.entries.push_back(e);
    }
    return true;
}

reading_verdict judge_lock(const reading_log& log, const reading_rule& rule, const std::string& what)
{
    const std::string bpm = number(rule.bpm), bound = number(rule.bound);
    std::string read, locked;
    int streak = 0, windows = 0;
    for (const reading_log::entry& e : log.entries) {
        // A window's answer leaves the streak alone, so six good readings may lie across it.
        if (e.kind == reading_log::entry::whole || e.kind == reading_log::entry::disturbed) {
            ++windows;
            continue;
        }
        if (e.kind != reading_log::entry::reading) continue;
        read += " " + e.bpm;
        if (e.seconds >= lock_from_seconds && within(e.bpm, rule)) {
            if (streak++ == 0) locked = e.bpm;
            if (streak == readings_in_a_row) {
                return {next_step::done, {"ok: " + what + "bpm_out locked at " + locked + " and stayed within " + bound +
                                          " BPM of " + bpm + " (read:" + read + ")"}};
            }
        } else {
            streak = 0;
        }
    }
    const std::string failed = "not ok: " + what + "bpm_out did not lock within " + bound + " BPM of " + bpm;
    // Only the newest entry counts as the answer to a question just asked; an older one, with
    // readings after it, matters only through `windows`.
    if (!log.entries.empty() && log.entries.back().kind == reading_log::entry::whole) {
        return {next_step::done, {failed + ", with a whole clock (read:" + read + ")"}};
    }
    if (!log.entries.empty() && log.entries.back().kind == reading_log::entry::disturbed) {
        const std::string& disturbance = log.entries.back().what;
        if (windows == windows_at_most) {
            return {next_step::done,
                    {failed + ", each window with a disturbed clock: " + disturbance + " (read:" + read + ")"}};
        }
        // The deadline that has just passed, for the note: 25 s at the first disturbed window, 42
        // s at the second.
        const double deadline = lock_window_seconds + extension_seconds * (windows - 1);
        return {next_step::read_longer, {"note: " + bpm + " BPM: no lock within " + number(deadline) + " s: " + disturbance +
                                     "; reading on for " + number(extension_seconds) + " s"}};
    }
    double last = 0.0;
    for (const reading_log::entry& e : log.entries) {
        if (e.kind == reading_log::entry::reading) last = e.seconds;
    }
    // `windows` holds the windows already answered, so the question comes at 25 s, then at 42 s,
    // then at 59 s.
    if (last >= lock_window_seconds + extension_seconds * windows) {
        return {next_step::judge_window, {}};
    }
    return {next_step::read_on, {}};
}

namespace {

// Six readings within the bound after the latest `marker` (a restart or a
// change), from `from_seconds` after it on, checked as `check`; outside it
// with a disturbed clock, the `event` is made again, three times in all.
reading_verdict judge_six_after(const reading_log& log, const reading_rule& rule, reading_log::entry::kind_t marker,
                                double from_seconds, const std::string& check, const std::string& event)
{
    const std::string bpm = number(rule.bpm);
    int events = 0;
    std::vector<const reading_log::entry*> readings;
    for (const reading_log::entry& e : log.entries) {
        // Each marker drops the readings of the attempt before, so that a failed attempt does not
        // weigh on the next.
        if (e.kind == marker) {
            ++events;
            readings.clear();
        } else if (e.kind == reading_log::entry::reading && e.seconds >= from_seconds) {
            readings.push_back(&e);
        }
    }
    if (readings.size() < readings_in_a_row) {
        return {next_step::read_on, {}};
    }
    std::string read;
    int outside = 0;
    for (const reading_log::entry* e : readings) {
        read += " " + e->bpm;
        outside += within(e->bpm, rule) ? 0 : 1;
    }
    if (outside == 0) {
        return {next_step::done, {"ok: " + check + " (read:" + read + ")"}};
    }
    const reading_log::entry& last = log.entries.back();
    // No answer about the clock follows the readings yet, so it is asked for. A further reading in
    // its place brings the same question again.
    if (last.kind == reading_log::entry::reading) {
        return {next_step::judge_window, {}};
    }
    if (last.kind == reading_log::entry::whole) {
        return {next_step::done, {"not ok: " + check + ", with a whole clock (read:" + read + ")"}};
    }
    const std::string note =
        "note: " + bpm + " BPM: " + event + " " + std::to_string(events) + " read:" + read + "; " + last.what;
    if (events >= restarts_at_most) {
        return {next_step::done,
                {note, "not ok: " + check + ", three " + event + "s, each with a disturbed clock (read:" + read + ")"}};
    }
    // The caller has to log a new marker with the roll; without one, the readings that failed stay
    // in the judgement.
    return {next_step::roll_again, {note, "note: " + bpm + " BPM: rolling the " + event + " again"}};
}

} // namespace

reading_verdict judge_restart(const reading_log& log, const reading_rule& rule, const std::string& what,
                              double stopped_seconds)
{
    const std::string check = what + "after a " + number(stopped_seconds) +
                              " s silent stop and a new roll, bpm_out stayed within " + number(rule.bound) + " BPM";
    // From 0 s on: no reading after a restart is let off, unlike those just after a change of
    // tempo.
    return judge_six_after(log, rule, reading_log::entry::restart, 0.0, check, "restart");
}

reading_verdict judge_change(const reading_log& log, const reading_rule& rule, const std::string& what,
                             double from_bpm)
{
    const std::string check = what + "after a change of tempo from " + number(from_bpm) + " to " + number(rule.bpm) +
                              " BPM, bpm_out stayed within " + number(rule.bound) + " BPM of it from " +
                              number(change_read_from_seconds) + " s on";
    // Readings taken every half second are judged from 1.5 s to 4.0 s after the change, six of
    // them.
    return judge_six_after(log, rule, reading_log::entry::change, change_read_from_seconds, check, "change");
}
