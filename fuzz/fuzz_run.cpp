// libFuzzer target: drives the plugin through its descriptor as a host
// would, from arbitrary bytes (see host_script.h). Buffers are allocated at
// exactly the block's size, so AddressSanitizer catches any stray access.
// It packs sequences by hand: the fuzzing build has neither lilv nor the host
// layer, and each input becomes one exactly sized sequence of any stamps and types.
#include "host_script.h"
#include "tavrin_instance.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Ids start at 1 because LV2 keeps 0 for no URID. build_sequence writes the same numbers by hand,
// so the two must change together: 1 marks a MIDI event, 2 the sequence itself, and 3 any other
// URI.
LV2_URID map_uri(LV2_URID_Map_Handle, const char* uri)
{
    if (std::strcmp(uri, LV2_MIDI__MidiEvent) == 0) return 1;
    if (std::strcmp(uri, LV2_ATOM__Sequence) == 0) return 2;
    return 3;
}

// Decodes the script front to back without ever reading past its end: a script cut off in
// mid-command still decodes, its missing bytes read as 0.
class reader {
public:
    reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Little-endian, lowest byte first: bytes 01 02 give 0x0201, or 513, which block_length turns
    // into a block of 1 frame.
    uint32_t word(int bytes)
    {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= uint32_t{byte()} << (8 * i);
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_, pos_ = 0;
};

// Holds the memory the ports are connected to, so it must outlive the handle. Each control input
// has two buffers, which lets a script move a port to another address between runs.
struct host {
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_URID_Map map{nullptr, map_uri};
    LV2_Handle handle = nullptr;
    float bandwidth = 6.0f, division = 24.0f, follow = 0.0f, grid = 0.0f, position = 0.0f, offset = 0.0f, bpm = 0.0f;
    float spare_bandwidth = 6.0f, spare_division = 24.0f, spare_follow = 0.0f, spare_grid = 0.0f, spare_position = 0.0f,
          spare_offset = 0.0f;
    std::unique_ptr<float[]> signals[3];
    uint32_t signal_frames = 0;
    std::vector<uint64_t> sequence;
    // Indexed by port: spare picks which of a control's two buffers is connected, and unconnected
    // overrides that with null.
    bool spare[port_count] = {};
    bool unconnected[port_count] = {};

    // Connects every port but the unconnected ones, which get null; signal
    // ports to buffers of exactly n frames.
    void connect_all(uint32_t n)
    {
        // Kept so that a reconnection between runs allocates signal buffers of the same length
        // again.
        signal_frames = n;
        for (auto& s : signals) s.reset(new float[n == 0 ? 1 : n]); // left unset: run writes every frame
        connect(port_midi_in, sequence.data());
        connect(port_bpm_out, &bpm);
        connect(port_running_out, signals[0].get());
        connect(port_start_out, signals[1].get());
        connect(port_clock_out, signals[2].get());
        connect(port_bandwidth_in, spare[port_bandwidth_in] ? &spare_bandwidth : &bandwidth);
        connect(port_division_in, spare[port_division_in] ? &spare_division : &division);
        connect(port_follow_in, spare[port_follow_in] ? &spare_follow : &follow);
        connect(port_grid_in, spare[port_grid_in] ? &spare_grid : &grid);
        connect(port_position_in, spare[port_position_in] ? &spare_position : &position);
        connect(port_offset_in, spare[port_offset_in] ? &spare_offset : &offset);
    }

    void connect(uint32_t port, void* buffer) { d->connect_port(handle, port, unconnected[port] ? nullptr : buffer); }

