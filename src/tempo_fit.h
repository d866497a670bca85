// A curve through the times of the latest ticks, fitted by least squares,
// that knows the tempo moves: a straight line (the clock's tick interval,
// as steady as the ticks allow), bent by as much of a parabola through the
// same ticks as they show is there (a ramp: the interval changing from tick
// to tick). It is read at the newest tick. Each tick is placed on the
// clock's grid, so that a lost tick leaves a gap in the curve and a doubled
// one is not taken at all. The window grows to fit_capacity ticks while the
// curve holds; when the line through the newest ticks leaves it by more
// than its usual distance, tick after tick, the clock has moved (a step, or
// a ramp's start or end), and the window keeps only its newest ticks; ticks
// that lie off the curve leave it from the oldest. Integer sums over a
// fixed ring: constant work per tick, no allocation, and the same bits on
// every target.
#ifndef TAVRIN_TEMPO_FIT_H
#define TAVRIN_TEMPO_FIT_H

#include <cstdint>

// Thirty-two beats of ticks: the window's longest. The grid is the curve
// carried on past its newest tick, and its error there is twice that at the
// window's middle: a line of eight beats left pulses a third of a
// millisecond off under ±1 ms of jitter, one of thirty-two a fifth.
static constexpr uint32_t fit_capacity = 768;
// The ring that holds them: a power of two, so that a position is a mask.
static constexpr uint32_t ring_size = 1024;
// Half a beat: the newest ticks whose own line is held against the curve,
// and what a window keeps when the clock has moved (docs/decisions.md, "Why
// half a beat", says where it and the two below come from).
static constexpr uint32_t fit_recent = 12;
// A departure of that line's slope this many times its usual distance...
static constexpr double departure_ratio = 5.0;
// ...for this many ticks in a row, all on one side, is a moved clock.
static constexpr uint32_t departure_ticks = 3;
// A tick beyond stray_ratio times a tick's error from the curve, three
// times in a row on one side, is a moved clock too: ticks with errors of
// their own stray so by chance once in 400 million, and a clean clock's
// ramp shows within three ticks of its start.
static constexpr uint32_t stray_ticks = 3;
static constexpr double stray_ratio = 3.0;
// Two ticks in a row this many tick-errors off the curve on one side come
// by chance once in some 200 ticks (6.7 % each, for even and for normal
// errors): they may be a slow change's first.
static constexpr double leaning_ratio = 1.5;
// The spreads learn from each tick within three times their root, at this
// rate: a departure that grows does not teach them to grow with it. Over
// their first samples they are a plain mean, so that a young window knows
// its clock within a beat, and a departure is told from the first bars on.
// Pinned by the suites: at 1/8 a departure teaches the spreads to grow
// (seven suites fail), at 1/512 an early ramp's first ticks are held to a
// spread not yet learnt; 512 plain samples leave the grid through a ramp
// too loose (8 moves only the docs' figures).
static constexpr double spread_rate = 1.0 / 64.0;
static constexpr double teaching_ratio = 3.0;
static constexpr uint32_t plain_mean_samples = 64;
// What a tick, and the newest ticks' line, may stray from the curve by
// until a window has measured it, as a part of the interval: enough for
// ±2 ms of jitter at 300 BPM.
static constexpr double first_spread_part = 0.04;
// What an interval may stray by, likewise: until the clock shows it is even,
// a gap is not taken for a lost tick. It learns faster: at 1/2 a lost tick
// and jitter of half an interval are misread, at 1/256 a wandering clock's
// step is.
static constexpr double first_step_part = 0.25;
static constexpr double step_variance_rate = 1.0 / 16.0;
// Stamps are whole frames: the newest line's slope is not known more
// closely than a frame over its fit_recent ticks, and a tick's place no
// more closely than the rounding to its frame, uniform within half of one.
static constexpr double least_departure_variance = 1.0 / (fit_recent * fit_recent);
static constexpr double least_tick_variance = 1.0 / 12.0;
// A tick closer to the one before than this part of an interval doubles it:
// between a burst's ticks, a frame or two apart, and the closest that
// jitter brings two ticks (half an interval at ±2 ms and 300 BPM). A
// choice: no scripted or recorded clock tells 0.1 from 0.4.
static constexpr double doubled_part = 0.25;
// More grid steps than this since the tick before are too many lost ticks to
// count: the window starts over. A choice within what the sums hold (eight
// would still fit in 64 bits): no suite tells 3 from 8.
static constexpr uint32_t most_steps = 4;
// So does a tick this many frames after the one before (a silence comes
// sooner at rates up to 1 MHz): it keeps the sums within 64 bits.
static constexpr double longest_interval = 262144.0;
// A tick lies off the curve when further from it than this many times the
// spread of a tick's own error: the window's oldest then leaves it, at most
// stale_per_tick a tick, and the grid puts a new one's pulse on the tick.
// Pinned by the grid after a ramp under jitter (at 1000 its tail stays)
// and by the steady grid under jitter (at 1.5 its pulses leave the grid).
static constexpr double off_line_ratio = 3.5;
static constexpr uint32_t stale_per_tick = 2;
// The oldest half beat lies off it as a group when its mean lies further
// than stale_group_ratio times a tick's error over the root of its count:
// a ramp's tail that a cut kept, off the curve by less than one tick's
// error each, whose bend would come and go in the grid for seconds
// (docs/decisions.md, "Why 32 beats"). By chance a steady window's oldest
// half beat stands so far out once in some 400 ticks, and loses two of its
// hundreds of ticks; from 2.5 to 3.5 the grid after a ramp reads alike.
// Windows shorter than four groups keep their ticks.
static constexpr uint32_t stale_group = fit_recent;
static constexpr double stale_group_ratio = 3.0;
// A window is read from this many ticks on.
static constexpr uint32_t fewest_ticks = 4;
// The parabola bends the line by none of itself while its bend lies within
// bend_shown standard errors of none, by all of it from bend_sure on, and
// in between by the part its square lies between theirs: a steady clock's
// chance bend moves no reading, and a clean ramp's is read within a beat of
// its start (docs/decisions.md).
static constexpr double bend_shown = 3.0;
static constexpr double bend_sure = 5.0;

