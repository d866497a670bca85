// A scripted clock: tempo with steps and ramps, jitter, transport messages,
// lost and doubled ticks, and the plugin's settings. Read from command-line
// words or from a scenario file, one directive per line (see --help).
#ifndef TAVRIN_RENDER_SCENARIO_H
#define TAVRIN_RENDER_SCENARIO_H

#include "midi_event.h"

#include <cstdint>
#include <string>
#include <vector>

struct tempo_change {
    double at;   // seconds
    double bpm;  // reached at `at + ramp`
    double ramp; // seconds; 0 is a step
};

// uniform and gaussian move each tick off its time alone; wander moves each
// interval by a gaussian amount, so that the offsets add up and the phase
// wanders, as a clock whose own timer jitters.
enum class jitter_shape { uniform, gaussian, wander };

// A span of time in which the source sends no ticks, as sources do while
// their transport is stopped.
struct silence {
    double from, to; // seconds
};

// A Start, Stop, Continue or Song Position Pointer at a time in seconds;
// a pointer carries its position in sixteenth notes.
struct transport_message {
    double at;
    uint8_t status;
    uint16_t sixteenths = 0;
};

struct scenario {
    double rate = 48000.0; // frames per second, the host's sample rate
    double bpm = 120.0;
    std::vector<tempo_change> changes;
    double jitter_ms = 0.0; // uniform: at most this far off; gaussian: standard deviation
    jitter_shape shape = jitter_shape::uniform;
    uint32_t align = 0; // when not 0, each tick is stamped on the first frame of its period of this many frames
    uint64_t seed = 1;
    std::vector<transport_message> transport;
    std::vector<double> lost_ticks;    // the first tick at or after each time is not sent
    std::vector<double> doubled_ticks; // the first tick at or after each time is sent twice
    std::vector<silence> silences;     // ticks due inside these are not sent
    double duration = 60.0;
    double first_tick = 0.01;
    uint32_t block = 256;
    float bandwidth = 6.0f;
    float division = 24.0f;
    float follow = 0.0f; // follow_in
    float grid = 0.0f;   // grid_in
    float song = 0.0f;   // position_in
    float offset = 0.0f; // offset_in, milliseconds
};

// Applies one directive ("bpm 120", "step 10 125", ...) to `s`. On error,
// returns false with a message naming what is wrong.
bool apply_directive(scenario& s, const std::vector<std::string>& words, std::string& error);

// A Stop at `at`, no ticks for `seconds`, then the `restart` message (Start
// or Continue): a source that stops ticking while its transport is stopped.
// A `restart` of 0 sends none: the ticks resume alone, as a source beside a
// JACK timebase master does.
void add_pause(scenario& s, double at, double seconds, uint8_t restart);

// Reads a scenario file; errors name the file and line.
bool read_scenario_file(const std::string& path, scenario& s, std::string& error);

// The clock's ticks and the transport messages, in time order, stamped in
// frames at the scenario's rate.
std::vector<midi_event> scenario_events(const scenario& s);

// The scenario's duration in frames at its rate.
int64_t scenario_frames(const scenario& s);

// Nominal tick times, in seconds, before jitter: the clock's true timing.
std::vector<double> nominal_ticks(const scenario& s);

// The tempo the clock runs at at time t.
double tempo_at(const scenario& s, double t);

#endif
