// A plain, frame-by-frame model of the block processor, written the slow and
// obvious way: pulse starts are marked in clock_out, then one pass over the
// frames turns marks into pulses. The plugin must match it bit for bit.
#ifndef TAVRIN_TEST_REFERENCE_MODEL_H
#define TAVRIN_TEST_REFERENCE_MODEL_H

#include "tempo_dll.h"

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <vector>

struct model_state {
    double rate = 48000.0; // the host's frames per second
    uint32_t first_tick = 0;
    uint32_t last_tick = 0;
    bool ticked = false;
    uint32_t frame_counter = 0;
    float bpm = 120.0f;
    bool seeded = false;
    bool running = false;
    bool reanchor_pending = false;
    int32_t start_remaining = 0;
    int32_t clock_remaining = 0;
    int32_t tick_count = 0;
    double bandwidth = dll_bandwidth;
    dll_state tempo_dll{};
    bool follow = false; // follow_in in this block
    // While following: every tick since the line started, by grid step and
    // frame, and what the line has learnt of the clock's noise.
    struct point {
        uint32_t step, frame;
    };
    std::vector<point> window;
    uint32_t on_block_start = 0; // ticks in a row on their block's first frame
    bool fitting = false;
    bool fit_read = false;
    double spread = 0.0, tick_spread = 0.0, step_spread = 0.0;
    uint32_t departures = 0;
    bool departed_later = false;
    int moves = 0; // times the clock was seen to move, for the tests to tell it happened
    // What the latest tick did to the grid, and the pulses on the grid.
    uint32_t grid_steps = 1;
    bool phase_restarted = false;
    bool grid_active = false, grid_stopped = false;
    int32_t grid_next = 0; // the next grid tick to count, in steps from the latest tick
    int32_t counted_ahead = 0; // ticks the grid counted before they came, then went off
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
