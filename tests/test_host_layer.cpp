// The host layer the suites and tavrin-render stand on: what it writes into
// a sequence, where it cuts a stream of events into blocks, and which ports
// it feeds.
#include "block_slicer.h"
#include "event_writer.h"
#include "plugin_harness.h"
#include "plugin_world.h"

#include <lv2/midi/midi.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A stand-in for the plugins of the odd_ports bundle, which have no
// library: it records where each port was connected.
std::map<uint32_t, void*> connections;

LV2_Handle record_instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*)
{
    connections.clear();
    return &connections;
}
void record_connect(LV2_Handle, uint32_t port, void* data) { connections[port] = data; }
void record_run(LV2_Handle, uint32_t) {}
void record_cleanup(LV2_Handle) {}

} // namespace

TEST(EventWriter, AFullSequenceTakesNoPartOfAnotherEvent)
{
    urid_table urids;
    const uint8_t clock = 0xF8;
    event_writer writer(urids, sizeof(LV2_Atom_Sequence) + 24 + 16); // one event and two thirds
    EXPECT_TRUE(writer.add(3, urids.map(LV2_MIDI__MidiEvent), &clock, 1));
    EXPECT_FALSE(writer.add(4, urids.map(LV2_MIDI__MidiEvent), &clock, 1));
    const LV2_Atom_Sequence* seq = writer.sequence();
    EXPECT_EQ(seq->atom.size, sizeof(LV2_Atom_Sequence_Body) + 24);
    EXPECT_EQ(seq->atom.type, urids.map(LV2_ATOM__Sequence));
    const auto* event = reinterpret_cast<const LV2_Atom_Event*>(seq + 1);
    EXPECT_EQ(event->time.frames, 3);
    EXPECT_EQ(event->body.size, 1u);
    EXPECT_EQ(*reinterpret_cast<const uint8_t*>(event + 1), clock);
}

TEST(BlockSlicer, AnEventOnABlocksLastFrameStaysInItTheNextFrameStartsTheNext)
{
    const std::vector<midi_event> events = {clock_at(0), clock_at(255), clock_at(256), clock_at(511), clock_at(512)};
    block_slicer slicer(events);
    const std::vector<std::vector<int64_t>> expected = {{0, 255}, {256, 511}, {512}, {}};
    for (int64_t block = 0; block < 4; ++block) {
        std::vector<int64_t> frames;
        for (const midi_event& e : slicer.take_until((block + 1) * 256)) {
            frames.push_back(e.frame);
        }
        EXPECT_EQ(frames, expected[block]) << "block " << block;
    }
}

// A block with more events than the sequence had room for moves it; the
// plugin reads the new one to its end.
TEST(PluginInstance, ABlockOfManyEventsReachesThePlugin)
{
    plugin_harness plugin;
    plugin.run(960, {clock_at(10)});
    std::vector<midi_event> crowded(60000, midi_event{5, {0xFE}}); // Active Sensing, passed over
    crowded.push_back(clock_at(20));
    plugin.run(960, crowded);
    EXPECT_NEAR(plugin.bpm(), 48000.0 * 60.0 / (24.0 * 970.0), 0.001) << "seeded from the tick after the crowd";
}

// As jalv does: a mandatory port of a kind the host cannot feed refuses the
// plugin, by the port's name; an optional one is left unconnected; every
// atom input is fed, the first with the events, any other with an empty
// sequence.
TEST(PluginInstance, FeedsEveryPortItCanAndRefusesAMandatoryOneItCannot)
{
    std::string error;
    const auto world = plugin_world::load(TAVRIN_FIXTURES "/bundles/odd_ports.lv2", error);
    ASSERT_NE(world, nullptr) << error;
    const struct {
        const char* uri;
        std::string refusal;
        std::set<uint32_t> connected;
    } rows[] = {
        {"urn:tavrin:test:unknown-kind",
         "the plugin's port 'strange' is of a kind this host cannot feed, and not connectionOptional", {}},
        {"urn:tavrin:test:optional-unknown-kind", "", {0}},
        {"urn:tavrin:test:two-atom-inputs", "", {0, 1, 2}},
    };
    for (const auto& r : rows) {
        const LilvPlugin* plugin = world->find(r.uri, error);
        ASSERT_NE(plugin, nullptr) << error;
        const LV2_Descriptor descriptor = {r.uri,   record_instantiate, record_connect, nullptr,
                                           record_run, nullptr,         record_cleanup, nullptr};
        connections.clear();
        error.clear();
        const auto instance = plugin_instance::in_process(plugin, &descriptor, {}, error);
        EXPECT_EQ(error, r.refusal) << r.uri;
        ASSERT_EQ(instance == nullptr, !r.refusal.empty()) << r.uri;
        std::set<uint32_t> connected;
        for (const auto& [port, buffer] : connections) {
            if (buffer) connected.insert(port);
        }
        EXPECT_EQ(connected, r.connected) << r.uri;
        if (connected.count(1) && connected.count(0)) {
            const auto* second = static_cast<const LV2_Atom_Sequence*>(connections[1]);
            EXPECT_NE(connections[1], connections[0]) << "each atom input has a buffer of its own";
            EXPECT_EQ(second->atom.type, instance->urids().map(LV2_ATOM__Sequence));
            EXPECT_EQ(second->atom.size, sizeof(LV2_Atom_Sequence_Body)) << "an empty sequence";
            EXPECT_EQ(connections[0], static_cast<void*>(instance->input().sequence()));
        }
    }
}
