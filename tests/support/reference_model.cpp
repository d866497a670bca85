#include "reference_model.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr float pulse_marker = -2.42f;

void reset(model_state& s)
{
    s.seeded = false;
    s.first_tick = 0;
}

// A millisecond of frames, at least one.
int32_t pulse_length(const model_state& s) { return static_cast<int32_t>(std::max(1L, std::lround(s.rate / 1000.0))); }

// Least-squares sums of points [from, to) of the window, counted from
// point `from`, recomputed every time.
struct sums {
    int64_t n = 0, k = 0, kk = 0, t = 0, kt = 0;
};

sums sums_of(const std::vector<model_state::point>& w, size_t from, size_t to)
{
    sums s;
    for (size_t i = from; i < to; ++i) {
        const auto k = static_cast<int64_t>(w[i].step - w[from].step);
        const auto t = static_cast<int64_t>(w[i].frame - w[from].frame);
        ++s.n;
        s.k += k;
        s.kk += k * k;
        s.t += t;
        s.kt += k * t;
    }
    return s;
}

double slope_of(const sums& s)
{
    return static_cast<double>(s.n * s.kt - s.k * s.t) / static_cast<double>(s.n * s.kk - s.k * s.k);
}

// Frames from the window's first point to where its line puts step k.
double line_at(const std::vector<model_state::point>& w, double k)
{
    const sums s = sums_of(w, 0, w.size());
    const auto n = static_cast<double>(s.n);
    return (static_cast<double>(s.t) + slope_of(s) * (n * k - static_cast<double>(s.k))) / n;
}

// Toward the square of `distance` by `rate`, when it lies within three
// roots of `spread`; never below a frame over twelve intervals.
void teach(double& spread, double distance, double rate = 1.0 / 64.0)
{
    if (distance * distance <= 9.0 * spread) {
        spread = spread + rate * (distance * distance - spread);
        spread = std::max(spread, 1.0 / 144.0);
    }
}

enum class taken { yes, doubled, moved, restarted };

// The line through the latest ticks on the clock's grid: a tick a quarter
// of an interval after the one before is a doubled one, unless a tick's
// intervals stray by a quarter of one or more (learnt from every interval
// taken, by a sixteenth) or the ticks are stamped on their periods; the second tick of a
// line is one step on, later ones as many steps on from the tick before as
// their distance says, or fewer where a line of three or more that holds
// puts them nearer (a step on only past six tenths of one), at least one,
// and always one where a tick's spread is that large; more than four steps, or two gaps in a
// row, start the window over. When the line through the newest twelve leaves it
// by five times its usual spread three ticks in a row, on one side, only
// the newest eleven stay; the oldest tick leaves when it lies three and a
// half times a tick's spread (or half the intervals') off the line, two a
// tick, down to four.
taken fit_tick(model_state& s, uint32_t frame, double loop_frames)
{
    std::vector<model_state::point>& w = s.window;
    if (w.empty()) {
        w.push_back({0, frame});
        return taken::yes;
    }
    const double period = w.size() >= 2 ? slope_of(sums_of(w, 0, w.size())) : loop_frames;
    const model_state::point last = w.back();
    const double since = static_cast<double>(frame - last.frame);
    const bool gaps_tell = s.on_block_start < 24 && 18.0 * s.step_spread < period * period;
    if (gaps_tell && since < 0.25 * period) {
        return taken::doubled;
    }
    if (w.size() >= 2) {
        teach(s.step_spread, since - period, 1.0 / 16.0);
    }
    const bool on_line = w.size() >= 3 && s.departures == 0;
    const double from_last = since / period + 0.5;
    const double from_line = (static_cast<double>(frame - w.front().frame) -
                              line_at(w, static_cast<double>(last.step - w.front().step))) / period + 0.4;
    const double steps = w.size() < 2 || !gaps_tell ? 1.0 : on_line && from_line < from_last ? from_line : from_last;
    const bool gap_before = w.size() >= 2 && w[w.size() - 1].step - w[w.size() - 2].step >= 2;
    if (!(steps < 5.0) || since > 262144.0 || (steps >= 2.0 && gap_before)) {
        w = {{0, frame}};
        s.departures = 0;
        return taken::restarted;
    }
    const uint32_t step = last.step + (steps < 2.0 ? 1u : static_cast<uint32_t>(steps));
    taken result = taken::yes;
    const bool teaching = w.size() >= 24;
    if (teaching) {
        teach(s.tick_spread, static_cast<double>(frame - w.front().frame) -
                                 line_at(w, static_cast<double>(step - w.front().step)));
    }
    if (w.size() >= 12) {
        std::vector<model_state::point> recent(w.end() - 11, w.end());
        recent.push_back({step, frame});
        const double departure = slope_of(sums_of(recent, 0, recent.size())) - period;
        if (departure * departure > 25.0 * s.spread) {
            const bool later = departure > 0.0;
            s.departures = s.departures > 0 && later == s.departed_later ? s.departures + 1 : 1;
            s.departed_later = later;
        } else {
            s.departures = 0;
            if (teaching) {
                teach(s.spread, departure);
            }
        }
        if (s.departures >= 3) {
            w.erase(w.begin(), w.end() - 11);
            s.departures = 2;
            result = taken::moved;
        }
    }
    if (w.size() == 768) {
        w.erase(w.begin());
    }
    w.push_back({step, frame});
    for (int i = 0; i < 2 && w.size() > 4; ++i) {
        const sums line = sums_of(w, 0, w.size());
        const auto n = static_cast<double>(line.n);
        const double off_times_n = static_cast<double>(line.t) - slope_of(line) * static_cast<double>(line.k);
        const double tick_error = s.tick_spread > 0.5 * s.step_spread ? s.tick_spread : 0.5 * s.step_spread;
        if (off_times_n * off_times_n <= 12.25 * tick_error * (n * n)) {
            break;
        }
        w.erase(w.begin());
    }
    return result;
}

