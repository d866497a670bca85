// A block's input events written into an atom sequence with the atom forge,
// as hosts write them: frame-stamped, each body padded to 8 bytes.
#ifndef TAVRIN_HOST_EVENT_WRITER_H
#define TAVRIN_HOST_EVENT_WRITER_H

#include "midi_event.h"
#include "urid_table.h"

#include <lv2/atom/forge.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class event_writer {
public:
    event_writer(urid_table& urids, size_t capacity_bytes);
    event_writer(const event_writer&) = delete;
    event_writer& operator=(const event_writer&) = delete;

    // Starts an empty sequence.
    void clear();
    // Starts an empty sequence with room for `events`, moving the sequence
    // to a larger buffer when they need it.
    void clear_for(std::span<const midi_event> events);
    // Adds an event of any type; returns false, and writes nothing, when it
    // does not fit.
    bool add(int64_t frame, LV2_URID type, const void* body, uint32_t size);
    // Adds a MIDI event, stamped relative to `block_start`.
    bool add_midi(const midi_event& event, int64_t block_start = 0);

    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(storage_.data()); }

private:
    std::vector<uint64_t> storage_;
    LV2_Atom_Forge forge_;
    LV2_Atom_Forge_Frame sequence_frame_;
    LV2_URID midi_event_type_;
};

#endif
