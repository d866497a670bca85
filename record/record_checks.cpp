/*
 * Judges a recorded run against the MIDI messages its source sent, and returns each judgement as a
 * pass or a fail with its figures in words. The transport and resume checks compare counts and
 * lengths, the steady and ramp checks set bpm_out's readings against tempos worked out from the
 * ticks, and the grid, song and switch checks match pulses with ticks. The grid and song checks
 * take a delay, such as path_delay measures, to move the ticks to where their pulses are expected.
 * Nothing is kept between calls; all the state is in the record passed in.
 */
#include "record_checks.h"

#include "clock_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Indexes of the signals in the record, so they have to follow the order in which the signals were
// recorded.
constexpr size_t gate = 0, trigger = 1, pulses = 2;

// All arguments arrive as double, so a pattern may hold only floating conversions, and counts are
// printed with %.0f. Arguments a pattern does not use are ignored, and text past 255 characters is
// cut off.
std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// The pulses' length, and their spacing against the ticks the source sent.
void pulse_checks(const record& r, const run_plan& plan, std::vector<check_result>& out)
{
    // One frame longer than the triggers of start_out, which transport_checks holds to
    // trigger_length_at itself. When shortest and longest both equal it, so does every pulse
    // between them.
    const int32_t length = trigger_length_at(r.rate) + 1;
    const run_figures p = figures_of(r, pulses, plan.from);
    out.push_back({p.shortest == static_cast<size_t>(length) && p.longest == static_cast<size_t>(length),
                   format("clock_out pulses last %.0f frames (shortest %.0f, longest %.0f)", length,
                          static_cast<double>(p.shortest), static_cast<double>(p.longest))});
    // The commonest spacing is compared, not the mean, so that the gap between two rolls does not
    // pull it away. With ticks 1000 frames apart and a division of 6, 5999 to 6001 frames pass.
    const double spacing = mean_tick(r) * plan.division;
    out.push_back({std::fabs(static_cast<double>(p.spacing_mode) - spacing) <= 1.0,
                   format("clock_out pulses once per %.0f ticks sent, %.1f frames (mostly %.0f apart)", plan.division,
                          spacing, static_cast<double>(p.spacing_mode))});
}

// A signal the record does not have fails here, under its number, instead of passing as silent.
void silent_checks(const record& r, const run_plan& plan, std::vector<check_result>& out)
{
    for (const size_t s : plan.silent) {
        const uint64_t samples = s < r.signals.size() ? r.signals[s].sound_samples : 0;
        const std::string name = s < r.signals.size() ? r.signals[s].source : "signal " + std::to_string(s);
        out.push_back({s < r.signals.size() && samples == 0,
                       name + format(" stays silent (%.0f samples not 0)", static_cast<double>(samples))});
    }
}

bool within(double a, double b, double d) { return a - b <= d && b - a <= d; }

// MIDI clock has 24 ticks a beat, so 8 * 24. It serves as an index too: ticks[192] is the first
// tick with eight whole beats behind it.
constexpr size_t eight_beats = 192; // ticks
// The longest a line through the ticks holds: what a steady reading can
// know of the clock's tempo.
constexpr size_t thirty_two_beats = 768;

// The ticks from the source's first Start after frame `from` on.
std::vector<uint32_t> ticks_since_start(const record& r, uint32_t from, uint32_t& started, bool& start_seen)
{
    // Only the first Start opens the list. Later Stops, Starts and Continues do not close it, so
    // the ticks sent after them are in it as well. Without a Start the list is empty and `started`
    // is left unwritten, which is why callers set it beforehand and look at `start_seen`.
    std::vector<uint32_t> ticks;
    start_seen = false;
    for (const recorded_message& m : r.midi) {
        if (m.frame < from) continue;
        if (m.status == 0xFA && !start_seen) {
            started = m.frame;
            start_seen = true;
        } else if (m.status == 0xF8 && start_seen) {
            ticks.push_back(m.frame);
        }
    }
    return ticks;
}

