// A stream of events stamped with absolute frames, cut into the host's
// blocks: the one place where events meet block boundaries.
#ifndef TAVRIN_HOST_BLOCK_SLICER_H
#define TAVRIN_HOST_BLOCK_SLICER_H

#include "midi_event.h"
#include "plugin_instance.h"

#include <cstdint>
#include <functional>
#include <span>

class block_slicer {
public:
    // `events` in frame order; they must outlive the slicer.
    explicit block_slicer(std::span<const midi_event> events) : events_(events) {}

    // The events not yet taken that fall before `end`.
    std::span<const midi_event> take_until(int64_t end);

private:
    std::span<const midi_event> events_;
    size_t next_ = 0;
};

// Runs `events` through consecutive blocks from frame 0 to `total_frames`.
// `block_length(first)` is asked before each block, which may change the
// instance's controls, and the last block is cut at `total_frames`;
// `after_block(first, n)` is called after each.
void play(plugin_instance& instance, std::span<const midi_event> events, int64_t total_frames,
          const std::function<uint32_t(int64_t first)>& block_length,
          const std::function<void(int64_t first, uint32_t n)>& after_block);

#endif
