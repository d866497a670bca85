// A straight line through the times of the latest ticks, fitted by least
// squares: its slope is the clock's tick interval, as steady as the ticks
// allow. Each tick is placed on the clock's grid, so that a lost tick
// leaves a gap in the line and a doubled one is not taken at all. The window
// grows to fit_capacity ticks while the line holds; when the line through
// the newest ticks leaves it by more than its usual distance, tick after
// tick, the clock has moved (a step or a ramp), and the window keeps only
// its newest ticks; ticks that lie off the line leave it from the oldest.
// Integer sums over a fixed ring: constant work per tick, no allocation,
// and the same bits on every target.
#ifndef TAVRIN_TEMPO_FIT_H
#define TAVRIN_TEMPO_FIT_H

#include <cstdint>

// Thirty-two beats of ticks: the window's longest. The grid is the line
// carried on past its newest tick, and its error there is twice that at the
// window's middle: a line of eight beats left pulses a third of a
// millisecond off under ±1 ms of jitter, one of thirty-two a fifth.
static constexpr uint32_t fit_capacity = 768;
// The ring that holds them: a power of two, so that a position is a mask.
static constexpr uint32_t ring_size = 1024;
// Half a beat: the newest ticks whose own line is held against the line,
// and what a window keeps when the clock has moved.
static constexpr uint32_t fit_recent = 12;
// A departure of that line's slope this many times its usual distance...
static constexpr double departure_ratio = 5.0;
// ...for this many ticks in a row, all on one side, is a moved clock.
static constexpr uint32_t departure_ticks = 3;
// The spreads learn from each tick within three times their root, at this
// rate: a departure that grows does not teach them to grow with it.
static constexpr double spread_rate = 1.0 / 64.0;
static constexpr double teaching_ratio = 3.0;
// What a tick, and the newest ticks' line, may stray from the line by until
// a window has measured it, as a part of the interval: enough for ±2 ms of
// jitter at 300 BPM.
static constexpr double first_spread_part = 0.04;
// What an interval may stray by, likewise: until the clock shows it is even,
// a gap is not taken for a lost tick. It learns faster.
static constexpr double first_step_part = 0.25;
static constexpr double step_spread_rate = 1.0 / 16.0;
// Stamps are whole frames: the newest line's slope is not known more
// closely than a frame over its fit_recent ticks.
static constexpr double least_spread = 1.0 / (fit_recent * fit_recent);
// A tick closer to the one before than this part of an interval doubles it.
static constexpr double doubled_part = 0.25;
// More grid steps than this since the tick before are too many lost ticks to
// count: the window starts over.
static constexpr uint32_t most_steps = 4;
// So does a tick this many frames after the one before (a silence comes
// sooner at rates up to 1 MHz): it keeps the sums within 64 bits.
static constexpr double longest_interval = 262144.0;
// The oldest tick leaves the window when it lies off the line by more than
// this many times the spread of a tick's own error, at most this many a
// tick, down to fewest_ticks: the ticks of a tempo that has gone.
static constexpr double stale_ratio = 3.5;
static constexpr uint32_t stale_per_tick = 2;
static constexpr uint32_t fewest_ticks = 4;

struct fit_point {
    uint32_t step;  // position on the clock's grid, counted in intervals
    uint32_t frame; // the tick's frame
};

struct tempo_fit {
    fit_point points[ring_size]; // a ring, oldest at `oldest`
    uint32_t oldest;
    uint32_t count;
    double interval; // the line's slope, frames per grid step, once it holds two points
    // Sums over the points, measured from the oldest: n = count, then
    // Σk, Σk², Σt and Σkt, with k in grid steps and t in frames.
    int64_t sum_k, sum_kk, sum_t, sum_kt;
    double spread;        // mean square of the newest intervals' departure from the line, frames²
    double tick_spread;   // mean square of a new tick's distance from the line, frames²
    double step_spread;   // mean square of an interval's distance from the line's, frames²
    uint32_t departures;  // ticks in a row whose departure was beyond the spread
    bool departed_later;  // the side of those departures: the ticks came later than the line
};

