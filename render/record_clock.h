// A clock source's messages as clock_record kept them, to be played again:
// the live chain's records, or a user's own record of a clock.
#ifndef TAVRIN_RENDER_RECORD_CLOCK_H
#define TAVRIN_RENDER_RECORD_CLOCK_H

#include "midi_event.h"

#include <istream>
#include <string>
#include <vector>

struct recorded_clock {
    std::vector<midi_event> events; // on the record's frames, from its first cycle
    std::vector<int64_t> ticks;     // the frames of its ticks
    int64_t frames = 0;             // recorded
    double interval = 0.0;          // its mean interval between ticks, silences left out; 0 without
    double rate = 0.0;              // frames per second
};

// False, with the record's own complaint and line in `error`, for a record
// that is not one; the record's outputs are not read.
bool read_recorded_clock(std::istream& in, const std::string& source, recorded_clock& out, std::string& error);

#endif
