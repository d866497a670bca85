/*
 * Turns scenario directives, taken as words or read from a text file, into a list of MIDI events
 * stamped in frames. Parsing only fills a scenario: apply_directive checks each line's words and
 * stores them, and read_scenario_file feeds it line by line. scenario_events then walks the tick
 * times from nominal_ticks, which in turn asks tempo_at for the length of each interval. Times
 * stay in seconds until events are built, so directives may come in any order, the rate included.
 * Nothing is kept between calls: the same scenario gives the same events.
 */
#include "scenario.h"
#include "splitmix64.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// strtod stops at the first character it cannot use, so the whole word is a number only if it
// stopped at the terminator. An empty word would pass that test, hence its own check; isfinite
// turns away "inf", "nan" and values that overflow.
bool number(const std::string& word, double& out)
{
    char* end = nullptr;
    out = std::strtod(word.c_str(), &end);
    return !word.empty() && *end == '\0' && std::isfinite(out);
}

// Parses words[1..] as numbers, `count` of them, each at least `minimum`.
bool numbers(const std::vector<std::string>& words, size_t count, double minimum, std::vector<double>& out,
             std::string& error)
{
    if (words.size() != count + 1) {
        error = "'" + words[0] + "' takes " + std::to_string(count) + " number" + (count == 1 ? "" : "s");
        return false;
    }
    // Callers reuse one vector, so earlier results must go before new ones are added.
    out.clear();
    for (size_t i = 1; i < words.size(); ++i) {
        double v;
        if (!number(words[i], v)) {
            error = "'" + words[0] + "': '" + words[i] + "' is not a number";
            return false;
        }
        if (v < minimum) {
            error = "'" + words[0] + "': " + words[i] + " is out of range";
            return false;
        }
        out.push_back(v);
    }
    return true;
}

} // namespace

