// Measures a record of clock_record's:
//   record_report [--from FRAME] [--tick FRAMES] [--pulse FRAMES] FILE
// Prints the record's extent and its own losses, then a line for each
// signal about its runs of high frames (how many, their shortest and
// longest length, the frames high in all, the first high frame, the frame
// after the last run, the shortest, longest and most common distance between
// the starts of consecutive runs, and the samples that were not 0), then
// what the clock source sent. With --tick, the source's tick intervals that
// are not whole against FRAMES; with --pulse, the spacings of the pulses on
// signal 2 (the clock) within one run of signal 0 (the gate) that are not
// whole against FRAMES. A spacing is
// whole within two frames: the rounding of a tick to whole frames. Frames
// count from the first cycle recorded; with --from, runs of the signals
// that start before FRAME are left out.
#include "record_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void print_signal(const record& r, size_t s, uint32_t from)
{
    const run_figures f = figures_of(r, s, from);
    const uint64_t nonzero = r.signals[s].silent ? r.signals[s].sound_samples : f.high;
    std::printf("channel=%zu runs=%zu shortest=%zu longest=%zu high=%zu first=%u last=%u spacing_min=%zu "
                "spacing_max=%zu spacing_mode=%zu nonzero=%llu\n",
                s, f.count, f.shortest, f.longest, f.high, f.first, f.last, f.spacing_min, f.spacing_max,
                f.spacing_mode, static_cast<unsigned long long>(nonzero));
}

void print_list(const char* name, const std::vector<uint32_t>& values)
{
    std::printf("%s:", name);
    for (const uint32_t v : values) std::printf(" %u", v);
    std::printf("\n");
}

bool number(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return *end == '\0' && end != text && value >= 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    double from = 0.0, tick = 0.0, pulse = 0.0;
    int arg = 1;
    for (; arg + 2 < argc; arg += 2) {
        const std::string option = argv[arg];
        double* target = option == "--from" ? &from : option == "--tick" ? &tick : option == "--pulse" ? &pulse : nullptr;
        if (!target || !number(argv[arg + 1], *target)) break;
    }
    if (arg != argc - 1) {
        std::fprintf(stderr, "usage: record_report [--from FRAME] [--tick FRAMES] [--pulse FRAMES] FILE\n");
        return 2;
    }
    std::ifstream in(argv[arg]);
    record r;
    std::string error;
    if (!in) {
        error = "cannot open it";
    }
    if (!in || !read_record(in, r, error)) {
        std::fprintf(stderr, "record_report: %s: %s\n", argv[arg], error.c_str());
        return 1;
    }
    const auto start = static_cast<uint32_t>(from);
    std::printf("frames=%u rate=%u channels=%zu complete=%d lost_events=%llu missed_cycles=%u missed_frames=%llu "
                "back_steps=%u\n",
                r.frames, r.rate, r.signals.size(), r.complete ? 1 : 0,
                static_cast<unsigned long long>(r.lost_events), r.missed_cycles,
                static_cast<unsigned long long>(r.missed_frames), r.back_steps);
    for (size_t s = 0; s < r.signals.size(); ++s) {
        print_signal(r, s, start);
    }
    std::printf("midi ticks=%zu starts=%zu continues=%zu stops=%zu rolled=%llu tick_mean=%.3f\n", count_of(r, 0xF8),
                count_of(r, 0xFA), count_of(r, 0xFB), count_of(r, 0xFC),
                static_cast<unsigned long long>(rolled_frames(r)), mean_tick(r));
    if (tick > 0.0) {
        print_list("source_faults", source_faults(r, tick, whole_within));
    }
    if (pulse > 0.0 && r.signals.size() >= 3) {
        print_list("pulse_faults", pulse_faults(r, 0, 2, pulse, whole_within, start));
    }
    return 0;
}
