// One plugin instance for the suites, hosted through the host layer: the
// plugin's code linked into the suite (in-process, so that every target and
// sanitizer sees it) or its library loaded through lilv, its ports found by
// symbol in the bundle's description either way.
#ifndef TAVRIN_TEST_PLUGIN_HARNESS_H
#define TAVRIN_TEST_PLUGIN_HARNESS_H

#include "midi_event.h"
#include "plugin_instance.h"
#include "tavrin_instance.h"

#include <lilv/lilv.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// `count` ticks, `interval` frames apart, the first at `first`.
std::vector<midi_event> even_clock(int64_t first, int64_t interval, int count);

class plugin_harness {
public:
    // The linked-in plugin, with the ports of the build tree's bundle.
    explicit plugin_harness(uint32_t max_block = 8192, double rate = 48000.0);
    // `plugin`'s library through lilv; ok() says whether it instantiated.
    plugin_harness(const LilvPlugin* plugin, const instance_settings& settings);

    bool ok() const { return instance_ != nullptr; }
    const std::string& error() const { return error_; }

    // Runs one block of n frames with events stamped inside it.
    void run(uint32_t n, const std::vector<midi_event>& events = {}) { instance_->run(n, events); }
    // Runs the block already written in input().
    void run_prepared(uint32_t n) { instance_->run_prepared(n); }

    float bpm() const { return *bpm_; }
    std::span<const float> running() const { return {running_, instance_->last_block()}; }
    std::span<const float> start() const { return {start_, instance_->last_block()}; }
    std::span<const float> clock() const { return {clock_, instance_->last_block()}; }
    float& bandwidth() { return instance_->control("bandwidth_in"); }
    float& division() { return instance_->control("division_in"); }
    float& follow() { return instance_->control("follow_in"); }
    float& grid() { return instance_->control("grid_in"); }
    float& position() { return instance_->control("position_in"); }
    float& offset() { return instance_->control("offset_in"); }

    plugin_instance& host() { return *instance_; }
    event_writer& input() { return instance_->input(); }
    urid_table& urids() { return instance_->urids(); }
    const LV2_Descriptor& descriptor() const { return instance_->descriptor(); }
    LV2_Handle handle() const { return instance_->handle(); }
    // The in-process instance's record, for what no output shows.
    tavrin_instance& state() { return *static_cast<tavrin_instance*>(instance_->handle()); }

private:
    // Finds the ports read at every block once, not at each read.
    void bind();

    std::string error_;
    std::unique_ptr<plugin_instance> instance_;
    const float* bpm_ = nullptr;
    const float *running_ = nullptr, *start_ = nullptr, *clock_ = nullptr;
};

// What a run of many blocks produced: the three signals frame by frame, and
// bpm_out after each block.
struct trace {
    std::vector<float> running, start, clock;
    std::vector<float> bpm;
};

// The trace of events stamped with absolute frames, played through blocks of
// `block` frames (the host layer's play) until `total_frames` have run.
trace trace_of(plugin_harness& plugin, uint32_t total_frames, uint32_t block, const std::vector<midi_event>& events);

// Seeds a new instance's loop from ticks `seed` frames apart, then plays
// ticks `interval` frames apart, one a block, until bpm_out lies outside 15
// to 300 BPM, where only a clock that moved on takes it (no interval there
// seeds the loop). False if it is still inside after a thousand ticks.
bool carry_out_of_tempo_range(plugin_harness& plugin, uint32_t seed, uint32_t interval);

// The [first, last) frame ranges where a signal is 1.0.
struct run_of_ones {
    size_t first, last;
    bool operator==(const run_of_ones&) const = default;
};
std::vector<run_of_ones> runs_of_ones(std::span<const float> signal);

// The first frame of each run of ones: where each pulse starts.
std::vector<int64_t> onsets(std::span<const float> signal);

// True when two traces hold the same bits in every output.
bool same_bits(const trace& a, const trace& b);

#endif
