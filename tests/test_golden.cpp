// A fixed, jittery, tempo-changing clock with transport and division changes,
// compared bit for bit with a committed golden file. The same file must pass
// on every architecture: this is what shows the arithmetic is portable.
// TAVRIN_UPDATE_GOLDEN=1 rewrites the file instead of comparing.
#include "block_slicer.h"
#include "output_hash.h"
#include "plugin_harness.h"
#include "splitmix64.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int64_t second = 48000;

// Tick interval in frames at a given time: steps and a ramp.
int64_t interval_at(int64_t frame)
{
    if (frame < 20 * second) return 1000; // 120 BPM
    if (frame < 30 * second) return 1000 - (frame - 20 * second) * 143 / (10 * second); // ramp to 140
    if (frame < 50 * second) return 857;
    if (frame < 65 * second) return 1333; // 90 BPM
    if (frame < 80 * second) return 400;  // 300 BPM
    if (frame < 95 * second) return 7900; // about 15 BPM
    return 960;                           // 125 BPM
}

struct control_change {
    int64_t frame;
    float bandwidth, division;
};

// The committed bits were made from this clock of whole-frame intervals and
// frame jitter; a scenario's clock, timed in seconds, would stamp other frames.
std::vector<midi_event> scripted_clock(int64_t total)
{
    splitmix64 random{42};
    std::vector<midi_event> events;
    const int64_t transport[][2] = {{1 * second, 0xFA},  {45 * second, 0xFC}, {52 * second, 0xFB},
                                    {70 * second, 0xFC}, {72 * second, 0xFA}, {100 * second, 0xFC},
                                    {101 * second, 0xFA}};
    size_t next_transport = 0;
    for (int64_t tick = second / 10; tick < total; tick += interval_at(tick)) {
        for (; next_transport < std::size(transport) && transport[next_transport][0] <= tick; ++next_transport) {
            events.push_back({transport[next_transport][0], {static_cast<uint8_t>(transport[next_transport][1])}});
        }
        events.push_back(clock_at(tick + random.between(-48, 48))); // about ±1 ms
    }
    return events;
}

std::string hex(uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

std::string hex_bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    char text[9];
    std::snprintf(text, sizeof text, "%08" PRIx32, bits);
    return text;
}

// Runs the script and returns the lines of its golden file.
std::vector<std::string> render_script()
{
    constexpr int64_t total = 110 * second;
    const control_change controls[] = {{0, 6.0f, 24.0f},      {25 * second, 6.0f, 6.0f},
                                       {40 * second, 3.0f, 6.0f}, {55 * second, 3.0f, 96.0f},
                                       {75 * second, 12.0f, 2.5f}, {90 * second, 20.0f, 24.0f},
                                       {104 * second, 1.0f, 24.0f}};
    const uint32_t block_lengths[] = {64, 128, 256, 1000, 37, 4096, 512, 1};
    const std::vector<midi_event> events = scripted_clock(total);

    plugin_harness plugin;
    splitmix64 random{7};
    std::vector<std::string> lines;
    output_hash signals;
    size_t next_control = 0;
    const auto block_length = [&](int64_t block_start) {
        for (; next_control < std::size(controls) && controls[next_control].frame <= block_start; ++next_control) {
            plugin.bandwidth() = controls[next_control].bandwidth;
            plugin.division() = controls[next_control].division;
        }
        return block_lengths[random.next() % std::size(block_lengths)];
    };
    play(plugin.host(), events, total, block_length, [&](int64_t, uint32_t) {
        for (std::span<const float> out : {plugin.running(), plugin.start(), plugin.clock()}) {
            signals.add(out);
        }
        lines.push_back(hex_bits(plugin.bpm()));
    });
    lines.insert(lines.begin(), "signals " + hex(signals.value));
    return lines;
}

} // namespace

TEST(Golden, ScriptedClockGivesTheCommittedBits)
{
    const std::vector<std::string> lines = render_script();
    if (std::getenv("TAVRIN_UPDATE_GOLDEN")) {
        std::ofstream out(TAVRIN_GOLDEN_FILE);
        for (const std::string& line : lines) {
            out << line << '\n';
        }
        GTEST_SKIP() << "rewrote " << TAVRIN_GOLDEN_FILE;
    }

    std::ifstream in(TAVRIN_GOLDEN_FILE);
    ASSERT_TRUE(in) << "cannot read " << TAVRIN_GOLDEN_FILE;
    std::vector<std::string> golden;
    for (std::string line; std::getline(in, line);) {
        golden.push_back(line);
    }
    ASSERT_EQ(lines.size(), golden.size());
    EXPECT_EQ(lines[0], golden[0]) << "the per-frame signals differ";
    for (size_t block = 1; block < lines.size(); ++block) {
        ASSERT_EQ(lines[block], golden[block]) << "bpm_out of block " << block - 1;
    }
}
