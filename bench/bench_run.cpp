// Cost of run, called through the descriptor, in nanoseconds per frame,
// beside the floor of its job: writing the three per-frame outputs with
// plain fills and clearing clock_out once. Each case reports its ratio to
// the floor at the same block length, measured in the same run.
#include "tavrin_instance.h"

#include <benchmark/benchmark.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

constexpr int64_t block_lengths[] = {32, 64, 128, 256, 512, 1024, 4096};

LV2_URID map_uri(LV2_URID_Map_Handle, const char* uri)
{
    return std::strcmp(uri, LV2_MIDI__MidiEvent) == 0 ? 1 : 2;
}

// The block's MIDI input, prepared ahead for a cycle of blocks and packed
// together, so that it sits in the cache as a host's freshly written input
// would; packed by hand, since the benchmark builds without lilv or the host layer.
struct prepared_input {
    std::vector<uint64_t> storage;
    std::vector<size_t> offsets;

    // A tick every `interval` frames (0: none), and Start then Stop in every
    // block when `transport` is set. The cycle holds a whole number of
    // intervals, so that the ticks stay evenly spaced where it repeats: a
    // tick early there would step the clock's phase every cycle.
    prepared_input(uint32_t n, uint32_t interval, bool transport)
    {
        const uint32_t blocks_per_tick_cycle = interval > 0 ? interval / std::gcd(n, interval) : 1;
        const uint32_t blocks = (255 / blocks_per_tick_cycle + 1) * blocks_per_tick_cycle;
        uint64_t next_tick = 7;
        for (uint32_t b = 0; b < blocks; ++b) {
            offsets.push_back(storage.size());
            std::vector<std::pair<int64_t, uint8_t>> events;
            const uint64_t start = uint64_t{n} * b;
            if (transport) events.push_back({0, 0xFA});
            for (; interval && next_tick < start + n; next_tick += interval) {
                events.push_back({static_cast<int64_t>(next_tick - start), 0xF8});
            }
            if (transport) events.push_back({n - 1, 0xFC});

            storage.push_back(sizeof(LV2_Atom_Sequence_Body) + 24 * events.size()); // atom size, type 0
            storage.push_back(0);                                                  // unit and pad
            for (const auto& [frame, status] : events) {
                storage.push_back(static_cast<uint64_t>(frame));
                storage.push_back(uint64_t{1} | uint64_t{1} << 32); // body size 1, type 1 (MIDI)
                storage.push_back(status);
            }
        }
    }

    void* block(size_t index) { return storage.data() + offsets[index % offsets.size()]; }
};

// A signal buffer on a cache line of its own, as hosts allocate them, so
// that the floor and the plugin write memory of the same alignment.
struct signal_buffer {
    float* data;
    explicit signal_buffer(uint32_t n)
        : data(static_cast<float*>(std::aligned_alloc(64, (n * sizeof(float) + 63) / 64 * 64)))
    {
    }
    ~signal_buffer() { std::free(data); }
    signal_buffer(const signal_buffer&) = delete;
    signal_buffer& operator=(const signal_buffer&) = delete;
};

// The plugin instantiated and connected by hand, every port.
struct benched_plugin {
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_URID_Map map{nullptr, map_uri};
    LV2_Handle handle;
    float bandwidth = 6.0f, division, follow, grid, position = 0.0f, offset = 0.0f, bpm = 0.0f;
    signal_buffer running, start, clock;

    benched_plugin(uint32_t n, float division_in, float follow_in, float grid_in)
        : division(division_in), follow(follow_in), grid(grid_in), running(n), start(n), clock(n)
    {
        LV2_Feature feature{LV2_URID__map, &map};
        const LV2_Feature* features[] = {&feature, nullptr};
        handle = d->instantiate(d, 48000.0, "", features);
        d->connect_port(handle, port_bpm_out, &bpm);
        d->connect_port(handle, port_running_out, running.data);
        d->connect_port(handle, port_start_out, start.data);
        d->connect_port(handle, port_bandwidth_in, &bandwidth);
        d->connect_port(handle, port_division_in, &division);
        d->connect_port(handle, port_clock_out, clock.data);
        d->connect_port(handle, port_follow_in, &follow);
        d->connect_port(handle, port_grid_in, &grid);
        d->connect_port(handle, port_position_in, &position);
        d->connect_port(handle, port_offset_in, &offset);
    }
    ~benched_plugin() { d->cleanup(handle); }
};

