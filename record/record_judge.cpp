// Judges a live run's record: prints each check, "ok: " or "not ok: " and
// WHAT before it, with the figures it was judged on (record/record_checks.h).
//   record_judge transport|resume --rolls N --division D --block FRAMES
//                [--from FRAME] [--silent SIGNAL]... [--what WHAT] RECORD
// Exits 0 once it has judged, whatever the verdicts; 1 for a record it
// cannot read, 2 for a wrong call.
#include "record_checks.h"
#include "record_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: record_judge transport|resume --rolls N --division D --block FRAMES "
                         "[--from FRAME] [--silent SIGNAL]... [--what WHAT] RECORD\n");
    return 2;
}

bool whole_number(const char* text, uint32_t& value)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    value = static_cast<uint32_t>(v);
    return *end == '\0' && end != text && text[0] != '-' && v <= UINT32_MAX;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage();
    const std::string kind = argv[1];
    if (kind != "transport" && kind != "resume") return usage();
    run_plan plan;
    std::string what;
    bool rolls = false, division = false, block = false;
    int arg = 2;
    for (; arg + 2 < argc; arg += 2) {
        const std::string option = argv[arg];
        const char* value = argv[arg + 1];
        uint32_t n = 0;
        if (option == "--what") {
            what = value;
            continue;
        }
        if (!whole_number(value, n)) return usage();
        if (option == "--rolls") plan.rolls = n, rolls = true;
        else if (option == "--division" && n > 0) plan.division = n, division = true;
        else if (option == "--block") plan.block = n, block = true;
        else if (option == "--from") plan.from = n;
        else if (option == "--silent") plan.silent.push_back(n);
        else return usage();
    }
    if (arg != argc - 1 || !rolls || !division || !block) return usage();

    std::ifstream in(argv[arg]);
    record r;
    std::string error = "cannot open it";
    if (!in || !read_record(in, r, error)) {
        std::fprintf(stderr, "record_judge: %s: %s\n", argv[arg], error.c_str());
        return 1;
    }
    if (r.signals.size() < 3) {
        std::fprintf(stderr, "record_judge: %s: the gate, trigger and clock are signals 0 to 2\n", argv[arg]);
        return 1;
    }
    for (const check_result& c : kind == "transport" ? transport_checks(r, plan) : resume_checks(r, plan)) {
        std::printf("%s: %s%s\n", c.ok ? "ok" : "not ok", what.c_str(), c.text.c_str());
    }
    return 0;
}