static inline double square(double x) { return x * x; }

static inline const fit_point& fit_newest(const tempo_fit& fit)
{
    return fit.points[(fit.oldest + fit.count - 1) & (ring_size - 1)];
}

// The `back`th point before the newest.
static inline const fit_point& fit_back(const tempo_fit& fit, uint32_t back)
{
    return fit.points[(fit.oldest + fit.count - 1 - back) & (ring_size - 1)];
}

// Empties the window; the spreads, properties of the clock, are kept.
static inline void clear_fit(tempo_fit& fit)
{
    fit.count = 0;
    fit.oldest = 0;
    fit.sum_k = fit.sum_kk = fit.sum_t = fit.sum_kt = 0;
    fit.departures = 0;
}

// Empties the window and forgets the spreads, for a clock of about
// `interval` frames a tick; the next tick starts it.
static inline void restart_fit(tempo_fit& fit, double interval)
{
    clear_fit(fit);
    fit.spread = square(first_spread_part * interval);
    fit.tick_spread = fit.spread;
    fit.step_spread = square(first_step_part * interval);
}

static inline void push_point(tempo_fit& fit, uint32_t step, uint32_t frame)
{
    if (fit.count == 0) {
        fit.points[fit.oldest] = {step, frame};
        fit.count = 1;
        return;
    }
    const fit_point& origin = fit.points[fit.oldest];
    const auto k = static_cast<int64_t>(step - origin.step);   // modulo 2^32: spans the wrap
    const auto t = static_cast<int64_t>(frame - origin.frame); // likewise
    fit.points[(fit.oldest + fit.count) & (ring_size - 1)] = {step, frame};
    ++fit.count;
    fit.sum_k += k;
    fit.sum_kk += k * k;
    fit.sum_t += t;
    fit.sum_kt += k * t;
}

// Drops the oldest point. It lies at the sums' origin and adds nothing to
// them; the sums are then measured again from the next point.
static inline void pop_point(tempo_fit& fit)
{
    const fit_point dropped = fit.points[fit.oldest];
    fit.oldest = (fit.oldest + 1) & (ring_size - 1);
    --fit.count;
    if (fit.count == 0) {
        fit.sum_k = fit.sum_kk = fit.sum_t = fit.sum_kt = 0;
        return;
    }
    const fit_point& origin = fit.points[fit.oldest];
    const auto a = static_cast<int64_t>(origin.step - dropped.step);
    const auto b = static_cast<int64_t>(origin.frame - dropped.frame);
    const auto n = static_cast<int64_t>(fit.count);
    fit.sum_kt = fit.sum_kt - a * fit.sum_t - b * fit.sum_k + n * a * b;
    fit.sum_kk = fit.sum_kk - 2 * a * fit.sum_k + n * a * a;
    fit.sum_k = fit.sum_k - n * a;
    fit.sum_t = fit.sum_t - n * b;
}

// Keeps the newest `kept` points alone, their sums counted afresh.
static inline void keep_newest(tempo_fit& fit, uint32_t kept)
{
    fit.oldest = (fit.oldest + fit.count - kept) & (ring_size - 1);
    fit.count = 0;
    fit.sum_k = fit.sum_kk = fit.sum_t = fit.sum_kt = 0;
    const uint32_t first = fit.oldest;
    for (uint32_t i = 0; i < kept; ++i) {
        const fit_point p = fit.points[(first + i) & (ring_size - 1)];
        push_point(fit, p.step, p.frame);
    }
}

// The slope of the line through the points: frames per grid step. Needs two.
static inline double slope_of(const tempo_fit& fit)
{
    const auto n = static_cast<int64_t>(fit.count);
    const int64_t covariance = n * fit.sum_kt - fit.sum_k * fit.sum_t;
    const int64_t variance = n * fit.sum_kk - fit.sum_k * fit.sum_k;
    return static_cast<double>(covariance) / static_cast<double>(variance);
}

