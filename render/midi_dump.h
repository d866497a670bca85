// Reads the text that jack_midi_dump prints, one event per line: a frame,
// a colon, and the bytes in hex ("  49920: f8"). With -a the frames are
// absolute, with -r each is relative to the event before; plain
// jack_midi_dump prints offsets within each period, which cannot be placed
// in time and are refused when they go backwards.
#ifndef TAVRIN_RENDER_MIDI_DUMP_H
#define TAVRIN_RENDER_MIDI_DUMP_H

#include "scenario.h"

#include <istream>
#include <string>
#include <vector>

enum class dump_timing { absolute, relative };

// Parses the dump; the first event lands on frame `offset` of the render
// (its original frame is subtracted). Errors name the source and line.
bool read_midi_dump(std::istream& in, const std::string& source, dump_timing timing, int64_t offset,
                    std::vector<midi_event>& events, std::string& error);

#endif
