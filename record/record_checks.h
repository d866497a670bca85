// The checks a live run's record must pass, against the plugin's own timing
// rules (src/clock_timing.h): each a line "ok: ..." or "not ok: ...", with
// the figures it was judged on.
#ifndef TAVRIN_RECORD_CHECKS_H
#define TAVRIN_RECORD_CHECKS_H

#include "reading_checks.h"
#include "record_file.h"

#include <string>
#include <vector>

// What the run did: the rolls its transport made, and how the signals were
// laid out. Signals 0 to 2 are the plugin's gate, trigger and clock;
// `silent` lists those that must stay 0. The pulses are judged against the
// ticks the source sent, as recorded.
struct run_plan {
    uint32_t rolls = 0;         // Start or Continue the test sent
    uint32_t division = 1;      // division_in: ticks per clock pulse
    uint32_t block = 0;         // the server's period: the gate changes on a block
    uint32_t from = 0;          // runs starting before this frame are left out
    std::vector<size_t> silent; // signals that must stay at 0
};

struct check_result {
    bool ok;
    std::string text;
};

// A source that sends Start, Continue and Stop: the pulses' length and
// spacing, the gate once a roll and as long as the source rolled, falling
// after the last Stop, a trigger a roll of a millisecond, a pulse for each
// `division` ticks rolled, and the silent signals silent.
std::vector<check_result> transport_checks(const record& r, const run_plan& plan);

// A source that only ticks (jack_midi_clock --no-transport): the pulses'
// length and spacing, no Start or Continue sent, no gate and no trigger,
// and a pulse for every `division` ticks the source sent.
std::vector<check_result> resume_checks(const record& r, const run_plan& plan);

// A clock that rolls at one tempo, read by the host every half second: from
// eight beats after the source's first Start on, the readings within `bound`
// BPM (root mean square) of the source's own tempo over the ticks it sent
// since that Start, 32 beats at most (what a line through them can know),
// as recorded, at some moment of the half second the host may take to
// answer. A reading's seconds count from that Start; ticks
// before frame `from` are left out.
std::vector<check_result> steady_checks(const record& r, const reading_log& readings, double bound, uint32_t from);

// A clock whose tempo moves (a tempo map's ramps), read likewise: from eight
// beats after its first Start on, the readings within `bound` BPM (root mean
// square) of the tempo its ticks moved through, at some moment of the half
// second the host may take to answer: at each tick, that of the line
// through the six ticks either side.
std::vector<check_result> ramp_checks(const record& r, const reading_log& readings, double bound, uint32_t from);

// The same clock's pulses on grid_in, every `division` ticks. Its phase
// wanders (each interval is off), so its ticks are its grid: from eight
// beats after the source's first Start, each pulse stands for the tick
// nearest it, every `division`th tick sent, none missing and none doubled;
// none starts after its tick's frame, and they lie within the intervals'
// own jitter (their standard deviation, as recorded) of their ticks, rms,
// and at most five times it early. A host that hands the plugin the ticks
// `delay` frames after the source sent them has them there. With
// `offset_ms` (offset_in), the pulses are judged against the ticks moved
// by it; an early pulse is drawn before its tick comes and cannot see it
// come early, so it may be late by as much as it may be early, and its rms
// is held to one and a half times the intervals' jitter; the pulses drawn
// ahead for ticks that never came, after the source's last, are not judged.
std::vector<check_result> grid_checks(const record& r, uint32_t division, uint32_t from, uint32_t delay = 0,
                                      double offset_ms = 0.0);

// The frames from a tick to the start of the pulse on it, the most common
// of them (the median), in a record of pulses on the ticks (grid_in off):
// how late the host hands the plugin the ticks the source sent.
uint32_t path_delay(const record& r);

// Pulses while grid_in and follow_in are switched as the clock runs: from
// eight beats after the source's first Start, each pulse stands for the
// tick nearest it, on the tick's frame or on the grid, and they come every
// `division`th tick sent, none missing and none doubled.
std::vector<check_result> switch_checks(const record& r, uint32_t division, uint32_t from);

// Pulses on the song's ticks (position_in on): where the source's own
// messages put its song (a Start at its first tick, a Song Position Pointer
// at the first tick after the Continue that follows it, a Continue alone
// where the Stop left off; ticks while stopped move nothing), a pulse
// starts on each tick whose song tick is a multiple of `division` and on
// no other, `delay` frames after the source sent it. With `pointers`, the
// source's pointers must be these, in sixteenths: where the test located.
std::vector<check_result> song_checks(const record& r, uint32_t division, uint32_t delay,
                                      const std::vector<uint32_t>& pointers);

#endif