// The index of the tick nearest `frame`.
size_t nearest_tick(const std::vector<uint32_t>& ticks, uint32_t frame)
{
    // The ticks have to be in ascending order and at least one, or the step back would wrap below
    // 0. A frame halfway between two goes to the later: with ticks at 1000 and 2000, 1499 gives
    // the first and 1500 the second.
    auto tick = static_cast<size_t>(std::lower_bound(ticks.begin(), ticks.end(), frame) - ticks.begin());
    if (tick == ticks.size() || (tick > 0 && frame - ticks[tick - 1] < ticks[tick] - frame)) --tick;
    return tick;
}

} // namespace

std::vector<check_result> transport_checks(const record& r, const run_plan& plan)
{
    std::vector<check_result> out;
    silent_checks(r, plan, out);
    pulse_checks(r, plan, out);
    const int32_t trigger_length = trigger_length_at(r.rate);
    const run_figures g = figures_of(r, gate, plan.from);
    const run_figures t = figures_of(r, trigger, plan.from);
    const run_figures p = figures_of(r, pulses, plan.from);
    const double rolls = plan.rolls;
    out.push_back({g.count == plan.rolls,
                   format("running_out is high once per roll, %.0f rolls (%.0f runs)", rolls, static_cast<double>(g.count))});
    // More than half a second of record has to follow the gate's end, so that a gate still high
    // when the recording stopped does not pass for one that fell.
    out.push_back({g.last + r.rate / 2 < r.frames, "running_out falls after the last Stop"});
    // The gate changes at the block that holds the message: a block at each end.
    const auto rolled = static_cast<double>(rolled_frames(r));
    // With 3 rolls and blocks of 256 frames, the two may differ by 3 * 2 * 256 = 1536 frames.
    out.push_back({within(static_cast<double>(g.high), rolled, rolls * 2 * plan.block),
                   format("running_out was high as long as the source's transport rolled, %.0f frames (%.0f)", rolled,
                          static_cast<double>(g.high))});
    out.push_back({t.count == plan.rolls, format("start_out gives one trigger per Start and Continue, %.0f (%.0f)", rolls,
                                                 static_cast<double>(t.count))});
    out.push_back({t.shortest == static_cast<size_t>(trigger_length) && t.longest == static_cast<size_t>(trigger_length),
                   format("start_out triggers last %.0f frames (shortest %.0f, longest %.0f)", trigger_length,
                          static_cast<double>(t.shortest), static_cast<double>(t.longest))});
    // Each roll may begin and end a pulse short; at a pulse a tick, the
    // gate's length rounded down to whole ticks may lose one more.
    const double expected = std::floor(static_cast<double>(g.high) / (mean_tick(r) * plan.division));
    // With 2 rolls, 100500 frames high and ticks of 1000 frames, a division of 6 expects 16 pulses
    // and takes 14 to 18; a division of 1 expects 100 and takes 97 to 103.
    out.push_back({within(static_cast<double>(p.count), expected, rolls + (plan.division == 1 ? 1 : 0)),
                   format("clock_out gave %.0f pulses for about %.0f rolled", static_cast<double>(p.count), expected)});
    return out;
}

std::vector<check_result> resume_checks(const record& r, const run_plan& plan)
{
    std::vector<check_result> out;
    silent_checks(r, plan, out);
    pulse_checks(r, plan, out);
    // Counted over the whole record, not from plan.from on: the check below expects no gate and no
    // trigger, which holds only for a source that never announced a roll.
    const size_t announced = count_of(r, 0xFA) + count_of(r, 0xFB);
    out.push_back({announced == 0, format("the source sent no Start or Continue (%.0f)", static_cast<double>(announced))});
    const run_figures g = figures_of(r, gate, plan.from);
    const run_figures t = figures_of(r, trigger, plan.from);
    out.push_back({g.count == 0 && t.count == 0, "no gate and no trigger"});
    const auto ticks = static_cast<double>(count_of(r, 0xF8));
    const auto count = static_cast<double>(figures_of(r, pulses, plan.from).count);
    // 1000 ticks at a division of 6 expect 166 pulses, and 164 to 168 pass.
    out.push_back({within(count, std::floor(ticks / plan.division), 2),
                   format("clock_out gave %.0f pulses for the %.0f ticks the source sent", count, ticks)});
    return out;
}

