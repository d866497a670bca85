#include "reference_model.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr float pulse_marker = -2.42f;

// A millisecond of frames, at least one.
int32_t trigger_length(const model_state& s) { return static_cast<int32_t>(std::max(1L, std::lround(s.rate / 1000.0))); }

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

// The grid's ticks before frame `until`: once the tracker's line can place
// them, where it puts each, up to two steps past the latest tick (none past
// it after a Stop, none more than a quarter second past it, none that the
// clock has gone past by more than a tick's error makes it late), and a
// tick that came before its place by more than its error explains, or
// after it by more than that, on its own frame; before that, the latest
// tick's frame. Each counts for the division; one
// that completes it marks its nearest frame, or the block's first when that
// lies before it.
void draw_grid(model_state& s, uint32_t until, int32_t& tick_count, float division, float* clock_out)
{
    if (!s.grid_active || until == 0) {
        return;
    }
    const grid_view view = grid_view_of(s.tracker);
    const auto latest = static_cast<double>(static_cast<int32_t>(view.latest_tick - s.frame_counter));
    while (s.grid_next <= (view.known && !s.grid_stopped ? 2 : 0)) {
        double after = 0.0;
        if (view.known) {
            after = grid_after_latest(view, s.grid_next) + s.grid_phase[s.grid_gain];
        }
        if (s.grid_next > 0 && !(after <= s.rate * 0.25)) {
            return;
        }
        if (s.grid_next > 0 && !late_within_error(s.tracker.fit, static_cast<double>(until) - (latest + after))) {
            return;
        }
        if (s.grid_next <= 0 && ((after > 0.0 && off_the_line(s.tracker.fit, after)) ||
                                 (after < 0.0 && !late_within_error(s.tracker.fit, -after)))) {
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
// the ticks counted ahead before it went off. No more than four wait to be
// drawn. Each tick the line took moves the phase of each gain (0, 1/16, 1/4
// and 1) that part of the way from where it put the tick to where the tick
// lies off the line, and a gain is taken over a smaller one where the mean
// square of its misses, learnt by 1/128 a tick, is under nine tenths of
// that one's; a grid turned on starts anew, and its phases start at the
// line with each new line. Where the clock moved on a clock that the line
// knows is steady, every gain's misses start again at the taken one's.
void grid_tick(model_state& s, const tick_report& tick)
{
    if (!s.grid_active) {
        std::fill(std::begin(s.grid_placing), std::end(s.grid_placing), 0.0);
        s.grid_gain = 0;
    }
    const grid_view view = grid_view_of(s.tracker);
    if (s.grid_active && tick.window_moved && phase_known_steady(s.tracker.fit)) {
        std::fill(std::begin(s.grid_placing), std::end(s.grid_placing), s.grid_placing[s.grid_gain]);
        s.grid_gain = 0;
    }
    if (!s.grid_active || tick.phase_restarted || !view.known) {
        std::fill(std::begin(s.grid_phase), std::end(s.grid_phase), 0.0);
    } else if (tick.grid_steps > 0) {
        const double off = -grid_after_latest(view, 0);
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
        s.grid_next = tick.phase_restarted ? 0 : std::max(s.grid_next - static_cast<int32_t>(tick.grid_steps), -4);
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
    const bool follow = p.follow_in > 0.0f || grid;
    if (!s.tracking) {
        init_tracker(s.tracker, s.rate);
        s.tracking = true;
    }
    set_bandwidth(s.tracker, p.bandwidth_in);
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
            const uint32_t tick_time = s.frame_counter + static_cast<uint32_t>(ev->time.frames);
            if (grid) {
                grid_tick(s, track_tick(s.tracker, tick_time, follow, ev->time.frames == 0 ? n : 0u));
                break;
            }
            if (s.counted_ahead > 0) {
                --s.counted_ahead;
            } else if (completes(tick_count, p.division_in) && n > 0) {
                const int64_t f = ev->time.frames;
                p.clock_out[f < 0 ? 0 : f >= n ? n - 1 : f] = pulse_marker;
            }
            track_tick(s.tracker, tick_time, follow, ev->time.frames == 0 ? n : 0u);
            break;
        }
        case LV2_MIDI_MSG_START:
            running = true;
            start_remaining = trigger_length(s);
            track_start(s.tracker);
            break;
        case LV2_MIDI_MSG_CONTINUE:
            running = true;
            start_remaining = trigger_length(s);
            track_continue(s.tracker);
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
    *p.bpm_out = s.tracker.bpm;
    for (uint32_t j = 0; j < n; ++j) {
        if (start_remaining > 0) {
            --start_remaining;
            p.start_out[j] = 1.0f;
        } else {
            p.start_out[j] = 0.0f;
        }
        if (p.clock_out[j] == pulse_marker) {
            clock_remaining = trigger_length(s);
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
