/*
 * Hands each event of a frame-ordered list to at most one block: play picks a length, take_until
 * moves a cursor up to the block's end, the instance runs, then the callback.
 */
#include "block_slicer.h"

#include <algorithm>

std::span<const midi_event> block_slicer::take_until(int64_t end)
{
    const size_t first = next_;
    while (next_ < events_.size() && events_[next_].frame < end) {
        ++next_;
    }
    return events_.subspan(first, next_ - first);
}

void play(plugin_instance& instance, std::span<const midi_event> events, int64_t total_frames,
          const std::function<uint32_t(int64_t first)>& block_length,
          const std::function<void(int64_t first, uint32_t n)>& after_block)
{
    block_slicer slicer(events);
    for (int64_t first = 0; first < total_frames;) {
        // Of 1000 frames in blocks of 256, the last is cut to 232. block_length must not return 0,
        // or first never advances.
        const auto n = static_cast<uint32_t>(std::min<int64_t>(block_length(first), total_frames - first));
        instance.run(n, slicer.take_until(first + n), first);
        after_block(first, n);
        first += n;
    }
}
