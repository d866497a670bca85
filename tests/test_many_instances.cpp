// Instances share nothing mutable: 64 of them run interleaved in one process,
// each with its own clock and settings, give the same bits as each alone.
#include "output_hash.h"
#include "plugin_harness.h"
#include "splitmix64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int instance_count = 64;
constexpr int64_t total_frames = 20 * 48000;

// One instance's own session: its tempo, jitter, block length and settings.
class session {
public:
    explicit session(int id)
        : random_{static_cast<uint64_t>(id) + 1}, interval_(600.0 + 37.0 * id),
          block_(32u << (id % 6)), plugin_(std::make_unique<plugin_harness>())
    {
        const float bandwidths[] = {1.0f, 3.0f, 6.0f, 12.0f, 20.0f};
        const float divisions[] = {1.0f, 3.0f, 6.0f, 24.0f, 96.0f, 2.5f};
        plugin_->bandwidth() = bandwidths[id % 5];
        plugin_->division() = divisions[id % 6];
        stop_at_ = 48000 * (5 + id % 7);
    }

    bool done() const { return start_ >= total_frames; }

    void run_block()
    {
        std::vector<midi_event> events;
        if (start_ == 0) events.push_back(start_at(id_offset()));
        if (start_ <= stop_at_ && stop_at_ < start_ + block_) events.push_back(stop_at(stop_at_ - start_));
        for (; next_tick_ < static_cast<double>(start_ + block_); next_tick_ += interval_) {
            const int64_t stamp = std::llround(next_tick_) + random_.between(-48, 48) - start_;
            events.push_back(clock_at(std::clamp<int64_t>(stamp, 0, block_ - 1)));
        }
        std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.frame < b.frame; });
        plugin_->run(block_, events);
        hash_.add(plugin_->bpm());
        hash_.add(plugin_->running());
        hash_.add(plugin_->start());
        hash_.add(plugin_->clock());
        start_ += block_;
    }

    uint64_t hash() const { return hash_.value; }

private:
    int64_t id_offset() const { return static_cast<int64_t>(interval_) % block_; }

    splitmix64 random_;
    double interval_, next_tick_ = 100.0;
    uint32_t block_;
    int64_t start_ = 0, stop_at_;
    std::unique_ptr<plugin_harness> plugin_;
    output_hash hash_;
};

} // namespace

TEST(ManyInstances, InterleavedRunsMatchEachInstanceAlone)
{
    std::vector<uint64_t> alone;
    for (int id = 0; id < instance_count; ++id) {
        session s(id);
        while (!s.done()) s.run_block();
        alone.push_back(s.hash());
    }

    std::vector<std::unique_ptr<session>> sessions;
    for (int id = 0; id < instance_count; ++id) {
        sessions.push_back(std::make_unique<session>(id));
    }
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
