// Writes the fuzz corpus's seeds: ordinary clocks in the fuzz byte code.
//   write_seeds DIRECTORY
#include "host_script.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class script {
public:
    void put(uint8_t byte) { bytes_.push_back(byte); }
    void put(uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i) put(static_cast<uint8_t>(value >> (8 * i)));
    }
    void set(uint8_t op, float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        put(op);
        put(bits, 4);
    }
    // A block of n frames with MIDI status bytes at in-block stamps.
    void block(uint32_t n, const std::vector<std::pair<uint32_t, uint8_t>>& events)
    {
        put(op_run);
        put(n < 512 ? n : n | long_block_flag, 2);
        put(static_cast<uint8_t>(events.size()));
        for (const auto& [stamp, status] : events) {
            put(uint8_t{0});
            put(uint8_t{1});
            put(stamp, 4);
            put(status);
        }
    }
    // A block holding one Song Position Pointer of `sixteenths`.
    void pointer(uint32_t n, uint16_t sixteenths)
    {
        put(op_run);
        put(n, 2);
        put(uint8_t{1});
        put(uint8_t{0});
        put(uint8_t{3});
        put(0, 4);
        put(uint8_t{0xF2});
        put(static_cast<uint8_t>(sixteenths & 0x7f));
        put(static_cast<uint8_t>(sixteenths >> 7));
    }
    // `seconds` of an even clock at `interval` frames, Start first.
    void clock(uint32_t block_length, uint32_t interval, int seconds)
    {
        uint64_t next = 10;
        for (uint64_t start = 0; start < uint64_t{48000} * seconds; start += block_length) {
            std::vector<std::pair<uint32_t, uint8_t>> events;
            if (start == 0) events.push_back({0, 0xFA});
            for (; next < start + block_length; next += interval) {
                events.push_back({static_cast<uint32_t>(next - start), 0xF8});
            }
            block(block_length, events);
        }
    }
    bool write(const std::string& path) const
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        const bool ok = std::fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
        return std::fclose(f) == 0 && ok;
    }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_seeds DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];

    script at_120;
    at_120.clock(256, 1000, 2);

    script at_125_divided;
    at_125_divided.set(op_division, 6.0f);
    at_125_divided.clock(128, 960, 1);
    at_125_divided.set(op_division, 1.0f);
    at_125_divided.clock(64, 960, 1);

    script transport;
    transport.block(512, {{3, 0xFA}, {100, 0xF8}, {300, 0xF8}});
    transport.block(32, {{5, 0xFC}});
    transport.block(32, {{7, 0xFB}, {8, 0xF8}});
    transport.set(op_bandwidth, 12.0f);
    transport.put(op_deactivate);
    transport.put(op_activate);
    transport.clock(4096, 400, 1);

    // The tick after the reference doubled on its frame: an interval of 0.
    script doubled_seed;
    doubled_seed.block(256, {{10, 0xF8}, {10, 0xF8}});
    doubled_seed.clock(256, 960, 1);

    // Following changes: 120 BPM, then 140 from a Start on.
    script following;
    following.set(op_follow, 1.0f);
    following.clock(256, 1000, 1);
    following.clock(256, 857, 1);

    // Pulses on the grid, a Stop, then the clock at half the tempo.
    script on_grid;
    on_grid.set(op_grid, 1.0f);
    on_grid.clock(256, 1000, 1);
    on_grid.block(256, {{0, 0xFC}});
    on_grid.clock(256, 2000, 1);

    // Pulses 10 ms early, then 10 ms late, across a Stop and a Continue.
    script offset;
    offset.set(op_offset, -10.0f);
    offset.clock(256, 1000, 1);
    offset.block(256, {{0, 0xFC}});
    offset.set(op_offset, 10.0f);
    offset.block(256, {{0, 0xFB}});
    offset.clock(256, 1000, 1);

    // On the song: a Stop, a pointer, a Continue, on the grid.
    script on_song;
    on_song.set(op_position, 1.0f);
    on_song.set(op_grid, 1.0f);
    on_song.clock(256, 1000, 1);
    on_song.block(256, {{0, 0xFC}});
    on_song.pointer(256, 17);
    on_song.block(256, {{0, 0xFB}});
    on_song.clock(256, 1000, 1);

    script unconnected;
    for (const int port : {0, 1, 6}) {
        unconnected.put(op_unconnect);
        unconnected.put(static_cast<uint8_t>(port));
        unconnected.clock(256, 1000, 1);
    }

    bool ok = true;
    for (const auto& [name, s] : {std::pair{"clock_120", &at_120}, {"clock_125_divided", &at_125_divided},
                                  {"transport", &transport}, {"doubled_seed", &doubled_seed},
                                  {"following", &following}, {"on_grid", &on_grid}, {"on_song", &on_song},
                                  {"offset", &offset},
                                  {"unconnected", &unconnected}}) {
        ok = s->write(dir + "/" + name) && ok;
    }
    return ok ? 0 : 1;
}
