// The built bundle as a host sees it: found through LV2_PATH by lilv, its
// ports read from the Turtle, instantiated and run through lilv.
#include "block_slicer.h"
#include "plugin_harness.h"
#include "scenario.h"
#include "splitmix64.h"
#include "stderr_capture.h"
#include "tavrin_instance.h"
#include "tavrin_uris.h"
#include "urid_table.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace {

// The bundle's plugins: one source, two descriptions that differ in the
// class of the three signal outputs.
struct bundle_plugin {
    const char* uri;
    const char* name;
    // File name with its three-character suffix, which the suite's name generator cuts off.
    const char* library;
    // Class URI that running_out, start_out and clock_out must have; DescribesEachPort puts it
    // into those three rows.
    const char* signal_port;
};

constexpr bundle_plugin bundle_plugins[] = {
    {TAVRIN_URI, "tavrin", "tavrin.so", LV2_CORE__CVPort},
    {TAVRIN_AUDIO_URI, "tavrin (audio outputs)", "tavrin_audio.so", LV2_CORE__AudioPort},
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// bundle_plugin. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const bundle_plugin& plugin, std::ostream* out) { *out << plugin.uri; }

// The bundle as lilv finds it through LV2_PATH, loaded once.
LilvWorld* bundle_world()
{
    // The static is initialised on the first call, whichever test makes it, and the world is never
    // freed. Plugins and ports borrowed from it therefore stay valid until the process ends.
    static LilvWorld* const world = [] {
        // This has to come before lilv_world_load_all, which reads the variable. The last argument
        // replaces a path already set by the user, so plugins installed on the machine do not get
        // into the list that HoldsTheTwoPluginsAndNothingElse compares.
        setenv("LV2_PATH", TAVRIN_LV2_PATH, 1);
        LilvWorld* w = lilv_world_new();
        lilv_world_load_all(w);
        return w;
    }();
    return world;
}

// The node is only the lookup key and is freed here. The plugin belongs to the world, must not be
// freed by the caller, and is null when the bundle does not hold the URI.
const LilvPlugin* find_plugin(const char* uri)
{
    LilvNode* node = lilv_new_uri(bundle_world(), uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(bundle_world()), node);
    lilv_node_free(node);
    return plugin;
}

// Runs each TEST_P once for each row of bundle_plugins. SetUp looks up the plugin for the current
// row, and the helpers turn a port index or symbol into lilv's objects, freeing the nodes they
// make for the query.
class bundle_in_build_tree : public testing::TestWithParam<bundle_plugin> {
protected:
    void SetUp() override
    {
        world = bundle_world();
        plugin = find_plugin(GetParam().uri);
        // A fatal failure in SetUp keeps the test body from running, so the bodies use plugin
        // without a null check.
        ASSERT_NE(plugin, nullptr) << GetParam().uri;
    }

    const LilvPort* port(uint32_t index) const { return lilv_plugin_get_port_by_index(plugin, index); }
    const LilvPort* port(const char* symbol) const
    {
        LilvNode* node = lilv_new_string(world, symbol);
        const LilvPort* found = lilv_plugin_get_port_by_symbol(plugin, node);
        lilv_node_free(node);
        return found;
    }

    struct range {
        float def, min, max;
    };
    // lilv hands over three new nodes that the caller owns, so the numbers are copied out before
    // the nodes are freed.
    range range_of(const char* symbol) const
    {
        LilvNode *def, *min, *max;
        lilv_port_get_range(plugin, port(symbol), &def, &min, &max);
        const range r{lilv_node_as_float(def), lilv_node_as_float(min), lilv_node_as_float(max)};
        for (LilvNode* node : {def, min, max}) {
            lilv_node_free(node);
        }
        return r;
    }

    bool port_is(uint32_t index, const char* class_uri) const
    {
        LilvNode* node = lilv_new_uri(world, class_uri);
        const bool is = lilv_port_is_a(plugin, port(index), node);
        lilv_node_free(node);
        return is;
    }

    // Both pointers are borrowed from the shared world, which is why there is no TearDown.
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
};

// One MIDI message at `frame` of a block, or none when `frame` is negative.
std::vector<midi_event> message_at(int64_t frame, uint8_t status = 0xF8)
{
    // The negative case lets a caller draw from -1 up to the last frame and get a block without a
    // message, as BothPluginsGiveBitIdenticalOutputs does.
    if (frame < 0) {
        return {};
    }
    return {{frame, {status}}};
}

} // namespace

