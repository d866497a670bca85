// tavrin: follows an external MIDI clock. Returns the tempo, a transport
// gate, a start trigger and a divided clock placed on the tick's own frame,
// or with grid_in on on the clock's grid.
// Each library built from this file holds one plugin, whose URI the build
// gives as TAVRIN_PLUGIN_URI; the plugins differ only in their Turtle.
#include "clock_pulses.h"
#include "clock_timing.h"
#include "grid_clock.h"
#include "song_position.h"
#include "tavrin_instance.h"
#include "tavrin_plugin_uri.h"
#include "tick_tracker.h"

#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

// What an unconnected control input counts as: the bundle's defaults.
static constexpr float default_bandwidth = static_cast<float>(dll_bandwidth);
static constexpr float default_division = 24.0f;

// An unconnected MIDI input is read as this empty sequence.
static const LV2_Atom_Sequence empty_sequence = {{sizeof(LV2_Atom_Sequence_Body), 0}, {0, 0}};

static bool usable_rate(double rate) { return rate > 0.0 && rate <= std::numeric_limits<double>::max(); }

// offset_in in frames: within ±50 ms, its ends beyond them, and 0 for not
// a number. At 0, as it mostly is, no division is waited for at each block.
static constexpr float longest_offset_ms = 50.0f;
static double offset_frames(const float* offset_in, double rate)
{
    if (!offset_in || !(*offset_in == *offset_in) || *offset_in == 0.0f) {
        return 0.0;
    }
    const float ms = *offset_in < -longest_offset_ms ? -longest_offset_ms
                     : *offset_in > longest_offset_ms ? longest_offset_ms
                                                      : *offset_in;
    return static_cast<double>(ms) * rate / 1000.0;
}

static LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                              const LV2_Feature* const* features)
{
    auto* self = static_cast<tavrin_instance*>(calloc(1, sizeof(tavrin_instance)));
    if (!self) {
        return nullptr;
    }
    void* log = nullptr;
    void* map = nullptr;
    // clang-format off
    const char* missing = lv2_features_query(features,
                                             LV2_LOG__log,  &log, false,
                                             LV2_URID__map, &map, true,
                                             nullptr);
    // clang-format on
    self->logger.log = static_cast<LV2_Log_Log*>(log);
    self->urid_map = static_cast<LV2_URID_Map*>(map);
    lv2_log_logger_set_map(&self->logger, self->urid_map);

    if (missing) {
        lv2_log_error(&self->logger, "Missing feature <%s>\n", missing);
        free(self);
        return nullptr;
    }
    if (!usable_rate(rate)) {
        lv2_log_error(&self->logger, "Cannot run at a sample rate of %g Hz\n", rate);
        free(self);
        return nullptr;
    }
    init_tracker(self->tracker, rate);
    self->trigger_length = trigger_length_at(rate);

    self->midi_event_urid = self->urid_map->map(self->urid_map->handle, LV2_MIDI__MidiEvent);
    return self;
}

static void connect_port(LV2_Handle instance, uint32_t port, void* data)
{
    auto* self = static_cast<tavrin_instance*>(instance);
    switch (port) {
    case port_midi_in: self->midi_in = static_cast<const LV2_Atom_Sequence*>(data); break;
    case port_bpm_out: self->bpm_out = static_cast<float*>(data); break;
    case port_running_out: self->running_out = static_cast<float*>(data); break;
    case port_start_out: self->start_out = static_cast<float*>(data); break;
    case port_bandwidth_in: self->bandwidth_in = static_cast<const float*>(data); break;
    case port_division_in: self->division_in = static_cast<const float*>(data); break;
    case port_clock_out: self->clock_out = static_cast<float*>(data); break;
    case port_follow_in: self->follow_in = static_cast<const float*>(data); break;
    case port_grid_in: self->grid_in = static_cast<const float*>(data); break;
    case port_position_in: self->position_in = static_cast<const float*>(data); break;
    case port_offset_in: self->offset_in = static_cast<const float*>(data); break;
    default: break;
    }
}

// Deliberately empty: a reactivated instance keeps its tempo and transport.
static void activate(LV2_Handle) {}

// A block frame for an event's stamp: within 0 and the block's length.
static uint32_t frame_within(int64_t stamp, uint32_t sample_count)
{
    if (stamp < 0) {
        return 0;
    }
    return stamp > static_cast<int64_t>(sample_count) ? sample_count : static_cast<uint32_t>(stamp);
}

// Frame on which a tick's clock pulse starts. A host should stamp events
// inside the block; a tick stamped outside it still gets its pulse, on the
// nearest frame of the block, so that no division is lost.
static uint32_t pulse_frame(int64_t stamp, uint32_t sample_count)
{
    const uint32_t at = frame_within(stamp, sample_count);
    return at < sample_count ? at : sample_count - 1;
}

// True when the event, header and body, lies inside the sequence: the walk
// never reads past the size that the host declared.
static bool event_fits(const LV2_Atom_Event* event, const uint8_t* sequence_end)
{
    const auto room = static_cast<size_t>(sequence_end - reinterpret_cast<const uint8_t*>(event));
    return room >= sizeof(LV2_Atom_Event) && event->body.size <= room - sizeof(LV2_Atom_Event);
}

