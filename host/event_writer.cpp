#include "event_writer.h"

#include <lv2/midi/midi.h>

namespace {

// A sequence's size holding `events`, each padded to 8 bytes.
size_t bytes_for(std::span<const midi_event> events)
{
    size_t bytes = sizeof(LV2_Atom_Sequence);
    for (const midi_event& event : events) {
        bytes += sizeof(LV2_Atom_Event) + lv2_atom_pad_size(static_cast<uint32_t>(event.bytes.size()));
    }
    return bytes;
}

} // namespace

event_writer::event_writer(urid_table& urids, size_t capacity_bytes)
    : storage_((capacity_bytes + 7) / 8), midi_event_type_(urids.map(LV2_MIDI__MidiEvent))
{
    lv2_atom_forge_init(&forge_, urids.feature_data());
    clear();
}

void event_writer::clear()
{
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(storage_.data()),
                              storage_.size() * sizeof(uint64_t));
    lv2_atom_forge_sequence_head(&forge_, &sequence_frame_, 0);
}

void event_writer::clear_for(std::span<const midi_event> events)
{
    const size_t words = (bytes_for(events) + 7) / 8;
    if (words > storage_.size()) {
        storage_.resize(words);
    }
    clear();
}

bool event_writer::add(int64_t frame, LV2_URID type, const void* body, uint32_t size)
{
    // The forge writes an event in three pieces; check the room for all of
    // them first, so that a full buffer never holds half an event.
    if (forge_.offset + sizeof(LV2_Atom_Event) + lv2_atom_pad_size(size) > forge_.size) {
        return false;
    }
    lv2_atom_forge_frame_time(&forge_, frame);
    lv2_atom_forge_atom(&forge_, size, type);
    if (size > 0) {
        lv2_atom_forge_write(&forge_, body, size);
    }
    return true;
}

bool event_writer::add_midi(const midi_event& event, int64_t block_start)
{
    return add(event.frame - block_start, midi_event_type_, event.bytes.data(),
               static_cast<uint32_t>(event.bytes.size()));
}
