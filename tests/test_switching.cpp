// grid_in and follow_in switched while a real clock runs, at each of many
// consecutive blocks: the division keeps its count (no tick counted twice or
// skipped), and the tempo moves no further than the estimator switched to
// strays on that clock. The clocks are records of real sources: seq66 at
// 140 BPM, every tick stamped on its 256-frame period's first frame, and a
// USB-like interface at 120 BPM (each tick on the next millisecond plus up
// to half of one, three ticks together every two seconds).
#include "block_slicer.h"
#include "bundle_plugin.h"
#include "plugin_harness.h"
#include "record_file.h"
#include "tick_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t block = 256;
constexpr float sixteenths = 6.0f;
constexpr int64_t switch_blocks = 150;

// The source's MIDI of a record, from its first frame, cut `seconds` in.
std::vector<midi_event> recorded_clock(const std::string& name, double seconds)
{
    std::ifstream in(std::string(TAVRIN_RECORD_FIXTURES) + "/" + name);
    record r;
    std::string error;
    EXPECT_TRUE(read_record(in, r, error)) << name << ": " << error;
    std::vector<midi_event> events;
    for (const recorded_message& m : r.midi) {
        if (m.frame < seconds * r.rate) {
            events.push_back({m.frame, {m.status}});
        }
    }
    return events;
}

struct clock_case {
    const char* record;
    double bpm; // the source's tempo
};
constexpr clock_case clocks[] = {{"seq66-140.record", 140.0}, {"usb-like-120.record", 120.0}};

// The controls at each block: off before the switch, on from it, or the
// other way round.
struct switched {
    bool grid; // grid_in switched, else follow_in
    bool on;   // switched on, else off
    int64_t at; // the block of the switch
};

struct run_result {
    std::vector<int64_t> pulses; // clock_out's onsets, in frames
    std::vector<float> bpm;      // after each block
};

run_result run_switched(const std::vector<midi_event>& events, int64_t frames, const switched& sw, bool follow_too)
{
    plugin_harness plugin(bundle_plugin(), {48000.0, block, {}});
    EXPECT_TRUE(plugin.ok()) << plugin.error();
    run_result out;
    if (!plugin.ok()) {
        return out;
    }
    plugin.division() = sixteenths;
    bool high = false;
    play(plugin.host(), events, frames,
         [&](int64_t first) {
             const bool after = first / block >= sw.at;
             const float value = after == sw.on ? 1.0f : 0.0f;
             (sw.grid ? plugin.grid() : plugin.follow()) = value;
             if (sw.grid) {
                 plugin.follow() = follow_too ? 1.0f : 0.0f;
             }
             return block;
         },
         [&](int64_t first, uint32_t n) {
             for (uint32_t j = 0; j < n; ++j) {
                 const bool now = plugin.clock()[j] > 0.5f;
                 if (now && !high) {
                     out.pulses.push_back(first + j);
                 }
                 high = now;
             }
             out.bpm.push_back(plugin.bpm());
         });
    return out;
}

// Which ticks a pulse may stand for: a tick whose frame it starts on (in a
// burst, several ticks share one), or the tick whose place on the clock's
// grid, a line through every tick sent, is nearest to it.
class tick_places {
public:
    explicit tick_places(const std::vector<midi_event>& events)
    {
        for (const midi_event& e : events) {
            if (e.bytes[0] == 0xF8) sent_.push_back(e.frame);
        }
        line_ = line_through(sent_, 0, sent_.size());
    }
    // The source's own tempo: the line's.
    double bpm() const { return tempo_of_line(line_); }
    bool may_stand_for(int64_t pulse, size_t tick) const
    {
        return (tick < sent_.size() && sent_[tick] == pulse) ||
               std::lround((static_cast<double>(pulse) - line_.origin) / line_.interval) == static_cast<long>(tick);
    }

private:
    std::vector<int64_t> sent_;
    tick_line line_{};
};
} // namespace

// Switched off or on at each of 150 consecutive blocks, ten seconds in,
// with follow_in off and on: the kth pulse stands for the (6k + 6)th tick,
// to the end. A pulse the grid drew ahead of its tick is not drawn
// again when the grid goes off, and one owed to a tick that came is not lost.
TEST(Switching, GridInKeepsTheDivisionsCount)
{
    for (const clock_case& clock : clocks) {
        const std::vector<midi_event> events = recorded_clock(clock.record, 16.0);
        const int64_t frames = events.back().frame + 4800;
        const tick_places places(events);
        const int64_t first_switch = 10 * 48000 / block;
        for (bool follow_too : {false, true}) {
            for (bool on : {false, true}) {
                for (int64_t at = first_switch; at < first_switch + switch_blocks; ++at) {
                    const run_result r = run_switched(events, frames, {true, on, at}, follow_too);
                    // The first pulse completes the division on the sixth tick.
                    for (size_t k = 0; k < r.pulses.size(); ++k) {
                        ASSERT_TRUE(places.may_stand_for(r.pulses[k], 6 * k + 5))
                            << clock.record << ", grid_in switched " << (on ? "on" : "off") << " at block " << at
                            << (follow_too ? ", follow_in on" : "") << ": pulse " << k << " at frame " << r.pulses[k];
                    }
                }
            }
        }
    }
}

// Switched off, from the switch on no reading strays from the source's
// tempo further than the loop alone does on that clock from eight beats on,
// plus 0.25 BPM: the loop is kept in step while the line is read. Switched
// on, for eight beats no further than the worse of the two alone, plus
// 0.25, and for the next eight no further than the line alone, plus 0.25:
// the line's first reading is a sound one.
TEST(Switching, FollowInMovesTheTempoNoFurtherThanTheEstimatorSwitchedTo)
{
    for (const clock_case& clock : clocks) {
        const std::vector<midi_event> events = recorded_clock(clock.record, 16.0);
        const int64_t frames = events.back().frame + 4800;
        const double truth = tick_places(events).bpm();
        const int64_t first_switch = 10 * 48000 / block;
        const auto eight_beats = static_cast<int64_t>(8 * 60.0 / clock.bpm * 48000.0 / block);
        // How far each alone strays, from eight beats after the first tick.
        const int64_t settled = events.front().frame / block + eight_beats;
        auto stray = [&](const std::vector<float>& bpm, int64_t from, int64_t to) {
            double worst = 0.0;
            for (int64_t i = from; i < std::min<int64_t>(to, static_cast<int64_t>(bpm.size())); ++i) {
                worst = std::max(worst, std::fabs(bpm[static_cast<size_t>(i)] - truth));
            }
            return worst;
        };
        const int64_t never = 1 << 30;
        const double loop_alone = stray(run_switched(events, frames, {false, true, never}, false).bpm, settled, never);
        const double line_alone = stray(run_switched(events, frames, {false, false, never}, false).bpm, settled, never);
        for (int64_t at = first_switch; at < first_switch + switch_blocks; ++at) {
            const std::string where = std::string(clock.record) + ", switched at block " + std::to_string(at);
            const std::vector<float> off = run_switched(events, frames, {false, false, at}, false).bpm;
            EXPECT_LE(stray(off, at, never), loop_alone + 0.25) << where << " off; the loop alone strays by " << loop_alone;
            const std::vector<float> on = run_switched(events, frames, {false, true, at}, false).bpm;
            EXPECT_LE(stray(on, at, at + eight_beats), std::max(loop_alone, line_alone) + 0.25) << where << " on";
            EXPECT_LE(stray(on, at + eight_beats, at + 2 * eight_beats), line_alone + 0.25)
                << where << " on; the line alone strays by " << line_alone;
        }
    }
}