namespace {

// How far the readings lie from the source's tempo: each against the
// nearest of `tempo_at`'s at the ticks of the half second before it (the
// test asked at its seconds, and the host answers within half a second, so
// the reading is of some moment in that time), from eight beats after the
// source's first Start on, and where `ahead` ticks follow its newest.
struct reading_distance {
    // Both in BPM. With nothing judged they stay 0, which would look like a perfect match, so
    // readings_check asks for a least number of readings as well.
    double rms = 0.0, worst = 0.0;
    size_t judged = 0;
};

// `tempo_at` is called only with ticks from index 192 up to the newest before the reading, and
// with `ahead` ticks sure to follow that one. Both callers index the ticks around it without a
// check of their own, and rely on this.
template <typename tempo_at_tick>
reading_distance readings_off(const record& r, const reading_log& readings, const std::vector<uint32_t>& ticks,
                              uint32_t started, size_t ahead, tempo_at_tick tempo_at)
{
    const double answer = 0.5 * r.rate;
    reading_distance out;
    double squares = 0.0;
    for (const reading_log::entry& e : readings.entries) {
        if (e.kind != reading_log::entry::reading) continue;
        // Lays the reading on the record's frames: 10 s after a Start at frame 1000 is frame
        // 481000 at 48000 frames a second.
        const double frame = started + e.seconds * r.rate;
        const auto newest = static_cast<size_t>(std::upper_bound(ticks.begin(), ticks.end(), frame) - ticks.begin());
        // `newest` is a count, one more than the newest tick's index, so 193 ticks are the least
        // that can be judged.
        if (newest <= eight_beats || newest + ahead > ticks.size()) continue;
        // Text that is no number reads as 0 and counts as off by the whole tempo, rather than
        // being passed over.
        const double bpm = std::strtod(e.bpm.c_str(), nullptr);
        double nearest = 1e300;
        for (size_t last = newest - 1; last >= eight_beats; --last) {
            // The newest tick is tried however old it is, so that a reading taken after the ticks
            // ceased is still compared, and `nearest` never keeps its 1e300. With ticks of 1000
            // frames at 48000 a second, about 24 ticks are tried for a reading.
            if (static_cast<double>(ticks[last]) < frame - answer && last != newest - 1) break;
            nearest = std::min(nearest, std::fabs(bpm - tempo_at(last)));
        }
        out.worst = std::max(out.worst, nearest);
        squares += nearest * nearest;
        ++out.judged;
    }
    out.rms = out.judged > 0 ? std::sqrt(squares / static_cast<double>(out.judged)) : 0.0;
    return out;
}

check_result readings_check(bool start_seen, const reading_distance& d, double bound, const char* against)
{
    char text[256];
    std::snprintf(text, sizeof text, "bpm_out within %.2f BPM (rms) of %s (%.3f, worst %.3f, over %zu readings)", bound,
                  against, d.rms, d.worst, d.judged);
    // The bound is on the rms alone; the worst reading is reported but fails nothing.
    return {start_seen && d.judged >= 6 && d.rms <= bound, text};
}

} // namespace

std::vector<check_result> steady_checks(const record& r, const reading_log& readings, double bound, uint32_t from)
{
    uint32_t started = 0;
    bool start_seen = false;
    const std::vector<uint32_t> ticks = ticks_since_start(r, from, started, start_seen);
    // The source's tempo at a tick: over the ticks since its Start, 32 beats at most.
    const auto tempo_at = [&](size_t last) {
        // From 192 ticks held at the first judged reading up to 768. The longer the span, the less
        // one tick's jitter weighs: 768 ticks over 768000 frames at 48000 a second are 120 BPM,
        // and one frame more or less at either end changes that by under 0.001.
        const size_t held = std::min(last, thirty_two_beats);
        return (r.rate * 60.0 * static_cast<double>(held)) / (24.0 * static_cast<double>(ticks[last] - ticks[last - held]));
    };
    return {readings_check(start_seen, readings_off(r, readings, ticks, started, 0, tempo_at), bound,
                           "the source's own tempo since its Start, over 32 beats at most, from eight beats on")};
}