// The floor of the job: the three outputs written with plain fills, and
// clock_out cleared once before.
struct floor_of_the_job {
    uint32_t n;
    signal_buffer running, start, clock;
    explicit floor_of_the_job(uint32_t frames) : n(frames), running(n), start(n), clock(n) {}

    void run()
    {
        std::memset(clock.data, 0, n * sizeof(float));
        benchmark::ClobberMemory();
        std::fill_n(running.data, n, 1.0f);
        std::fill_n(start.data, n, 0.0f);
        std::fill_n(clock.data, n, 0.0f);
        benchmark::ClobberMemory();
    }
};

// Times `blocks` calls of `body` and returns the nanoseconds per block.
template <typename Body> double time_blocks(int blocks, Body body)
{
    const auto began = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b) {
        body();
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - began;
    return spent.count() / blocks;
}

// Each iteration times a batch of floor blocks, then a batch of plugin
// blocks, alternately, so both see the same machine; the fastest batch of
// each is kept, which is what the code costs when nothing interferes.
void run_case(benchmark::State& state, uint32_t interval, float division, bool transport, float follow = 0.0f,
              float grid = 0.0f)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    prepared_input input(n, interval, transport);
    benched_plugin plugin(n, division, follow, grid);
    floor_of_the_job floor(n);
    const int batch = static_cast<int>(std::max<uint32_t>(8, 32768 / n));
    double best_floor = 1e300, best_case = 1e300;
    size_t block = 0;
    for (auto _ : state) {
        best_floor = std::min(best_floor, time_blocks(batch, [&] { floor.run(); }));
        best_case = std::min(best_case, time_blocks(batch, [&] {
            plugin.d->connect_port(plugin.handle, port_midi_in, input.block(block++));
            plugin.d->run(plugin.handle, n);
            benchmark::ClobberMemory();
        }));
    }
    state.counters["ns_per_frame"] = best_case / n;
    state.counters["floor_ns_per_frame"] = best_floor / n;
    state.counters["ratio_to_floor"] = best_case / best_floor;
}

void no_events(benchmark::State& state) { run_case(state, 0, 24.0f, false); }
void clock_120_bpm(benchmark::State& state) { run_case(state, 1000, 24.0f, false); }
void clock_300_bpm_every_tick(benchmark::State& state) { run_case(state, 400, 1.0f, false); }
void start_and_stop_every_block(benchmark::State& state) { run_case(state, 0, 24.0f, true); }
void clock_300_bpm_every_tick_following(benchmark::State& state) { run_case(state, 400, 1.0f, false, 1.0f); }
void clock_300_bpm_every_tick_on_grid(benchmark::State& state) { run_case(state, 400, 1.0f, false, 0.0f, 1.0f); }

void block_lengths_of(benchmark::internal::Benchmark* b)
{
    for (int64_t n : block_lengths) b->Arg(n);
}

} // namespace

BENCHMARK(no_events)->Apply(block_lengths_of);
BENCHMARK(clock_120_bpm)->Apply(block_lengths_of);
BENCHMARK(clock_300_bpm_every_tick)->Apply(block_lengths_of);
BENCHMARK(start_and_stop_every_block)->Apply(block_lengths_of);
BENCHMARK(clock_300_bpm_every_tick_following)->Apply(block_lengths_of);
BENCHMARK(clock_300_bpm_every_tick_on_grid)->Apply(block_lengths_of);

BENCHMARK_MAIN();