    void build_sequence(reader& in, uint32_t n)
    {
        std::vector<uint8_t> bytes(sizeof(LV2_Atom_Sequence));
        // Ends early when the script runs out, so a sequence may hold fewer events than its count
        // byte asks for.
        for (uint32_t count = in.byte() % 32; count > 0 && !in.empty(); --count) {
            const uint8_t kind = in.byte();
            const uint8_t size = in.byte() % 16;
            const auto raw = static_cast<int32_t>(in.word(4));
            int64_t stamp = raw;
            // Kind 5, binary 101, is a non-MIDI event stamped at or past the block's end. Stamps
            // are not sorted, so events may run backwards in time.
            switch ((kind >> 1) & 3) {
            // Taken as unsigned so that the remainder lies in 0 to n - 1; a block of 0 frames
            // would divide by zero, hence the stamp 0.
            case 0: stamp = n ? static_cast<int64_t>(static_cast<uint32_t>(raw) % n) : 0; break;
            case 1: stamp = -1 - static_cast<int64_t>(static_cast<uint32_t>(raw) % 100000); break;
            case 2: stamp = n + static_cast<int64_t>(static_cast<uint32_t>(raw) % 100000); break;
            // Multiplied in 64 bits, so the stamp can reach beyond the 32-bit range.
            default: stamp = static_cast<int64_t>(raw) * 256; break;
            }
            LV2_Atom_Event event{};
            event.time.frames = stamp;
            event.body = {size, (kind & 1) ? 3u : 1u};
            const size_t at = bytes.size();
            // The body is padded to 8 bytes, where the next event must begin: a 3-byte body takes
            // 16 + 8 = 24 bytes. resize zeroes the padding.
            bytes.resize(at + sizeof event + ((size + 7u) & ~7u));
            std::memcpy(bytes.data() + at, &event, sizeof event);
            for (uint8_t i = 0; i < size; ++i) bytes[at + sizeof event + i] = in.byte();
        }
        // Moved into 64-bit words because an atom sequence must be 8-byte aligned. This may move
        // the storage, so the MIDI port has to be connected again before the next run.
        sequence.assign((bytes.size() + 7) / 8, 0);
        std::memcpy(sequence.data(), bytes.data(), bytes.size());
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence.data());
        // An atom's size leaves out its own 8-byte header: 8 for an empty sequence, 32 with one
        // event of a 3-byte body.
        seq->atom.size = static_cast<uint32_t>(bytes.size() - sizeof(LV2_Atom));
        seq->atom.type = 2;
    }
};

} // namespace

// Plays one script on a fresh instance, so nothing carries over between inputs. Each pass consumes
// at least the command byte, so the loop ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    host h;
    LV2_Feature map_feature{LV2_URID__map, &h.map};
    const LV2_Feature* features[] = {&map_feature, nullptr};
    h.handle = h.d->instantiate(h.d, 48000.0, "", features);
    if (!h.handle) return 0;

    reader in(data, size);
    // Two zero words, the size of a bare sequence header, give the MIDI port an address before the
    // first run command builds a sequence.
    h.sequence.assign(2, 0);
    h.connect_all(1);
    while (!in.empty()) {
        switch (in.byte()) {
        case op_run: {
            const uint32_t n = block_length(in.word(2));
            // The sequence comes first, since connect_all hands its current address to the plugin.
            h.build_sequence(in, n);
            h.connect_all(n);
            h.d->run(h.handle, n);
            break;
        }
        case op_bandwidth: {
            const uint32_t bits = in.word(4);
            // Copied as raw bits, so NaN, infinities and denormals get through. Only the buffer
            // currently selected changes; the other keeps its old value until the port is switched
            // back.
            std::memcpy(h.spare[port_bandwidth_in] ? &h.spare_bandwidth : &h.bandwidth, &bits, 4);
            break;
        }
        case op_division: {
            const uint32_t bits = in.word(4);
            std::memcpy(h.spare[port_division_in] ? &h.spare_division : &h.division, &bits, 4);
            break;
        }
        case op_follow: {
            const uint32_t bits = in.word(4);
            std::memcpy(h.spare[port_follow_in] ? &h.spare_follow : &h.follow, &bits, 4);
            break;
        }
        case op_grid: {
            const uint32_t bits = in.word(4);
            std::memcpy(h.spare[port_grid_in] ? &h.spare_grid : &h.grid, &bits, 4);
            break;
        }
        case op_position: {
            const uint32_t bits = in.word(4);
            std::memcpy(h.spare[port_position_in] ? &h.spare_position : &h.position, &bits, 4);
            break;
        }
        case op_offset: {
            const uint32_t bits = in.word(4);
            std::memcpy(h.spare[port_offset_in] ? &h.spare_offset : &h.offset, &bits, 4);
            break;
        }
        case op_activate: h.d->activate(h.handle); break;
        case op_deactivate: h.d->deactivate(h.handle); break;
        case op_connect: {
            const uint8_t port = in.byte() % (port_count + 3);
            if (port < port_count) {
                // Only the six control inputs have a second buffer. For other ports the flip
                // selects nothing, but connect_all still gives the signals new buffers.
                h.spare[port] = !h.spare[port];
                h.connect_all(h.signal_frames);
            } else {
                float scratch = 0.0f;
                // An index past the last port, which the plugin has to ignore: scratch is gone
                // once this branch ends.
                h.d->connect_port(h.handle, port, &scratch);
            }
            break;
        }
        case op_unconnect: {
            const uint8_t port = in.byte() % port_count;
            h.unconnected[port] = !h.unconnected[port];
            h.connect_all(h.signal_frames);
            break;
        }
        // An unknown command byte is skipped alone, and decoding resumes at the next one.
        default: break;
        }
    }
    // Cleaned up while h still owns the buffers the ports point to.
    h.d->cleanup(h.handle);
    return 0;
}