// Needs at least one word, as at(0) throws on an empty list. A repeated directive overwrites a
// single setting but adds to a list such as changes, transport or lost_ticks.
bool apply_directive(scenario& s, const std::vector<std::string>& words, std::string& error)
{
    const std::string& name = words.at(0);
    std::vector<double> v;
    auto midi_at = [&](uint8_t status) {
        if (!numbers(words, 1, 0.0, v, error)) return false;
        s.transport.push_back({v[0], status});
        return true;
    };
    if (name == "rate") {
        if (!numbers(words, 1, 1.0, v, error)) return false;
        s.rate = v[0];
    } else if (name == "bpm") {
        if (!numbers(words, 1, 1.0, v, error)) return false;
        s.bpm = v[0];
    } else if (name == "step") {
        if (!numbers(words, 2, 0.0, v, error)) return false;
        if (v[1] < 1.0) return error = "'step': the tempo must be at least 1 BPM", false;
        s.changes.push_back({v[0], v[1], 0.0});
    } else if (name == "ramp") {
        if (!numbers(words, 3, 0.0, v, error)) return false;
        if (v[1] <= v[0]) return error = "'ramp': the end must come after the start", false;
        if (v[2] < 1.0) return error = "'ramp': the tempo must be at least 1 BPM", false;
        // Stored as a start and a length: "ramp 10 20 140" becomes at 10, bpm 140, ramp 10.
        s.changes.push_back({v[0], v[2], v[1] - v[0]});
    } else if (name == "jitter") {
        if (words.size() < 2 || words.size() > 3) {
            return error = "'jitter' takes a size in ms, then optionally uniform, gaussian or wander", false;
        }
        if (words.size() == 3) {
            if (words[2] == "uniform") s.shape = jitter_shape::uniform;
            else if (words[2] == "gaussian") s.shape = jitter_shape::gaussian;
            else if (words[2] == "wander") s.shape = jitter_shape::wander;
            else return error = "'jitter': the shape is uniform, gaussian or wander, not '" + words[2] + "'", false;
        }
        // Only the first two words are passed on, since numbers() would count the shape word as a
        // second number.
        if (!numbers({words[0], words[1]}, 1, 0.0, v, error)) return false;
        s.jitter_ms = v[0];
    } else if (name == "align") {
        if (!numbers(words, 1, 0.0, v, error)) return false;
        if (v[0] > 8192 || v[0] != std::floor(v[0])) return error = "'align': a whole number from 0 to 8192", false;
        s.align = static_cast<uint32_t>(v[0]);
    } else if (name == "seed") {
        if (!numbers(words, 1, 0.0, v, error)) return false;
        s.seed = static_cast<uint64_t>(v[0]);
    } else if (name == "start") {
        return midi_at(0xFA);
    } else if (name == "stop") {
        return midi_at(0xFC);
    } else if (name == "continue") {
        return midi_at(0xFB);
    } else if (name == "position") {
        if (!numbers(words, 2, 0.0, v, error)) return false;
        // A song position travels in two 7-bit data bytes, so 14 bits and 16383 are the limit; the
        // check also keeps the cast to uint16_t exact.
        if (v[1] > 16383 || v[1] != std::floor(v[1])) {
            return error = "'position': a whole number of sixteenths from 0 to 16383", false;
        }
        s.transport.push_back({v[0], 0xF2, static_cast<uint16_t>(v[1])});
    } else if (name == "pause") {
        // The optional restart word is taken off a copy, leaving just the two times for numbers()
        // to check.
        std::vector<std::string> times = words;
        std::string restart = "start";
        if (words.size() == 4) {
            restart = words[3];
            times.pop_back();
        }
        // 0 stands for "none" and for an unknown word alike; the next test tells them apart.
        const uint8_t status = restart == "start" ? 0xFA : restart == "continue" ? 0xFB : 0;
        if (status == 0 && restart != "none") {
            return error = "'pause': the restart is start, continue or none, not '" + restart + "'", false;
        }
        if (!numbers(times, 2, 0.0, v, error)) return false;
        add_pause(s, v[0], v[1], status);
    } else if (name == "lose") {
        if (!numbers(words, 1, 0.0, v, error)) return false;
        s.lost_ticks.push_back(v[0]);
    } else if (name == "double") {
        if (!numbers(words, 1, 0.0, v, error)) return false;
        s.doubled_ticks.push_back(v[0]);
    } else if (name == "duration") {
        if (!numbers(words, 1, 0.0, v, error)) return false;
        s.duration = v[0];
    } else if (name == "block") {
        if (!numbers(words, 1, 1.0, v, error)) return false;
        if (v[0] > 8192 || v[0] != std::floor(v[0])) return error = "'block': a whole number from 1 to 8192", false;
        s.block = static_cast<uint32_t>(v[0]);
    } else if (name == "bandwidth") {
        // This low floor lets negative settings through, unlike the 0 or 1 used for times and
        // sizes.
        if (!numbers(words, 1, -1e30, v, error)) return false;
        s.bandwidth = static_cast<float>(v[0]);
    } else if (name == "division") {
        if (!numbers(words, 1, -1e30, v, error)) return false;
        s.division = static_cast<float>(v[0]);
    } else if (name == "follow") {
        if (!numbers(words, 1, -1e30, v, error)) return false;
        s.follow = static_cast<float>(v[0]);
    } else if (name == "grid") {
        if (!numbers(words, 1, -1e30, v, error)) return false;
        s.grid = static_cast<float>(v[0]);
    } else if (name == "song") {
        if (!numbers(words, 1, -1e30, v, error)) return false;
        s.song = static_cast<float>(v[0]);
    } else if (name == "offset") {
        if (!numbers(words, 1, -1e30, v, error)) return false;
        s.offset = static_cast<float>(v[0]);
    } else {
        error = "unknown directive '" + name + "'";
        return false;
    }
    return true;
}

void add_pause(scenario& s, double at, double seconds, uint8_t restart)
{
    s.transport.push_back({at, 0xFC});
    if (restart != 0) {
        s.transport.push_back({at + seconds, restart});
    }
    // The end is exclusive where ticks are tested: after a pause at 10 for 5 seconds, a tick due
    // at exactly 15 is sent.
    s.silences.push_back({at, at + seconds});
}

// Stops at the first bad line; directives from the lines before it stay applied to `s`.
bool read_scenario_file(const std::string& path, scenario& s, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words_in(line);
        std::vector<std::string> words;
        for (std::string w; words_in >> w;) words.push_back(w);
        if (words.empty()) continue;
        std::string why;
        if (!apply_directive(s, words, why)) {
            error = path + ":" + std::to_string(line_number) + ": " + why;
            return false;
        }
    }
    return true;
}

