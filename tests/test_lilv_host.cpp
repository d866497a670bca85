// The built bundle as a host sees it: found through LV2_PATH by lilv, its
// ports read from the Turtle, instantiated and run through lilv.
#include "tavrin_instance.h"
#include "urid_table.h"
#include "stderr_capture.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

class bundle_in_build_tree : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("LV2_PATH", TAVRIN_LV2_PATH, 1);
        world = lilv_world_new();
        lilv_world_load_all(world);
        LilvNode* uri = lilv_new_uri(world, TAVRIN_URI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }
    static void TearDownTestSuite() { lilv_world_free(world); }

    static const LilvPort* port(uint32_t index) { return lilv_plugin_get_port_by_index(plugin, index); }

    static bool port_is(uint32_t index, const char* class_uri)
    {
        LilvNode* node = lilv_new_uri(world, class_uri);
        const bool is = lilv_port_is_a(plugin, port(index), node);
        lilv_node_free(node);
        return is;
    }

    static LilvWorld* world;
    static const LilvPlugin* plugin;
};

LilvWorld* bundle_in_build_tree::world = nullptr;
const LilvPlugin* bundle_in_build_tree::plugin = nullptr;

// One instance run through lilv, one tick per block on its first frame.
class lilv_instance {
public:
    lilv_instance(const LilvPlugin* plugin, float bandwidth)
        : bandwidth_(bandwidth), sequence_(64), running_(8192), start_(8192), clock_(8192)
    {
        map_feature_ = {LV2_URID__map, urids_.feature_data()};
        const LV2_Feature* features[] = {&map_feature_, nullptr};
        instance_ = lilv_plugin_instantiate(plugin, 48000.0, features);
        if (!instance_) {
            return;
        }
        midi_ = urids_.map(LV2_MIDI__MidiEvent);
        seq()->atom.type = urids_.map(LV2_ATOM__Sequence);
        lilv_instance_connect_port(instance_, port_midi_in, seq());
        lilv_instance_connect_port(instance_, port_bpm_out, &bpm_);
        lilv_instance_connect_port(instance_, port_running_out, running_.data());
        lilv_instance_connect_port(instance_, port_start_out, start_.data());
        lilv_instance_connect_port(instance_, port_bandwidth_in, &bandwidth_);
        lilv_instance_connect_port(instance_, port_division_in, &division_);
        lilv_instance_connect_port(instance_, port_clock_out, clock_.data());
        lilv_instance_activate(instance_);
    }
    ~lilv_instance()
    {
        if (instance_) {
            lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
    }

    bool ok() const { return instance_ != nullptr; }

    // Runs a block of n frames that holds one MIDI message at `frame`, or none.
    void run(uint32_t n, int64_t frame = -1, uint8_t status = 0xF8)
    {
        seq()->atom.size = sizeof(LV2_Atom_Sequence_Body);
        if (frame >= 0) {
            auto* ev = reinterpret_cast<LV2_Atom_Event*>(seq() + 1);
            ev->time.frames = frame;
            ev->body = {1, midi_};
            *reinterpret_cast<uint8_t*>(ev + 1) = status;
            seq()->atom.size += sizeof(LV2_Atom_Event) + 8;
        }
        lilv_instance_run(instance_, n);
    }

    float bpm() const { return bpm_; }
    const std::vector<float>& running() const { return running_; }
    const std::vector<float>& start() const { return start_; }
    const std::vector<float>& clock() const { return clock_; }

private:
    LV2_Atom_Sequence* seq() { return reinterpret_cast<LV2_Atom_Sequence*>(sequence_.data()); }

    urid_table urids_;
    LV2_Feature map_feature_;
    LilvInstance* instance_ = nullptr;
    LV2_URID midi_ = 0;
    float bandwidth_, division_ = 24.0f, bpm_ = 0.0f;
    std::vector<uint64_t> sequence_;
    std::vector<float> running_, start_, clock_;
};

} // namespace

TEST_F(bundle_in_build_tree, HoldsThePluginAloneUnderItsUri)
{
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(lilv_plugins_size(lilv_world_get_all_plugins(world)), 1u);
    EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_get_uri(plugin)), TAVRIN_URI);
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "tavrin");
    lilv_node_free(name);
    EXPECT_TRUE(lilv_plugin_verify(plugin));
}

