// Second-order delay-locked loop that smooths MIDI clock tick times into a
// tick interval. Pure arithmetic on one record; every expression is written
// in the order and grouping it must be evaluated in (the build turns off
// floating-point contraction), so results are bit-identical on every target.
// Times enter as frame numbers and `rate`, the host's frames per second,
// turns them into seconds.
#ifndef TAVRIN_TEMPO_DLL_H
#define TAVRIN_TEMPO_DLL_H

// Loop setting of a new instance; the larger, the smoother and slower.
static constexpr double dll_bandwidth = 6.0;

static constexpr double two_pi = 6.283185307179586;
static constexpr double sqrt_two = 1.4142135623730951;

// Length of the 32-bit frame count's cycle, in frames.
static constexpr double frame_count_cycle = 4294967296.0;

struct dll_state {
    double t0; // loop time of the latest tick, seconds
    double t1; // predicted time of the next tick, seconds
    double e2; // filtered tick interval, seconds
    double b;  // first-order gain
    double c;  // second-order gain
};

// Seeds the loop from one measured interval. `now` and `period` are frame
// numbers; `w` is the loop setting, which divides the gains.
static inline void init_dll(dll_state& dll, double now, double period, double w, double rate)
{
    const double omega = ((period * two_pi) / w) / rate;
    dll.b = omega * sqrt_two;
    dll.c = omega * omega;
    dll.e2 = period / rate;
    dll.t0 = now / rate;
    dll.t1 = dll.t0 + dll.e2;
}

// Feeds one tick at frame `now`; returns the filtered interval in seconds.
static inline double run_dll(dll_state& dll, double now, double rate)
{
    const double e = (now / rate) - dll.t1;
    dll.t0 = dll.t1;
    dll.t1 = dll.t1 + ((dll.b * e) + dll.e2);
    dll.e2 = dll.e2 + (dll.c * e);
    return dll.t1 - dll.t0;
}

// Restarts the loop's phase at the tick at frame `now`, keeping its period
// estimate and gains: the tick is taken as on time, whatever came before it.
static inline void reanchor_dll(dll_state& dll, double now, double rate)
{
    dll.t0 = now / rate;
    dll.t1 = dll.t0 + dll.e2;
}

// Moves the loop's period to `period` frames after it has taken a tick: its
// phase and gains stay its own, so that it goes on as if it had followed
// the change itself.
static inline void retune_dll(dll_state& dll, double period, double rate)
{
    const double e2 = period / rate;
    dll.t1 = dll.t1 + (e2 - dll.e2);
    dll.e2 = e2;
}

// Tick times are 32-bit frame counts. When the count has wrapped since the
// loop's prediction (the tick lies more than half a cycle before it), the
// loop's times move back by one cycle, so the tick is measured against the
// prediction it belongs to instead of appearing a whole cycle early.
static inline void carry_dll_across_wrap(dll_state& dll, double now, double rate)
{
    if (now + (frame_count_cycle / 2.0) < dll.t1 * rate) {
        const double cycle_seconds = frame_count_cycle / rate;
        dll.t0 = dll.t0 - cycle_seconds;
        dll.t1 = dll.t1 - cycle_seconds;
    }
}

#endif