INSTANTIATE_TEST_SUITE_P(plugins, bundle_in_build_tree, testing::ValuesIn(bundle_plugins),
                         [](const testing::TestParamInfo<bundle_plugin>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // dot has to go: "tavrin_audio.so" has 15 characters, and the first
                             // 12 give "tavrin_audio".
                             return std::string(info.param.library).substr(0, std::strlen(info.param.library) - 3);
                         });

TEST(bundle, HoldsTheTwoPluginsAndNothingElse)
{
    std::vector<std::string> uris;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(bundle_world());
    LILV_FOREACH (plugins, i, plugins) {
        uris.emplace_back(lilv_node_as_uri(lilv_plugin_get_uri(lilv_plugins_get(plugins, i))));
    }
    // lilv's order is not part of the test. After sorting, the list below matches only if it is
    // written in ascending order too.
    std::sort(uris.begin(), uris.end());
    EXPECT_EQ(uris, (std::vector<std::string>{TAVRIN_URI, TAVRIN_AUDIO_URI}));
}

TEST_P(bundle_in_build_tree, NamesThePluginAndItsLibrary)
{
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), GetParam().name);
    lilv_node_free(name);
    EXPECT_TRUE(lilv_plugin_verify(plugin));
    // Unlike the name above, the library URI is borrowed from the plugin and is not freed.
    const std::string library = lilv_node_as_uri(lilv_plugin_get_library_uri(plugin));
    // The leading slash makes this match the whole file name, not just the end of a longer one.
    EXPECT_TRUE(library.ends_with(std::string("/") + GetParam().library)) << library;
}

// Each library holds one plugin: its own at index 0, nothing after it.
TEST_P(bundle_in_build_tree, LibraryAnswersItsOwnUriAtIndexZeroOnly)
{
    char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
    // Both libraries export lv2_descriptor. RTLD_LOCAL keeps the symbols of this one out of the
    // global scope, and dlsym on the handle asks this library and no other.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    lilv_free(path);
    ASSERT_NE(library, nullptr) << dlerror();
    using entry = const LV2_Descriptor* (*)(uint32_t);
    const auto lv2_descriptor = reinterpret_cast<entry>(dlsym(library, "lv2_descriptor"));
    ASSERT_NE(lv2_descriptor, nullptr);
    ASSERT_NE(lv2_descriptor(0), nullptr);
    EXPECT_STREQ(lv2_descriptor(0)->URI, GetParam().uri);
    // A host counts up from 0 until it gets null, so index 1 is what ends its search; the others
    // check that larger indices give null too.
    for (uint32_t index : {1u, 2u, 1000u}) {
        EXPECT_EQ(lv2_descriptor(index), nullptr) << index;
    }
    // The descriptor and its URI lie inside the library, so it is closed only after their last
    // use.
    dlclose(library);
}