std::vector<check_result> ramp_checks(const record& r, const reading_log& readings, double bound, uint32_t from)
{
    uint32_t started = 0;
    bool start_seen = false;
    const std::vector<uint32_t> ticks = ticks_since_start(r, from, started, start_seen);
    // The source's tempo at a tick: the line's through the six ticks either
    // side of it, which a tempo that moves evenly leaves where it is.
    constexpr size_t half = 6;
    // The slope of a least-squares line, in frames a tick. It needs six ticks on both sides: those
    // before are there because judging starts at index 192, those after because `half` is passed
    // as `ahead`.
    const auto tempo_at = [&](size_t tick) {
        double sk = 0.0, skk = 0.0, st = 0.0, skt = 0.0;
        for (size_t i = tick - half; i <= tick + half; ++i) {
            const auto k = static_cast<double>(i) - static_cast<double>(tick);
            // Converted before the subtraction, since the ticks before the middle one give
            // negative differences that uint32_t cannot hold.
            const auto t = static_cast<double>(ticks[i]) - static_cast<double>(ticks[tick]);
            sk += k, skk += k * k, st += t, skt += k * t;
        }
        const double n = 2 * half + 1;
        // Over k from -6 to 6, sk is 0 and skk is 182. Ticks 1000 frames apart give skt = 182000,
        // a slope of 1000 and, at 48000 frames a second, 120 BPM.
        return r.rate * 60.0 / (24.0 * (n * skt - sk * st) / (n * skk - sk * sk));
    };
    return {readings_check(start_seen, readings_off(r, readings, ticks, started, half, tempo_at), bound,
                           "the tempo the source's ticks moved through, from eight beats on")};
}

// The median distance from a pulse back to the last tick at or before it, or 0 when there is no
// such pulse. A delay longer than a tick comes out as what is left over whole ticks: 1200 frames
// with ticks of 1000 gives 200.
uint32_t path_delay(const record& r)
{
    std::vector<uint32_t> ticks;
    for (const recorded_message& m : r.midi) {
        if (m.status == 0xF8) ticks.push_back(m.frame);
    }
    std::vector<uint32_t> delays;
    for (const signal_run& pulse : runs_of(r, pulses, 0)) {
        const auto after = std::upper_bound(ticks.begin(), ticks.end(), pulse.start);
        if (after != ticks.begin()) delays.push_back(pulse.start - *(after - 1));
    }
    if (delays.empty()) return 0;
    // The middle value, the upper one of an even number, so that a few stray pulses do not move
    // it: 256, 256, 256 and 700 give 256.
    std::nth_element(delays.begin(), delays.begin() + static_cast<std::ptrdiff_t>(delays.size() / 2), delays.end());
    return delays[delays.size() / 2];
}

