/*
 * Runs one LV2 plugin from its lilv description, with buffers of its own for the ports it can
 * feed. through_lilv and in_process differ in where the descriptor comes from: both build the port
 * table, refuse a plugin with a port that cannot be fed, instantiate, then let start connect and
 * activate. After that, run fills the event sequence and calls the plugin, while control and
 * signal reach the connected buffers. A plugin that cannot be hosted comes back as an error
 * string; a wrong call ends the process.
 */
#include "plugin_instance.h"

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The events of one block of a large source fit without moving the buffer.
constexpr size_t initial_input_bytes = 1 << 20;

bool holds_uri(const LilvNodes* nodes, const char* uri)
{
    LILV_FOREACH (nodes, i, nodes) {
        if (std::strcmp(lilv_node_as_uri(lilv_nodes_get(nodes, i)), uri) == 0) {
            return true;
        }
    }
    return false;
}

bool port_is(const LilvPlugin* plugin, const LilvPort* port, const char* class_uri)
{
    return holds_uri(lilv_port_get_classes(plugin, port), class_uri);
}

// The properties are a new collection the caller must free, unlike the classes in port_is, which
// belong to the port.
bool port_has(const LilvPlugin* plugin, const LilvPort* port, const char* property_uri)
{
    LilvNodes* properties = lilv_port_get_properties(plugin, port);
    const bool has = holds_uri(properties, property_uri);
    lilv_nodes_free(properties);
    return has;
}

bool is_signal(const LilvPlugin* plugin, const LilvPort* port)
{
    return port_is(plugin, port, LV2_CORE__CVPort) || port_is(plugin, port, LV2_CORE__AudioPort);
}

// The detail is printed by its length, as a string_view need not end in a null.
[[noreturn]] void misused(const char* what, std::string_view detail)
{
    std::fprintf(stderr, "plugin_instance: %s '%.*s'\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

} // namespace

// Reads the description and runs none of the plugin's code, so the plugin can still be refused
// afterwards. Other initialisers use urids_, which must therefore be declared before them.
plugin_instance::plugin_instance(const LilvPlugin* plugin, const instance_settings& settings)
    : map_feature_{LV2_URID__map, urids_.feature_data()}, input_(urids_, initial_input_bytes),
      empty_input_{{sizeof(LV2_Atom_Sequence_Body), urids_.map(LV2_ATOM__Sequence)}, {0, 0}},
      max_block_(settings.max_block)
{
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    ports_.reserve(count); // event_port_ points into it
    for (uint32_t index = 0; index < count; ++index) {
        const LilvPort* lilv_port = lilv_plugin_get_port_by_index(plugin, index);
        const bool input = port_is(plugin, lilv_port, LV2_CORE__InputPort);
        port p{lilv_node_as_string(lilv_port_get_symbol(plugin, lilv_port)), index, port_kind::unfed, false, 0.0f, {}};
        if (port_is(plugin, lilv_port, LV2_CORE__ControlPort)) {
            p.kind = port_kind::control;
            LilvNode* default_value = nullptr;
            lilv_port_get_range(plugin, lilv_port, &default_value, nullptr, nullptr);
            // Output controls, and inputs with no default, keep the 0 set above.
            if (input && default_value) {
                p.value = lilv_node_as_float(default_value);
            }
            lilv_node_free(default_value);
        } else if (is_signal(plugin, lilv_port)) {
            p.kind = port_kind::signal;
            p.samples.assign(max_block_, 0.0f);
        } else if (input && port_is(plugin, lilv_port, LV2_ATOM__AtomPort)) {
            // An atom output is not taken here and falls through to the next test. There an
            // optional port stays unfed and is never connected; otherwise the first such port is
            // kept for the error.
            p.kind = port_kind::events;
        } else if (unfeedable_.empty() && !port_has(plugin, lilv_port, LV2_CORE__connectionOptional)) {
            unfeedable_ = "the plugin's port '" + p.symbol + "' is of a kind this host cannot feed, and not " +
                          "connectionOptional";
        }
        p.connected = p.kind != port_kind::unfed &&
                      std::find(settings.unconnected.begin(), settings.unconnected.end(), p.symbol) ==
                          settings.unconnected.end();
        ports_.push_back(std::move(p));
        // Taken from ports_, since p has been moved from. Only the first event input receives
        // events.
        if (ports_.back().kind == port_kind::events && !event_port_) {
            event_port_ = &ports_.back();
        }
    }
}

std::vector<std::string> plugin_instance::signal_outputs(const LilvPlugin* plugin)
{
    std::vector<std::string> symbols;
    for (uint32_t index = 0; index < lilv_plugin_get_num_ports(plugin); ++index) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        if (port_is(plugin, port, LV2_CORE__OutputPort) && is_signal(plugin, port)) {
            symbols.emplace_back(lilv_node_as_string(lilv_port_get_symbol(plugin, port)));
        }
    }
    return symbols;
}