TEST_P(bundle_in_build_tree, DescribesEachPort)
{
    const char* const signal = GetParam().signal_port;
    struct row {
        uint32_t index;
        const char* symbol;
        const char* name;
        bool input;
        const char* kind;
    } rows[] = {
        {port_midi_in, "midi_in", "MIDI In", true, LV2_ATOM__AtomPort},
        {port_bpm_out, "bpm_out", "Tempo", false, LV2_CORE__ControlPort},
        {port_running_out, "running_out", "Running", false, signal},
        {port_start_out, "start_out", "Start", false, signal},
        {port_bandwidth_in, "bandwidth_in", "Bandwidth", true, LV2_CORE__ControlPort},
        {port_division_in, "division_in", "Division", true, LV2_CORE__ControlPort},
        {port_clock_out, "clock_out", "Clock", false, signal},
        {port_follow_in, "follow_in", "Follow Changes", true, LV2_CORE__ControlPort},
        {port_grid_in, "grid_in", "Pulses on Grid", true, LV2_CORE__ControlPort},
        {port_position_in, "position_in", "Follow Song Position", true, LV2_CORE__ControlPort},
        {port_offset_in, "offset_in", "Clock Offset", true, LV2_CORE__ControlPort},
    };
    // The equal count catches a port added to the Turtle but not to the rows. It is fatal because
    // the loop goes on to look up each index.
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), std::size(rows));
    for (const row& r : rows) {
        ASSERT_NE(port(r.index), nullptr) << r.symbol;
        // The symbol is borrowed from the port, while the name below is a new node that has to be
        // freed.
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port(r.index))), r.symbol);
        LilvNode* name = lilv_port_get_name(plugin, port(r.index));
        EXPECT_STREQ(lilv_node_as_string(name), r.name);
        lilv_node_free(name);
        EXPECT_EQ(port_is(r.index, LV2_CORE__InputPort), r.input) << r.symbol;
        // Input and output are asked separately, because a port could be declared as both or as
        // neither.
        EXPECT_EQ(port_is(r.index, LV2_CORE__OutputPort), !r.input) << r.symbol;
        EXPECT_TRUE(port_is(r.index, r.kind)) << r.symbol;
    }

    LilvNode* sequence = lilv_new_uri(world, LV2_ATOM__Sequence);
    LilvNode* midi_event = lilv_new_uri(world, LV2_MIDI__MidiEvent);
    EXPECT_TRUE(lilv_port_supports_event(plugin, port(port_midi_in), midi_event));
    LilvNode* buffer_type = lilv_new_uri(world, LV2_ATOM__bufferType);
    // A port may list several buffer types, so the test asks whether the sequence is among them
    // and does not compare the whole list.
    LilvNodes* types = lilv_port_get_value(plugin, port(port_midi_in), buffer_type);
    EXPECT_TRUE(lilv_nodes_contains(types, sequence));
    lilv_nodes_free(types);
    for (LilvNode* node : {sequence, midi_event, buffer_type}) {
        lilv_node_free(node);
    }
}

TEST_P(bundle_in_build_tree, RequiresTheMapAndOffersLogAndHardRealTime)
{
    // Takes over the collection it is given and frees it, after copying the URIs into strings.
    // Sorting makes the comparisons below independent of the order in the Turtle; the expected
    // lists must be in ascending order, so log, under ns/ext, comes before hardRTCapable, under
    // ns/lv2core.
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

TEST_P(bundle_in_build_tree, ControlRangesDefaultsAndScalePoints)
{
    const range bandwidth = range_of("bandwidth_in");
    EXPECT_EQ(bandwidth.def, 6.0f);
    // Only the order of the two ends is fixed here. LoopSettlesAcrossTheBandwidthAndTempoRanges
    // reads their values and runs the plugin at both.
    EXPECT_LT(bandwidth.min, bandwidth.max);
    EXPECT_EQ(range_of("division_in").def, 24.0f);
    const range offset = range_of("offset_in");
    EXPECT_EQ(offset.def, 0.0f);
    EXPECT_EQ(offset.min, -50.0f);
    EXPECT_EQ(offset.max, 50.0f);
    LilvNode* integer = lilv_new_uri(world, LV2_CORE__integer);
    EXPECT_TRUE(lilv_port_has_property(plugin, port("division_in"), integer));
    lilv_node_free(integer);

    LilvNode* toggled = lilv_new_uri(world, LV2_CORE__toggled);
    for (const char* toggle : {"follow_in", "grid_in", "position_in"}) {
        const range r = range_of(toggle);
        EXPECT_EQ(r.def, 0.0f) << toggle << ": off unless a user turns it on";
        EXPECT_EQ(r.min, 0.0f) << toggle;
        EXPECT_EQ(r.max, 1.0f) << toggle;
        EXPECT_TRUE(lilv_port_has_property(plugin, port(toggle), toggled)) << toggle;
    }
    lilv_node_free(toggled);

    // Float keys can be looked up exactly here because the values are small whole numbers.
    std::map<float, std::string> labels;
    LilvScalePoints* points = lilv_port_get_scale_points(plugin, port("division_in"));
    LILV_FOREACH (scale_points, i, points) {
        const LilvScalePoint* point = lilv_scale_points_get(points, i);
        labels[lilv_node_as_float(lilv_scale_point_get_value(point))] =
            lilv_node_as_string(lilv_scale_point_get_label(point));
    }
    lilv_scale_points_free(points);
    // With 24 ticks to a quarter note, 6 ticks are a sixteenth and 96 are four quarters, one 4/4
    // bar. A missing point fails too, since the lookup then yields an empty label; an extra point
    // goes unnoticed.
    EXPECT_EQ(labels[6], "1/16");
    EXPECT_EQ(labels[12], "1/8");
    EXPECT_EQ(labels[24], "1/4");
    EXPECT_EQ(labels[48], "1/2");
    EXPECT_EQ(labels[96], "one 4/4 bar");

    LilvNode* unit = lilv_new_uri(world, LV2_UNITS__unit);
    LilvNodes* units = lilv_port_get_value(plugin, port("bpm_out"), unit);
    // Fatal, because the next line reads the first node of the collection.
    ASSERT_EQ(lilv_nodes_size(units), 1u);
    EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(units)), LV2_UNITS__bpm);
    lilv_nodes_free(units);
    lilv_node_free(unit);
}

