// Writes a render's outputs as CSV, in one of three shapes:
//   blocks: frame,seconds,bpm_out            one row per block (bpm_out after it)
//   edges:  frame,seconds,signal,value       each signal's value at frame 0, then every change
//   frames: frame,seconds,bpm_out,running_out,start_out,clock_out   one row per frame
// Exact output writes every output value as a hexadecimal float (0x1.f4p+6
// for 125), which keeps all its bits, so renders compare byte for byte.
#ifndef TAVRIN_RENDER_CSV_OUTPUT_H
#define TAVRIN_RENDER_CSV_OUTPUT_H

#include "plugin_runner.h"

#include <cstdio>
#include <string>

enum class csv_shape { blocks, edges, frames };

bool parse_csv_shape(const std::string& word, csv_shape& out);

class csv_output {
public:
    // `rate` turns frames into the seconds column.
    csv_output(std::FILE* out, csv_shape shape, double rate, bool exact = false);
    void add(const block_output& block);

private:
    void put(const char* format, float value);

    std::FILE* out_;
    csv_shape shape_;
    double rate_;
    const char* bpm_format_;
    const char* signal_format_;
    float last_[3] = {-1.0f, -1.0f, -1.0f};
};

#endif