std::unique_ptr<plugin_instance> plugin_instance::through_lilv(const LilvPlugin* plugin,
                                                               const instance_settings& settings, std::string& error)
{
    std::unique_ptr<plugin_instance> hosted(new plugin_instance(plugin, settings));
    // Refused before instantiation, so there is no handle yet and the destructor has nothing to
    // undo.
    if (hosted->refused(error)) {
        return nullptr;
    }
    // The array may be local, but the feature it points to lives in the instance, so the plugin
    // can go on mapping URIs after instantiate returns.
    const LV2_Feature* features[] = {&hosted->map_feature_, nullptr};
    hosted->lilv_instance_ = lilv_plugin_instantiate(plugin, settings.rate, features);
    if (!hosted->lilv_instance_) {
        error = "the plugin did not instantiate";
        return nullptr;
    }
    hosted->descriptor_ = lilv_instance_get_descriptor(hosted->lilv_instance_);
    hosted->start(lilv_instance_get_handle(hosted->lilv_instance_));
    return hosted;
}

std::unique_ptr<plugin_instance> plugin_instance::in_process(const LilvPlugin* plugin,
                                                             const LV2_Descriptor* descriptor,
                                                             const instance_settings& settings, std::string& error)
{
    const std::string described = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    // Ports are connected by the description's indices, so a descriptor of another plugin would
    // get the wrong buffers.
    if (described != descriptor->URI) {
        error = std::string("the descriptor is <") + descriptor->URI + ">, the description <" + described + ">";
        return nullptr;
    }
    std::unique_ptr<plugin_instance> hosted(new plugin_instance(plugin, settings));
    if (hosted->refused(error)) {
        return nullptr;
    }
    hosted->descriptor_ = descriptor;
    char* bundle_path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr);
    const LV2_Feature* features[] = {&hosted->map_feature_, nullptr};
    LV2_Handle handle = descriptor->instantiate(descriptor, settings.rate, bundle_path, features);
    // lilv allocated the path, which is valid only during instantiate.
    lilv_free(bundle_path);
    if (!handle) {
        error = "the plugin did not instantiate";
        return nullptr;
    }
    hosted->start(handle);
    return hosted;
}

bool plugin_instance::refused(std::string& error) const
{
    if (unfeedable_.empty()) {
        return false;
    }
    error = unfeedable_;
    return true;
}

// Connects before activating. The plugin holds these addresses from here on, so ports_ must not
// grow and samples must not be resized.
void plugin_instance::start(LV2_Handle handle)
{
    handle_ = handle;
    for (port& p : ports_) {
        if (!p.connected) {
            continue;
        }
        // Further event inputs share one sequence whose size covers only its body header, so they
        // see no events.
        void* buffer = &p == event_port_             ? static_cast<void*>(input_.sequence())
                       : p.kind == port_kind::events ? static_cast<void*>(&empty_input_)
                       : p.kind == port_kind::signal ? static_cast<void*>(p.samples.data())
                                                     : static_cast<void*>(&p.value);
        descriptor_->connect_port(handle_, p.index, buffer);
    }
    if (descriptor_->activate) {
        descriptor_->activate(handle_);
    }
}

plugin_instance::~plugin_instance()
{
    if (!handle_) {
        return;
    }
    if (descriptor_->deactivate) {
        descriptor_->deactivate(handle_);
    }
    // lilv_instance_free calls cleanup itself, so calling it here as well would clean up twice.
    if (lilv_instance_) {
        lilv_instance_free(lilv_instance_);
    } else {
        descriptor_->cleanup(handle_);
    }
}

void plugin_instance::run(uint32_t n, std::span<const midi_event> events, int64_t block_start)
{
    // Room for all the events is made first, so add_midi cannot run out of it and its result is
    // not checked. Stamps become relative: frame 1000 in a block from 768 is written as 232.
    input_.clear_for(events);
    for (const midi_event& event : events) {
        input_.add_midi(event, block_start);
    }
    // The sequence moves when a block needs more room than any before it.
    if (event_port_ && event_port_->connected) {
        descriptor_->connect_port(handle_, event_port_->index, input_.sequence());
    }
    run_prepared(n);
}

void plugin_instance::run_prepared(uint32_t n)
{
    // The signal buffers hold max_block_ samples, so a longer block would have the plugin write
    // past their end.
    if (n > max_block_) {
        misused("block longer than the buffers", std::to_string(n));
    }
    descriptor_->run(handle_, n);
    last_block_ = n;
}

// Gives ports_.size() when no port has the symbol: has_port turns that into false, named into an
// abort.
size_t plugin_instance::position(std::string_view symbol) const
{
    return static_cast<size_t>(
        std::find_if(ports_.begin(), ports_.end(), [&](const port& p) { return p.symbol == symbol; }) -
        ports_.begin());
}

size_t plugin_instance::named(std::string_view symbol) const
{
    const size_t found = position(symbol);
    if (found == ports_.size()) {
        misused("the plugin has no port", symbol);
    }
    return found;
}

bool plugin_instance::has_port(std::string_view symbol) const { return position(symbol) < ports_.size(); }

uint32_t plugin_instance::index_of(std::string_view symbol) const { return ports_[named(symbol)].index; }

// The reference is to the buffer itself: an input's new value counts from the next run, and an
// output holds what the last run left. Writes to a port left unconnected never reach the plugin.
float& plugin_instance::control(std::string_view symbol)
{
    port& p = ports_[named(symbol)];
    if (p.kind != port_kind::control) {
        misused("not a control port", symbol);
    }
    return p.value;
}

// Covers the last block's frames, not the whole buffer, and the next run overwrites them, so copy
// what must be kept.
std::span<const float> plugin_instance::signal(std::string_view symbol) const
{
    const port& p = ports_[named(symbol)];
    if (p.kind != port_kind::signal) {
        misused("not a CV or audio port", symbol);
    }
    return {p.samples.data(), last_block_};
}