// While following, the line starts at this tick; otherwise it is left.
void start_line(model_state& s, uint32_t tick_time)
{
    s.fitting = s.follow;
    s.fit_read = false;
    if (s.follow) {
        const double loop_frames = s.tempo_dll.e2 * s.rate;
        s.window = {{0, tick_time}};
        s.departures = 0;
        s.spread = s.tick_spread = (0.04 * loop_frames) * (0.04 * loop_frames);
        s.step_spread = (0.25 * loop_frames) * (0.25 * loop_frames);
    }
}

void run_loop(model_state& s, uint32_t tick_time)
{
    carry_dll_across_wrap(s.tempo_dll, tick_time, s.rate);
    run_dll(s.tempo_dll, tick_time, s.rate);
}

// A tick of a seeded loop while following: the tempo is the line's slope
// once it holds twelve ticks, and four are enough to keep reading it; the
// loop takes every tick, and its period is moved to the line's when the
// line is first read and when the clock moves.
void follow_tick(model_state& s, uint32_t tick_time)
{
    const double loop_frames = s.tempo_dll.e2 * s.rate;
    if (!s.fitting) {
        start_line(s, tick_time);
        run_loop(s, tick_time);
        return;
    }
    const uint32_t newest_step = s.window.back().step;
    const taken t = fit_tick(s, tick_time, loop_frames);
    s.grid_steps = t == taken::doubled ? 0 : t == taken::restarted ? 1 : s.window.back().step - newest_step;
    run_loop(s, tick_time);
    if (t == taken::doubled) {
        return;
    }
    if (s.window.size() < (s.fit_read ? 4u : 12u)) {
        s.fit_read = false;
        return;
    }
    const double interval = slope_of(sums_of(s.window, 0, s.window.size()));
    if (!s.fit_read || t == taken::moved) {
        // The loop's period is the line's; its phase stays its own.
        s.tempo_dll.t1 = s.tempo_dll.t1 + (interval / s.rate - s.tempo_dll.e2);
        s.tempo_dll.e2 = interval / s.rate;
        s.fit_read = true;
        s.moves += t == taken::moved;
    }
    s.bpm = static_cast<float>((s.rate * 60.0) / (interval * 24.0));
}

// `block_start`: the tick is stamped on its block's first frame; 24 such in
// a row are a source that stamps ticks on its periods' first frames.
void tick_tempo(model_state& s, uint32_t tick_time, bool block_start)
{
    s.on_block_start = block_start ? std::min(s.on_block_start + 1, 24u) : 0;
    // More than a quarter of a second since the tick before is a silence.
    const bool after_silence = s.ticked && static_cast<double>(tick_time - s.last_tick) > s.rate / 4.0;
    s.ticked = true;
    s.last_tick = tick_time;
    s.grid_steps = 1;
    s.phase_restarted = s.reanchor_pending || after_silence;
    if (s.reanchor_pending || after_silence) {
        s.reanchor_pending = false;
        if (s.seeded) {
            s.tempo_dll.t0 = tick_time / s.rate;
            s.tempo_dll.t1 = s.tempo_dll.t0 + s.tempo_dll.e2;
            start_line(s, tick_time);
        } else {
            s.first_tick = tick_time;
        }
    } else if (s.first_tick == 0) {
        s.first_tick = tick_time;
    } else if (!s.seeded) {
        const uint32_t period = tick_time - s.first_tick;
        const auto bpm = static_cast<float>((s.rate * 60.0) / (static_cast<double>(period) * 24.0));
        if (bpm < 15.0f || bpm > 300.0f) {
            // No clock plays that interval: its later tick is the next reference.
            s.first_tick = tick_time;
        } else {
            init_dll(s.tempo_dll, tick_time, period, s.bandwidth, s.rate);
            s.bpm = bpm;
            s.seeded = true;
            start_line(s, tick_time);
        }
    } else if (s.follow) {
        follow_tick(s, tick_time);
    } else {
        s.fitting = false;
        carry_dll_across_wrap(s.tempo_dll, tick_time, s.rate);
        s.bpm = static_cast<float>(60.0 / (run_dll(s.tempo_dll, tick_time, s.rate) * 24.0));
    }
}

