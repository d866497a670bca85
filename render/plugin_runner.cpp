#include "plugin_runner.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

enum : uint32_t { midi_in, bpm_out, running_out, start_out, bandwidth_in, division_in, clock_out };

struct urid_map {
    std::vector<std::string> uris;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID {
                         auto& uris = static_cast<urid_map*>(handle)->uris;
                         const auto found = std::find(uris.begin(), uris.end(), uri);
                         if (found != uris.end()) return static_cast<LV2_URID>(found - uris.begin() + 1);
                         uris.emplace_back(uri);
                         return static_cast<LV2_URID>(uris.size());
                     }};
};

} // namespace

struct plugin_runner::lilv_parts {
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    ~lilv_parts() { lilv_world_free(world); }
};

plugin_runner::~plugin_runner() = default;

std::unique_ptr<plugin_runner> plugin_runner::load(const std::string& bundle, const std::string& plugin_uri,
                                                   std::string& error)
{
    std::unique_ptr<plugin_runner> runner(new plugin_runner);
    runner->lilv_ = std::make_unique<lilv_parts>();
    LilvWorld* world = runner->lilv_->world;
    if (bundle.empty()) {
        lilv_world_load_all(world);
    } else {
        std::error_code failed;
        const std::filesystem::path folder = std::filesystem::canonical(bundle, failed);
        if (failed || !std::filesystem::is_regular_file(folder / "manifest.ttl")) {
            error = bundle + ": not a bundle folder (no manifest.ttl)";
            return nullptr;
        }
        const std::string uri_text = "file://" + folder.string() + "/";
        LilvNode* bundle_uri = lilv_new_uri(world, uri_text.c_str());
        lilv_world_load_bundle(world, bundle_uri);
        lilv_node_free(bundle_uri);
    }
    LilvNode* uri = lilv_new_uri(world, plugin_uri.c_str());
    runner->lilv_->plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    if (!runner->lilv_->plugin) {
        error = std::string("plugin <") + plugin_uri + "> not found " +
                (bundle.empty() ? "through LV2_PATH" : "in " + bundle);
        return nullptr;
    }
    return runner;
}

bool plugin_runner::render(const std::vector<timed_midi>& events, const render_settings& settings,
                           const std::function<void(const block_output&)>& sink, std::string& error)
{
    urid_map urids;
    LV2_Feature map_feature{LV2_URID__map, &urids.map};
    const LV2_Feature* features[] = {&map_feature, nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(lilv_->plugin, settings.rate, features);
    if (!instance) {
        error = "the plugin did not instantiate";
        return false;
    }
    const LV2_URID midi_type = urids.map.map(urids.map.handle, LV2_MIDI__MidiEvent);
    const uint32_t n = settings.block;
    std::vector<float> running(n), start(n), clock(n);
    float bpm = 0.0f, bandwidth = settings.bandwidth, division = settings.division;
    std::vector<uint64_t> sequence(1024);
    lilv_instance_connect_port(instance, bpm_out, &bpm);
    lilv_instance_connect_port(instance, running_out, running.data());
    lilv_instance_connect_port(instance, start_out, start.data());
    lilv_instance_connect_port(instance, bandwidth_in, &bandwidth);
    lilv_instance_connect_port(instance, division_in, &division);
    lilv_instance_connect_port(instance, clock_out, clock.data());
    lilv_instance_activate(instance);

    auto next = events.begin();
    for (int64_t first = 0; first < settings.total_frames; first += n) {
        // Room for every event of the block: header, body header, events padded to 8 bytes.
        size_t bytes = sizeof(LV2_Atom_Sequence);
        auto end = next;
        for (; end != events.end() && end->frame < first + n; ++end) {
            bytes += sizeof(LV2_Atom_Event) + lv2_atom_pad_size(static_cast<uint32_t>(end->bytes.size()));
        }
        sequence.assign(bytes / 8 + 1, 0);
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence.data());
        seq->atom.type = urids.map.map(urids.map.handle, LV2_ATOM__Sequence);
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        for (; next != end; ++next) {
            auto* ev = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(seq) + sizeof(LV2_Atom) +
                                                         seq->atom.size);
            ev->time.frames = next->frame - first;
            ev->body.type = midi_type;
            ev->body.size = static_cast<uint32_t>(next->bytes.size());
            std::memcpy(ev + 1, next->bytes.data(), next->bytes.size());
            seq->atom.size += sizeof(LV2_Atom_Event) + lv2_atom_pad_size(ev->body.size);
        }
        lilv_instance_connect_port(instance, midi_in, seq);
        lilv_instance_run(instance, n);
        sink({first, bpm, running, start, clock});
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    return true;
}