double tempo_at(const scenario& s, double t)
{
    std::vector<tempo_change> changes = s.changes;
    // Sorting a copy lets changes be given in any order; being stable, it lets the later given of
    // two steps at the same time win.
    std::stable_sort(changes.begin(), changes.end(), [](auto& a, auto& b) { return a.at < b.at; });
    double bpm = s.bpm;
    for (const tempo_change& c : changes) {
        if (t < c.at) break;
        // A ramp starts from the tempo the previous change left. From 120 with a ramp to 140 over
        // 10 to 20 s, t = 15 gives 120 + 20 * 5 / 10 = 130.
        if (c.ramp > 0.0 && t < c.at + c.ramp) return bpm + (c.bpm - bpm) * (t - c.at) / c.ramp;
        bpm = c.bpm;
    }
    return bpm;
}

int64_t scenario_frames(const scenario& s) { return std::llround(s.duration * s.rate); }

std::vector<double> nominal_ticks(const scenario& s)
{
    std::vector<double> ticks;
    // MIDI clock has 24 ticks per quarter note, so 120 BPM gives 60 / 2880, about 20.8 ms. Each
    // interval uses the tempo at its opening tick, so a change shows from the next tick on.
    for (double t = s.first_tick; t < s.duration; t += 60.0 / (24.0 * tempo_at(s, t))) {
        ticks.push_back(t);
    }
    return ticks;
}

std::vector<midi_event> scenario_events(const scenario& s)
{
    splitmix64 random{s.seed};
    std::vector<midi_event> events;
    for (const transport_message& m : s.transport) {
        if (m.status == 0xF2) {
            // Low seven bits first: position 200 is sent as 72, then 1.
            const auto low = static_cast<uint8_t>(m.sixteenths & 0x7f), high = static_cast<uint8_t>(m.sixteenths >> 7);
            events.push_back({std::llround(m.at * s.rate), {m.status, low, high}});
        } else {
            events.push_back({std::llround(m.at * s.rate), {m.status}});
        }
    }
    // Copies, because take() erases each entry once a tick has used it.
    std::vector<double> lost = s.lost_ticks, doubled = s.doubled_ticks;
    double wandered = 0.0;
    for (double t : nominal_ticks(s)) {
        double offset = 0.0;
        if (s.jitter_ms > 0.0) {
            if (s.shape == jitter_shape::uniform) {
                offset = (2.0 * random.unit() - 1.0) * s.jitter_ms;
            } else { // Box-Muller
                // unit() can return 0 but never 1, so u is never 0 and the logarithm stays finite.
                const double u = 1.0 - random.unit(), w = random.unit();
                offset = std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * w) * s.jitter_ms;
                if (s.shape == jitter_shape::wander) {
                    wandered += offset;
                    offset = wandered;
                }
            }
        }
        // Jitter can put an early tick before time 0; it is held at frame 0, which also keeps the
        // remainder below from going negative.
        int64_t frame = std::max<int64_t>(0, std::llround((t + offset / 1000.0) * s.rate));
        if (s.align > 0) {
            // Rounds down to a multiple of align: with 256, frame 1000 becomes 768.
            frame -= frame % s.align;
        }
        // Compares nominal time, not the jittered one, and uses up one entry per tick, so two
        // equal times affect two successive ticks.
        auto take = [t](std::vector<double>& times) {
            const auto due = std::find_if(times.begin(), times.end(), [t](double at) { return at <= t; });
            if (due == times.end()) return false;
            times.erase(due);
            return true;
        };
        const bool silent = std::any_of(s.silences.begin(), s.silences.end(),
                                        [t](const silence& q) { return t >= q.from && t < q.to; });
        // A silent tick is skipped before take() runs, so a loss due during a pause falls on the
        // first tick after it. Jitter has been drawn by now, so dropping a tick does not shift the
        // random sequence for later ones.
        if (silent || take(lost)) continue;
        events.push_back({frame, {0xF8}});
        if (take(doubled)) events.push_back({frame, {0xF8}});
    }
    // Jitter can swap neighbouring ticks, so order is restored here. Transport messages were added
    // first and the sort is stable, so a Start comes before a tick on the same frame.
    std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.frame < b.frame; });
    return events;
}