TEST_P(bundle_in_build_tree, RefusesToInstantiateWithoutTheMap)
{
    // Has to exist before the plugin is instantiated, or the message is not captured. With no
    // features passed there is no log feature either, and the message is expected on stderr.
    stderr_capture err;
    EXPECT_EQ(lilv_plugin_instantiate(plugin, 48000.0, nullptr), nullptr);
    EXPECT_EQ(err.text(), "Missing feature <" LV2_URID__map ">\n");
}

TEST_P(bundle_in_build_tree, FollowsAClockThroughLilv)
{
    plugin_harness instance(plugin, {});
    ASSERT_TRUE(instance.ok());

    instance.run(256, message_at(100, 0xFA)); // Start
    // A trigger lasts one millisecond, 48 frames at 48000 Hz. From frame 100 it ends well inside
    // the block of 256, so one block holds all of it.
    EXPECT_EQ(std::count(instance.start().begin(), instance.start().begin() + 256, 1.0f), 48);
    // All 256 frames are expected to be 1, including the 100 before the Start message.
    EXPECT_EQ(std::count(instance.running().begin(), instance.running().begin() + 256, 1.0f), 256);

    int pulses = 0;
    for (int tick = 1; tick <= 96; ++tick) {
        // One tick in each block of 960 frames, on the same frame, gives an even clock of 48000 *
        // 60 / (960 * 24) = 125 BPM.
        instance.run(960, message_at(17));
        // Counts a rising edge exactly on the tick's frame: a pulse that came a frame early would
        // have 1 on frame 16 and not be counted. At the default division of 24, the 96 ticks give
        // 4 pulses.
        pulses += instance.clock()[17] == 1.0f && instance.clock()[16] == 0.0f;
        if (tick == 24) {
            // Tick 24 completes the first division, so its block holds a whole pulse: 49 frames,
            // one more than the Start trigger.
            EXPECT_EQ(std::count(instance.clock().begin(), instance.clock().begin() + 960, 1.0f), 49);
        }
    }
    EXPECT_EQ(instance.bpm(), 125.0f);
    EXPECT_EQ(pulses, 4);

    instance.run(256, message_at(3, 0xFC)); // Stop
    // As with Start, the new state is expected over the whole block, including the frames before
    // the message.
    EXPECT_EQ(std::count(instance.running().begin(), instance.running().begin() + 256, 0.0f), 256);
}