TEST_F(bundle_in_build_tree, DescribesTheSevenPorts)
{
    ASSERT_NE(plugin, nullptr);
    struct row {
        uint32_t index;
        const char* symbol;
        bool input;
        const char* kind;
    } rows[] = {
        {port_midi_in, "midi_in", true, LV2_ATOM__AtomPort},
        {port_bpm_out, "bpm_out", false, LV2_CORE__ControlPort},
        {port_running_out, "running_out", false, LV2_CORE__CVPort},
        {port_start_out, "start_out", false, LV2_CORE__CVPort},
        {port_bandwidth_in, "bandwidth_in", true, LV2_CORE__ControlPort},
        {port_division_in, "division_in", true, LV2_CORE__ControlPort},
        {port_clock_out, "clock_out", false, LV2_CORE__CVPort},
    };
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), std::size(rows));
    for (const row& r : rows) {
        ASSERT_NE(port(r.index), nullptr) << r.symbol;
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port(r.index))), r.symbol);
        LilvNode* name = lilv_port_get_name(plugin, port(r.index));
        EXPECT_STREQ(lilv_node_as_string(name), r.symbol);
        lilv_node_free(name);
        EXPECT_EQ(port_is(r.index, LV2_CORE__InputPort), r.input) << r.symbol;
        EXPECT_EQ(port_is(r.index, LV2_CORE__OutputPort), !r.input) << r.symbol;
        EXPECT_TRUE(port_is(r.index, r.kind)) << r.symbol;
    }

    LilvNode* sequence = lilv_new_uri(world, LV2_ATOM__Sequence);
    LilvNode* midi_event = lilv_new_uri(world, LV2_MIDI__MidiEvent);
    EXPECT_TRUE(lilv_port_supports_event(plugin, port(port_midi_in), midi_event));
    LilvNode* buffer_type = lilv_new_uri(world, LV2_ATOM__bufferType);
    LilvNodes* types = lilv_port_get_value(plugin, port(port_midi_in), buffer_type);
    EXPECT_TRUE(lilv_nodes_contains(types, sequence));
    lilv_nodes_free(types);
    for (LilvNode* node : {sequence, midi_event, buffer_type}) {
        lilv_node_free(node);
    }
}

TEST_F(bundle_in_build_tree, RequiresTheMapAndOffersLogAndHardRealTime)
{
    ASSERT_NE(plugin, nullptr);
    auto uris = [](LilvNodes* nodes) {
        std::vector<std::string> out;
        LILV_FOREACH (nodes, i, nodes) {
            out.emplace_back(lilv_node_as_uri(lilv_nodes_get(nodes, i)));
        }
        lilv_nodes_free(nodes);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(uris(lilv_plugin_get_required_features(plugin)), std::vector<std::string>{LV2_URID__map});
    EXPECT_EQ(uris(lilv_plugin_get_optional_features(plugin)),
              (std::vector<std::string>{LV2_LOG__log, LV2_CORE__hardRTCapable}));
}

TEST_F(bundle_in_build_tree, ControlRangesDefaultsAndScalePoints)
{
    ASSERT_NE(plugin, nullptr);
    LilvNode *def, *min, *max;
    lilv_port_get_range(plugin, port(port_bandwidth_in), &def, &min, &max);
    EXPECT_EQ(lilv_node_as_float(def), 6.0f);
    EXPECT_LT(lilv_node_as_float(min), lilv_node_as_float(max));
    for (LilvNode* node : {def, min, max}) {
        lilv_node_free(node);
    }

    lilv_port_get_range(plugin, port(port_division_in), &def, &min, &max);
    EXPECT_EQ(lilv_node_as_float(def), 24.0f);
    for (LilvNode* node : {def, min, max}) {
        lilv_node_free(node);
    }
    LilvNode* integer = lilv_new_uri(world, LV2_CORE__integer);
    EXPECT_TRUE(lilv_port_has_property(plugin, port(port_division_in), integer));
    lilv_node_free(integer);

    std::map<float, std::string> labels;
    LilvScalePoints* points = lilv_port_get_scale_points(plugin, port(port_division_in));
    LILV_FOREACH (scale_points, i, points) {
        const LilvScalePoint* point = lilv_scale_points_get(points, i);
        labels[lilv_node_as_float(lilv_scale_point_get_value(point))] =
            lilv_node_as_string(lilv_scale_point_get_label(point));
    }
    lilv_scale_points_free(points);
    EXPECT_EQ(labels[6], "1/16");
    EXPECT_EQ(labels[12], "1/8");
    EXPECT_EQ(labels[24], "1/4");
    EXPECT_EQ(labels[48], "1/2");
    EXPECT_EQ(labels[96], "one 4/4 bar");

    LilvNode* unit = lilv_new_uri(world, LV2_UNITS__unit);
    LilvNodes* units = lilv_port_get_value(plugin, port(port_bpm_out), unit);
    ASSERT_EQ(lilv_nodes_size(units), 1u);
    EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(units)), LV2_UNITS__bpm);
    lilv_nodes_free(units);
    lilv_node_free(unit);
}