struct fit_point {
    uint32_t step;  // position on the clock's grid, counted in intervals
    uint32_t frame; // the tick's frame
};

// Sums over the points, measured from the oldest, with k in grid steps and t
// in frames: Σk, Σk², Σk³, Σk⁴, Σt, Σkt and Σk²t. Exact, and within 64 bits
// for fit_capacity points most_steps apart and longest_interval frames.
struct fit_sums {
    int64_t k, kk, kkk, kkkk, t, kt, kkt;
};

// The mean square of a distance, in frames², and the samples it has had.
struct learnt_variance {
    double value;
    uint32_t samples;
};

// The curve, in steps and frames from the oldest point: its shape, the
// least-squares parabola, puts a tick at step k at mean_t + slope·(k −
// mean_k) + bend·q(k), where q(k) = (k − mean_k)² − skew·(k − mean_k) −
// mean_square_k is the part of a parabola that no line holds, so that the
// line is the least-squares line whatever the bend. New ticks are held
// against the shape; the tempo and the grid are read from the line bent by
// read_bend, as much of the bend as the ticks show is there.
struct fit_curve {
    double mean_k, mean_t;
    double slope;         // the line's: frames per grid step
    double bend;          // the parabola's: frames per step²
    double read_bend;     // what the reading takes of it: the part fit.bend_part
    double skew;          // the steps' third moment over their second
    double mean_square_k; // the steps' second moment about their mean
    // The variance of the line's slope, and of the bend, per frame² of a
    // tick's error; the part of the bend the ticks show is there.
    double slope_variance, bend_variance;
    double shown;
};

// Ticks in a row that left the curve, and on which side: later than it.
struct fit_run {
    uint32_t ticks;
    bool later;
    double first, second; // the first two ticks' distances from the curve, frames
};

// Sums of intervals' distances from the curve's interval, in their own
// errors, less an allowance, each side's kept from falling below zero, and
// the intervals each has summed since it last stood at zero.
struct fit_drift {
    double later, earlier;
    uint32_t later_ticks, earlier_ticks;
};

// The intervals' distances from the curve's, one after another: their
// mean, mean square and mean product with the one before, the distance
// before (valid while `chained`), and the wander they tell (wander_told),
// worked out once a tick. Ticks that jitter about their places make each
// distance undo the one before; a wandering phase's are their own: these
// tell the two apart within a few beats of a clock's start, where a
// window cut again and again has not yet measured its newest ticks' lines.
struct interval_moments {
    double mean, square, lag;
    double previous;
    double wander;
    uint32_t samples;
    bool chained;
};

