/*
 * Parses a dump line by line into events, in a single pass that keeps the last absolute frame and
 * the first one. Relative frames are summed up to absolute ones, and all are then shifted so that
 * the first event lands on `offset`. The first bad line ends the reading with an error, and
 * `events` then still holds the lines before it.
 */
#include "midi_dump.h"

#include <cctype>
#include <sstream>

namespace {

bool parse_hex_byte(const std::string& word, uint8_t& out)
{
    // Both characters are checked first because stoul alone would accept a sign, as in "+8", and
    // throw on text without digits.
    if (word.size() != 2 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
        !std::isxdigit(static_cast<unsigned char>(word[1]))) {
        return false;
    }
    out = static_cast<uint8_t>(std::stoul(word, nullptr, 16));
    return true;
}

} // namespace

bool read_midi_dump(std::istream& in, const std::string& source, dump_timing timing, int64_t offset,
                    std::vector<midi_event>& events, std::string& error)
{
    events.clear();
    int line_number = 0;
    int64_t previous = 0, first = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        const auto where = [&] { return source + ":" + std::to_string(line_number) + ": "; };
        // Blank lines are skipped but counted, so errors name the right line.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const size_t colon = line.find(':');
        std::istringstream frame_in(line.substr(0, colon));
        long long frame = 0;
        std::string rest;
        // Reading `rest` must fail: success means text left before the colon, as in "12.5:".
        if (colon == std::string::npos || !(frame_in >> frame) || (frame_in >> rest) || frame < 0) {
            error = where() + "expected 'FRAME: BYTES'";
            return false;
        }
        std::istringstream bytes_in(line.substr(colon + 1));
        midi_event event{0, {}};
        for (std::string word; bytes_in >> word;) {
            uint8_t byte;
            if (!parse_hex_byte(word, byte)) {
                error = where() + "'" + word + "' is not a hex byte";
                return false;
            }
            event.bytes.push_back(byte);
        }
        if (event.bytes.empty()) {
            error = where() + "no MIDI bytes";
            return false;
        }
        // Relative frames 50, 100, 100 become 50, 150, 250. Events sharing a frame are accepted.
        const int64_t absolute = timing == dump_timing::relative ? previous + frame : frame;
        if (events.empty()) {
            first = absolute;
        } else if (absolute < previous) {
            error = where() + "frame " + std::to_string(frame) +
                    " goes backwards: record with jack_midi_dump -a (or -r with --dump-relative)";
            return false;
        }
        previous = absolute;
        // With offset 480, frames 1000 and 3000 become 480 and 2480.
        event.frame = absolute - first + offset;
        events.push_back(std::move(event));
    }
    return true;
}