// Where the line of slope `interval` through the points puts grid step `k`,
// counted from the oldest point, in frames from it.
static inline double fit_frame_at(const tempo_fit& fit, double interval, double k)
{
    const auto n = static_cast<double>(fit.count);
    return (static_cast<double>(fit.sum_t) + interval * (n * k - static_cast<double>(fit.sum_k))) / n;
}

// Where the line puts the grid step `ahead` steps past the newest point, in
// frames from that point.
static inline double line_after_newest(const tempo_fit& fit, int32_t ahead)
{
    const fit_point& origin = fit.points[fit.oldest];
    const fit_point& newest = fit_newest(fit);
    const double step = static_cast<double>(newest.step - origin.step) + static_cast<double>(ahead);
    return fit_frame_at(fit, fit.interval, step) - static_cast<double>(newest.frame - origin.frame);
}

// Moves `spread` toward the square of `distance`, by `rate`, when that lies
// within teaching_ratio of its root.
static inline void teach(double& spread, double distance, double rate = spread_rate)
{
    if (square(distance) <= square(teaching_ratio) * spread) {
        spread = spread + rate * (square(distance) - spread);
        if (spread < least_spread) {
            spread = least_spread;
        }
    }
}

// The slope of a line through the newest fit_recent - 1 points and a new
// one at `step` and `frame`, found afresh: a fixed number of terms.
static inline double recent_interval(const tempo_fit& fit, uint32_t step, uint32_t frame)
{
    const fit_point& from = fit_back(fit, fit_recent - 2);
    int64_t sum_k = 0, sum_kk = 0, sum_t = 0, sum_kt = 0;
    for (uint32_t back = 0; back < fit_recent; ++back) {
        const fit_point& p = back == 0 ? fit_point{step, frame} : fit_back(fit, back - 1);
        const auto k = static_cast<int64_t>(p.step - from.step);
        const auto t = static_cast<int64_t>(p.frame - from.frame);
        sum_k += k;
        sum_kk += k * k;
        sum_t += t;
        sum_kt += k * t;
    }
    const auto n = static_cast<int64_t>(fit_recent);
    return static_cast<double>(n * sum_kt - sum_k * sum_t) / static_cast<double>(n * sum_kk - sum_k * sum_k);
}

// A tick's own error, in frames²: what the line has measured, and no less
// than half what the intervals stray by (each has two ticks' errors), which
// a young window knows sooner.
static inline double tick_error(const tempo_fit& fit)
{
    return fit.tick_spread > 0.5 * fit.step_spread ? fit.tick_spread : 0.5 * fit.step_spread;
}

// A tick `distance` frames from the line lies off it: further than its own
// error explains.
static inline bool off_the_line(const tempo_fit& fit, double distance)
{
    return square(distance) > square(stale_ratio) * tick_error(fit);
}

// What a tick at `frame` did to the window.
enum class fit_outcome {
    taken,    // on the line, or near enough
    doubled,  // a second tick for one step of the grid: not taken
    moved,    // the clock has moved: the window keeps only its newest ticks
    restarted // the window starts over at this tick
};