struct tempo_fit {
    fit_point points[ring_size]; // a ring, oldest at `oldest`
    uint32_t oldest;
    uint32_t count;
    fit_sums sums;
    fit_curve curve;             // once the window holds two points
    learnt_variance departure_variance; // of the newest ticks' line's departure from the curve
    learnt_variance tick_variance;      // of a new tick's distance from the curve, frames²
    double step_variance;               // of an interval's distance from the curve's, frames²
    double step_deviation;              // mean size of that distance, frames
    fit_run departures;          // of the newest ticks' line beyond its spread
    fit_run strays;              // of new ticks beyond their spread
    fit_run leaning;             // of new ticks well off the curve on one side
    fit_drift drift;             // of intervals from the curve's
    interval_moments intervals;  // of intervals from the curve's, for the wander
    double bend_part;            // of the bend the reading takes, following the part shown
    // The source stamps each tick on the first frame of its period of this
    // many frames, or 0: a tick's place is known only to within a period,
    // and neither a tick off the curve nor a bend tells a move.
    uint32_t stamp_period;
    bool wanders;                // the phase wanders (phase_wanders)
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

// Steps from the oldest point to `p`.
static inline double steps_to(const tempo_fit& fit, const fit_point& p)
{
    return static_cast<double>(p.step - fit.points[fit.oldest].step);
}

// Frames from the oldest point to `frame`, modulo 2^32: spans the wrap.
static inline double frames_to(const tempo_fit& fit, uint32_t frame)
{
    return static_cast<double>(frame - fit.points[fit.oldest].frame);
}

// Where a curve of `bend` puts step `k` (counted from the oldest point), in
// frames from it, and its slope there, frames per step.
static inline double curve_at(const fit_curve& c, double bend, double k)
{
    const double d = k - c.mean_k;
    return c.mean_t + c.slope * d + bend * (d * d - c.skew * d - c.mean_square_k);
}

static inline double curve_slope_at(const fit_curve& c, double bend, double k)
{
    return c.slope + bend * (2.0 * (k - c.mean_k) - c.skew);
}

// The interval at the newest tick: what the tempo is now.
static inline double fit_interval(const tempo_fit& fit)
{
    return curve_slope_at(fit.curve, fit.curve.read_bend, steps_to(fit, fit_newest(fit)));
}

// Where the curve puts the grid step `ahead` steps past the newest point, in
// frames from that point.
static inline double curve_after_newest(const tempo_fit& fit, int32_t ahead)
{
    const fit_point& newest = fit_newest(fit);
    const double k = steps_to(fit, newest) + static_cast<double>(ahead);
    return curve_at(fit.curve, fit.curve.read_bend, k) - frames_to(fit, newest.frame);
}

// Moves `spread` toward the square of `distance`, never below `least`: a
// plain mean over its first samples, then by spread_rate, and then only
// from a distance within teaching_ratio of its root.
static inline void teach(learnt_variance& spread, double distance, double least)
{
    const bool young = spread.samples < plain_mean_samples;
    if (!young && square(distance) > square(teaching_ratio) * spread.value) {
        return;
    }
    ++spread.samples;
    const double rate = young ? 1.0 / static_cast<double>(spread.samples) : spread_rate;
    spread.value = spread.value + rate * (square(distance) - spread.value);
    if (spread.value < least) {
        spread.value = least;
    }
}

// Likewise at `rate`, always gated: the intervals' spread, which must not
// shrink on a young window's few intervals, and their mean distance.
static inline void teach_step_spread(tempo_fit& fit, double distance)
{
    if (square(distance) <= square(teaching_ratio) * fit.step_variance) {
        fit.step_variance = fit.step_variance + step_variance_rate * (square(distance) - fit.step_variance);
        if (fit.step_variance < least_departure_variance) {
            fit.step_variance = least_departure_variance;
        }
        const double size = distance < 0.0 ? -distance : distance;
        fit.step_deviation = fit.step_deviation + step_variance_rate * (size - fit.step_deviation);
    }
}

// A tick's own error, in frames²: what the curve has measured, and no less
// than half what the intervals stray by (each has two ticks' errors), which
// a young window knows sooner.
static inline double tick_error(const tempo_fit& fit)
{
    const double measured = fit.tick_variance.value;
    return measured > 0.5 * fit.step_variance ? measured : 0.5 * fit.step_variance;
}

// A tick's error as the curve is held to it, frames²: once a few ticks have
// measured it, what their distances from the curve measured, which the
// intervals' slower spread would overstate for a window's first beats;
// for ticks stamped on periods, whose distances fall in a pattern, what
// their intervals show, and no less than the rounding to a period. Eight
// samples: at 3 the steady, step, lost-tick and grid suites fail on chance
// distances, at 24 a ramp in the clock's first seconds is read late.
static constexpr uint32_t measured_samples = 8;
static inline double reading_error(const tempo_fit& fit)
{
    if (fit.stamp_period > 0) {
        const double rounding = square(static_cast<double>(fit.stamp_period)) / 12.0;
        const double error = tick_error(fit);
        return error > rounding ? error : rounding;
    }
    return fit.tick_variance.samples >= measured_samples ? fit.tick_variance.value : tick_error(fit);
}

// A clock whose own timer jitters moves each interval by itself, and its
// phase wanders: the curve's slope and bend then stray by more than a
// tick's error explains. How far, per frame² of that wander, over n ticks
// (measured on random walks): the newest ticks' line's slope by 1.2 / n,
// the window's slope by 1.2 / n and its bend by 4.3 / n³. Ticks whose errors
// are their own move the newest ticks' line by 12 / (n³ − n).
static constexpr double wander_slope_part = 1.2;
static constexpr double wander_bend_part = 4.3;
static constexpr double recent_slope_variance =
    12.0 / static_cast<double>(fit_recent * fit_recent * fit_recent - fit_recent);
static constexpr double recent_wander_variance = wander_slope_part / fit_recent;
// A leap of one frame in the middle of the newest ticks moves their line's
// slope by 1.5 n / (n² − 1) frames a tick.
static constexpr double leap_slope =
    1.5 * static_cast<double>(fit_recent) / static_cast<double>(fit_recent * fit_recent - 1);

// Ticks are held one by one against the curve only where less of the
// intervals' spread than this is wander. Pinned by the suites: at 0.5 a
// wandering clock's chance strays read as steps, at 0.05 the jittered
// ticks after a ramp no longer stray; 0.1 to 0.25 pass alike. Once the
// phase is told to wander, it does until less than wander_share_kept is:
// the wander as measured dips by chance, and a wandering clock's ticks held
// to the curve then strayed, a cut read up to 0.9 BPM off.
static constexpr double wander_share = 0.25;
static constexpr double wander_share_kept = 0.1;
// Less wander than a frame² an interval is lost in the rounding to frames,
// and in a ramp's small misses of the parabola.
static constexpr double least_wander = 1.0;

// The intervals tell the wander too: their variance and twice their
// covariance with the one before, each about their mean (which a ramp
// moves), is one interval's wander, since a tick's own error adds to one
// distance what it takes from the next (wander_told). Told once they have
// interval_wander_samples and it is more than interval_wander_share of
// their variance: over two beats, jitter alone shows a share of 0 within
// 0.21 and a wandering phase 1 within 0.28. Distances that follow one
// another closer than lagging_correlation are a curve lagging a ramp or a
// step, no wander (a wandering phase's correlate by 0 within 0.14 over two
// beats).
static constexpr uint32_t interval_wander_samples = 48;
static constexpr double interval_wander_share = 0.5;
static constexpr double lagging_correlation = 0.3;
static constexpr double interval_moments_rate = 1.0 / 64.0;

static inline double wander_told(const interval_moments& m)
{
    if (m.samples < interval_wander_samples) {
        return 0.0;
    }
    const double mean_squared = m.mean * m.mean;
    const double variance = m.square - mean_squared;
    const double covariance = m.lag - mean_squared;
    if (covariance > lagging_correlation * variance) {
        return 0.0;
    }
    const double wander = variance + 2.0 * covariance;
    return wander > interval_wander_share * variance && wander > least_wander ? wander : 0.0;
}

// Takes an interval `distance` frames longer than the curve's; `kept`: it
// follows the interval before with no tick between them left out, and the
// curve holds enough ticks to tell (a young window's curve strays with its
// few ticks). Once they tell, a distance beyond teaching_ratio of their
// root is a step's, which must not teach them.
static inline void add_interval(interval_moments& m, double distance, bool kept)
{
    if (m.samples >= interval_wander_samples && square(distance) > square(teaching_ratio) * m.square) {
        kept = false;
    }
    if (!kept) {
        m.chained = false;
        return;
    }
    if (m.chained) {
        ++m.samples;
        const double rate = m.samples < plain_mean_samples ? 1.0 / static_cast<double>(m.samples) : interval_moments_rate;
        m.mean = m.mean + rate * (distance - m.mean);
        m.square = m.square + rate * (distance * distance - m.square);
        m.lag = m.lag + rate * (distance * m.previous - m.lag);
        m.wander = wander_told(m);
    }
    m.previous = distance;
    m.chained = true;
}

// The wander, frames² an interval, from what the intervals and the newest
// ticks' lines stray by: an interval strays by two ticks' errors and one
// interval's wander, the line by its own parts of each. The lines' measure
// runs low where the curve bends with the wander, and is slow to come
// where the window is cut: the intervals' own, where larger, holds. Ticks
// stamped on periods stray in the roundings' pattern, which is no wander.
static inline double wander_of(const tempo_fit& fit)
{
    if (fit.stamp_period > 0) {
        return 0.0;
    }
    const double from_intervals = fit.intervals.wander;
    if (fit.departure_variance.samples < measured_samples) {
        return from_intervals;
    }
    const double wander = (fit.departure_variance.value - recent_slope_variance * 0.5 * fit.step_variance) /
                          (recent_wander_variance - 0.5 * recent_slope_variance);
    const double measured = wander > least_wander ? wander : 0.0;
    return measured > from_intervals ? measured : from_intervals;
}

// Where more than wander_share of the intervals' spread is wander, the
// phase wanders: no tick strays for long, and the intervals tell a move.
// Told at each tick (tell_wander), and kept while the window is cut.
static inline bool phase_wanders(const tempo_fit& fit) { return fit.wanders; }

static inline void tell_wander(tempo_fit& fit)
{
    const double share = fit.wanders ? wander_share_kept : wander_share;
    fit.wanders = wander_of(fit) > share * fit.step_variance;
}

// The intervals have had enough samples to tell a wandering phase, and
// tell none: the ticks err about places that stay where they are.
static inline bool phase_known_steady(const tempo_fit& fit)
{
    return fit.intervals.samples >= interval_wander_samples && !phase_wanders(fit);
}

// Ticks that jitter about their places by more than a frame² hide in their
// error what a parabola misses of a ramp: strays against its bend are the
// ramp's end, and a ramp's tail lies off the curve as read. Where the phase
// wanders, old ticks lie off any curve by the wander itself.
static inline bool ticks_jitter(const tempo_fit& fit)
{
    return reading_error(fit) > least_wander && !phase_wanders(fit);
}

// The variance of the interval at the newest tick, frames²: the line's
// slope's and the bend's as far as it is read.
static inline double fit_interval_variance(const tempo_fit& fit)
{
    const fit_curve& c = fit.curve;
    const double lever = 2.0 * (steps_to(fit, fit_newest(fit)) - c.mean_k) - c.skew;
    const double part = fit.bend_part;
    const double n = static_cast<double>(fit.count);
    return reading_error(fit) * (c.slope_variance + part * part * c.bend_variance * lever * lever) +
           wander_of(fit) * wander_slope_part / n;
}

// The same, were the intervals' whole spread wander: how far a young
// window's curve may stray at its newest tick on a clock whose phase
// wanders, whose wander as measured runs low where the curve bends with it.
static inline double walk_interval_variance(const tempo_fit& fit)
{
    const fit_curve& c = fit.curve;
    const double lever = 2.0 * (steps_to(fit, fit_newest(fit)) - c.mean_k) - c.skew;
    const double part = fit.bend_part;
    const double n = static_cast<double>(fit.count);
    return fit.step_variance * (wander_slope_part + part * part * wander_bend_part * lever * lever / (n * n)) / n;
}

// A tick `lateness` frames after its place on the curve may be one that
// its own error made late: within three times that error beyond the
// rounding to frames, and the half frame the rounding itself may move it.
static inline bool late_within_error(const tempo_fit& fit, double lateness)
{
    const double beyond_rounding = reading_error(fit) - least_tick_variance;
    const double allowed = square(stray_ratio) * (beyond_rounding > 0.0 ? beyond_rounding : 0.0) + square(0.5);
    return !(square(lateness) > allowed);
}

// A tick `distance` frames from the curve lies off it: further than its own
// error explains.
static inline bool off_the_line(const tempo_fit& fit, double distance)
{
    return square(distance) > square(off_line_ratio) * tick_error(fit);
}

// How much of the parabola the curve reads, from the square of its bend
// and its variance: none up to bend_shown² variances, all from bend_sure².
// Divided only between them: most ticks show none or all of a bend.
static inline double bend_weight(double bend_squared, double variance)
{
    const double shown = square(bend_shown), sure = square(bend_sure);
    if (!(bend_squared > shown * variance)) {
        return 0.0;
    }
    return bend_squared >= sure * variance ? 1.0 : (bend_squared / variance - shown) / (sure - shown);
}

// The curve through the points, from the sums: the line as least squares
// fit it, and once three points show one, the parabola's bend, read once the
// tick's error is measured.
static inline void refit(tempo_fit& fit)
{
    const fit_sums& s = fit.sums;
    const auto n = static_cast<int64_t>(fit.count);
    const int64_t covariance = n * s.kt - s.k * s.t;
    const int64_t variance = n * s.kk - s.k * s.k;
    fit_curve& c = fit.curve;
    // Each tick refits: a reciprocal taken once is cheaper than the divisions.
    const auto count = static_cast<double>(n);
    const double per_count = 1.0 / count;
    const double per_variance = 1.0 / static_cast<double>(variance);
    c.slope = static_cast<double>(covariance) * per_variance;
    c.mean_k = static_cast<double>(s.k) * per_count;
    c.mean_t = static_cast<double>(s.t) * per_count;
    c.mean_square_k = static_cast<double>(variance) * per_count * per_count;
    c.slope_variance = count * per_variance;
    c.bend = c.read_bend = c.skew = c.bend_variance = c.shown = 0.0;
    if (fit.count < 3) {
        return;
    }
    // Moments about the mean step, from the exact sums.
    const double m = c.mean_k;
    const double k2 = static_cast<double>(variance) * per_count;
    const auto sk = static_cast<double>(s.k), skk = static_cast<double>(s.kk), skkk = static_cast<double>(s.kkk);
    const double k3 = skkk - m * (3.0 * skk - 2.0 * sk * m);
    const double k4 = static_cast<double>(s.kkkk) - m * (4.0 * skkk - m * (6.0 * skk - 3.0 * sk * m));
    const double kt = static_cast<double>(covariance) * per_count;
    const auto skt = static_cast<double>(s.kt), st = static_cast<double>(s.t);
    const double kkt = static_cast<double>(s.kkt) - m * (2.0 * skt - m * st);
    const double skew = k3 / k2;
    const double qq = k4 - skew * k3 - k2 * k2 * per_count;
    if (!(qq > 0.0)) {
        return;
    }
    const double qt = kkt - skew * kt - c.mean_square_k * static_cast<double>(s.t);
    const double per_qq = 1.0 / qq;
    c.skew = skew;
    c.bend = qt * per_qq;
    c.bend_variance = per_qq;
    c.read_bend = c.bend * fit.bend_part;
    if (fit.tick_variance.samples >= measured_samples && fit.stamp_period == 0) {
        // A tick's error over qq, but no less than the rounding to whole
        // frames can bend it: a pattern of roundings, within half a frame
        // each, as if all on the parabola's side, bends it by up to the root
        // of count times that.
        const double from_errors = reading_error(fit) * per_qq;
        const double from_rounding = least_tick_variance * count * per_qq;
        const double bend_variance = (from_errors > from_rounding ? from_errors : from_rounding) +
                                     wander_of(fit) * wander_bend_part * per_count * per_count * per_count;
        c.shown = bend_weight(square(c.bend), bend_variance);
    }
}

// The part of the bend the reading takes moves toward the part shown by
// this much a tick: the chance bends of a clock whose phase wanders come
// and go without a jump, and a ramp's is read within a beat. On ticks
// that err by no more than their rounding to frames a bend shown is a
// ramp's, and is taken faster: a 60 s ramp from 97 BPM 1.5 s after the
// first tick then lags its start by 0.147 BPM at most, 0.156 at 1/8; at
// 1/4 a 4 s ramp from 60 to 180 BPM jumps 0.56 BPM in a block beyond the
// tempo's move at its start, 0.41 at 1/5, 0.40 at 1/8.
static constexpr double bend_part_rate = 1.0 / 8.0;
static constexpr double clean_bend_part_rate = 1.0 / 5.0;

static inline void follow_bend(tempo_fit& fit)
{
    const bool clean = !(reading_error(fit) > least_wander) && !phase_wanders(fit);
    const double rate = clean ? clean_bend_part_rate : bend_part_rate;
    fit.bend_part = fit.bend_part + rate * (fit.curve.shown - fit.bend_part);
    fit.curve.read_bend = fit.curve.bend * fit.bend_part;
}

// Empties the window; the spreads, properties of the clock, are kept.
static inline void clear_fit(tempo_fit& fit)
{
    fit.count = 0;
    fit.oldest = 0;
    fit.sums = fit_sums{};
    fit.departures = {};
    fit.strays = {};
    fit.leaning = {};
    fit.drift = {};
    fit.bend_part = 0.0;
    fit.intervals.chained = false;
}

// Empties the window and forgets the spreads, for a clock of about
// `interval` frames a tick; the next tick starts it.
static inline void restart_fit(tempo_fit& fit, double interval)
{
    clear_fit(fit);
    fit.wanders = false;
    fit.intervals = {};
    fit.departure_variance = {square(first_spread_part * interval), 0};
    fit.tick_variance = {square(first_spread_part * interval), 0};
    fit.step_variance = square(first_step_part * interval);
    fit.step_deviation = first_step_part * interval;
}

// Empties the window for the same clock after a Start, a Continue or a
// silence: the spreads it measured count as a few samples, so that they
// hold at once and still learn the clock anew within a beat (sixteen, under
// a beat's 24 ticks: a choice, since no suite tells 2 from 64).
static constexpr uint32_t samples_kept = 16;
static inline void keep_samples(learnt_variance& spread)
{
    if (spread.samples > samples_kept) {
        spread.samples = samples_kept;
    }
}

static inline void resume_fit(tempo_fit& fit)
{
    clear_fit(fit);
    keep_samples(fit.departure_variance);
    keep_samples(fit.tick_variance);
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
    fit_sums& s = fit.sums;
    s.k += k;
    s.kk += k * k;
    s.kkk += k * k * k;
    s.kkkk += k * k * k * k;
    s.t += t;
    s.kt += k * t;
    s.kkt += k * k * t;
}

// Drops the oldest point. It lies at the sums' origin and adds nothing to
// them; the sums are then measured again from the next point, `a` steps
// and `b` frames on.
static inline void pop_point(tempo_fit& fit)
{
    const fit_point dropped = fit.points[fit.oldest];
    fit.oldest = (fit.oldest + 1) & (ring_size - 1);
    --fit.count;
    fit_sums& s = fit.sums;
    if (fit.count == 0) {
        s = fit_sums{};
        return;
    }
    const fit_point& origin = fit.points[fit.oldest];
    const auto a = static_cast<int64_t>(origin.step - dropped.step);
    const auto b = static_cast<int64_t>(origin.frame - dropped.frame);
    const auto n = static_cast<int64_t>(fit.count);
    const fit_sums o = s;
    s.kkt = o.kkt - 2 * a * o.kt + a * a * o.t - b * (o.kk - 2 * a * o.k + n * a * a);
    s.kt = o.kt - a * o.t - b * o.k + n * a * b;
    s.kkkk = o.kkkk - 4 * a * o.kkk + 6 * a * a * o.kk - 4 * a * a * a * o.k + n * a * a * a * a;
    s.kkk = o.kkk - 3 * a * o.kk + 3 * a * a * o.k - n * a * a * a;
    s.kk = o.kk - 2 * a * o.k + n * a * a;
    s.k = o.k - n * a;
    s.t = o.t - n * b;
}

// Keeps the newest `kept` points alone, their sums counted afresh.
static inline void keep_newest(tempo_fit& fit, uint32_t kept)
{
    fit.oldest = (fit.oldest + fit.count - kept) & (ring_size - 1);
    fit.count = 0;
    fit.sums = fit_sums{};
    const uint32_t first = fit.oldest;
    for (uint32_t i = 0; i < kept; ++i) {
        const fit_point p = fit.points[(first + i) & (ring_size - 1)];
        push_point(fit, p.step, p.frame);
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

// What a tick at `frame` did to the window.
enum class fit_outcome {
    taken,    // on the curve, or near enough
    doubled,  // a second tick for one step of the grid: not taken
    moved,    // the clock has moved: the window keeps only its newest ticks
    restarted // the window starts over at this tick
};

// How many grid steps a tick `since` frames after the newest moves the
// grid on, for an interval of `period` frames there; 0 where it starts the
// window over. A gap of two steps or more is lost ticks only where the
// curve, while it holds, puts the tick well that far on: jitter that moves
// two ticks apart is not a lost one, a tempo a half slower is not every
// other tick lost. At least the next step, and a gap twice in a row is a
// clock slowed to a half or less: the window starts over.
static inline uint32_t steps_of(const tempo_fit& fit, uint32_t frame, double since, double period, bool gaps_tell)
{
    const fit_point& last = fit_newest(fit);
    double steps = 1.0;
    if (fit.count >= 2 && gaps_tell) {
        steps = since / period + 0.5;
        if (fit.count >= 3 && fit.departures.ticks == 0) {
            // The curve places a tick a step further on only six tenths of an
            // interval past the step: jitter of up to half an interval stays on it.
            const double on_the_curve =
                frames_to(fit, frame) - curve_at(fit.curve, fit.curve.read_bend, steps_to(fit, last));
            const double from_curve = on_the_curve / period + 0.4;
            if (from_curve < steps) {
                steps = from_curve;
            }
        }
    }
    const bool gap_before = fit.count >= 2 && last.step - fit_back(fit, 1).step >= 2;
    if (!(steps < most_steps + 1.0) || since > longest_interval || (steps >= 2.0 && gap_before)) {
        return 0;
    }
    return steps < 2.0 ? 1u : static_cast<uint32_t>(steps);
}

// Counts `beyond` in a row on one side, `distance` from the curve; true at
// `ticks`.
static inline bool count_in_a_row(fit_run& run, bool beyond, double distance, uint32_t ticks)
{
    if (!beyond) {
        run.ticks = 0;
        return false;
    }
    const bool later = distance > 0.0;
    run.ticks = run.ticks > 0 && later == run.later ? run.ticks + 1 : 1;
    run.later = later;
    if (run.ticks == 1) {
        run.first = distance;
    } else if (run.ticks == 2) {
        run.second = distance;
    }
    return run.ticks >= ticks;
}

// Ticks before a run of strays at which the clock moved: its first
// distance over how much the second grew on it, one for a clean clock's
// step, more where jitter hid the move for a while.
static inline uint32_t ticks_before_run(const fit_run& run)
{
    const double growth = run.second - run.first;
    if (!(growth * run.first > 0.0) || !(run.first / growth < static_cast<double>(fit_recent))) {
        return fit_recent;
    }
    const double before = run.first / growth;
    return before <= 1.0 ? 1u : static_cast<uint32_t>(before + 0.5);
}

// True when the clock has moved: the new tick, at `step`, lies off the curve
// (a clean clock's ramp shows there within a few ticks), or the line
// through the newest ticks leaves the curve at their middle (a small change
// under jitter shows there), tick after tick on one side. In a window not
// much longer than fit_recent the line and the curve agree by
// construction: only a longer one teaches the spreads.
static inline bool clock_moved(tempo_fit& fit, uint32_t step, uint32_t frame)
{
    const bool teaching = fit.count >= 2 * fit_recent;
    const fit_point tick{step, frame};
    const double off = frames_to(fit, frame) - curve_at(fit.curve, fit.curve.bend, steps_to(fit, tick));
    // Ticks whose phase wanders stray one after another by chance. Ticks
    // stamped on periods lie within a period of where they belong: where the
    // tempo and the period beat slowly, the roundings creep across a period
    // and leap back, one-sided for many ticks, and the curve, leaning with
    // the creep, may miss where they belong by up to half a period more.
    const double rounding_reach = 1.5 * static_cast<double>(fit.stamp_period);
    const double stray_error = square(stray_ratio) * reading_error(fit);
    const double stray_bound = stray_error > square(rounding_reach) ? stray_error : square(rounding_reach);
    const bool strays = fit.tick_variance.samples >= measured_samples &&
                        !phase_wanders(fit) && square(off) > stray_bound;
    const bool stray_run = count_in_a_row(fit.strays, strays, off, stray_ticks);
    // Ticks that drift off one after another, too slowly to stray yet (a
    // small step on ticks stamped on periods, which the newest ticks' line
    // cannot tell from the roundings' pattern; a ramp's first seconds under
    // jitter), must not teach the tick's error the drift: it would grow with
    // it, and no tick would stray.
    const bool leans = count_in_a_row(fit.leaning, square(off) > square(leaning_ratio) * tick_error(fit), off, 2);
    // A tick's own error is learnt where the line holds alone, from the
    // ticks that keep to it: a ramp's or a step's ticks must show, not teach.
    if (teaching && !strays && !leans && fit.curve.read_bend == 0.0) {
        teach(fit.tick_variance, off, least_tick_variance);
    }
    if (fit.count < fit_recent) {
        return stray_run;
    }
    const double middle = 0.5 * (steps_to(fit, fit_back(fit, fit_recent - 2)) + steps_to(fit, tick));
    const double departure = recent_interval(fit, step, frame) - curve_slope_at(fit.curve, fit.curve.bend, middle);
    // Held to what the newest lines have strayed by, once a few have shown
    // it, and never less than a tick's own error makes them stray: a few
    // chance small departures cannot cut a window short for good.
    const double from_ticks = recent_slope_variance * reading_error(fit);
    double usual = fit.departure_variance.value > least_departure_variance ? fit.departure_variance.value : least_departure_variance;
    usual = usual > from_ticks ? usual : from_ticks;
    // The roundings' leap back across a period moves the newest ticks' line
    // as much as a step would: so far it is no departure.
    const double leap = square(leap_slope * rounding_reach);
    const double departing = square(departure_ratio) * usual;
    const bool departs = fit.departure_variance.samples >= measured_samples &&
                         square(departure) > (departing > leap ? departing : leap);
    const bool departure_run = count_in_a_row(fit.departures, departs, departure, departure_ticks);
    if (!departs && teaching) {
        teach(fit.departure_variance, departure, 0.0);
    }
    return stray_run || departure_run;
}

// An interval's distance from the curve's interval adds its size in the
// intervals' mean distances, less drift_allowance, to the sum of its side;
// a sum that falls below zero starts again. A side's sum past drift_alarm
// tells a moved clock whose every interval errs on its own (its phase
// wanders, so that no tick strays for long): 4 BPM at 120 under a gaussian
// 0.6 ms an interval within a second. Steady gaussian intervals pass it by
// chance about once in 150 000 (once in 50 minutes at 120 BPM, measured
// over twelve hours); jitter of the ticks themselves, whose intervals'
// distances cancel, never.
static constexpr double drift_allowance = 0.6;
static constexpr double drift_alarm = 14.0;

static inline void add_drift(double& sum, uint32_t& ticks, double size)
{
    sum = sum + size - drift_allowance;
    if (sum > 0.0) {
        ++ticks;
    } else {
        sum = 0.0;
        ticks = 0;
    }
}

// Adds an interval `distance` frames longer than the curve's; true once a
// side's sum passes the alarm.
static inline bool count_drift(fit_drift& drift, double distance, double deviation)
{
    const double size = distance / deviation;
    add_drift(drift.later, drift.later_ticks, size);
    add_drift(drift.earlier, drift.earlier_ticks, -size);
    return drift.later > drift_alarm || drift.earlier > drift_alarm;
}

// The oldest stale_group points lie off the curve as it is read, as a
// group: their mean further from it than stale_group_ratio times what a
// tick's `error` (frames²) leaves of a mean of so many. Sums of their steps
// and frames from the oldest (which adds none), so that the curve is
// summed once.
static inline bool oldest_off_the_line(const tempo_fit& fit, double error)
{
    if (fit.count < 4 * stale_group) {
        return false;
    }
    const fit_point& origin = fit.points[fit.oldest];
    int64_t sum_k = 0, sum_kk = 0, sum_t = 0;
    for (uint32_t i = 1; i < stale_group; ++i) {
        const fit_point& p = fit.points[(fit.oldest + i) & (ring_size - 1)];
        const auto k = static_cast<int64_t>(p.step - origin.step);
        sum_k += k;
        sum_kk += k * k;
        sum_t += static_cast<int64_t>(p.frame - origin.frame);
    }
    // The curve as a·k² + b·k + c, summed over the group.
    const fit_curve& c = fit.curve;
    const double bend = c.read_bend;
    const double linear = c.slope - bend * (2.0 * c.mean_k + c.skew);
    const double constant = c.mean_t - c.slope * c.mean_k + bend * (c.mean_k * (c.mean_k + c.skew) - c.mean_square_k);
    const double off = static_cast<double>(sum_t) - (static_cast<double>(stale_group) * constant +
                                                     linear * static_cast<double>(sum_k) +
                                                     bend * static_cast<double>(sum_kk));
    return square(off) > square(stale_group_ratio) * error * static_cast<double>(stale_group);
}

// Drops the oldest points while they lie off the curve as it is read: the
// tail of a ramp that a cut kept, whose bend would be read again as the
// window grows. Where ticks err by no more than a parabola misses a ramp
// by, and where their roundings creep across a period, nothing is stale.
static inline void drop_stale_points(tempo_fit& fit)
{
    if (!ticks_jitter(fit) || fit.stamp_period > 0) {
        return;
    }
    const double error = tick_error(fit);
    for (uint32_t i = 0; i < stale_per_tick && fit.count > fewest_ticks; ++i) {
        if (!off_the_line(fit, curve_at(fit.curve, fit.curve.read_bend, 0.0)) && !oldest_off_the_line(fit, error)) {
            break;
        }
        pop_point(fit);
        refit(fit);
    }
}

// Cuts the window back to the ticks since the clock moved, as what told
// the move shows where it began.
static inline void keep_since_move(tempo_fit& fit, bool drifted)
{
    // Ticks that strayed from the curve one after another began some
    // ticks after the move (the tick before them, for a clean clock, lies
    // on the old tempo and the new): the window keeps them from there.
    // Where the curve is read bent, a ramp goes on, and they show that a
    // parabola no longer holds the whole window: its newer half is kept.
    // The newest ticks' line is known to have left only somewhere among
    // its ticks; a line that left goes on to be held against the kept
    // window, and a new departure moves it on at once. Ticks stamped on
    // periods stray only once a move has carried them a period away: it
    // began long before the first two distances tell.
    const bool strayed = fit.strays.ticks >= stray_ticks;
    // Where ticks jitter, ticks that leave the curve against its bend are
    // the ramp's end.
    const bool ended = fit.strays.later != (fit.curve.read_bend > 0.0) && ticks_jitter(fit);
    const bool ramping = strayed && fit.bend_part >= 0.5 && fit.count >= 2 * stray_ticks && !ended;
    const uint32_t before_run = fit.stamp_period > 0 ? fit_recent : ticks_before_run(fit.strays);
    const uint32_t since_move = stray_ticks - 1 + before_run;
    const uint32_t kept_strayed = since_move < fit.count ? since_move : fit.count;
    // Intervals that drifted did so since their side's sum last stood at
    // zero: the window keeps the tick before them and those since.
    const uint32_t drift_ticks = fit.drift.later > drift_alarm ? fit.drift.later_ticks : fit.drift.earlier_ticks;
    const uint32_t kept_drifted = drift_ticks < fit.count ? drift_ticks : fit.count;
    keep_newest(fit, ramping           ? fit.count / 2
                     : strayed         ? kept_strayed
                     : drifted         ? kept_drifted
                                       : fit_recent - 1);
    fit.departures.ticks = strayed || drifted ? 0 : departure_ticks - 1;
    fit.strays.ticks = 0;
    fit.leaning.ticks = 0;
    fit.drift = {};
    if (!ramping) {
        fit.bend_part = 0.0;
    }
}

// Takes the tick at `frame`. `interval` is the interval in frames that tells
// a doubled tick while the window holds fewer than two ticks. `stamp_period`:
// the source stamps each tick on the first frame of its period of so many
// frames, so that two ticks of one period share a frame and a gap is a
// period without one; 0 where it does not.
static inline fit_outcome fit_tick(tempo_fit& fit, uint32_t frame, double interval, uint32_t stamp_period = 0)
{
    const bool on_periods = stamp_period > 0;
    if (fit.count == 0) {
        push_point(fit, 0, frame);
        return fit_outcome::taken;
    }
    fit.stamp_period = stamp_period;
    const double period = fit.count >= 2 ? fit_interval(fit) : interval;
    const double since = static_cast<double>(frame - fit_newest(fit).frame); // modulo 2^32: spans the wrap
    // Where a tick's own error may reach a sixth of an interval (intervals
    // straying by a quarter of one), three of them span half of one, and
    // where ticks are stamped on their periods' first frames, a period can
    // hold two or none: neither a gap nor a tick close after another then
    // tells a lost or a doubled one, and every tick is the next.
    const bool gaps_tell = !on_periods && 18.0 * fit.step_variance < square(period);
    if (gaps_tell && since < doubled_part * period) {
        return fit_outcome::doubled;
    }
    const double distance = since - period;
    if (fit.count >= 2) {
        teach_step_spread(fit, distance);
    }
    const uint32_t steps = steps_of(fit, frame, since, period, gaps_tell);
    add_interval(fit.intervals, distance, fit.count >= fit_recent && steps == 1);
    if (steps == 0) {
        clear_fit(fit);
        push_point(fit, 0, frame);
        return fit_outcome::restarted;
    }
    const uint32_t step = fit_newest(fit).step + steps;
    fit_outcome outcome = fit_outcome::taken;
    // Where the phase wanders, no tick strays for long: the intervals tell.
    tell_wander(fit);
    const bool wandering = phase_wanders(fit);
    const bool drifted = steps == 1 && fit.count >= fit_recent && wandering &&
                         count_drift(fit.drift, distance, fit.step_deviation);
    if (fit.count >= 2 && (clock_moved(fit, step, frame) || drifted)) {
        keep_since_move(fit, drifted);
        outcome = fit_outcome::moved;
    }
    if (fit.count == fit_capacity) {
        pop_point(fit);
    }
    push_point(fit, step, frame);
    refit(fit);
    drop_stale_points(fit);
    follow_bend(fit);
    return outcome;
}

#endif
