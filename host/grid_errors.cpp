/*
 * Turns pulse onsets into errors in milliseconds, against either the nominal ticks or the ticks as
 * sent, and sums such errors up. Both comparisons stop at the shorter of pulses and ticks.
 */
#include "grid_errors.h"

#include <algorithm>
#include <cmath>

std::vector<double> grid_errors_ms(const scenario& s, const std::vector<int64_t>& onsets)
{
    const std::vector<double> ticks = nominal_ticks(s);
    const auto division = static_cast<size_t>(s.division);
    std::vector<double> errors;
    for (size_t n = 0; n < onsets.size() && (n + 1) * division <= ticks.size(); ++n) {
        // With a division of 24, onset 0 is due at ticks[23] and onset 1 at ticks[47]; the rate
        // turns seconds into frames.
        const double due = ticks[(n + 1) * division - 1] * s.rate;
        errors.push_back((static_cast<double>(onsets[n]) - due) * 1000.0 / s.rate);
    }
    return errors;
}

std::vector<double> tick_errors_ms(const scenario& s, const std::vector<int64_t>& onsets)
{
    std::vector<int64_t> ticks;
    for (const midi_event& e : scenario_events(s)) {
        if (e.bytes.size() == 1 && e.bytes[0] == 0xF8) ticks.push_back(e.frame);
    }
    const auto division = static_cast<size_t>(s.division);
    std::vector<double> errors;
    for (size_t n = 0; n < onsets.size() && (n + 1) * division <= ticks.size(); ++n) {
        errors.push_back(static_cast<double>(onsets[n] - ticks[(n + 1) * division - 1]) * 1000.0 / s.rate);
    }
    return errors;
}

grid_spread spread_of(const std::vector<double>& errors, size_t from)
{
    double sum = 0.0, sum2 = 0.0, peak = 0.0;
    for (size_t i = from; i < errors.size(); ++i) {
        sum += errors[i];
        sum2 += errors[i] * errors[i];
        peak = std::max(peak, std::fabs(errors[i]));
    }
    // `from` must be below errors.size(): at equality the mean is 0 / 0, and beyond it the
    // subtraction wraps.
    const auto n = static_cast<double>(errors.size() - from);
    const double mean = sum / n;
    // Rounding can take the variance just below 0, where sqrt would give NaN. Errors of 1 and 3
    // have mean 2 and sd 1.
    return {std::sqrt(sum2 / n), peak, mean, std::sqrt(std::max(0.0, sum2 / n - mean * mean))};
}
