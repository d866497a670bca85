// Writes a render's outputs as CSV, in one of three shapes:
//   blocks: frame,seconds,bpm_out            one row per block (bpm_out after it)
//   edges:  frame,seconds,signal,value       each signal's value at frame 0, then every change
//   frames: frame,seconds,bpm_out,SIGNAL...   one row per frame, a column for each signal output
// Exact output writes every output value as a hexadecimal float (0x1.f4p+6
// for 125), which keeps all its bits, so renders compare byte for byte.
#ifndef TAVRIN_RENDER_CSV_OUTPUT_H
#define TAVRIN_RENDER_CSV_OUTPUT_H

#include "plugin_runner.h"

#include <cstdio>
#include <string>
#include <vector>

enum class csv_shape { blocks, edges, frames };

bool parse_csv_shape(const std::string& word, csv_shape& out);

class csv_output {
public:
    // `rate` turns frames into the seconds column; `signals` names the
    // blocks' signal outputs, in their order.
    csv_output(std::FILE* out, csv_shape shape, double rate, std::vector<std::string> signals, bool exact = false);
    void add(const block_output& block);

private:
    void put(const char* format, float value);

    std::FILE* out_;
    csv_shape shape_;
    double rate_;
    const char* bpm_format_;
    const char* signal_format_;
    std::vector<std::string> signals_;
    std::vector<float> last_; // each signal's value at the last edge, -1 before any
};

#endif