// Timing follows the host's rate: the tempo, a trigger of a millisecond and
// a pulse of a frame more, and the tempo held across a silence.
TEST_P(bundle_in_build_tree, RunsAtTheHostsRate)
{
    struct row {
        double rate;
        int trigger_frames;
    } rows[] = {{22050.0, 22}, {44100.0, 44}, {48000.0, 48}, {88200.0, 88}, {96000.0, 96}, {192000.0, 192}};
    for (const row& r : rows) {
        // The formula comes down to rate / 50, which is whole for each rate listed: 441 frames at
        // 22050 Hz, 3840 at 192000 Hz. The cast therefore drops nothing and the clock is exactly
        // even.
        const auto interval = static_cast<uint32_t>(r.rate * 60.0 / (125.0 * 24.0)); // whole frames at 125 BPM
        plugin_harness instance(plugin, {r.rate, 8192, {}});
        ASSERT_TRUE(instance.ok()) << r.rate;
        // The trigger must fit in this one block for the count to be complete. The tightest case
        // is 22050 Hz, where it ends near frame 52 of 441.
        instance.run(interval, message_at(30, 0xFA)); // Start
        EXPECT_EQ(std::count(instance.start().begin(), instance.start().begin() + interval, 1.0f), r.trigger_frames)
            << r.rate;
        for (int tick = 1; tick <= 240; ++tick) {
            instance.run(interval, message_at(17));
            if (tick % 24 == 0) {
                EXPECT_EQ(std::count(instance.clock().begin(), instance.clock().begin() + interval, 1.0f),
                          r.trigger_frames + 1)
                    << r.rate << " Hz, tick " << tick;
            }
        }
        EXPECT_NEAR(instance.bpm(), 125.0f, 0.001f) << r.rate;

        // A block is a fiftieth of a second, so this makes 100 blocks without a tick.
        for (uint32_t silent = 0; silent < 2 * r.rate; silent += interval) {
            instance.run(interval);
        }
        for (int tick = 1; tick <= 240; ++tick) {
            // The ticks come back on frame 5 instead of 17, so the gap is not a whole number of
            // intervals. The tempo is checked from the first tick on, which would show a loop that
            // took the gap for an interval or was pulled by the shift in phase.
            instance.run(interval, message_at(5)); // no Start, a phase of its own
            ASSERT_NEAR(instance.bpm(), 125.0f, 0.01f) << r.rate << " Hz, tick " << tick << " after 2 s of silence";
        }
    }
}

TEST_P(bundle_in_build_tree, RefusesARateThatIsNoPositiveNumber)
{
    urid_table urids;
    // The map is supplied, so the refusal can come only from the rate and not from the missing
    // feature tested above.
    LV2_Feature map{LV2_URID__map, urids.feature_data()};
    const LV2_Feature* features[] = {&map, nullptr};
    for (double rate : {0.0, -44100.0, double(NAN), double(INFINITY)}) {
        // A new capture for each rate, so that the text compared holds one message and not those
        // of earlier rates.
        stderr_capture err;
        EXPECT_EQ(lilv_plugin_instantiate(plugin, rate, features), nullptr) << rate;
        char expected[80];
        // Formatting the expectation with the same %g avoids spelling out how the C library prints
        // NaN and infinity.
        std::snprintf(expected, sizeof expected, "Cannot run at a sample rate of %g Hz\n", rate);
        EXPECT_EQ(err.text(), expected);
    }
}

