// The rule for the host's readings of bpm_out in the live tests: the
// readings decide, a window they cannot settle is told whole (then they
// fail) or disturbed (then they read on, or restart again, a bounded
// number of times).
#include "reading_checks.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Shared by the three judge tests below: a reading passes from 124.95 to 125.05, so the rows'
// 125.01 and 124.96 are within the bound while 124.9 and 125.06 are just outside it.
const reading_rule at_125{125.0, 0.05};

// Readings every half second from `from`, one for each value.
std::string readings(double from, const std::vector<const char*>& bpm)
{
    std::string lines;
    for (size_t i = 0; i < bpm.size(); ++i) {
        std::ostringstream line;
        // The readings are passed as text because a double of 125.0 would stream as "125", and the
        // expected lines quote the digits as the rows spell them. The times run on from `from`: 47
        // values from 2.0 end at 2.0 + 0.5 * 46 = 25 s.
        line << "reading seconds=" << from + 0.5 * static_cast<double>(i) << " bpm=" << bpm[i] << "\n";
        lines += line.str();
    }
    return lines;
}

std::vector<const char*> times(int n, const char* bpm) { return std::vector<const char*>(static_cast<size_t>(n), bpm); }

// A log, the step the judge must ask for, and the lines it must say.
struct verdict_row {
    const char* what;
    // The whole history up to the moment of judging, not just the latest window, since every row
    // is parsed and judged afresh.
    std::string log;
    next_step step;
    // Compared whole and in order. An empty list means that the judge must stay silent.
    std::vector<std::string> lines;
};

reading_log log_of(const std::string& text)
{
    std::istringstream in(text);
    reading_log log;
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    // After a parse failure the log is still returned and judged, so a verdict mismatch that
    // follows may only be a consequence of this one.
    EXPECT_TRUE(read_readings(in, log, error)) << error;
    return log;
}

// Judges each row's log with `judge` and expects the row's step and lines.
template <size_t n, typename Judge> void expect_verdicts(const verdict_row (&rows)[n], Judge judge)
{
    for (const verdict_row& r : rows) {
        const reading_verdict v = judge(log_of(r.log));
        EXPECT_EQ(v.step, r.step) << r.what;
        EXPECT_EQ(v.lines, r.lines) << r.what;
    }
}

} // namespace