// Takes the tick at `frame`. `interval` is the interval in frames that tells
// a doubled tick while the window holds fewer than two ticks. `on_periods`:
// the source stamps each tick on the first frame of its period, so that two
// ticks of one period share a frame and a gap is a period without one.
static inline fit_outcome fit_tick(tempo_fit& fit, uint32_t frame, double interval, bool on_periods = false)
{
    if (fit.count == 0) {
        push_point(fit, 0, frame);
        return fit_outcome::taken;
    }
    const double period = fit.count >= 2 ? fit.interval : interval;
    const fit_point last = fit_newest(fit);
    const double since = static_cast<double>(frame - last.frame); // modulo 2^32: spans the wrap
    // Where a tick's own error may reach a sixth of an interval (intervals
    // straying by a quarter of one), three of them span half of one, and
    // where ticks are stamped on their periods' first frames, a period can
    // hold two or none: neither a gap nor a tick close after another then
    // tells a lost or a doubled one, and every tick is the next.
    const bool gaps_tell = !on_periods && 18.0 * fit.step_spread < square(period);
    if (gaps_tell && since < doubled_part * period) {
        return fit_outcome::doubled;
    }
    if (fit.count >= 2) {
        teach(fit.step_spread, since - period, step_spread_rate);
    }
    // The second tick of a line sets its grid; later ones are counted in
    // steps from the tick before. A gap of two steps or more is lost ticks
    // only where the line, while it holds, puts the tick well that far on:
    // jitter that moves two ticks apart is not a lost one, a tempo a half
    // slower is not every other tick lost. At least the next step, and a gap
    // twice in a row is a clock slowed to a half or less: the line starts
    // over.
    const fit_point& origin = fit.points[fit.oldest];
    double steps = 1.0;
    if (fit.count >= 2 && gaps_tell) {
        steps = since / period + 0.5;
        if (fit.count >= 3 && fit.departures == 0) {
            // The line places a tick a step further on only six tenths of an
            // interval past the step: jitter of up to half an interval stays on it.
            const double on_the_line = static_cast<double>(frame - origin.frame) -
                                       fit_frame_at(fit, period, static_cast<double>(last.step - origin.step));
            const double from_line = on_the_line / period + 0.4;
            if (from_line < steps) {
                steps = from_line;
            }
        }
    }
    const bool gap_before = fit.count >= 2 && last.step - fit_back(fit, 1).step >= 2;
    if (!(steps < most_steps + 1.0) || since > longest_interval || (steps >= 2.0 && gap_before)) {
        clear_fit(fit);
        push_point(fit, 0, frame);
        return fit_outcome::restarted;
    }
    const uint32_t step = last.step + (steps < 2.0 ? 1u : static_cast<uint32_t>(steps));
    fit_outcome outcome = fit_outcome::taken;
    // In a window not much longer than fit_recent, the newest ticks and the
    // line agree by construction: only a longer one teaches the spreads.
    const bool teaching = fit.count >= 2 * fit_recent;
    if (teaching) {
        const double off = static_cast<double>(frame - origin.frame) -
                           fit_frame_at(fit, period, static_cast<double>(step - origin.step));
        teach(fit.tick_spread, off);
    }
    if (fit.count >= fit_recent) {
        const double departure = recent_interval(fit, step, frame) - period;
        if (square(departure) > square(departure_ratio) * fit.spread) {
            const bool later = departure > 0.0;
            fit.departures = fit.departures > 0 && later == fit.departed_later ? fit.departures + 1 : 1;
            fit.departed_later = later;
        } else {
            fit.departures = 0;
            if (teaching) {
                teach(fit.spread, departure);
            }
        }
        if (fit.departures >= departure_ticks) {
            keep_newest(fit, fit_recent - 1);
            fit.departures = departure_ticks - 1;
            outcome = fit_outcome::moved;
        }
    }
    if (fit.count == fit_capacity) {
        pop_point(fit);
    }
    push_point(fit, step, frame);
    fit.interval = slope_of(fit);
    const double error = tick_error(fit);
    for (uint32_t i = 0; i < stale_per_tick && fit.count > fewest_ticks; ++i) {
        // The line's distance from the oldest point, times the count.
        const auto n = static_cast<double>(fit.count);
        const double off_times_n = static_cast<double>(fit.sum_t) - fit.interval * static_cast<double>(fit.sum_k);
        if (square(off_times_n) <= square(stale_ratio) * error * (n * n)) {
            break;
        }
        pop_point(fit);
        fit.interval = slope_of(fit);
    }
    return outcome;
}

#endif
