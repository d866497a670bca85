/*
 * Drives one plugin instance block by block and turns its outputs into data that tests can
 * compare. Either constructor ends in bind(), whose cached pointers the output readers depend on.
 * trace_of joins the per-block outputs into whole signals, which runs_of_ones and onsets reduce to
 * pulse positions and same_bits compares.
 */
#include "plugin_harness.h"

#include "block_slicer.h"
#include "plugin_world.h"

#include <lv2/core/lv2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The build tree's bundle, read once per suite.
const LilvPlugin* linked_plugin_description()
{
    // Static, so the world outlives the call: the plugin pointer returned below belongs to it.
    static const std::unique_ptr<plugin_world> world = [] {
        std::string error;
        auto loaded = plugin_world::load(TAVRIN_BUNDLE_DIR, error);
        if (!loaded) {
            std::fprintf(stderr, "plugin_harness: %s\n", error.c_str());
            std::abort();
        }
        return loaded;
    }();
    std::string error;
    // The URI comes from the linked-in code, so the description found is the one for that same
    // plugin.
    const LilvPlugin* plugin = world->find(lv2_descriptor(0)->URI, error);
    if (!plugin) {
        std::fprintf(stderr, "plugin_harness: %s\n", error.c_str());
        std::abort();
    }
    return plugin;
}

} // namespace

// even_clock(10, 100, 3) stamps ticks at 10, 110 and 210; a count of zero or less gives none.
std::vector<midi_event> even_clock(int64_t first, int64_t interval, int count)
{
    std::vector<midi_event> ticks;
    for (int i = 0; i < count; ++i) {
        ticks.push_back(clock_at(first + i * interval));
    }
    return ticks;
}

// error_ is declared before instance_, so it is already constructed when the initializer passes it
// on.
plugin_harness::plugin_harness(uint32_t max_block, double rate)
    : instance_(plugin_instance::in_process(linked_plugin_description(), lv2_descriptor(0), {rate, max_block, {}},
                                            error_))
{
    if (!instance_) {
        std::fprintf(stderr, "plugin_harness: %s\n", error_.c_str());
        std::abort();
    }
    bind();
}

// A failure does not abort here: the port pointers stay null, so check ok() before running or
// reading anything.
plugin_harness::plugin_harness(const LilvPlugin* plugin, const instance_settings& settings)
    : instance_(plugin_instance::through_lilv(plugin, settings, error_))
{
    if (instance_) {
        bind();
    }
}

void plugin_harness::bind()
{
    bpm_ = &instance_->control("bpm_out");
    running_ = instance_->signal("running_out").data();
    start_ = instance_->signal("start_out").data();
    clock_ = instance_->signal("clock_out").data();
}

trace trace_of(plugin_harness& plugin, uint32_t total_frames, uint32_t block, const std::vector<midi_event>& events)
{
    trace out;
    play(plugin.host(), events, total_frames, [block](int64_t) { return block; }, [&](int64_t, uint32_t) {
        out.running.insert(out.running.end(), plugin.running().begin(), plugin.running().end());
        out.start.insert(out.start.end(), plugin.start().begin(), plugin.start().end());
        out.clock.insert(out.clock.end(), plugin.clock().begin(), plugin.clock().end());
        out.bpm.push_back(plugin.bpm());
    });
    return out;
}

bool carry_out_of_tempo_range(plugin_harness& plugin, uint32_t seed, uint32_t interval)
{
    // Both ticks sit at frame 1 of blocks `seed` long, which puts them exactly `seed` frames
    // apart.
    plugin.run(seed, {clock_at(1)});
    plugin.run(seed, {clock_at(1)});
    for (int tick = 0; tick < 1000; ++tick) {
        if (plugin.bpm() < 15.0f || plugin.bpm() > 300.0f) {
            return true;
        }
        plugin.run(interval, {clock_at(1)});
    }
    return false;
}

std::vector<run_of_ones> runs_of_ones(std::span<const float> signal)
{
    std::vector<run_of_ones> runs;
    for (size_t j = 0; j < signal.size(); ++j) {
        if (signal[j] != 1.0f) {
            continue;
        }
        // `last` is exclusive, so a run ending at j is extended by frame j: 0 1 1 0 1 gives [1, 3)
        // and [4, 5).
        if (!runs.empty() && runs.back().last == j) {
            runs.back().last = j + 1;
        } else {
            runs.push_back({j, j + 1});
        }
    }
    return runs;
}

// A signal already high at frame 0 has an onset there, and pulses that touch count as one.
std::vector<int64_t> onsets(std::span<const float> signal)
{
    std::vector<int64_t> out;
    for (const run_of_ones& run : runs_of_ones(signal)) out.push_back(static_cast<int64_t>(run.first));
    return out;
}

bool same_bits(const trace& a, const trace& b)
{
    // Comparing bytes tells 0.0 from -0.0 and lets identical NaNs match, unlike ==. Sizes are
    // compared first to keep memcmp within both vectors.
    auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
    };
    return same(a.clock, b.clock) && same(a.running, b.running) && same(a.start, b.start) && same(a.bpm, b.bpm);
}
