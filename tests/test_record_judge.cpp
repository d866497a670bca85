// record_judge as the live tests run it: its lines and exit status on
// recorded runs. A disturbed run with a check outside its bound is made
// again, with the JACK and PipeWire reports that made it so in its notes,
// until the last attempt, whose checks stand; a whole record with a fault
// of the plugin's stands and fails; a record without its end line is made
// again; a wrong call or a file it cannot read has a status of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

const std::string fixtures = TAVRIN_RECORD_FIXTURES;

struct outcome {
    int status;
    std::string out;
};

outcome judge(const std::string& arguments)
{
    const std::string command = std::string(TAVRIN_RECORD_JUDGE) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    outcome o{-1, ""};
    if (!pipe) return o;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) o.out += buffer;
    const int status = pclose(pipe);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

// A file of this test's own: two runs of the suites at once do not share it.
std::string path_for(const std::string& name)
{
    return ::testing::TempDir() + "record_judge_test_" + std::to_string(getpid()) + "_" + name;
}

std::string written(const std::string& name, const std::string& text)
{
    const std::string path = path_for(name);
    std::ofstream(path) << text;
    return path;
}

} // namespace

TEST(RecordJudge, ARunIsMadeAgainOnlyWhenADisturbedRecordExplainsAFailedCheck)
{
    const std::string checks = written("checks", "ok: the gate\nnot ok: the pulses\n");
    const std::string stalled = " --tick 960 --pulse 960 --client jack_midi_clock --client tavrin --jack-log " +
                                fixtures + "/host-stalled.jackd.log " + fixtures + "/host-stalled.record";
    const std::string plugin_fault = " --tick 1225 --pulse 1225 --client jack_midi_clock --client tavrin " +
                                     fixtures + "/trigger-48.record";
    const std::string no_end = written("no-end.record", "tavrin-record 1 rate=48000\nfirst frame=0\nat frame=4800\n");
    const struct {
        const char* what;
        std::string arguments;
        int status;
        const char* says;
    } rows[] = {
        {"disturbed, attempt 1", "run --attempt 1 --checks " + checks + stalled, 13,
         "note: 1 checks outside their bounds, attempt 1, with a disturbed record: the recorder was not run in 1 "
         "cycles; JACK reports cycles missed by server (2); the source's stream has ticks 1920 frames apart against "
         "960 (a tick lost, doubled or moved); clock_out has pulses 1920 frames apart against 960 (the plugin saw "
         "the clock moved)\nnote:   the pulses\nnote: making the run again\n"},
        {"disturbed, the last attempt", "run --attempt 3 --checks " + checks + stalled, 0,
         "ok: the gate\nnot ok: the pulses\n"},
        {"a whole record with the plugin's fault", "run --attempt 1 --checks " + checks + plugin_fault, 0,
         "ok: the gate\nnot ok: the pulses\n"},
        {"no end line", "run --attempt 1 --checks " + checks + " " + no_end, 13,
         "note: 1 checks outside their bounds, attempt 1, with a disturbed record: the record ends without the "
         "recorder's end line\nnote:   the pulses\nnote: making the run again\n"},
        {"whole, every check in its bound", "run --attempt 1 --checks " + written("ok", "ok: the gate\n") + stalled,
         0, "ok: the gate\n"},
        {"the disturbance alone", "disturbance --tick 960 --client tavrin --jack-log " + fixtures +
                                      "/host-stalled.jackd.log " + fixtures + "/host-stalled.record",
         0, "the recorder was not run in 1 cycles; JACK reports cycles missed by server (2); the source's stream has "
            "ticks 1920 frames apart against 960 (a tick lost, doubled or moved)\n"},
        {"a wrong call", "run --checks " + checks + stalled, 2, nullptr},
        {"a record it cannot read", "disturbance " + checks, 1, nullptr},
    };
    for (const auto& row : rows) {
        const outcome o = judge(row.arguments);
        EXPECT_EQ(o.status, row.status) << row.what << ": " << o.out;
        if (row.says) {
            EXPECT_EQ(o.out, row.says) << row.what;
        }
    }
}

// PipeWire's table before a window marks it; the same table after the
// stall names the client that missed cycles in it, and only that.
TEST(RecordJudge, PipeWiresErrorsCountFromTheMark)
{
    const std::string record = written("pipewire.record", "tavrin-record 1 rate=48000\nfirst frame=0\nat frame=48000\n");
    const std::string mark = path_for("mark");
    const std::string clients = " --client jack_midi_clock --client tavrin --pipewire-table " + fixtures;
    ASSERT_EQ(judge("disturbance" + clients + "/pipewire-before.pw-top --mark-to " + mark + " " + record).out, "");
    const outcome after = judge("disturbance" + clients + "/pipewire-after.pw-top --since " + mark + " " + record);
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out, "JACK reports cycles missed by tavrin (112)\n");
}

