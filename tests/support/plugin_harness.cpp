#include "plugin_harness.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

std::vector<midi_event> even_clock(int64_t first, int64_t interval, int count)
{
    std::vector<midi_event> ticks;
    for (int i = 0; i < count; ++i) {
        ticks.push_back(clock_at(first + i * interval));
    }
    return ticks;
}

atom_sequence::atom_sequence(urid_table& urids, size_t capacity_bytes)
    : storage_((capacity_bytes + 7) / 8), midi_event_type_(urids.map(LV2_MIDI__MidiEvent))
{
    get()->atom.type = urids.map(LV2_ATOM__Sequence);
    clear();
}

void atom_sequence::clear()
{
    get()->atom.size = sizeof(LV2_Atom_Sequence_Body);
    get()->body.unit = 0;
    get()->body.pad = 0;
}

void atom_sequence::add(int64_t frame, LV2_URID type, const uint8_t* body, uint32_t size)
{
    LV2_Atom_Sequence* seq = get();
    const size_t used = sizeof(LV2_Atom) + seq->atom.size;
    const size_t needed = sizeof(LV2_Atom_Event) + lv2_atom_pad_size(size);
    if (used + needed > storage_.size() * sizeof(uint64_t)) {
        throw std::length_error("atom_sequence: capacity exceeded");
    }
    auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(seq) + used);
    event->time.frames = frame;
    event->body.size = size;
    event->body.type = type;
    if (size > 0) {
        std::memcpy(event + 1, body, size);
    }
    seq->atom.size += static_cast<uint32_t>(needed);
}

void atom_sequence::add_midi(const midi_event& event)
{
    add(event.frame, midi_event_type_, event.bytes.data(), static_cast<uint32_t>(event.bytes.size()));
}

plugin_harness::plugin_harness(uint32_t max_block, double rate)
    : input_(urids_, 1 << 20), descriptor_(lv2_descriptor(0)), running_(max_block),
      start_(max_block), clock_(max_block)
{
    LV2_Feature map{LV2_URID__map, urids_.feature_data()};
    const LV2_Feature* features[] = {&map, nullptr};
    handle_ = descriptor_->instantiate(descriptor_, rate, "", features);
    if (!handle_) {
        throw std::runtime_error("plugin_harness: instantiate failed");
    }
    descriptor_->connect_port(handle_, port_midi_in, input_.get());
    descriptor_->connect_port(handle_, port_bpm_out, &bpm_);
    descriptor_->connect_port(handle_, port_running_out, running_.data());
    descriptor_->connect_port(handle_, port_start_out, start_.data());
    descriptor_->connect_port(handle_, port_bandwidth_in, &bandwidth);
    descriptor_->connect_port(handle_, port_division_in, &division);
    descriptor_->connect_port(handle_, port_clock_out, clock_.data());
    descriptor_->activate(handle_);
}

plugin_harness::~plugin_harness()
{
    descriptor_->deactivate(handle_);
    descriptor_->cleanup(handle_);
}

void plugin_harness::run(uint32_t n, const std::vector<midi_event>& events)
{
    input_.clear();
    for (const midi_event& event : events) {
        input_.add_midi(event);
    }
    run_prepared(n);
}

void plugin_harness::run_prepared(uint32_t n)
{
    if (n > running_.size()) {
        throw std::length_error("plugin_harness: block longer than the buffers");
    }
    descriptor_->run(handle_, n);
    last_block_ = n;
}

trace play(plugin_harness& plugin, uint32_t total_frames, uint32_t block,
           const std::vector<midi_event>& events)
{
    trace out;
    auto next = events.begin();
    for (uint32_t block_start = 0; block_start < total_frames; block_start += block) {
        const uint32_t n = std::min(block, total_frames - block_start);
        std::vector<midi_event> in_block;
        for (; next != events.end() && next->frame < block_start + n; ++next) {
            in_block.push_back({next->frame - block_start, next->bytes});
        }
        plugin.run(n, in_block);
        out.running.insert(out.running.end(), plugin.running().begin(), plugin.running().end());
        out.start.insert(out.start.end(), plugin.start().begin(), plugin.start().end());
        out.clock.insert(out.clock.end(), plugin.clock().begin(), plugin.clock().end());
        out.bpm.push_back(plugin.bpm());
    }
    return out;
}

std::vector<run_of_ones> runs_of_ones(std::span<const float> signal)
{
    std::vector<run_of_ones> runs;
    for (size_t j = 0; j < signal.size(); ++j) {
        if (signal[j] != 1.0f) {
            continue;
        }
        if (!runs.empty() && runs.back().last == j) {
            runs.back().last = j + 1;
        } else {
            runs.push_back({j, j + 1});
        }
    }
    return runs;
}
