// A plain, frame-by-frame model of the block processor, written the slow and
// obvious way: pulse starts are marked in clock_out, then one pass over the
// frames turns marks into pulses. The tempo and the line through the ticks
// come from the plugin's own tracker, which its suites test by behaviour;
// the model restates what the block processor makes of them: the event
// walk, the transport, the division's count and the grid's places. The
// plugin must match it bit for bit.
#ifndef TAVRIN_TEST_REFERENCE_MODEL_H
#define TAVRIN_TEST_REFERENCE_MODEL_H

#include "tick_tracker.h"

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdint>

struct model_state {
    double rate = 48000.0; // the host's frames per second
    uint32_t frame_counter = 0;
    bool running = false;
    int32_t start_remaining = 0;
    int32_t clock_remaining = 0;
    int32_t tick_count = 0;
    int32_t counted_ahead = 0; // ticks the grid counted before they came, then went off
    // The tempo and the line through the latest ticks: the plugin's own
    // tracker, made on the first block at the model's rate.
    bool tracking = false;
    tick_tracker tracker{};
    // The pulses on the grid.
    bool grid_active = false, grid_stopped = false;
    int32_t grid_next = 0; // the next grid tick to count, in steps from the latest tick
    // The grid's phase from the line, by each gain's following of the
    // ticks, and how well each placed them; the gain taken.
    double grid_phase[4] = {}, grid_placing[4] = {};
    int grid_gain = 0;
};

struct model_ports {
    const LV2_Atom_Sequence* midi_in;
    float bandwidth_in, division_in, follow_in, grid_in;
    float* bpm_out;
    float* running_out;
    float* start_out;
    float* clock_out;
};

void model_run(model_state& state, LV2_URID midi_event_urid, const model_ports& ports, uint32_t n);

#endif
