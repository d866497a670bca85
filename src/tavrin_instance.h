// The record of one plugin instance. Internal to the plugin; the suites read
// it only where no output shows a fault: the frame count (set near its wrap
// rather than run for a day), the record instantiate fills from the host's
// features, the record left alone by a bad port index, and all of it against
// the model.
#ifndef TAVRIN_INSTANCE_H
#define TAVRIN_INSTANCE_H

#include "clock_pulses.h"
#include "grid_clock.h"
#include "tick_tracker.h"

#include <lv2/atom/atom.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>

#include <cstdint>

// Port indices, in the order of the bundle's description.
enum port_index : uint32_t {
    port_midi_in = 0,
    port_bpm_out = 1,
    port_running_out = 2,
    port_start_out = 3,
    port_bandwidth_in = 4,
    port_division_in = 5,
    port_clock_out = 6,
    port_follow_in = 7,
    port_grid_in = 8,
    port_position_in = 9,
    port_offset_in = 10,
    port_count, // one past the last
};

struct tavrin_instance {
    // Port buffers, owned by the host
    const LV2_Atom_Sequence* midi_in;
    float* bpm_out;
    float* running_out;
    float* start_out;
    const float* bandwidth_in;
    const float* division_in;
    float* clock_out;
    const float* follow_in;
    const float* grid_in;
    const float* position_in;
    const float* offset_in;

    // Frames of a start trigger, and of a clock pulse after its first, at the host's rate
    int32_t trigger_length;

    // Clock tracking
    uint32_t frame_counter;  // frame of the block's first frame, wraps at 2^32
    bool running;            // transport state from Start, Continue and Stop
    int32_t start_remaining; // frames of the start trigger still to come
    int32_t clock_remaining; // frames of the clock pulse still to come after its first
    division_count count;    // clock_out's division
    tick_tracker tracker;    // the tempo and the loop
    grid_clock grid;         // clock_out's place on the clock's grid, with grid_in on

    // Host features, used only while instantiating
    LV2_URID_Map* urid_map;
    LV2_Log_Logger logger;

    // Mapped URIDs
    LV2_URID midi_event_urid;
};

#endif