std::vector<check_result> grid_checks(const record& r, uint32_t division, uint32_t from, uint32_t delay,
                                      double offset_ms)
{
    uint32_t started = 0;
    bool start_seen = false;
    std::vector<uint32_t> ticks = ticks_since_start(r, from, started, start_seen);
    // Where the plugin had them, and where their pulses belong.
    const auto shift = static_cast<uint32_t>(static_cast<int64_t>(delay) + std::llround(offset_ms * r.rate / 1000.0));
    // With a delay of 256 frames at 48000 a second, an offset of -5 ms is -240 frames and the
    // shift 16; at -10 ms it is -224, which wraps and so takes 224 off each tick.
    for (uint32_t& tick : ticks) tick += shift; // modulo 2^32: an early offset moves them back
    if (!start_seen || ticks.size() <= eight_beats + 2 * static_cast<size_t>(division)) {
        return {{false, format("clock_out on the grid: the source sent %.0f ticks after a Start, too few to judge",
                               static_cast<double>(ticks.size()))}};
    }
    // The intervals' spread, silences left out.
    double sum = 0.0, squares = 0.0, intervals = 0.0;
    // A pause between rolls would swell the spread, and with it every bound below that is a
    // multiple of the jitter.
    for (size_t i = 1; i < ticks.size(); ++i) {
        const auto interval = static_cast<double>(ticks[i] - ticks[i - 1]);
        if (interval > r.rate * silence_seconds) continue;
        sum += interval;
        squares += interval * interval;
        ++intervals;
    }
    const double mean = sum / intervals;
    // The standard deviation of the intervals, in frames: 999 and 1001 in turn give a mean of 1000
    // and a jitter of 1. The max keeps a rounding error just below 0 from turning the root into
    // NaN.
    const double jitter = std::sqrt(std::max(0.0, squares / intervals - mean * mean));
    // Each pulse against the tick nearest it, in frames: negative is early.
    // An early offset has the pulses of ticks that never came (the source
    // stopped) already out: those after the last tick's interval are not
    // judged.
    const bool early_offset = offset_ms < 0.0;
    const double last_pulse = static_cast<double>(ticks.back()) + 0.5 * mean;
    size_t judged = 0, uneven = 0, late = 0, previous = 0;
    double misses = 0.0, earliest = 0.0, latest = 0.0;
    for (const signal_run& pulse : runs_of(r, pulses, ticks[eight_beats])) {
        if (early_offset && static_cast<double>(pulse.start) > last_pulse) break;
        const size_t tick = nearest_tick(ticks, pulse.start);
        // A lost pulse counts once, as a step of twice the division, and a doubled one as a step
        // of 0. The first pulse has none before it and is not compared.
        if (judged > 0 && tick - previous != division) ++uneven;
        previous = tick;
        const double miss = static_cast<double>(pulse.start) - static_cast<double>(ticks[tick]);
        late += miss > 0.0;
        misses += miss * miss;
        // Both extremes start from 0, so `earliest` is never above it and `latest` never below:
        // with no late pulse the latest reads 0.
        earliest = std::min(earliest, miss);
        latest = std::max(latest, miss);
        ++judged;
    }
    const double rms = judged > 0 ? std::sqrt(misses / static_cast<double>(judged)) : 0.0;
    const double ms = 1000.0 / r.rate;
    // Without pulses every figure stays 0 and all three checks would pass, so each of them also
    // asks for eight.
    const bool enough = judged >= 8;
    return {
        {enough && uneven == 0, format("clock_out on the grid: each pulse %.0f ticks after the one before (%.0f of "
                                       "%.0f pulses not)",
                                       division, static_cast<double>(uneven), static_cast<double>(judged))},
        early_offset
            ? check_result{enough && latest <= 5.0 * jitter,
                           format("clock_out on the grid, drawn ahead: no pulse later than five times the intervals' "
                                  "jitter of %.3f ms after its tick (the latest %.3f ms)",
                                  jitter * ms, latest * ms)}
            : check_result{enough && late == 0,
                           format("clock_out on the grid: no pulse after its tick (%.0f late, the latest %.3f ms)",
                                  static_cast<double>(late), latest * ms)},
        // Drawn ahead, a pulse cannot know the interval still to come: its
        // rms is that interval's own jitter at best, and the phase's
        // estimate adds to it.
        early_offset
            ? check_result{enough && rms <= 1.5 * jitter && -earliest <= 5.0 * jitter,
                           format("clock_out on the grid, drawn ahead, within one and a half times the intervals' "
                                  "own jitter of %.3f ms of its ticks (%.3f rms, earliest %.3f ms)",
                                  jitter * ms, rms * ms, earliest * ms)}
            : check_result{enough && rms <= jitter && -earliest <= 5.0 * jitter,
                           format("clock_out on the grid within the intervals' own jitter of %.3f ms of its ticks "
                                  "(%.3f rms, earliest %.3f ms)",
                                  jitter * ms, rms * ms, earliest * ms)},
    };
}