// One pass over the events, and each output written once, as runs of equal
// values. A clock pulse is drawn where its tick is handled: its tick's frame
// plus trigger_length more, clipped to the block and continued in the next one.
// With grid_in on, or an offset, the grid's ticks before each event are
// drawn first, and those before the block's end last (grid_clock.h); with
// position_in on, the division counts the song's ticks (song_position.h).
// The transport outputs act on whole blocks: the gate holds the state after
// the block's last transport message, and a trigger starts at frame 0.
// A host should connect every port; one it leaves unconnected costs a test
// per block: no events, the control's default, or an output not written.
static void run(LV2_Handle instance, uint32_t sample_count)
{
    auto* self = static_cast<tavrin_instance*>(instance);
    const float bandwidth = self->bandwidth_in ? *self->bandwidth_in : default_bandwidth;
    const float division = self->division_in ? *self->division_in : default_division;
    // On above 0, as a toggle reads; the grid needs the line, so it follows
    // too. An offset needs the grid, and keeps it until its pulses are back
    // on their places.
    grid_clock& grid = self->grid;
    grid.set_offset = offset_frames(self->offset_in, self->tracker.rate);
    const bool on_grid = (self->grid_in && *self->grid_in > 0.0f) || grid.set_offset != 0.0 || grid.offset != 0.0;
    int32_t start_remaining = self->start_remaining;
    division_count count = self->count;
    count.on_song = self->position_in && *self->position_in > 0.0f;
    bool running = self->running;

    set_bandwidth(self->tracker, bandwidth);

    const int32_t trigger_length = self->trigger_length;
    pulse_drawing pulses{self->clock_out, sample_count, static_cast<uint32_t>(trigger_length) + 1, 0, -1};
    draw_run(pulses, 0, min_frames(static_cast<uint32_t>(self->clock_remaining), sample_count));
    if (!on_grid) {
        leave_grid(grid, count, division, pulses);
    }

    const LV2_Atom_Sequence* const seq = self->midi_in ? self->midi_in : &empty_sequence;
    const auto* const sequence_end = reinterpret_cast<const uint8_t*>(&seq->body) + seq->atom.size;
    for (const LV2_Atom_Event* ev = lv2_atom_sequence_begin(&seq->body);
         !lv2_atom_sequence_is_end(&seq->body, seq->atom.size, ev);
         ev = lv2_atom_sequence_next(ev)) {
        if (!event_fits(ev, sequence_end)) {
            break;
        }
        // An empty body has no status byte to read.
        if (ev->body.type != self->midi_event_urid || ev->body.size == 0) {
            continue;
        }
        if (on_grid) {
            draw_grid(grid, grid_view_of(self->tracker), self->frame_counter,
                      frame_within(ev->time.frames, sample_count), count, division, pulses);
        }
        const auto* const msg = reinterpret_cast<const uint8_t*>(ev + 1);
        switch (lv2_midi_message_type(msg)) {
        case LV2_MIDI_MSG_CLOCK: {
            if (!on_grid) {
                song_tick_arrives(count.song, 1);
                if (tick_completes_division(count, division) && sample_count > 0) {
                    start_pulse(pulses, pulse_frame(ev->time.frames, sample_count));
                }
            }
            // follow_in is read only where a tick needs it; on above 0, as a toggle reads.
            const tick_report tick =
                track_tick(self->tracker, self->frame_counter + static_cast<uint32_t>(ev->time.frames),
                           on_grid || (self->follow_in && *self->follow_in > 0.0f),
                           ev->time.frames == 0 ? sample_count : 0u);
            if (on_grid) {
                grid_tick(grid, tick, grid_view_of(self->tracker), count);
                song_tick_arrives(count.song, tick.grid_steps);
                song_take_back(count.song, tick.steps_taken_back);
            }
            break;
        }
        case LV2_MIDI_MSG_START:
            running = true;
            start_remaining = trigger_length;
            track_start(self->tracker);
            song_start(count.song);
            grid_roll(grid);
            break;
        case LV2_MIDI_MSG_CONTINUE:
            running = true;
            start_remaining = trigger_length;
            track_continue(self->tracker);
            song_continue(count.song, count.ticks);
            grid_roll(grid);
            break;
        case LV2_MIDI_MSG_STOP:
            running = false;
            start_remaining = 0;
            grid_stop(grid);
            song_stop(count.song);
            break;
        case LV2_MIDI_MSG_SONG_POS:
            // Fewer than two data bytes make no pointer.
            if (ev->body.size >= 3) {
                song_pointer(count.song, running, msg[1], msg[2]);
            }
            break;
        default:
            break;
        }
    }
    if (on_grid) {
        draw_grid(grid, grid_view_of(self->tracker), self->frame_counter, sample_count, count, division, pulses);
    }

    self->frame_counter += sample_count;
    if (self->bpm_out) {
        *self->bpm_out = self->tracker.bpm;
    }

    const uint32_t start_frames = min_frames(static_cast<uint32_t>(start_remaining), sample_count);
    fill(self->start_out, 0, start_frames, 1.0f);
    clear(self->start_out, start_frames, sample_count);
    if (running) {
        fill(self->running_out, 0, sample_count, 1.0f);
    } else {
        clear(self->running_out, 0, sample_count);
    }
    clear(pulses.out, pulses.written, sample_count);

    int64_t clock_remaining = self->clock_remaining - static_cast<int64_t>(sample_count);
    if (pulses.last_start >= 0) {
        clock_remaining = trigger_length - (static_cast<int64_t>(sample_count) - 1 - pulses.last_start);
    }
    self->clock_remaining = clock_remaining > 0 ? static_cast<int32_t>(clock_remaining) : 0;
    self->start_remaining = start_remaining - static_cast<int32_t>(start_frames);
    self->count = count;
    self->running = running;
}

static void deactivate(LV2_Handle) {}

static void cleanup(LV2_Handle instance) { free(instance); }

// No state, worker, options or other extension interface.
static const void* extension_data(const char*) { return nullptr; }

static const LV2_Descriptor descriptor = {
    TAVRIN_PLUGIN_URI, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data,
};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