// Counts one tick; true when it completes the division.
bool completes(int32_t& tick_count, float division)
{
    tick_count = static_cast<int32_t>(static_cast<uint32_t>(tick_count) + 1u);
    if (division <= static_cast<float>(tick_count)) {
        tick_count = 0;
        return true;
    }
    return false;
}

// The grid's ticks before frame `until`: once the line is read, where it
// puts each, up to two steps past the latest tick (none past it after a
// Stop, none more than a quarter second past it), and a tick that came
// before its place by more than 3.5 times a tick's spread on its own
// frame; before that, the latest tick's frame. Each counts for the
// division; one that completes it marks its nearest frame, or the block's
// first when that lies before it.
void draw_grid(model_state& s, uint32_t until, int32_t& tick_count, float division, float* clock_out)
{
    if (!s.grid_active || until == 0) {
        return;
    }
    const bool known = s.fitting && s.fit_read;
    const std::vector<model_state::point>& w = s.window;
    const uint32_t latest_frame = known ? w.back().frame : s.last_tick;
    const auto latest = static_cast<double>(static_cast<int32_t>(latest_frame - s.frame_counter));
    const double tick_error = s.tick_spread > 0.5 * s.step_spread ? s.tick_spread : 0.5 * s.step_spread;
    while (s.grid_next <= (known && !s.grid_stopped ? 2 : 0)) {
        double after = 0.0;
        if (known) {
            after = line_at(w, static_cast<double>(w.back().step - w.front().step) + static_cast<double>(s.grid_next)) -
                    static_cast<double>(w.back().frame - w.front().frame) + s.grid_phase[s.grid_gain];
        }
        if (s.grid_next > 0 && !(after <= s.rate * 0.25)) {
            return;
        }
        if (s.grid_next <= 0 && after > 0.0 && after * after > 12.25 * tick_error) {
            after = 0.0;
        }
        const double nearest = latest + after + 0.5;
        if (!(nearest < static_cast<double>(until))) {
            return;
        }
        ++s.grid_next;
        if (completes(tick_count, division)) {
            clock_out[nearest < 1.0 ? 0 : static_cast<uint32_t>(nearest)] = pulse_marker;
        }
    }
}

// A tick counts the grid on by its steps; one that restarted the phase is
// the grid's tick afresh, and so is the first after the grid was off, past
// the ticks counted ahead before it went off. No more
// than four wait to be drawn. Each tick the line took moves the phase of
// each gain (0, 1/16, 1/4 and 1) that part of the way from where it put the
// tick to where the tick lies off the line, and a gain is taken over a
// smaller one where the mean square of its misses, learnt by 1/128 a tick,
// is under nine tenths of that one's; a grid turned on starts anew, and its
// phases start at the line with each new line.
void grid_tick(model_state& s)
{
    if (!s.grid_active) {
        std::fill(std::begin(s.grid_placing), std::end(s.grid_placing), 0.0);
        s.grid_gain = 0;
    }
    const bool known = s.fitting && s.fit_read;
    if (!s.grid_active || s.phase_restarted || !known) {
        std::fill(std::begin(s.grid_phase), std::end(s.grid_phase), 0.0);
    } else if (s.grid_steps > 0) {
        const std::vector<model_state::point>& w = s.window;
        const double off = static_cast<double>(w.back().frame - w.front().frame) -
                           line_at(w, static_cast<double>(w.back().step - w.front().step));
        constexpr double gains[4] = {0.0, 1.0 / 16.0, 1.0 / 4.0, 1.0};
        for (int g = 0; g < 4; ++g) {
            const double miss = off - s.grid_phase[g];
            s.grid_placing[g] += (miss * miss - s.grid_placing[g]) / 128.0;
            s.grid_phase[g] += gains[g] * miss;
        }
        s.grid_gain = 0;
        for (int g = 1; g < 4; ++g) {
            if (s.grid_placing[g] < 0.9 * s.grid_placing[s.grid_gain]) s.grid_gain = g;
        }
    }
    if (!s.grid_active) {
        s.grid_next = s.counted_ahead;
        s.counted_ahead = 0;
    } else {
        s.grid_next = s.phase_restarted ? 0 : std::max(s.grid_next - static_cast<int32_t>(s.grid_steps), -4);
    }
    s.grid_active = true;
    s.grid_stopped = false;
}

} // namespace

