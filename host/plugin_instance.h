// One plugin instance, hosted as jalv hosts one: its ports found by symbol
// in the plugin's description, a buffer for every control, CV and audio
// port, its first atom input fed from an event_writer and any other with an
// empty sequence. A plugin with a port of another kind is refused, with the
// port's name, unless that port is lv2:connectionOptional; such a port, and
// one named as unconnected, is never connected.
#ifndef TAVRIN_HOST_PLUGIN_INSTANCE_H
#define TAVRIN_HOST_PLUGIN_INSTANCE_H

#include "event_writer.h"
#include "midi_event.h"
#include "urid_table.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct instance_settings {
    double rate = 48000.0;   // frames per second
    uint32_t max_block = 8192;
    std::vector<std::string> unconnected; // symbols of ports left unconnected
};

class plugin_instance {
public:
    // Instantiated through lilv, which loads the plugin's own library. Null,
    // with a message, when it does not instantiate or has a port this host
    // cannot feed.
    static std::unique_ptr<plugin_instance> through_lilv(const LilvPlugin* plugin, const instance_settings& settings,
                                                         std::string& error);
    // `descriptor`, linked into this program, instantiated with the ports of
    // `plugin`'s description; the two must have one URI.
    static std::unique_ptr<plugin_instance> in_process(const LilvPlugin* plugin, const LV2_Descriptor* descriptor,
                                                       const instance_settings& settings, std::string& error);
    // The symbols of `plugin`'s CV and audio outputs, in the description's order.
    static std::vector<std::string> signal_outputs(const LilvPlugin* plugin);
    ~plugin_instance();
    plugin_instance(const plugin_instance&) = delete;
    plugin_instance& operator=(const plugin_instance&) = delete;

    // Runs a block of n frames with `events`, stamped from `block_start`.
    void run(uint32_t n, std::span<const midi_event> events = {}, int64_t block_start = 0);
    // Runs a block of n frames with the sequence already written in input().
    void run_prepared(uint32_t n);

    // The number of ports in the plugin's description.
    uint32_t port_count() const { return static_cast<uint32_t>(ports_.size()); }
    bool has_port(std::string_view symbol) const;
    // These name a port the plugin has; any other symbol aborts.
    uint32_t index_of(std::string_view symbol) const;
    float& control(std::string_view symbol);
    // The signal of the last block run.
    std::span<const float> signal(std::string_view symbol) const;
    uint32_t last_block() const { return last_block_; }

    event_writer& input() { return input_; }
    urid_table& urids() { return urids_; }
    const LV2_Descriptor& descriptor() const { return *descriptor_; }
    LV2_Handle handle() const { return handle_; }

private:
    enum class port_kind { control, signal, events, unfed };
    struct port {
        std::string symbol;
        uint32_t index;
        port_kind kind;
        bool connected;
        float value;                // a control port's
        std::vector<float> samples; // a CV or audio port's
    };

    plugin_instance(const LilvPlugin* plugin, const instance_settings& settings);
    // True, with the message in `error`, when a mandatory port cannot be fed.
    bool refused(std::string& error) const;
    // Connects the ports and activates the new instance.
    void start(LV2_Handle handle);
    // The port named `symbol`: its position in ports_, ports_.size() when
    // there is none; named() aborts then.
    size_t position(std::string_view symbol) const;
    size_t named(std::string_view symbol) const;

    urid_table urids_;
    LV2_Feature map_feature_;
    event_writer input_;
    LV2_Atom_Sequence empty_input_; // for every atom input but the first
    std::string unfeedable_;        // a mandatory port of no kind fed here, named
    std::vector<port> ports_;
    uint32_t max_block_;
    const port* event_port_ = nullptr;
    LilvInstance* lilv_instance_ = nullptr;
    const LV2_Descriptor* descriptor_ = nullptr;
    LV2_Handle handle_ = nullptr;
    uint32_t last_block_ = 0;
};

#endif
