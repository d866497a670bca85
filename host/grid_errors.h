// How far a divided clock's pulses lie from a scripted clock's true grid:
// what the suites and tavrin-render judge grid_in's pulses by.
#ifndef TAVRIN_HOST_GRID_ERRORS_H
#define TAVRIN_HOST_GRID_ERRORS_H

#include "scenario.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Each pulse's distance from the clock's true grid, in milliseconds, given
// the pulses' first frames: the nth belongs to the clock's
// (n + 1) × division th nominal tick, sent or lost.
std::vector<double> grid_errors_ms(const scenario& s, const std::vector<int64_t>& onsets);

// Each pulse's distance from the tick it stands for, as sent, in
// milliseconds: the nth from the (n + 1) × division th tick of the
// scenario's events. For a clock whose phase wanders, where the ticks are
// the grid; it assumes none was lost or doubled.
std::vector<double> tick_errors_ms(const scenario& s, const std::vector<int64_t>& onsets);

struct grid_spread {
    double rms, peak, mean, sd; // milliseconds
};

// The spread of the errors from the `from`th on.
grid_spread spread_of(const std::vector<double>& errors, size_t from = 0);

#endif
