// Tells a change of tempo from jitter and from a lost or doubled tick, so
// that the loop can be moved to the new tempo at once instead of following
// it over seconds. It watches the intervals of the latest twelve ticks:
// when their mean lies off the loop's interval by more than change_threshold
// and least_change_seconds while the window's two halves agree, the clock
// has moved. The twelve intervals after that measure the new tempo; once
// their halves agree, and their mean is still half as far off, the loop is
// moved there. Plain arithmetic on one record, in a fixed order of
// evaluation, like the loop's own.
#ifndef TAVRIN_TEMPO_CHANGE_H
#define TAVRIN_TEMPO_CHANGE_H

#include <cstdint>

// Intervals in the window, in two halves of six.
static constexpr uint32_t change_window = 12;
static constexpr uint32_t change_half = change_window / 2;

// A mean of twelve intervals moves by at most a sixth of the jitter's
// size over an interval (±2 ms: 1.7 % at 120 BPM); a steady loop's interval
// wobbles by well under 1 % more. A change beyond both counts.
static constexpr double change_threshold = 0.025;
// At fast tempi those 0.33 ms are more than 2.5 %; a change must be larger
// than this too.
static constexpr double least_change_seconds = 0.0005;

// A lost tick makes one half's mean a sixth longer than the other's, and a
// doubled one a sixth shorter; jitter of ±2 ms moves them apart by at most
// 6.7 % at 120 BPM. Halves further apart than this are not one tempo.
static constexpr double halves_tolerance = 0.08;

struct tempo_watch {
    uint32_t ticks[change_window + 1]; // frames of the latest ticks, a ring
    uint32_t count;                    // ticks held, up to change_window + 1
    uint32_t newest;                   // position of the latest in the ring
    bool measuring;                    // a change was seen; the ticks since measure the new tempo
    bool missed;                       // a tick came that the window did not take
};

// Empties the window: the next tick starts it.
static inline void clear_watch(tempo_watch& watch)
{
    watch.count = 0;
    watch.measuring = false;
    watch.missed = false;
}

static inline void add_tick(tempo_watch& watch, uint32_t frame)
{
    watch.newest = watch.newest == change_window ? 0 : watch.newest + 1;
    watch.ticks[watch.newest] = frame;
    if (watch.count <= change_window) {
        ++watch.count;
    }
}

// Starts the window over at the tick at frame `frame`.
static inline void restart_watch(tempo_watch& watch, uint32_t frame)
{
    clear_watch(watch);
    add_tick(watch, frame);
}

// Frames from the tick `back` ticks before the latest to the latest,
// modulo 2^32 like the frame count, so that a span crosses the wrap.
static inline uint32_t span_back(const tempo_watch& watch, uint32_t back)
{
    const uint32_t size = change_window + 1;
    const uint32_t from = (watch.newest + size - back) % size;
    return watch.ticks[watch.newest] - watch.ticks[from];
}

static inline double magnitude(double x) { return x < 0.0 ? -x : x; }

// Adds the tick at `frame` and judges the window against the loop's
// interval, `loop_frames`, at `rate` frames per second. Returns the mean
// interval in frames that the loop is to move to, or 0 when it goes on as
// it is.
static inline double watch_tick(tempo_watch& watch, uint32_t frame, double loop_frames, double rate)
{
    if (watch.missed) {
        clear_watch(watch);
    }
    add_tick(watch, frame);
    if (watch.count <= change_window) {
        return 0.0;
    }
    const double recent = span_back(watch, change_half);
    const double whole = span_back(watch, change_window);
    const double mean = whole / change_window;
    const double older = whole - recent;
    if (magnitude(recent - older) / change_half > halves_tolerance * mean) {
        return 0.0;
    }
    const double change = magnitude(mean - loop_frames);
    const double part = watch.measuring ? 0.5 : 1.0;
    const bool moved =
        change > part * (change_threshold * loop_frames) && change > part * (least_change_seconds * rate);
    if (watch.measuring) {
        restart_watch(watch, frame);
        return moved ? mean : 0.0;
    }
    if (moved) {
        restart_watch(watch, frame);
        watch.measuring = true;
    }
    return 0.0;
}

#endif