// A host that leaves a port unconnected gets a working plugin: no events for
// the MIDI input, the default for a control input, an output left alone; the
// other outputs as with every port connected.
TEST_P(bundle_in_build_tree, RunsWithAnyPortUnconnected)
{
    constexpr float host_bandwidth = 3.0f, host_division = 4.0f; // not the defaults, 6 and 24
    std::vector<std::string> all_ports;
    for (uint32_t index = 0; index < lilv_plugin_get_num_ports(plugin); ++index) {
        all_ports.emplace_back(lilv_node_as_string(lilv_port_get_symbol(plugin, port(index))));
    }
    // The cases are all ports unconnected, each port alone unconnected, and each port alone
    // connected: 1 + 2 * 11 = 23 for the eleven ports.
    std::vector<std::vector<std::string>> cases = {all_ports};
    for (const std::string& symbol : all_ports) {
        cases.push_back({symbol});
        std::vector<std::string> all_but_one; // every port unconnected but one
        std::copy_if(all_ports.begin(), all_ports.end(), std::back_inserter(all_but_one),
                     [&](const std::string& other) { return other != symbol; });
        cases.push_back(all_but_one);
    }
    // 120 BPM, ±1 ms, and Start, Stop and Continue in turn every 8 s.
    scenario clock;
    clock.jitter_ms = 1.0;
    clock.seed = 23;
    // 10000 blocks of 256 frames at 48000 Hz, about 53.3 s, the same stretch the block loop below
    // plays.
    clock.duration = 10000 * 256 / 48000.0;
    const uint8_t transport[] = {0xFA, 0xFC, 0xFB};
    // 1500 blocks are 8 s. Turns 0 to 6 satisfy the condition, the last at block 9000, so seven
    // messages are sent and the last is a Start.
    for (int turn = 0; turn * 1500 < 10000; ++turn) {
        clock.transport.push_back({turn * 1500 * 256 / 48000.0, transport[turn % 3]});
    }
    const std::vector<midi_event> events = scenario_events(clock);
    for (const std::vector<std::string>& unconnected : cases) {
        // The slicer moves forward through the events as blocks are taken, so each case needs one
        // of its own.
        block_slicer slicer(events);
        const auto left_out = [&](const char* symbol) {
            return std::find(unconnected.begin(), unconnected.end(), symbol) != unconnected.end();
        };
        plugin_harness tested(plugin, {48000.0, 8192, unconnected});
        // The reference has every port connected. It is given what the plugin should assume for
        // each port left out: the default of a control, or no events for the MIDI input.
        plugin_harness expected(plugin, {});
        ASSERT_TRUE(tested.ok() && expected.ok());
        tested.bandwidth() = host_bandwidth;
        // The tested host is set to 3 and 4 even where the port is unconnected. Equal outputs then
        // show that the plugin used its default and not the host's value.
        expected.bandwidth() = left_out("bandwidth_in") ? 6.0f : host_bandwidth;
        tested.division() = host_division;
        expected.division() = left_out("division_in") ? 24.0f : host_division;
        // Read before the first block, so that the check after the loop can tell whether the
        // plugin wrote to the unconnected port's buffer.
        const float bpm_before = tested.bpm();

        for (int block = 0; block < 10000; ++block) {
            // The events are stamped in frames from the start of the scenario, so the host is told
            // the block's first frame. Block 2, for example, takes the events up to but not
            // including frame 768.
            const int64_t first = int64_t{block} * 256;
            const std::span<const midi_event> in_block = slicer.take_until(first + 256);
            tested.host().run(256, in_block, first);
            expected.host().run(256, left_out("midi_in") ? std::span<const midi_event>{} : in_block, first);
            std::string where = "block " + std::to_string(block) + ", unconnected:";
            for (const std::string& symbol : unconnected) {
                where += " " + symbol;
            }
            if (!left_out("bpm_out")) {
                // Exact equality is meant: both instances run the same code on the same input, so
                // even a rounding difference would show that the missing port had an effect.
                ASSERT_EQ(tested.bpm(), expected.bpm()) << where;
            }
            for (const char* symbol : {"running_out", "start_out", "clock_out"}) {
                if (!left_out(symbol)) {
                    const std::span<const float> out = tested.host().signal(symbol);
                    ASSERT_TRUE(std::equal(out.begin(), out.end(), expected.host().signal(symbol).begin())) << where;
                }
            }
        }
        if (left_out("bpm_out")) {
            EXPECT_EQ(tested.bpm(), bpm_before) << "an unconnected output is not written";
        }
        // Nine of the 23 cases get here: those where a single port other than these two is
        // unconnected. Without this check two instances that both ignored the clock would pass.
        if (!left_out("midi_in") && !left_out("bpm_out")) {
            EXPECT_NEAR(tested.bpm(), 120.0f, 0.5f) << "the clock was followed";
        }
    }
}

// At both ends of the bandwidth range and of the tempo range, a loop seeded
// from a 2 % wrong interval settles on an even clock.
TEST_P(bundle_in_build_tree, LoopSettlesAcrossTheBandwidthAndTempoRanges)
{
    // Read from the Turtle instead of written out, so the test follows the range if it changes.
    LilvNode *def, *min, *max;
    lilv_port_get_range(plugin, port("bandwidth_in"), &def, &min, &max);
    const float settings[] = {lilv_node_as_float(min), lilv_node_as_float(max)};
    for (LilvNode* node : {def, min, max}) {
        lilv_node_free(node);
    }

    for (float bandwidth : settings) {
        for (float tempo : {15.0f, 300.0f}) {
            // 8000 frames at 15 BPM and 400 at 300 BPM, both whole, so the tempo expected at the
            // end is exact.
            const auto interval = static_cast<uint32_t>(48000.0f * 60.0f / (tempo * 24.0f));
            plugin_harness instance(plugin, {});
            ASSERT_TRUE(instance.ok()) << instance.error();
            instance.bandwidth() = bandwidth;
            instance.run(1); // a tick on frame 0 would not count as the reference
            // The tick on frame 0 is followed by the next one after 8160 frames instead of 8000,
            // or 408 instead of 400. The first interval the loop sees is thus 2 % too long.
            instance.run(interval + interval / 50, message_at(0));
            float worst_late_error = 0.0f;
            for (int tick = 0; tick < 8000; ++tick) {
                instance.run(interval, message_at(0));
                // Checked on each tick because std::max below would drop a NaN: the comparison
                // with it is false, and the old maximum stays.
                ASSERT_TRUE(std::isfinite(instance.bpm()));
                // The first 7000 ticks are left for settling. Taking the worst of the last 1000,
                // and not just the final value, also catches a loop that keeps swinging around the
                // tempo.
                if (tick >= 7000) {
                    worst_late_error = std::max(worst_late_error, std::fabs(instance.bpm() - tempo));
                }
            }
            EXPECT_LT(worst_late_error, 0.01f) << "bandwidth " << bandwidth << ", " << tempo << " BPM";
        }
    }
}

