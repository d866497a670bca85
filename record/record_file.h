// A record that clock_record wrote, read back and measured. One line an
// event, frames in JACK's frame time:
//   tavrin-record 1 rate=R
//   port midi source=NAME | port signal=S edges|silent source=NAME
//   first frame=F                      the first cycle recorded
//   edge signal=S frame=F high=0|1     a signal crossed half of full scale
//   midi frame=F status=f8|fa|fb|fc    what the clock source sent
//   midi frame=F status=f2 position=N  a Song Position Pointer, N sixteenths
//   sound signal=S frame=F samples=N   N samples not 0 in a silent signal's cycle
//   missed frame=F frames=N            cycles the recorder was not run in
//   back frame=F frames=N              the frame time stepped back N frames
//   overflow frame=F events=N          events lost, its queue full
//   at frame=F / end frame=F           every cycle before F was recorded
// Frames below are counted from the first cycle's.
#ifndef TAVRIN_RECORD_FILE_H
#define TAVRIN_RECORD_FILE_H

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

struct recorded_edge {
    uint32_t frame;
    bool high;
};

struct recorded_message {
    uint32_t frame;
    uint8_t status;
    uint16_t sixteenths = 0; // a Song Position Pointer's
};

// The message's bytes, as the source sent them.
std::vector<uint8_t> bytes_of(const recorded_message& m);

struct recorded_signal {
    std::string source; // the JACK port it was connected to
    bool silent = false;
    std::vector<recorded_edge> edges;
    uint64_t sound_samples = 0; // silent signals: samples that were not 0
};

struct record {
    uint32_t rate = 0;
    uint32_t frames = 0;   // recorded, from the first cycle to the last "at" or "end"
    bool complete = false; // the recorder wrote its end line
    std::vector<recorded_signal> signals;
    std::vector<recorded_message> midi;
    uint32_t missed_cycles = 0;
    uint64_t missed_frames = 0;
    uint32_t back_steps = 0; // cycles whose frame time came before the one before's end
    uint64_t lost_events = 0;
};

// False, with the line number and what is wrong in `error`, for a record
// that is not one.
bool read_record(std::istream& in, record& out, std::string& error);

// A signal's runs of high frames: [start, end), from frame `from` on; a run
// high at `from` is left out, one still high at the end of the record ends
// there.
struct signal_run {
    uint32_t start, end;
};
std::vector<signal_run> runs_of(const record& r, size_t signal, uint32_t from);

// A signal's runs summed up: how many, their shortest and longest length,
// the frames high in all, the first high frame and the frame after the last
// run, and the shortest, longest and most common distance between the
// starts of consecutive runs (the smallest of equally common ones).
struct run_figures {
    size_t count = 0, shortest = 0, longest = 0, high = 0;
    uint32_t first = 0, last = 0;
    size_t spacing_min = 0, spacing_max = 0, spacing_mode = 0;
};
run_figures figures_of(const record& r, size_t signal, uint32_t from);

// How many of the source's messages have this status byte.
size_t count_of(const record& r, uint8_t status);

// The mean of tick_intervals within a quarter of their median, so that a
// lost or a doubled tick does not move it; 0 without any.
double mean_tick(const record& r);

// The whole frames between consecutive ticks (no Start, Continue or Stop
// between them) up to a quarter of a second: longer gaps are silences.
std::vector<uint32_t> tick_intervals(const record& r);

// Frames the source's transport rolled: from each Start or Continue to the
// Stop after it.
uint64_t rolled_frames(const record& r);

// A tick or pulse spacing within this many frames of its nominal is whole:
// the rounding of a tick to whole frames.
constexpr double whole_within = 2.0;

// Tick intervals further than `even` frames from `nominal`: a tick lost,
// doubled or moved at the source.
std::vector<uint32_t> source_faults(const record& r, double nominal, double even);

// Spacings between consecutive pulses on signal `pulses` within one run of
// signal `gate`, further than `even` frames from `nominal`.
std::vector<uint32_t> pulse_faults(const record& r, size_t gate, size_t pulses, double nominal, double even,
                                   uint32_t from);

#endif
