// run must never touch the heap: this suite replaces the allocator (malloc,
// calloc, realloc, free, operator new and delete) and counts every call made
// while the plugin runs. It has its own executable, since a sanitizer's
// allocator cannot be replaced.
#include "plugin_harness.h"

#include <lv2/midi/midi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

extern "C" {
// The C library's own entry points. The replacements below forward to these, since calling malloc
// from within malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

// Both are initialised at compile time, so they are valid even for heap calls made before main
// starts.
std::atomic<bool> watching{false};
std::atomic<long> heap_calls{0};

void note_call()
{
    if (watching.load(std::memory_order_relaxed)) {
        heap_calls.fetch_add(1, std::memory_order_relaxed);
    }
}

// Goes straight to the C library, as a detour through malloc would count each new twice. A size of
// 0 becomes 1 because operator new may not return null, while malloc(0) may.
void* allocate(size_t size)
{
    note_call();
    if (void* p = __libc_malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// Counts the heap calls made by `work`.
template <typename Work> long heap_calls_during(Work work)
{
    // The counter is cleared before watching begins and read after it ends, so only calls made
    // within `work` are in the result.
    heap_calls = 0;
    watching = true;
    work();
    watching = false;
    return heap_calls;
}

} // namespace

extern "C" {
void* malloc(size_t size)
{
    note_call();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    note_call();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size)
{
    note_call();
    return __libc_realloc(p, size);
}
void free(void* p)
{
    note_call();
    __libc_free(p);
}
}

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
// The deletes do not count for themselves: free above does it, once for each.
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

TEST(RealTime, TheCounterSeesEveryKindOfHeapCall)
{
    // Malloc, realloc and free make three, calloc and its free two, and each new with its delete
    // two more: nine. Without this proof a zero in the next test could mean a counter that sees
    // nothing.
    const long calls = heap_calls_during([] {
        void* a = std::malloc(16);
        a = std::realloc(a, 32);
        std::free(a);
        std::free(std::calloc(2, 8));
        delete new int(1);
        delete[] new int[4];
    });
    EXPECT_EQ(calls, 9);
}

TEST(RealTime, RunNeverTouchesTheHeap)
{
    plugin_harness plugin;
    // Prepared outside the watch: busy clocks at several tempi, every
    // transport message, empty, foreign and out-of-block events.
    std::vector<std::unique_ptr<event_writer>> blocks;
    const LV2_URID midi = plugin.urids().map(LV2_MIDI__MidiEvent);
    const uint8_t clock = 0xF8, start = 0xFA, stop = 0xFC, resume = 0xFB;
    for (int pattern = 0; pattern < 64; ++pattern) {
        auto& seq = *blocks.emplace_back(std::make_unique<event_writer>(plugin.urids(), 4096));
        // Pattern 0 has a tick every 40 frames, 13 in the block; pattern 63 has one every 103
        // frames, 5 in all.
        for (int64_t f = pattern % 7; f < 512; f += 40 + pattern) {
            seq.add(f, midi, &clock, 1);
        }
        const uint8_t* transport[] = {&start, &stop, &resume};
        if (pattern % 5 == 0) seq.add(500, midi, transport[pattern % 3], 1);
        // Added after later frames, so the plugin also meets events out of time order.
        if (pattern % 9 == 0) seq.add(3, midi, nullptr, 0);
        if (pattern % 11 == 0) seq.add(9999, midi, &clock, 1);
        if (pattern % 13 == 0) seq.add(6, midi + 100, &clock, 1);
    }
    const float bandwidths[] = {6.0f, 1.0f, 20.0f, 0.0f, NAN};
    const float divisions[] = {24.0f, 1.0f, 0.0f, 2.5f, 96.0f};

    const LV2_Descriptor& d = plugin.descriptor();
    const uint32_t midi_in = plugin.host().index_of("midi_in");
    const long calls = heap_calls_during([&] {
        for (int block = 0; block < 20000; ++block) {
            if (block % 1000 == 0) {
                // Both lists have five entries and step together every 1000 blocks, so the 20000
                // blocks go through the same five pairs four times, zeros and NaN included.
                plugin.bandwidth() = bandwidths[(block / 1000) % std::size(bandwidths)];
                plugin.division() = divisions[(block / 1000) % std::size(divisions)];
            }
            // The port is moved to a prepared buffer inside the watch, so connect_port is held to
            // the same rule as run.
            d.connect_port(plugin.handle(), midi_in, blocks[block % blocks.size()]->sequence());
            d.run(plugin.handle(), 512);
        }
    });
    EXPECT_EQ(calls, 0);
    // Shows that the plugin did advance, since a run that did nothing would also make no heap
    // calls.
    EXPECT_GT(plugin.state().frame_counter, 0u);
}
