// The host layer the suites and tavrin-render stand on: what it writes into
// a sequence, and where it cuts a stream of events into blocks.
#include "block_slicer.h"
#include "event_writer.h"
#include "plugin_harness.h"

#include <lv2/midi/midi.h>

#include <gtest/gtest.h>

#include <vector>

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
