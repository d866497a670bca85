// Loads the plugin through lilv, as any host does, and runs a render offline,
// block by block, sample-exact.
#ifndef TAVRIN_RENDER_PLUGIN_RUNNER_H
#define TAVRIN_RENDER_PLUGIN_RUNNER_H

#include "plugin_instance.h"
#include "plugin_world.h"
#include "scenario.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// A block's outputs: bpm_out after it, and the plugin's signal outputs in
// the order of signal_outputs().
struct block_output {
    int64_t first_frame;
    uint32_t frames;
    float bpm;
    std::span<const std::span<const float>> signals;
};

struct render_settings {
    int64_t total_frames;
    uint32_t block;
    float bandwidth, division, follow, grid;
    double rate;        // frames per second
    float song = 0.0f;   // position_in
    float offset = 0.0f; // offset_in, milliseconds
};

// A render of `total_frames` frames with the scenario's settings and rate.
inline render_settings settings_of(const scenario& s, int64_t total_frames)
{
    return {total_frames, s.block, s.bandwidth, s.division, s.follow, s.grid, s.rate, s.song, s.offset};
}

class plugin_runner {
public:
    // Finds the plugin `uri` in `bundle` (a bundle folder), or through
    // LV2_PATH when it is empty. Returns null with a message when it cannot.
    static std::unique_ptr<plugin_runner> load(const std::string& bundle, const std::string& uri,
                                               std::string& error);
    // The symbols of the plugin's CV or audio outputs, in its description's order.
    std::vector<std::string> signal_outputs() const { return plugin_instance::signal_outputs(plugin_); }
    ~plugin_runner();
    plugin_runner(const plugin_runner&) = delete;
    plugin_runner& operator=(const plugin_runner&) = delete;

    // Runs a fresh instance over the events, calling `sink` after every block.
    bool render(const std::vector<midi_event>& events, const render_settings& settings,
                const std::function<void(const block_output&)>& sink, std::string& error);

private:
    plugin_runner() = default;
    std::unique_ptr<plugin_world> world_;
    const LilvPlugin* plugin_ = nullptr;
};

#endif
