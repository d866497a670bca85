// Instances share nothing mutable: 64 of them run interleaved in one process,
// each with its own clock and settings, give the same bits as each alone.
#include "block_slicer.h"
#include "output_hash.h"
#include "plugin_harness.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr int instance_count = 64;

// One instance's own session: its clock (tempo, jitter, Start and Stop),
// block length and settings.
class session {
public:
    explicit session(int id) : plugin_(std::make_unique<plugin_harness>())
    {
        const float bandwidths[] = {1.0f, 3.0f, 6.0f, 12.0f, 20.0f};
        const float divisions[] = {1.0f, 3.0f, 6.0f, 24.0f, 96.0f, 2.5f};
        // The divisor is the tick spacing in frames at 48 kHz, 600 + 37 * id, so no two instances
        // share a tempo: id 0 gets 600 frames (200 BPM), id 63 gets 2931 frames (about 40.9 BPM).
        clock_.bpm = 48000.0 * 60.0 / (24.0 * (600.0 + 37.0 * id));
        clock_.jitter_ms = 1.0;
        clock_.seed = static_cast<uint64_t>(id) + 1;
        clock_.first_tick = 100.0 / 48000.0;
        clock_.transport = {{id * 0.001, 0xFA}, {5.0 + id % 7, 0xFC}};
        clock_.duration = 20.0;
        // Block lengths run from 32 to 1024 frames. Block and division both follow id % 6 while
        // bandwidth follows id % 5, so the mix of the three repeats after 30 ids.
        clock_.block = 32u << (id % 6);
        clock_.bandwidth = bandwidths[id % 5];
        clock_.division = divisions[id % 6];
        plugin_->bandwidth() = clock_.bandwidth;
        plugin_->division() = clock_.division;
        // The events come from the finished clock_, so each of its fields must be set before this
        // line, and the slicer needs the events in turn.
        events_ = scenario_events(clock_);
        slicer_ = std::make_unique<block_slicer>(events_);
    }

    bool done() const { return start_ >= scenario_frames(clock_); }

    void run_block()
    {
        plugin_->host().run(clock_.block, slicer_->take_until(start_ + clock_.block), start_);
        hash_.add(plugin_->bpm());
        hash_.add(plugin_->running());
        hash_.add(plugin_->start());
        hash_.add(plugin_->clock());
        // Advanced last, because the slicer's limit and the host's run above both count from the
        // block's first frame.
        start_ += clock_.block;
    }

    uint64_t hash() const { return hash_.value; }

private:
    scenario clock_;
    std::vector<midi_event> events_;
    std::unique_ptr<block_slicer> slicer_;
    int64_t start_ = 0;
    std::unique_ptr<plugin_harness> plugin_;
    output_hash hash_;
};

} // namespace

TEST(ManyInstances, InterleavedRunsMatchEachInstanceAlone)
{
    std::vector<uint64_t> alone;
    // Each session is destroyed before the next is built, so these reference runs never overlap.
    for (int id = 0; id < instance_count; ++id) {
        session s(id);
        while (!s.done()) s.run_block();
        alone.push_back(s.hash());
    }

    std::vector<std::unique_ptr<session>> sessions;
    for (int id = 0; id < instance_count; ++id) {
        sessions.push_back(std::make_unique<session>(id));
    }
    // One block from each unfinished session per pass. Sessions with long blocks drop out early,
    // and the loop ends after a pass in which none had a block left.
    for (bool any = true; any;) {
        any = false;
        for (auto& s : sessions) {
            if (!s->done()) {
                s->run_block();
                any = true;
            }
        }
    }
    for (int id = 0; id < instance_count; ++id) {
        EXPECT_EQ(sessions[id]->hash(), alone[id]) << "instance " << id;
    }
}