void model_run(model_state& s, LV2_URID midi_event_urid, const model_ports& p, uint32_t n)
{
    int32_t start_remaining = s.start_remaining;
    int32_t clock_remaining = s.clock_remaining;
    int32_t tick_count = s.tick_count;
    bool running = s.running;

    const bool grid = p.grid_in > 0.0f;
    s.follow = p.follow_in > 0.0f || grid;
    if (static_cast<double>(p.bandwidth_in) != s.bandwidth) {
        s.bandwidth = p.bandwidth_in;
        reset(s);
    }
    for (uint32_t j = 0; j < n; ++j) {
        p.clock_out[j] = 0.0f;
    }
    // The grid switched off: ticks owed their place count now, on the first
    // frame; those it counted ahead are not counted again when they come.
    if (!grid && s.grid_active) {
        for (; s.grid_next <= 0; ++s.grid_next) {
            if (completes(tick_count, p.division_in) && n > 0) {
                p.clock_out[0] = pulse_marker;
            }
        }
        s.counted_ahead = s.grid_next - 1;
    }
    if (!grid) {
        s.grid_active = false;
    }

    const LV2_Atom_Sequence* seq = p.midi_in;
    const auto* end = reinterpret_cast<const uint8_t*>(&seq->body) + seq->atom.size;
    LV2_ATOM_SEQUENCE_FOREACH (seq, ev) {
        const auto room = static_cast<size_t>(end - reinterpret_cast<const uint8_t*>(ev));
        if (room < sizeof(LV2_Atom_Event) || ev->body.size > room - sizeof(LV2_Atom_Event)) {
            break;
        }
        if (ev->body.type != midi_event_urid || ev->body.size == 0) {
            continue;
        }
        if (grid) {
            const int64_t f = ev->time.frames;
            draw_grid(s, f < 0 ? 0 : f > n ? n : static_cast<uint32_t>(f), tick_count, p.division_in, p.clock_out);
        }
        const auto* msg = reinterpret_cast<const uint8_t*>(ev + 1);
        switch (lv2_midi_message_type(msg)) {
        case LV2_MIDI_MSG_CLOCK: {
            if (grid) {
                tick_tempo(s, s.frame_counter + static_cast<uint32_t>(ev->time.frames), ev->time.frames == 0);
                grid_tick(s);
                break;
            }
            if (s.counted_ahead > 0) {
                --s.counted_ahead;
            } else if (completes(tick_count, p.division_in) && n > 0) {
                const int64_t f = ev->time.frames;
                p.clock_out[f < 0 ? 0 : f >= n ? n - 1 : f] = pulse_marker;
            }
            tick_tempo(s, s.frame_counter + static_cast<uint32_t>(ev->time.frames), ev->time.frames == 0);
            break;
        }
        case LV2_MIDI_MSG_START:
            running = true;
            start_remaining = pulse_length(s);
            if (s.bpm < 15.0f || s.bpm > 300.0f) {
                reset(s);
            }
            s.reanchor_pending = true;
            break;
        case LV2_MIDI_MSG_CONTINUE:
            running = true;
            start_remaining = pulse_length(s);
            s.reanchor_pending = true;
            break;
        case LV2_MIDI_MSG_STOP:
            running = false;
            start_remaining = 0;
            s.grid_stopped = true;
            break;
        default:
            break;
        }
    }
    if (grid) {
        draw_grid(s, n, tick_count, p.division_in, p.clock_out);
    }

    s.frame_counter += n;
    *p.bpm_out = s.bpm;
    for (uint32_t j = 0; j < n; ++j) {
        if (start_remaining > 0) {
            --start_remaining;
            p.start_out[j] = 1.0f;
        } else {
            p.start_out[j] = 0.0f;
        }
        if (p.clock_out[j] == pulse_marker) {
            clock_remaining = pulse_length(s);
            p.clock_out[j] = 1.0f;
        } else if (clock_remaining > 0) {
            --clock_remaining;
            p.clock_out[j] = 1.0f;
        } else {
            p.clock_out[j] = 0.0f;
        }
        p.running_out[j] = running ? 1.0f : 0.0f;
    }
    s.start_remaining = start_remaining;
    s.clock_remaining = clock_remaining;
    s.tick_count = tick_count;
    s.running = running;
}
