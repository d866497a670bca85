/*
 * Turns rendered blocks into CSV text on a stream that the caller opens and closes. The
 * constructor chooses the number formats and writes the header row, then add() appends the rows of
 * one block in the same shape. Blocks have to arrive in playing order, because the edges shape
 * compares each sample with the value kept from the block before. The names given to the
 * constructor must match the blocks' signals in number and order.
 */
#include "csv_output.h"

#include <cinttypes>
#include <cstring>

// An unknown word leaves `out` as it was.
bool parse_csv_shape(const std::string& word, csv_shape& out)
{
    if (word == "blocks") out = csv_shape::blocks;
    else if (word == "edges") out = csv_shape::edges;
    else if (word == "frames") out = csv_shape::frames;
    else return false;
    return true;
}

// `last_` takes its size from `signals_`, not from the moved-from parameter, so `signals_` must
// stay declared before `last_` in the class.
csv_output::csv_output(std::FILE* out, csv_shape shape, double rate, std::vector<std::string> signals, bool exact)
    : out_(out), shape_(shape), rate_(rate), bpm_format_(exact ? "%a" : "%.6f"), signal_format_(exact ? "%a" : "%g"),
      signals_(std::move(signals)), last_(signals_.size(), -1.0f)
{
    switch (shape_) {
    case csv_shape::blocks: std::fputs("frame,seconds,bpm_out\n", out_); break;
    case csv_shape::edges: std::fputs("frame,seconds,signal,value\n", out_); break;
    case csv_shape::frames:
        std::fputs("frame,seconds,bpm_out", out_);
        for (const std::string& name : signals_) std::fprintf(out_, ",%s", name.c_str());
        std::fputc('\n', out_);
        break;
    }
}

// Writes ",VALUE" in the shape's number format: hexadecimal floats, which
// hold every bit of the value, when the output is to be exact.
void csv_output::put(const char* format, float value)
{
    std::fputc(',', out_);
    std::fprintf(out_, format, static_cast<double>(value));
}

void csv_output::add(const block_output& block)
{
    switch (shape_) {
    case csv_shape::blocks:
        std::fprintf(out_, "%" PRId64 ",%.6f", block.first_frame, block.first_frame / rate_);
        put(bpm_format_, block.bpm);
        std::fputc('\n', out_);
        break;
    case csv_shape::edges:
        for (size_t j = 0; j < block.frames; ++j) {
            const int64_t frame = block.first_frame + static_cast<int64_t>(j);
            for (size_t s = 0; s < block.signals.size(); ++s) {
                // Compares bits, not values: a NaN that stays the same gives no new row, while a
                // change from 0 to -0 does.
                if (std::memcmp(&block.signals[s][j], &last_[s], sizeof(float)) != 0) {
                    last_[s] = block.signals[s][j];
                    std::fprintf(out_, "%" PRId64 ",%.6f,%s", frame, frame / rate_, signals_[s].c_str());
                    put(signal_format_, last_[s]);
                    std::fputc('\n', out_);
                }
            }
        }
        break;
    case csv_shape::frames:
        for (size_t j = 0; j < block.frames; ++j) {
            const int64_t frame = block.first_frame + static_cast<int64_t>(j);
            std::fprintf(out_, "%" PRId64 ",%.6f", frame, frame / rate_);
            // A block has one tempo value, so it repeats on each of the block's rows.
            put(bpm_format_, block.bpm);
            for (const std::span<const float>& signal : block.signals) put(signal_format_, signal[j]);
            std::fputc('\n', out_);
        }
        break;
    }
}