// The presets, as a host lists and applies them: each sets bandwidth_in and
// follow_in, both, so that one applied after another leaves nothing behind,
// and nothing else; the values reach the ports.
TEST_P(bundle_in_build_tree, PresetsSetTheBandwidthAndFollowingForTheirUse)
{
    const std::map<std::string, std::pair<float, float>> expected = {
        {"Clean clock, moving tempo", {3.0f, 1.0f}},
        {"Default", {6.0f, 0.0f}},
        {"Jittery USB interface", {12.0f, 0.0f}},
        {"Steadiest, fixed tempo", {20.0f, 0.0f}},
    };
    LilvNode* preset_class = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(world, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(plugin, preset_class);
    std::map<std::string, std::pair<float, float>> applied;
    LILV_FOREACH (nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        // The world knows at first only that the preset exists; its label and port values are in a
        // file of its own. This has to come before the label is looked up and before the state is
        // made.
        ASSERT_GE(lilv_world_load_resource(world, preset), 0) << lilv_node_as_uri(preset);
        LilvNodes* labels = lilv_world_find_nodes(world, preset, label, nullptr);
        ASSERT_EQ(lilv_nodes_size(labels), 1u) << lilv_node_as_uri(preset);
        const std::string name = lilv_node_as_string(lilv_nodes_get_first(labels));
        lilv_nodes_free(labels);

        // A new instance for each preset, so no value can carry over from the one before.
        plugin_harness instance(plugin, {});
        ASSERT_TRUE(instance.ok()) << instance.error();
        // No preset uses 1 for the bandwidth or 0.5 for following, so a value that a preset failed
        // to set would show up in the final comparison.
        instance.bandwidth() = 1.0f;
        instance.follow() = 0.5f;
        urid_table urids;
        // The state's value types are numbered by this map, so float_type below must come from the
        // same urids to compare equal.
        LilvState* state = lilv_state_new_from_world(world, urids.feature_data(), preset);
        ASSERT_NE(state, nullptr) << name;
        // lilv takes a plain function pointer, so the lambda cannot capture; what it needs reaches
        // it through the data pointer.
        struct host {
            plugin_harness& instance;
            LV2_URID float_type;
            std::vector<std::string> symbols;
        } target{instance, urids.map(LV2_ATOM__Float), {}};
        lilv_state_emit_port_values(
            state,
            [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
                auto* to = static_cast<host*>(data);
                // Recorded before the filter, so a preset that names an unknown port or holds a
                // value of another type still fails the comparison of symbols.
                to->symbols.emplace_back(symbol);
                if (to->instance.host().has_port(symbol) && type == to->float_type && size == sizeof(float)) {
                    std::memcpy(&to->instance.host().control(symbol), value, sizeof(float));
                }
            },
            &target);
        lilv_state_free(state);
        std::sort(target.symbols.begin(), target.symbols.end());
        EXPECT_EQ(target.symbols, (std::vector<std::string>{"bandwidth_in", "follow_in"})) << name;
        applied[name] = {instance.bandwidth(), instance.follow()};
        // Two ticks on the same frame of blocks of 960 are 960 frames apart, and that one interval
        // already gives exactly 125 BPM.
        instance.run(960, message_at(10));
        instance.run(960, message_at(10));
        EXPECT_EQ(instance.bpm(), 125.0f) << name << ": the plugin runs with it";
    }
    lilv_nodes_free(presets);
    lilv_node_free(label);
    lilv_node_free(preset_class);
    // Comparing the whole map also catches a preset that is missing, renamed or added.
    EXPECT_EQ(applied, expected);
}

// States that a host saved before the newer controls existed (lilv's
// for jalv from 0.4.1 and 0.6.0, as jalv saves one) restore what they hold;
// a port they do not name keeps its default, off.
TEST(bundle, AStateSavedWithoutTheNewerPortsRestoresThemOff)
{
    // Division 6 and both bandwidths differ from the defaults of 24 and 6, and follow is 1 in the
    // second state, so these values can come only from the files.
    const struct {
        const char* saved_by;
        float bandwidth, division, follow;
    } states[] = {{"jalv-0.4.1", 12.0f, 6.0f, 0.0f}, {"jalv-0.6.0", 3.0f, 6.0f, 1.0f}};
    for (const auto& saved : states) {
        const LilvPlugin* plugin = find_plugin(TAVRIN_URI);
        plugin_harness instance(plugin, {});
        ASSERT_TRUE(instance.ok()) << instance.error();
        urid_table urids;
        const std::string path = std::string(TAVRIN_FIXTURES "/states/") + saved.saved_by + "/state.ttl";
        LilvState* state = lilv_state_new_from_file(bundle_world(), urids.feature_data(), nullptr, path.c_str());
        ASSERT_NE(state, nullptr) << path;
        struct host {
            plugin_harness& instance;
            LV2_URID float_type;
        } target{instance, urids.map(LV2_ATOM__Float)};
        lilv_state_emit_port_values(
            state,
            [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
                auto* to = static_cast<host*>(data);
                // Symbols the plugin lacks and values that are not a single float are passed over
                // before anything is copied into the control.
                if (to->instance.host().has_port(symbol) && type == to->float_type && size == sizeof(float)) {
                    std::memcpy(&to->instance.host().control(symbol), value, sizeof(float));
                }
            },
            &target);
        lilv_state_free(state);
        EXPECT_EQ(instance.bandwidth(), saved.bandwidth) << saved.saved_by;
        EXPECT_EQ(instance.division(), saved.division) << saved.saved_by;
        EXPECT_EQ(instance.follow(), saved.follow) << saved.saved_by;
        // The test never sets these three, so they show what a new instance starts with and that
        // the state left them alone.
        EXPECT_EQ(instance.grid(), 0.0f) << saved.saved_by;
        EXPECT_EQ(instance.position(), 0.0f) << saved.saved_by;
        EXPECT_EQ(instance.offset(), 0.0f) << saved.saved_by;
    }
}

// The two libraries are built from one source: the same clock, the same bits.
TEST(bundle, BothPluginsGiveBitIdenticalOutputs)
{
    plugin_harness cv(find_plugin(TAVRIN_URI), {});
    plugin_harness audio(find_plugin(TAVRIN_AUDIO_URI), {});
    ASSERT_TRUE(cv.ok() && audio.ok());
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 differ. The sizes are
    // checked first, so memcmp stays inside both spans.
    auto same = [](std::span<const float> a, std::span<const float> b, uint32_t n) {
        return a.size() == n && b.size() == n && std::memcmp(a.data(), b.data(), n * sizeof(float)) == 0;
    };
    // The fixed seed gives the same blocks and messages in every run, so a failing block number
    // can be reproduced.
    splitmix64 random{9};
    // Six of the ten entries are Timing Clock, so ticks prevail over the transport messages; 0x90
    // is a channel message that carries no timing.
    const uint8_t messages[] = {0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xFA, 0xFC, 0xFB, 0x90};
    for (int block = 0; block < 3000; ++block) {
        const auto n = static_cast<uint32_t>(random.between(1, 1000));
        // -1 stands for no message and n - 1 is the block's last frame, so the stamp never falls
        // outside the block. Blocks of a single frame occur as well.
        const int64_t frame = random.between(-1, n - 1);
        const uint8_t status = messages[random.next() % std::size(messages)];
        cv.run(n, message_at(frame, status));
        audio.run(n, message_at(frame, status));
        // Held in variables because memcmp needs their addresses.
        const float cv_bpm = cv.bpm(), audio_bpm = audio.bpm();
        ASSERT_EQ(std::memcmp(&cv_bpm, &audio_bpm, sizeof(float)), 0) << "block " << block;
        ASSERT_TRUE(same(cv.running(), audio.running(), n)) << "block " << block;
        ASSERT_TRUE(same(cv.start(), audio.start(), n)) << "block " << block;
        ASSERT_TRUE(same(cv.clock(), audio.clock(), n)) << "block " << block;
    }
}
