/*
 * Finds the plugin once and then plays lists of MIDI events through it. The runner owns the plugin
 * world for its whole life, and each call of render makes its own instance, so one render starts
 * without the state of another. Control values are set before the first block and stay fixed,
 * while the sink gets each block's outputs as soon as it is done.
 */
#include "plugin_runner.h"

#include "block_slicer.h"

plugin_runner::~plugin_runner() = default;

std::unique_ptr<plugin_runner> plugin_runner::load(const std::string& bundle, const std::string& plugin_uri,
                                                   std::string& error)
{
    std::unique_ptr<plugin_runner> runner(new plugin_runner);
    runner->world_ = plugin_world::load(bundle, error);
    // The lookup runs only if the world has loaded; either failure leaves its message in `error`.
    if (!runner->world_ || !(runner->plugin_ = runner->world_->find(plugin_uri, error))) {
        return nullptr;
    }
    return runner;
}

bool plugin_runner::render(const std::vector<midi_event>& events, const render_settings& settings,
                           const std::function<void(const block_output&)>& sink, std::string& error)
{
    instance_settings instance_at{settings.rate, settings.block, {}};
    const std::unique_ptr<plugin_instance> instance = plugin_instance::through_lilv(plugin_, instance_at, error);
    if (!instance) {
        return false;
    }
    for (const char* symbol : {"bandwidth_in", "division_in", "follow_in", "grid_in", "position_in", "offset_in", "bpm_out"}) {
        if (!instance->has_port(symbol)) {
            error = std::string("the plugin has no port '") + symbol + "'";
            return false;
        }
    }
    instance->control("bandwidth_in") = settings.bandwidth;
    instance->control("division_in") = settings.division;
    instance->control("follow_in") = settings.follow;
    instance->control("grid_in") = settings.grid;
    instance->control("position_in") = settings.song;
    instance->control("offset_in") = settings.offset;
    // A reference, not a copy: the sink's reading then follows the port from block to block.
    const float& bpm = instance->control("bpm_out");
    std::vector<const float*> outputs;
    for (const std::string& symbol : signal_outputs()) {
        outputs.push_back(instance->signal(symbol).data());
    }
    std::vector<std::span<const float>> signals(outputs.size());
    // Every block is whole, the last one running past the end as a host's would.
    const int64_t blocks = (settings.total_frames + settings.block - 1) / settings.block;
    // Rounded up to whole blocks: 1000 frames in blocks of 256 make 4 blocks, 1024 frames.
    play(*instance, events, blocks * settings.block, [&](int64_t) { return settings.block; },
         [&](int64_t first, uint32_t n) {
             for (size_t s = 0; s < outputs.size(); ++s) signals[s] = {outputs[s], n};
             sink({first, n, bpm, signals});
         });
    return true;
}
