// A MIDI message stamped with a frame, as this project's hosts hand them to
// the plugin, and the four real-time messages a clock source sends.
#ifndef TAVRIN_HOST_MIDI_EVENT_H
#define TAVRIN_HOST_MIDI_EVENT_H

#include <cstdint>
#include <vector>

struct midi_event {
    int64_t frame; // absolute, or within a block where a call says so
    std::vector<uint8_t> bytes;
};

inline midi_event clock_at(int64_t frame) { return {frame, {0xF8}}; }
inline midi_event start_at(int64_t frame) { return {frame, {0xFA}}; }
inline midi_event continue_at(int64_t frame) { return {frame, {0xFB}}; }
inline midi_event stop_at(int64_t frame) { return {frame, {0xFC}}; }

#endif