std::vector<check_result> song_checks(const record& r, uint32_t division, uint32_t delay,
                                      const std::vector<uint32_t>& pointers)
{
    std::vector<uint32_t> on_bars;
    std::vector<uint32_t> sent_pointers;
    // `song` is the position of the next tick, in ticks from the song's start. `pointed` says that
    // a pointer came while stopped and waits for the Continue that takes it up.
    bool rolling = false, pointed = false;
    uint32_t song = 0, pointer = 0;
    for (const recorded_message& m : r.midi) {
        if (m.status == 0xFA) {
            rolling = true;
            song = 0;
            pointed = false;
        } else if (m.status == 0xFB) {
            rolling = true;
            // Without a new pointer the song goes on from the tick where the Stop left it.
            if (pointed) song = pointer;
            pointed = false;
        } else if (m.status == 0xFC) {
            rolling = false;
        } else if (m.status == 0xF2) {
            sent_pointers.push_back(m.sixteenths);
            // A pointer counts sixteenths, six ticks each. Pointer 8 puts the next tick at 48: at
            // a division of 24 that tick has a pulse, at 96 the first pulse is due 48 ticks later.
            pointer = m.sixteenths * 6u;
            // A pointer sent during a roll is listed among those sent but does not move the song.
            pointed = !rolling;
        } else if (m.status == 0xF8 && rolling) {
            // Ticks sent while stopped neither move the song on nor call for a pulse.
            if (song % division == 0) on_bars.push_back(m.frame + delay);
            ++song;
        }
    }
    size_t missing = 0, elsewhere = 0, found = 0;
    std::vector<uint32_t> starts;
    for (const signal_run& pulse : runs_of(r, pulses, 0)) starts.push_back(pulse.start);
    for (const uint32_t frame : on_bars) {
        // To the very frame, with no tolerance, so `delay` has to be exact. The search relies on
        // the pulses' starts being in ascending order.
        const bool there = std::binary_search(starts.begin(), starts.end(), frame);
        found += there;
        missing += !there;
    }
    // Each frame found accounts for one pulse, given that no two ticks share a frame; the rest lie
    // where none belongs.
    elsewhere = starts.size() - found;
    std::vector<check_result> out = {
        {!on_bars.empty() && missing == 0,
         format("clock_out on the song: a pulse on each of the %.0f ticks at a multiple of %.0f (%.0f missing)",
                static_cast<double>(on_bars.size()), division, static_cast<double>(missing))},
        {elsewhere == 0, format("clock_out on the song: no pulse on another frame (%.0f)", static_cast<double>(elsewhere))},
    };
    // An empty list means that pointers are not judged. Otherwise they have to match in number,
    // order and value, repeats included.
    if (!pointers.empty()) {
        std::string sent;
        for (const uint32_t p : sent_pointers) sent += (sent.empty() ? "" : ", ") + std::to_string(p);
        std::string located;
        for (const uint32_t p : pointers) located += (located.empty() ? "" : ", ") + std::to_string(p);
        out.push_back({sent_pointers == pointers, "the source's Song Position Pointers are where it was located (" +
                                                      located + " sixteenths; sent: " + (sent.empty() ? "none" : sent) +
                                                      ")"});
    }
    return out;
}

std::vector<check_result> switch_checks(const record& r, uint32_t division, uint32_t from)
{
    uint32_t started = 0;
    bool start_seen = false;
    const std::vector<uint32_t> ticks = ticks_since_start(r, from, started, start_seen);
    if (!start_seen || ticks.size() <= eight_beats + 2 * static_cast<size_t>(division)) {
        return {{false, format("clock_out while switched: the source sent %.0f ticks after a Start, too few to judge",
                               static_cast<double>(ticks.size()))}};
    }
    // A pulse stands for the tick nearest it, on the tick's frame or on the grid.
    size_t judged = 0, uneven = 0, previous = 0, worst = division;
    // The ticks stay where the source sent them, with no delay added as in grid_checks. A pulse
    // that moves by less than takes it to another nearest tick keeps its step: with ticks of 1000
    // frames, one 100 frames late and the next on its tick still count as a division apart.
    for (const signal_run& pulse : runs_of(r, pulses, ticks[eight_beats])) {
        const size_t tick = nearest_tick(ticks, pulse.start);
        if (judged > 0 && tick - previous != division) {
            ++uneven;
            // The latest uneven step, not the largest, as the text says; it is printed only when
            // there was one.
            worst = tick - previous;
        }
        previous = tick;
        ++judged;
    }
    return {{judged >= 8 && uneven == 0,
             format("clock_out while grid_in and follow_in are switched: each pulse %.0f ticks after the one before "
                    "(%.0f of %.0f pulses not",
                    division, static_cast<double>(uneven), static_cast<double>(judged)) +
                 (uneven > 0 ? format(", the last %.0f ticks after", static_cast<double>(worst)) : std::string()) +
                 ")"}};
}
