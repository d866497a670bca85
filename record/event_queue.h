// What clock_record's process callback hands to its writer: events in a
// fixed ring, one producer and one consumer, no lock and no allocation.
#ifndef TAVRIN_RECORD_EVENT_QUEUE_H
#define TAVRIN_RECORD_EVENT_QUEUE_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

enum class event_kind : uint8_t { first, edge, midi, sound, missed, back, overflow };

struct record_event {
    event_kind kind;
    uint32_t channel; // the signal, for edge and sound
    uint32_t frame;   // JACK frame time
    uint32_t value;   // high (edge), status byte (midi, a pointer's sixteenths above it), samples (sound), frames (missed, back), events (overflow)
};

template <size_t capacity>
class event_queue {
    static_assert((capacity & (capacity - 1)) == 0, "a power of two");

public:
    // False, and nothing stored, when the ring is full.
    bool push(const record_event& e)
    {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == capacity) {
            return false;
        }
        ring_[head & (capacity - 1)] = e;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    bool pop(record_event& e)
    {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) {
            return false;
        }
        e = ring_[tail & (capacity - 1)];
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<record_event, capacity> ring_{};
    std::atomic<size_t> head_{0}, tail_{0};
};

#endif
