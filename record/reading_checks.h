// The live tests' rule for the host's bpm_out readings: the readings decide,
// and the records only explain readings outside the bound. The test reads
// bpm_out every half second into a file, one line a reading, and asks after
// each; a window the readings cannot settle is told whole or disturbed by
// the test, from the records, in a line of its own:
//   reading seconds=S bpm=B      S since the roll began (lock), since Continue
//                                (restart) or since the change of tempo (change)
//   window whole | window disturbed WHAT
//   restart                      a restart begins (restart)
//   change                       the clock's tempo changes (change)
#ifndef TAVRIN_READING_CHECKS_H
#define TAVRIN_READING_CHECKS_H

#include <istream>
#include <string>
#include <vector>

struct reading_rule {
    double bpm = 0.0;    // the clock's tempo
    double bound = 0.05; // BPM either side
};

enum class next_step {
    done,         // `lines` hold the verdict
    read_on,      // take another reading
    read_longer,  // the window was disturbed: a note in `lines`, and read on for longer
    judge_window, // say whether the clock was disturbed since the window began
    roll_again,   // restart (or change the tempo) once more, then read six readings
};

struct reading_verdict {
    next_step step = next_step::read_on;
    std::vector<std::string> lines; // "ok: ...", "not ok: ...", "note: ..."
};

struct reading_log {
    struct entry {
        enum kind_t { reading, whole, disturbed, restart, change } kind;
        double seconds = 0.0;
        std::string bpm; // as the host printed it
        std::string what;
    };
    std::vector<entry> entries;
};

// False, with the line in `error`, for a line that is none of the above.
bool read_readings(std::istream& in, reading_log& out, std::string& error);

// The lock, from a Start: six readings in a row, 3 s, within the bound, from
// 2 s of the roll on, within 25 s; without a lock by then, a disturbed clock
// reads on for 17 s more, twice at most.
reading_verdict judge_lock(const reading_log& log, const reading_rule& rule, const std::string& what);

// The restart, after a silent stop and Continue: six readings within the
// bound. Outside it with a disturbed clock, the restart is made again, three
// times in all.
reading_verdict judge_restart(const reading_log& log, const reading_rule& rule, const std::string& what,
                              double stopped_seconds);

// A change of tempo while the clock rolls, from `from_bpm` to the rule's:
// six readings within the bound from 1.5 s after the change on (two beats
// and the host's reading). Outside it with a disturbed clock, the tempo is
// changed back and again, three changes in all.
reading_verdict judge_change(const reading_log& log, const reading_rule& rule, const std::string& what,
                             double from_bpm);

#endif
