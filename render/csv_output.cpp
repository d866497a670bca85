#include "csv_output.h"

#include <cinttypes>

namespace {

constexpr double rate = 48000.0;
constexpr const char* signal_names[] = {"running_out", "start_out", "clock_out"};

} // namespace

bool parse_csv_shape(const std::string& word, csv_shape& out)
{
    if (word == "blocks") out = csv_shape::blocks;
    else if (word == "edges") out = csv_shape::edges;
    else if (word == "frames") out = csv_shape::frames;
    else return false;
    return true;
}

csv_output::csv_output(std::FILE* out, csv_shape shape) : out_(out), shape_(shape)
{
    switch (shape_) {
    case csv_shape::blocks: std::fputs("frame,seconds,bpm_out\n", out_); break;
    case csv_shape::edges: std::fputs("frame,seconds,signal,value\n", out_); break;
    case csv_shape::frames: std::fputs("frame,seconds,bpm_out,running_out,start_out,clock_out\n", out_); break;
    }
}

void csv_output::add(const block_output& block)
{
    const std::span<const float> signals[] = {block.running, block.start, block.clock};
    switch (shape_) {
    case csv_shape::blocks:
        std::fprintf(out_, "%" PRId64 ",%.6f,%.6f\n", block.first_frame, block.first_frame / rate, block.bpm);
        break;
    case csv_shape::edges:
        for (size_t j = 0; j < block.running.size(); ++j) {
            const int64_t frame = block.first_frame + static_cast<int64_t>(j);
            for (int s = 0; s < 3; ++s) {
                if (signals[s][j] != last_[s]) {
                    last_[s] = signals[s][j];
                    std::fprintf(out_, "%" PRId64 ",%.6f,%s,%g\n", frame, frame / rate, signal_names[s], last_[s]);
                }
            }
        }
        break;
    case csv_shape::frames:
        for (size_t j = 0; j < block.running.size(); ++j) {
            const int64_t frame = block.first_frame + static_cast<int64_t>(j);
            std::fprintf(out_, "%" PRId64 ",%.6f,%.6f,%g,%g,%g\n", frame, frame / rate, block.bpm, signals[0][j],
                         signals[1][j], signals[2][j]);
        }
        break;
    }
}
