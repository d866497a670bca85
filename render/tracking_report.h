// The figures that help choose bandwidth_in: steady wobble under jitter, the
// settle time after a tempo step and the error after one lost tick, for the
// loop at several settings and for two simple estimators computed from the
// same ticks. Printed as a Markdown table.
#ifndef TAVRIN_RENDER_TRACKING_REPORT_H
#define TAVRIN_RENDER_TRACKING_REPORT_H

#include "plugin_runner.h"

#include <cstdio>
#include <string>

bool print_tracking_table(plugin_runner& runner, std::FILE* out, std::string& error);

// Where clock_out's pulses fall against the clock's true grid, on the ticks'
// own frames and with grid_in on: under jitter, from a source that stamps
// ticks on its periods' first frames, and after a lost or a doubled tick.
bool print_pulse_table(plugin_runner& runner, std::FILE* out, std::string& error);

// The suites' records of real clock sources, in folder `records`, replayed
// at the JACK period each was made with: how far the loop alone and the
// curve (follow_in on) read from each source's own tempo.
bool print_record_table(plugin_runner& runner, const std::string& records, std::FILE* out, std::string& error);

#endif
