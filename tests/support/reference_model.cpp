#include "reference_model.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr float pulse_marker = -2.42f;

void reset(model_state& s)
{
    s.locked = false;
    s.first_tick = 0;
}

// A millisecond of frames, at least one.
int32_t pulse_length(const model_state& s) { return static_cast<int32_t>(std::max(1L, std::lround(s.rate / 1000.0))); }

void restart_watch(model_state& s, uint32_t tick_time)
{
    s.watched = {tick_time};
    s.measuring = false;
    s.missed = false;
}

// The mean interval of the last twelve ticks, once their two halves agree
// within 8 %; 0 otherwise. A change is a mean 2.5 % and 0.5 ms off the
// loop's interval; the twelve after one must still be half as far off.
double changed_period(model_state& s, uint32_t tick_time)
{
    s.watched.push_back(tick_time);
    if (s.watched.size() < 13) {
        return 0.0;
    }
    const size_t last = s.watched.size() - 1;
    const double whole = s.watched[last] - s.watched[last - 12];
    const double recent = s.watched[last] - s.watched[last - 6];
    const double mean = whole / 12;
    const double older = whole - recent;
    if (std::fabs(recent - older) / 6 > 0.08 * mean) {
        return 0.0;
    }
    const double loop = s.tempo_dll.e2 * s.rate;
    const double part = s.measuring ? 0.5 : 1.0;
    const bool moved = std::fabs(mean - loop) > part * (0.025 * loop) && std::fabs(mean - loop) > part * (0.0005 * s.rate);
    const bool was_measuring = s.measuring;
    if (was_measuring || moved) {
        restart_watch(s, tick_time);
        s.measuring = !was_measuring;
    }
    return was_measuring && moved ? mean : 0.0;
}

// Whether follow_in is on at this tick of a seeded loop. A tick while it is
// off is missed by the watch, which starts over when it is on again.
bool following(model_state& s)
{
    if (!s.follow) {
        s.missed = true;
    } else if (s.missed) {
        s.watched.clear();
        s.measuring = false;
        s.missed = false;
    }
    return s.follow;
}

void tick_tempo(model_state& s, uint32_t tick_time)
{
    // More than a quarter of a second since the tick before is a silence.
    const bool after_silence = s.ticked && static_cast<double>(tick_time - s.last_tick) > s.rate / 4.0;
    s.ticked = true;
    s.last_tick = tick_time;
    if (s.reanchor_pending || after_silence) {
        s.reanchor_pending = false;
        restart_watch(s, tick_time);
        if (s.locked) {
            s.tempo_dll.t0 = tick_time / s.rate;
            s.tempo_dll.t1 = s.tempo_dll.t0 + s.tempo_dll.e2;
        } else {
            s.first_tick = tick_time;
        }
    } else if (s.first_tick == 0) {
        s.first_tick = tick_time;
        restart_watch(s, tick_time);
    } else if (!s.locked) {
        const uint32_t period = tick_time - s.first_tick;
        const auto bpm = static_cast<float>((s.rate * 60.0) / (static_cast<double>(period) * 24.0));
        if (bpm < 15.0f || bpm > 300.0f) {
            // No clock plays that interval: its later tick is the next reference.
            s.first_tick = tick_time;
            restart_watch(s, tick_time);
        } else {
            init_dll(s.tempo_dll, tick_time, period, s.bandwidth, s.rate);
            s.watched.push_back(tick_time);
            s.bpm = bpm;
            s.locked = true;
        }
    } else if (const double period = following(s) ? changed_period(s, tick_time) : 0.0; period > 0.0) {
        s.tempo_dll.e2 = period / s.rate;
        s.tempo_dll.t0 = tick_time / s.rate;
        s.tempo_dll.t1 = s.tempo_dll.t0 + s.tempo_dll.e2;
        s.bpm = static_cast<float>((s.rate * 60.0) / (period * 24.0));
        ++s.retunes;
    } else {
        carry_dll_across_wrap(s.tempo_dll, tick_time, s.rate);
        s.bpm = static_cast<float>(60.0 / (run_dll(s.tempo_dll, tick_time, s.rate) * 24.0));
    }
}

} // namespace

void model_run(model_state& s, LV2_URID midi_event_urid, const model_ports& p, uint32_t n)
{
    int32_t start_remaining = s.start_remaining;
    int32_t clock_remaining = s.clock_remaining;
    int32_t tick_count = s.tick_count;
    bool running = s.running;

    s.follow = p.follow_in > 0.0f;
    if (static_cast<double>(p.bandwidth_in) != s.bandwidth) {
        s.bandwidth = p.bandwidth_in;
        reset(s);
    }
    for (uint32_t j = 0; j < n; ++j) {
        p.clock_out[j] = 0.0f;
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
        const auto* msg = reinterpret_cast<const uint8_t*>(ev + 1);
        switch (lv2_midi_message_type(msg)) {
        case LV2_MIDI_MSG_CLOCK: {
            tick_count = static_cast<int32_t>(static_cast<uint32_t>(tick_count) + 1u);
            if (p.division_in <= static_cast<float>(tick_count)) {
                tick_count = 0;
                if (n > 0) {
                    const int64_t f = ev->time.frames;
                    p.clock_out[f < 0 ? 0 : f >= n ? n - 1 : f] = pulse_marker;
                }
            }
            tick_tempo(s, s.frame_counter + static_cast<uint32_t>(ev->time.frames));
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
            break;
        default:
            break;
        }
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
