// Measures the signals in a WAV recording of the plugin's CV outputs:
//   signal_report [--runs] [--from FRAME] FILE.wav
// For each channel, one line of key=value pairs about its runs of "high"
// frames (any value at least half of full scale in magnitude; recorders
// that clip 1.0 to integer full scale may store it as the most negative
// value): how many runs, their shortest and longest length, the frames
// high in all, the first high frame, the frame after the last run, and the
// shortest, longest and most common distance between the starts of
// consecutive runs; and how many frames are not exactly zero. With --runs,
// one more line per run follows, in frame order: "run channel=C start=S
// end=E". A recorder stopped by a signal, or
// still recording, can leave the data chunk's size at 0; the data then runs
// to the end of the file, and a run still high there ends with it. With
// --from, frames before FRAME count as low: a recorder that connects its
// inputs while the graph runs can take in a stray value or two at first.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

struct wav {
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    std::vector<uint8_t> data;
};

uint32_t le(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
}

bool read_wav(const char* path, wav& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + std::string(path);
        return false;
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        error = std::string(path) + ": not a RIFF WAVE file";
        return false;
    }
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = le(&file[at + 4], 4);
        const size_t body = at + 8;
        const size_t end = size <= file.size() - body ? body + size : file.size();
        if (std::memcmp(&file[at], "fmt ", 4) == 0 && end - body >= 16) {
            out.format = static_cast<uint16_t>(le(&file[body], 2));
            out.channels = static_cast<uint16_t>(le(&file[body + 2], 2));
            out.rate = le(&file[body + 4], 4);
            out.bits = static_cast<uint16_t>(le(&file[body + 14], 2));
            if (out.format == 0xFFFE && end - body >= 26) out.format = static_cast<uint16_t>(le(&file[body + 24], 2));
        } else if (std::memcmp(&file[at], "data", 4) == 0) {
            const size_t data_end = size == 0 ? file.size() : end;
            out.data.assign(file.begin() + static_cast<ptrdiff_t>(body), file.begin() + static_cast<ptrdiff_t>(data_end));
            break;
        }
        at = end + (size & 1);
    }
    const bool pcm = out.format == 1 && (out.bits == 16 || out.bits == 24 || out.bits == 32);
    const bool ieee = out.format == 3 && out.bits == 32;
    if (out.channels == 0 || !(pcm || ieee)) {
        error = std::string(path) + ": unsupported sample format";
        return false;
    }
    return true;
}

// True when the sample stands for a high signal.
bool high(const wav& w, const uint8_t* p)
{
    if (w.format == 3) {
        float v;
        std::memcpy(&v, p, 4);
        return v >= 0.5f || v <= -0.5f;
    }
    const int bytes = w.bits / 8;
    const uint32_t raw = le(p, bytes);
    const int64_t full = int64_t{1} << (w.bits - 1);
    int64_t v = raw;
    if (raw & (uint32_t{1} << (w.bits - 1))) v -= 2 * full;
    return v >= full / 2 || v <= -full / 2;
}

bool zero(const wav& w, const uint8_t* p)
{
    if (w.format == 3) {
        float v;
        std::memcpy(&v, p, 4);
        return v == 0.0f;
    }
    return le(p, w.bits / 8) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool list_runs = false;
    size_t from = 0;
    int arg = 1;
    for (; arg < argc - 1; ++arg) {
        if (std::strcmp(argv[arg], "--runs") == 0) {
            list_runs = true;
        } else if (std::strcmp(argv[arg], "--from") == 0 && arg + 1 < argc - 1) {
            char* end = nullptr;
            from = std::strtoul(argv[++arg], &end, 10);
            if (*end != '\0') break;
        } else {
            break;
        }
    }
    if (arg != argc - 1) {
        std::fprintf(stderr, "usage: signal_report [--runs] [--from FRAME] FILE.wav\n");
        return 2;
    }
    wav w;
    std::string error;
    if (!read_wav(argv[argc - 1], w, error)) {
        std::fprintf(stderr, "signal_report: %s\n", error.c_str());
        return 1;
    }
    const size_t frame_bytes = size_t{w.channels} * (w.bits / 8);
    const size_t frames = w.data.size() / frame_bytes;
    std::printf("frames=%zu rate=%u channels=%u\n", frames, w.rate, w.channels);
    std::vector<std::string> run_lines;
    for (unsigned ch = 0; ch < w.channels; ++ch) {
        size_t runs = 0, total = 0, shortest = 0, longest = 0, first = 0, last = 0, run_start = 0;
        size_t spacing_min = 0, spacing_max = 0, previous_start = 0, nonzero = 0;
        std::map<size_t, size_t> spacings;
        bool in_run = false;
        for (size_t f = 0; f <= frames; ++f) {
            const uint8_t* sample = f < frames ? &w.data[f * frame_bytes + ch * (w.bits / 8)] : nullptr;
            const bool h = f >= from && sample && high(w, sample);
            if (f >= from && sample && !zero(w, sample)) ++nonzero;
            if (h && !in_run) {
                if (runs == 0) first = f;
                if (runs > 0) {
                    const size_t spacing = f - previous_start;
                    spacing_min = runs == 1 ? spacing : std::min(spacing_min, spacing);
                    spacing_max = std::max(spacing_max, spacing);
                    ++spacings[spacing];
                }
                previous_start = run_start = f;
                ++runs;
            } else if (!h && in_run) {
                const size_t length = f - run_start;
                shortest = runs == 1 ? length : std::min(shortest, length);
                longest = std::max(longest, length);
                total += length;
                last = f;
                if (list_runs) {
                    run_lines.push_back("run channel=" + std::to_string(ch) + " start=" + std::to_string(run_start) +
                                        " end=" + std::to_string(f));
                }
            }
            in_run = h;
        }
        size_t spacing_mode = 0, mode_count = 0;
        for (const auto& [spacing, count] : spacings) {
            if (count > mode_count) {
                spacing_mode = spacing;
                mode_count = count;
            }
        }
        std::printf("channel=%u runs=%zu shortest=%zu longest=%zu high=%zu first=%zu last=%zu spacing_min=%zu "
                    "spacing_max=%zu spacing_mode=%zu nonzero=%zu\n",
                    ch, runs, shortest, longest, total, first, last, spacing_min, spacing_max, spacing_mode, nonzero);
    }
    for (const std::string& line : run_lines) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