// The test's verdict is the judge's: the checks of the runs that stood, kept
// as each run stood (a run made again keeps none), decide it by status.
TEST(RecordJudge, TheVerdictIsTheJudgesFromTheRunsThatStood)
{
    const std::string stalled = " --tick 960 --pulse 960 --client jack_midi_clock --client tavrin --jack-log " +
                                fixtures + "/host-stalled.jackd.log " + fixtures + "/host-stalled.record";
    const std::string verdicts = path_for("verdicts");
    std::remove(verdicts.c_str());
    const std::string failing = written("failing", "ok: the gate\nnot ok: the pulses\n");
    EXPECT_EQ(judge("run --attempt 1 --checks " + written("ok", "ok: the gate\n") + " --verdicts " + verdicts + stalled)
                  .status,
              0);
    EXPECT_EQ(judge("run --attempt 1 --checks " + failing + " --verdicts " + verdicts + stalled).status, 13);
    const outcome passed = judge("verdict --what chain " + verdicts);
    EXPECT_EQ(passed.status, 0);
    EXPECT_EQ(passed.out, "chain: all checks passed\n");
    EXPECT_EQ(judge("run --attempt 3 --checks " + failing + " --verdicts " + verdicts + stalled).status, 0);
    const outcome failed = judge("verdict --what chain " + verdicts);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "chain: 1 of 3 checks failed\n");
    EXPECT_EQ(judge("verdict --what chain " + written("empty", "")).status, 1);
    EXPECT_EQ(judge("verdict " + verdicts).status, 2);
}

// Whether a host lost its JACK connection is the judge's: not, start it
// again while attempts are left, or give up at the last.
TEST(RecordJudge, AHostThatLostJackIsStartedAgainAsTheJudgeSays)
{
    const std::string lost = written("lost.log", "loading\nJACK HALTED: the server closed the connection\n");
    const std::string fine = written("fine.log", "loading\nready\nnot JACK HALTED at the start\n");
    EXPECT_EQ(judge("host-lost --attempt 1 --most 5 " + fine).status, 0);
    const outcome again = judge("host-lost --attempt 4 --most 5 " + lost);
    EXPECT_EQ(again.status, 13);
    EXPECT_EQ(again.out, "note: the host lost its JACK connection; starting the server and the host again\n");
    const outcome last = judge("host-lost --attempt 5 --most 5 " + lost);
    EXPECT_EQ(last.status, 1);
    EXPECT_EQ(last.out, "not ok: the host lost its JACK connection 5 times\n");
    EXPECT_EQ(judge("host-lost --most 5 " + lost).status, 2);
}

// What the judge made again is counted by the judge: each run, restart,
// change or lock it had rolled again or read on for longer, and each host
// it had started again, a line in the tally, whatever its notes say; a run
// that stands, or a reading it takes as usual, adds none.
TEST(RecordJudge, WhatTheJudgeMadeAgainIsTallied)
{
    const std::string tally = path_for("tally");
    std::remove(tally.c_str());
    EXPECT_EQ(judge("tally " + tally).out, "rolled again 0 times, started again 0 times\n");
    const std::string stalled = " --tick 960 --pulse 960 --client jack_midi_clock --client tavrin --jack-log " +
                                fixtures + "/host-stalled.jackd.log " + fixtures + "/host-stalled.record";
    const std::string failing = written("failing", "ok: the gate\nnot ok: the pulses\n");
    std::string no_lock;
    for (int i = 0; i <= 46; ++i) no_lock += "reading seconds=" + std::to_string(2.0 + 0.5 * i) + " bpm=124.9\n";
    std::string restart = "restart\n";
    for (int i = 0; i < 6; ++i) restart += "reading seconds=" + std::to_string(0.5 * (i + 1)) + " bpm=124.9\n";
    const std::string lost = written("lost.log", "JACK HALTED: the server closed the connection\n");
    const struct {
        std::string arguments;
        int status;
    } calls[] = {
        {"run --attempt 1 --tally " + tally + " --checks " + failing + stalled, 13},
        {"run --attempt 3 --tally " + tally + " --checks " + failing + stalled, 0},
        {"lock --bpm 125 --bound 0.05 --tally " + tally + " " + written("lock", no_lock + "window disturbed a\n"), 10},
        {"lock --bpm 125 --bound 0.05 --tally " + tally + " " + written("reading", restart.substr(8)), 10},
        {"restart --bpm 125 --bound 0.05 --stopped 2 --tally " + tally + " " +
             written("restart", restart + "window disturbed b\n"),
         12},
        {"host-lost --attempt 1 --most 5 --tally " + tally + " " + lost, 13},
        {"host-lost --attempt 5 --most 5 --tally " + tally + " " + lost, 1},
    };
    for (const auto& call : calls) {
        EXPECT_EQ(judge(call.arguments).status, call.status) << call.arguments;
    }
    const outcome counted = judge("tally " + tally);
    EXPECT_EQ(counted.status, 0);
    EXPECT_EQ(counted.out, "rolled again 3 times, started again 1 times\n");
    EXPECT_EQ(judge("tally " + written("foreign", "rolled again\nmaking the run again\n")).status, 1);
    EXPECT_EQ(judge("tally").status, 2);
}