// The rows follow one lock attempt through its windows, which end at 25, 42 and 59 s. At the end
// of a window without a lock the judge asks for judge_window, and the "window" line appended to
// the log answers it: whole fails at once, disturbed adds 17 s, and a third disturbed window
// fails. Readings before 2 s are left out: of the eight from 0.5 s on, only the five from 2.0 to
// 4.0 s count, one short of a lock.
TEST(ReadingChecks, TheLockIsSixReadingsInARowWithinTheBoundFromTwoSecondsOn)
{
    const std::string no_lock_by_25 = readings(2.0, times(47, "124.9")); // the last at 25 s
    struct row {
        const char* what;
        std::string log;
        next_step step;
        std::string says; // how the one line said begins; empty: nothing said
    } rows[] = {
        {"six in a row", readings(2.0, {"125.01", "125.0", "124.96", "125.0", "125.0", "125.0"}), next_step::done,
         "ok: x: bpm_out locked at 125.01 and stayed within 0.05 BPM of 125 (read: 125.01 125.0 124.96 125.0 125.0 "
         "125.0)"},
        {"the first two seconds do not count", readings(0.5, times(8, "125.0")), next_step::read_on, ""},
        {"one outside starts the count again",
         readings(2.0, {"125.0", "125.0", "125.0", "125.0", "125.0", "125.06", "125.0", "125.0"}), next_step::read_on,
         ""},
        {"no lock by 25 s", no_lock_by_25, next_step::judge_window, ""},
        {"no lock with a whole clock", no_lock_by_25 + "window whole\n", next_step::done,
         "not ok: x: bpm_out did not lock within 0.05 BPM of 125, with a whole clock (read: 124.9 124.9"},
        {"a disturbed window reads on", no_lock_by_25 + "window disturbed a tick lost\n", next_step::read_longer,
         "note: 125 BPM: no lock within 25 s: a tick lost; reading on for 17 s"},
        {"and reads on until 42 s", no_lock_by_25 + "window disturbed a\n" + readings(25.5, times(32, "124.9")),
         next_step::read_on, ""},
        {"the second window", no_lock_by_25 + "window disturbed a\n" + readings(25.5, times(34, "124.9")),
         next_step::judge_window, ""},
        {"it reads on after the second",
         no_lock_by_25 + "window disturbed a\n" + readings(25.5, times(34, "124.9")) + "window disturbed b\n",
         next_step::read_longer, "note: 125 BPM: no lock within 42 s: b; reading on for 17 s"},
        {"three disturbed windows fail",
         no_lock_by_25 + "window disturbed a\n" + readings(25.5, times(34, "124.9")) + "window disturbed b\n" +
             readings(42.5, times(34, "124.9")) + "window disturbed c\n",
         next_step::done, "not ok: x: bpm_out did not lock within 0.05 BPM of 125, each window with a disturbed clock: c (read:"},
        {"a lock in the second window", no_lock_by_25 + "window disturbed a\n" + readings(25.5, times(6, "125.0")),
         next_step::done, "ok: x: bpm_out locked at 125.0"},
    };
    for (const row& r : rows) {
        // The "x: " shows where the caller's prefix goes: after "ok: " or "not ok: ", but not into
        // the notes.
        const reading_verdict v = judge_lock(log_of(r.log), at_125, "x: ");
        EXPECT_EQ(v.step, r.step) << r.what;
        if (r.says.empty()) {
            EXPECT_TRUE(v.lines.empty()) << r.what;
        } else {
            // ASSERT, because the next line indexes the first element; a failure here ends the
            // test and leaves the later rows unjudged.
            ASSERT_EQ(v.lines.size(), 1u) << r.what;
            // Only the beginning is compared, as a failed lock quotes a long list of readings.
            // substr stops at the end of a shorter line, which then simply compares unequal.
            EXPECT_EQ(v.lines[0].substr(0, r.says.size()), r.says) << r.what;
        }
    }
}

// Unlike the lock, one reading outside is not followed by a new count: the six after a "restart"
// line are judged together. Their times begin again at 0.5 s with each restart. The lines tell
// only of the latest restart, so one that holds after a disturbed one gives the ok line alone, and
// the third disturbed one gives its note and the failure without another roll.
TEST(ReadingChecks, TheRestartIsSixReadingsWithinTheBoundAndADisturbedOneIsMadeAgain)
{
    const std::string six_in = readings(0.5, times(6, "125.0"));
    const std::string one_out = readings(0.5, {"125.0", "125.2", "125.0", "125.0", "125.0", "125.0"});
    const verdict_row rows[] = {
        {"six within", "restart\n" + six_in, next_step::done,
         {"ok: after a 2 s silent stop and a new roll, bpm_out stayed within 0.05 BPM (read: 125.0 125.0 125.0 125.0 "
          "125.0 125.0)"}},
        {"five so far", "restart\n" + readings(0.5, times(5, "125.0")), next_step::read_on, {}},
        {"one outside", "restart\n" + one_out, next_step::judge_window, {}},
        {"one outside, a whole clock", "restart\n" + one_out + "window whole\n", next_step::done,
         {"not ok: after a 2 s silent stop and a new roll, bpm_out stayed within 0.05 BPM, with a whole clock (read: "
          "125.0 125.2 125.0 125.0 125.0 125.0)"}},
        {"one outside, a disturbed clock", "restart\n" + one_out + "window disturbed a late tick\n", next_step::roll_again,
         {"note: 125 BPM: restart 1 read: 125.0 125.2 125.0 125.0 125.0 125.0; a late tick",
          "note: 125 BPM: rolling the restart again"}},
        {"the second restart holds", "restart\n" + one_out + "window disturbed a\nrestart\n" + six_in, next_step::done,
         {"ok: after a 2 s silent stop and a new roll, bpm_out stayed within 0.05 BPM (read: 125.0 125.0 125.0 125.0 "
          "125.0 125.0)"}},
        {"three disturbed restarts fail",
         "restart\n" + one_out + "window disturbed a\nrestart\n" + one_out + "window disturbed b\nrestart\n" + one_out +
             "window disturbed c\n",
         next_step::done,
         {"note: 125 BPM: restart 3 read: 125.0 125.2 125.0 125.0 125.0 125.0; c",
          "not ok: after a 2 s silent stop and a new roll, bpm_out stayed within 0.05 BPM, three restarts, each with a "
          "disturbed clock (read: 125.0 125.2 125.0 125.0 125.0 125.0)"}},
    };
    // The 2.0 is the length of the silent stop that the expected lines name; the prefix is empty
    // here.
    expect_verdicts(rows, [](const reading_log& log) { return judge_restart(log, at_125, "", 2.0); });
}

