// Records of real clock sources replayed through the plugin: seq66 stamping
// every tick on its period's first frame (at 120, 133.70 and 140 BPM, on
// 256- and 1024-frame periods, and through 17 Stops and Starts), a
// jack_midi_clock whose every interval errs on its own, a USB-like
// interface with its bursts, and a clock whose tempo drifts slowly. Each is
// judged against its own ticks: the tempo of the line through its latest
// eight beats.
#include "block_slicer.h"
#include "bundle_plugin.h"
#include "plugin_harness.h"
#include "record_file.h"
#include "tick_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t block = 256;

struct recorded {
    std::vector<midi_event> events;
    std::vector<int64_t> ticks;
    int64_t frames = 0;
};

recorded read_fixture(const std::string& name)
{
    std::ifstream in(std::string(TAVRIN_RECORD_FIXTURES) + "/" + name);
    record r;
    std::string error;
    EXPECT_TRUE(read_record(in, r, error)) << name << ": " << error;
    recorded out;
    for (const recorded_message& m : r.midi) {
        out.events.push_back({m.frame, {m.status}});
        if (m.status == 0xF8) out.ticks.push_back(m.frame);
    }
    out.frames = r.frames;
    return out;
}

// bpm_out after each block, with follow_in at `follow`.
std::vector<float> readings(const recorded& clock, float follow, uint32_t period = block)
{
    plugin_harness plugin(bundle_plugin(), {48000.0, period, {}});
    EXPECT_TRUE(plugin.ok()) << plugin.error();
    std::vector<float> bpm;
    if (!plugin.ok()) return bpm;
    plugin.follow() = follow;
    play(plugin.host(), clock.events, clock.frames, [&](int64_t) { return period; },
         [&](int64_t, uint32_t) { bpm.push_back(plugin.bpm()); });
    return bpm;
}

} // namespace

// From eight beats on, follow_in on reads each source within 0.1 % of its
// own tempo where its ticks keep to their clock: seq66 on 256-frame periods
// (a Start twice, and 17 restarts), the USB-like interface with its bursts,
// the slowly drifting clock. Where they do not (a clock whose every interval
// errs on its own, seq66 a tick late for forty ticks at a time on 1024-frame
// periods), it reads them closer than the loop alone, by half for the
// wandering one.
TEST(RecordedClocks, FollowInReadsEachSourceByItsOwnTicks)
{
    const struct {
        const char* name;
        uint32_t period; // the JACK period it was made with
        double part_of_tempo, part_of_loop; // the bound: of the tempo, or of the loop alone's worst
    } sources[] = {
        {"seq66-120.record", 256, 0.001, 0.0},
        {"seq66-133.70.record", 256, 0.001, 0.0},
        {"seq66-140.record", 256, 0.001, 0.0},
        {"seq66-120-restarts.record", 256, 0.001, 0.0},
        {"usb-like-120.record", 256, 0.001, 0.0},
        {"drift-120.record", 256, 0.001, 0.0},
        {"jack_midi_clock-120-J5.record", 256, 0.0, 0.5},
        {"seq66-120-period1024.record", 1024, 0.0, 1.0},
    };
    for (const auto& source : sources) {
        const recorded clock = read_fixture(source.name);
        const double on = off_own_tempo(clock.ticks, readings(clock, 1.0f, source.period), source.period).worst;
        const double bpm = tempo_of_line(line_through(clock.ticks, 0, clock.ticks.size()));
        const double bound =
            source.part_of_tempo > 0.0
                ? source.part_of_tempo * bpm
                : source.part_of_loop *
                      off_own_tempo(clock.ticks, readings(clock, 0.0f, source.period), source.period).worst;
        EXPECT_LE(on, bound) << source.name;
    }
}