TEST_F(bundle_in_build_tree, RefusesToInstantiateWithoutTheMap)
{
    ASSERT_NE(plugin, nullptr);
    stderr_capture err;
    EXPECT_EQ(lilv_plugin_instantiate(plugin, 48000.0, nullptr), nullptr);
    EXPECT_EQ(err.text(), "Missing feature <" LV2_URID__map ">\n");
}

TEST_F(bundle_in_build_tree, FollowsAClockThroughLilv)
{
    ASSERT_NE(plugin, nullptr);
    lilv_instance instance(plugin, 6.0f);
    ASSERT_TRUE(instance.ok());

    instance.run(256, 100, 0xFA); // Start
    EXPECT_EQ(std::count(instance.start().begin(), instance.start().begin() + 256, 1.0f), 48);
    EXPECT_EQ(std::count(instance.running().begin(), instance.running().begin() + 256, 1.0f), 256);

    int pulses = 0;
    for (int tick = 1; tick <= 96; ++tick) {
        instance.run(960, 17);
        pulses += instance.clock()[17] == 1.0f && instance.clock()[16] == 0.0f;
        if (tick == 24) {
            EXPECT_EQ(std::count(instance.clock().begin(), instance.clock().begin() + 960, 1.0f), 49);
        }
    }
    EXPECT_EQ(instance.bpm(), 125.0f);
    EXPECT_EQ(pulses, 4);

    instance.run(256, 3, 0xFC); // Stop
    EXPECT_EQ(std::count(instance.running().begin(), instance.running().begin() + 256, 0.0f), 256);
}

// At both ends of the bandwidth range and of the tempo range, a loop seeded
// from a 2 % wrong interval settles on an even clock.
TEST_F(bundle_in_build_tree, LoopSettlesAcrossTheBandwidthAndTempoRanges)
{
    ASSERT_NE(plugin, nullptr);
    LilvNode *def, *min, *max;
    lilv_port_get_range(plugin, port(port_bandwidth_in), &def, &min, &max);
    const float settings[] = {lilv_node_as_float(min), lilv_node_as_float(max)};
    for (LilvNode* node : {def, min, max}) {
        lilv_node_free(node);
    }

    for (float bandwidth : settings) {
        for (float tempo : {15.0f, 300.0f}) {
            const auto interval = static_cast<uint32_t>(48000.0f * 60.0f / (tempo * 24.0f));
            lilv_instance instance(plugin, bandwidth);
            ASSERT_TRUE(instance.ok());
            instance.run(1); // a tick on frame 0 would not count as the reference
            instance.run(interval + interval / 50, 0);
            float worst_late_error = 0.0f;
            for (int tick = 0; tick < 8000; ++tick) {
                instance.run(interval, 0);
                ASSERT_TRUE(std::isfinite(instance.bpm()));
                if (tick >= 7000) {
                    worst_late_error = std::max(worst_late_error, std::fabs(instance.bpm() - tempo));
                }
            }
            EXPECT_LT(worst_late_error, 0.01f) << "bandwidth " << bandwidth << ", " << tempo << " BPM";
        }
    }
}
