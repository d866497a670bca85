// An in-process host for one plugin instance: it owns the port buffers,
// builds the MIDI input sequence, and runs blocks through the descriptor.
#ifndef TAVRIN_TEST_PLUGIN_HARNESS_H
#define TAVRIN_TEST_PLUGIN_HARNESS_H

#include "tavrin_instance.h"
#include "urid_table.h"

#include <lv2/core/lv2.h>

#include <cstdint>
#include <span>
#include <vector>

struct midi_event {
    int64_t frame; // within the block for plugin_harness::run, absolute for play
    std::vector<uint8_t> bytes;
};

inline midi_event clock_at(int64_t frame) { return {frame, {0xF8}}; }
inline midi_event start_at(int64_t frame) { return {frame, {0xFA}}; }
inline midi_event continue_at(int64_t frame) { return {frame, {0xFB}}; }
inline midi_event stop_at(int64_t frame) { return {frame, {0xFC}}; }

// `count` ticks, `interval` frames apart, the first at `first`.
std::vector<midi_event> even_clock(int64_t first, int64_t interval, int count);

// A frame-stamped atom sequence in an 8-byte aligned buffer.
class atom_sequence {
public:
    atom_sequence(urid_table& urids, size_t capacity_bytes);
    void clear();
    void add(int64_t frame, LV2_URID type, const uint8_t* body, uint32_t size);
    void add_midi(const midi_event& event);
    LV2_Atom_Sequence* get() { return reinterpret_cast<LV2_Atom_Sequence*>(storage_.data()); }

private:
    std::vector<uint64_t> storage_;
    LV2_URID midi_event_type_;
};

class plugin_harness {
public:
    explicit plugin_harness(uint32_t max_block = 8192, double rate = 48000.0);
    ~plugin_harness();
    plugin_harness(const plugin_harness&) = delete;
    plugin_harness& operator=(const plugin_harness&) = delete;

    // Runs one block of n frames with events stamped inside it.
    void run(uint32_t n, const std::vector<midi_event>& events = {});
    // Runs the block already built in input().
    void run_prepared(uint32_t n);

    float bpm() const { return bpm_; }
    std::span<const float> running() const { return {running_.data(), last_block_}; }
    std::span<const float> start() const { return {start_.data(), last_block_}; }
    std::span<const float> clock() const { return {clock_.data(), last_block_}; }

    tavrin_instance& state() { return *static_cast<tavrin_instance*>(handle_); }
    atom_sequence& input() { return input_; }
    const LV2_Descriptor& descriptor() const { return *descriptor_; }
    LV2_Handle handle() const { return handle_; }
    urid_table& urids() { return urids_; }

    float bandwidth = 6.0f;
    float division = 24.0f;

private:
    urid_table urids_;
    atom_sequence input_;
    const LV2_Descriptor* descriptor_;
    LV2_Handle handle_;
    float bpm_ = 0.0f;
    std::vector<float> running_, start_, clock_;
    uint32_t last_block_ = 0;
};

// What a run of many blocks produced: the three signals frame by frame, and
// bpm_out after each block.
struct trace {
    std::vector<float> running, start, clock;
    std::vector<float> bpm;
};

// Plays events stamped with absolute frames through blocks of `block` frames
// until `total_frames` have run.
trace play(plugin_harness& plugin, uint32_t total_frames, uint32_t block,
           const std::vector<midi_event>& events);

// The [first, last) frame ranges where a signal is 1.0.
struct run_of_ones {
    size_t first, last;
    bool operator==(const run_of_ones&) const = default;
};
std::vector<run_of_ones> runs_of_ones(std::span<const float> signal);

#endif