// After a change of tempo, the readings of the first 1.5 s are the loop on
// its way and not judged; from then on, as a restart.
TEST(ReadingChecks, AChangeOfTempoIsSixReadingsWithinTheBoundFromOneAndAHalfSecondsOn)
{
    // These fall at 0.5 and 1.0 s, both far outside the bound, so a judge that counted them would
    // fail the passing row. The expected lines do not quote them either.
    const std::string on_the_way = readings(0.5, {"97.0", "131.2"});
    // The first reading lies exactly on the 1.5 s limit and must count, or only five would be left
    // and the judge would read on.
    const std::string six_in = readings(1.5, times(6, "125.0"));
    const std::string one_out = readings(1.5, {"125.0", "125.0", "125.3", "125.0", "125.0", "125.0"});
    const std::string check = "after a change of tempo from 97 to 125 BPM, bpm_out stayed within 0.05 BPM of it from 1.5 s on";
    const verdict_row rows[] = {
        {"six within after the first 1.5 s", "change\n" + on_the_way + six_in, next_step::done,
         {"ok: " + check + " (read: 125.0 125.0 125.0 125.0 125.0 125.0)"}},
        {"only the readings on the way so far", "change\n" + on_the_way + readings(1.5, times(3, "125.0")),
         next_step::read_on, {}},
        {"one outside, a whole clock", "change\n" + on_the_way + one_out + "window whole\n", next_step::done,
         {"not ok: " + check + ", with a whole clock (read: 125.0 125.0 125.3 125.0 125.0 125.0)"}},
        {"one outside, a disturbed clock", "change\n" + on_the_way + one_out + "window disturbed a late tick\n",
         next_step::roll_again,
         {"note: 125 BPM: change 1 read: 125.0 125.0 125.3 125.0 125.0 125.0; a late tick",
          "note: 125 BPM: rolling the change again"}},
    };
    // The 97.0 is the tempo before the change, used in the text; the readings are held against
    // at_125 alone.
    expect_verdicts(rows, [](const reading_log& log) { return judge_change(log, at_125, "", 97.0); });
}

TEST(ReadingChecks, ALineThatIsNoneOfThemIsNamed)
{
    // In turn: a reading without its keys, seconds that are no number, a window neither whole nor
    // disturbed, and an unknown first word.
    for (const char* text : {"reading 2.0 125\n", "reading seconds=x bpm=125\n", "window maybe\n", "bpm 125\n"}) {
        std::istringstream in(text);
        reading_log log;
        std::string error;
        EXPECT_FALSE(read_readings(in, log, error)) << text;
        // rfind with position 0 matches only at the very start, so the message must open with the
        // line's number, counted from 1.
        EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
    }
}
