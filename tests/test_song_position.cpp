// position_in, through lilv at the rates users run: on, clock_out's pulses
// fall on the song's ticks that are multiples of the division, from Start,
// Song Position Pointer, Continue and Stop, with grid_in off and on; ticks
// while stopped draw none; a malformed pointer, or one while the transport
// runs, changes nothing; off or unconnected, no output changes by a bit.
#include "block_slicer.h"
#include "bundle_plugin.h"
#include "plugin_harness.h"
#include "splitmix64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t block = 256;
constexpr double bpm = 120.0;

// A clock's MIDI stream written step by step, with each tick's song tick
// as the source means it (or none, before the first Start and while
// stopped): what the pulses are judged by.
struct session {
    double rate;
    double jitter_ms;
    splitmix64 random{7};
    double interval = rate * 60.0 / (bpm * 24.0); // frames
    double next_tick = 0.5 * rate;                // nominal frame of the next tick
    std::vector<midi_event> events{};
    struct sent {
        int64_t frame;
        double nominal; // its frame without jitter
        int64_t song;   // -1 where the tick is not the song's
    };
    std::vector<sent> ticks{};

    // `count` ticks, the first of them song tick `from` (-1: not the song's).
    void play(int count, int64_t from)
    {
        for (int i = 0; i < count; ++i) {
            const double offset = jitter_ms > 0.0 ? (2.0 * random.unit() - 1.0) * jitter_ms * rate / 1000.0 : 0.0;
            const auto frame = static_cast<int64_t>(std::llround(next_tick + offset));
            events.push_back(clock_at(frame));
            ticks.push_back({frame, next_tick, from < 0 ? -1 : from + i});
            next_tick += interval;
        }
    }
    // A message half an interval after the latest tick, before the next.
    void send(std::vector<uint8_t> bytes, double part = 0.5)
    {
        events.push_back({std::llround(next_tick - (1.0 - part) * interval), std::move(bytes)});
    }
    void pointer(uint32_t sixteenths, double part = 0.5)
    {
        send({0xF2, static_cast<uint8_t>(sixteenths & 0x7f), static_cast<uint8_t>(sixteenths >> 7)}, part);
    }
    uint32_t frames() const { return static_cast<uint32_t>(next_tick + rate); }
};

// Free-running ticks before the first Start count as with position_in off;
// a pointer then is dropped by the Start; the clock runs on while stopped.
// Start, 37 ticks, Stop, a pointer of 17 sixteenths, Continue, 200 ticks,
// Stop, Continue, 100 ticks, Start while running, 100 ticks, Stop.
session standard_session(double rate, double jitter_ms, uint64_t seed = 7)
{
    session s{rate, jitter_ms, splitmix64{seed}};
    s.play(30, -1);
    s.pointer(40);
    s.send({0xFA});
    s.play(37, 0);
    s.send({0xFC});
    s.play(12, -1);
    s.pointer(17);
    s.play(12, -1);
    s.send({0xFB});
    s.play(200, 17 * 6);
    s.send({0xFC});
    s.play(12, -1);
    s.send({0xFB});
    s.play(100, 17 * 6 + 200);
    s.send({0xFA});
    s.play(100, 0);
    s.send({0xFC});
    s.play(12, -1);
    return s;
}

// A new instance loaded through lilv, played through the session, with
// grid_in at `grid` and position_in at `position`, or unconnected where null.
trace render(const session& s, float division, float grid, const float* position)
{
    instance_settings settings{s.rate, block, {}};
    if (!position) settings.unconnected.push_back("position_in");
    plugin_harness plugin(bundle_plugin(), settings);
    EXPECT_TRUE(plugin.ok()) << plugin.error();
    if (!plugin.ok()) {
        return {};
    }
    plugin.division() = division;
    plugin.grid() = grid;
    if (position) plugin.position() = *position;
    return trace_of(plugin, s.frames(), block, s.events);
}

trace render_on_song(const session& s, float division, float grid)
{
    const float on = 1.0f;
    return render(s, division, grid, &on);
}

// The ticks that should start a pulse: the song's multiples of the
// division, and before the first Start every `division`th tick.
std::vector<session::sent> song_pulses(const session& s, int64_t division)
{
    std::vector<session::sent> out;
    bool song_started = false;
    int64_t free_count = 0;
    for (const session::sent& t : s.ticks) {
        song_started = song_started || t.song >= 0;
        if (!song_started) {
            if (++free_count % division == 0) out.push_back(t);
        } else if (t.song >= 0 && t.song % division == 0) {
            out.push_back(t);
        }
    }
    return out;
}

// The pulses' first frames with position_in off, switched on at frame
// `on` and off again at frame `off`, while the clock runs.
std::vector<int64_t> switched_onsets(const session& s, float division, int64_t on, int64_t off)
{
    plugin_harness plugin(bundle_plugin(), instance_settings{s.rate, block, {}});
    EXPECT_TRUE(plugin.ok()) << plugin.error();
    if (!plugin.ok()) {
        return {};
    }
    plugin.division() = division;
    std::vector<float> clock;
    play(plugin.host(), s.events, s.frames(), [](int64_t) { return block; }, [&](int64_t at, uint32_t n) {
        clock.insert(clock.end(), plugin.clock().begin(), plugin.clock().end());
        const int64_t next = at + n;
        plugin.position() = next >= on && next < off ? 1.0f : 0.0f;
    });
    return onsets(clock);
}

constexpr double rates[] = {44100.0, 48000.0};
constexpr int64_t divisions[] = {1, 6, 24, 96};

} // namespace

// On the ticks' own frames, without jitter: a pulse on exactly each tick
// whose song tick is a multiple of the division, and on no other.
TEST(SongPosition, PulsesFallOnTheSongsMultiplesOfTheDivision)
{
    for (double rate : rates) {
        const session s = standard_session(rate, 0.0);
        for (int64_t division : divisions) {
            const std::string where = std::to_string(rate) + " Hz, division " + std::to_string(division);
            std::vector<int64_t> expected;
            for (const session::sent& t : song_pulses(s, division)) expected.push_back(t.frame);
            EXPECT_EQ(onsets(render_on_song(s, static_cast<float>(division), 0.0f).clock), expected) << where;
        }
    }
}

// On the grid, under ±1 ms of jitter: the same pulses, each within 1.5 ms
// of where its tick was due, and no other. The grid aims at where ticks are
// due: a young window after a Start may put a pulse 0.8 ms off there, and
// so 1.75 ms from a tick sent late.
TEST(SongPosition, OnTheGridThePulsesKeepTheSongsTicks)
{
    for (double rate : rates) {
        for (uint64_t seed : {1u, 2u, 3u}) {
            const session s = standard_session(rate, 1.0, seed);
            for (int64_t division : divisions) {
                const std::string where = std::to_string(rate) + " Hz, division " + std::to_string(division) +
                                          ", seed " + std::to_string(seed);
                const std::vector<int64_t> pulses = onsets(render_on_song(s, static_cast<float>(division), 1.0f).clock);
                const std::vector<session::sent> expected = song_pulses(s, division);
                ASSERT_EQ(pulses.size(), expected.size()) << where;
                for (size_t i = 0; i < pulses.size(); ++i) {
                    EXPECT_LE(std::fabs(static_cast<double>(pulses[i]) - expected[i].nominal), 1.5e-3 * rate)
                        << where << ", pulse " << i;
                }
            }
        }
    }
}

// A lost tick is still counted on the grid: over 40 beats with one tick
// lost, wherever it falls, the 40 pulses stand on the song's beats. One
// lost on a beat gets its pulse on time, where its lateness is within the
// jitter, or when the next tick shows it lost.
TEST(SongPosition, ALostTickKeepsTheSongsCountOnTheGrid)
{
    for (int64_t lost : {301, 500, 719, 480}) {
        session s{48000.0, 1.0};
        s.send({0xFA});
        s.play(static_cast<int>(lost), 0);
        s.next_tick += s.interval;
        s.play(static_cast<int>(959 - lost), lost + 1);
        s.send({0xFC});
        const std::vector<int64_t> pulses = onsets(render_on_song(s, 24.0f, 1.0f).clock);
        ASSERT_EQ(pulses.size(), 40u) << "tick " << lost << " lost";
        for (size_t beat = 0; beat < pulses.size(); ++beat) {
            const double nominal = 0.5 * s.rate + static_cast<double>(beat * 24) * s.interval;
            const double off = static_cast<double>(pulses[beat]) - nominal;
            const double late = static_cast<int64_t>(beat * 24) == lost ? off - s.interval : off;
            EXPECT_LE(std::min(std::fabs(off), std::fabs(late)), 1.5e-3 * s.rate)
                << "tick " << lost << " lost, beat " << beat;
        }
    }
}

// A clock that halves its tempo looks at first like lost ticks on the
// grid: the count is put right at the next tick, so that every later pulse
// keeps its song tick, and at most one comes a tick early.
TEST(SongPosition, AHalvedTempoKeepsTheSongsCountOnTheGrid)
{
    for (int64_t halved_at : {100, 119, 120, 121, 130}) {
        session s{48000.0, 0.0};
        s.send({0xFA});
        s.play(static_cast<int>(halved_at), 0);
        s.next_tick += s.interval;
        s.interval *= 2.0;
        s.play(200, halved_at);
        s.send({0xFC});
        const std::vector<int64_t> pulses = onsets(render_on_song(s, 24.0f, 1.0f).clock);
        const std::vector<session::sent> expected = song_pulses(s, 24);
        ASSERT_EQ(pulses.size(), expected.size()) << "halved at song tick " << halved_at;
        int early = 0;
        for (size_t i = 0; i < pulses.size(); ++i) {
            const double off = static_cast<double>(pulses[i]) - expected[i].nominal;
            if (std::fabs(off + s.interval) < 1.5e-3 * s.rate) {
                ++early;
                continue;
            }
            EXPECT_LE(std::fabs(off), 1.5e-3 * s.rate) << "halved at song tick " << halved_at << ", pulse " << i;
        }
        EXPECT_LE(early, 1) << "halved at song tick " << halved_at;
    }
}

// A pulse the grid drew ahead of a tick that a Stop then kept from coming
// is not drawn again when a Continue resumes at that tick, wherever within
// the jitter the Stop came.
TEST(SongPosition, APulseDrawnAheadIsNotDrawnAgainOnContinue)
{
    for (double stop_ms : {0.15, 0.33, 0.6, 0.9}) {
        session s{48000.0, 1.0};
        s.send({0xFA});
        s.play(48, 0);
        // The Stop comes after song tick 48 was due, which the grid, knowing
        // the jitter, has already drawn.
        s.send({0xFC}, 1.0 + stop_ms * 1e-3 * s.rate / s.interval);
        s.next_tick += 0.5 * s.rate;
        s.send({0xFB});
        s.play(48, 48);
        s.send({0xFC});
        const std::vector<int64_t> pulses = onsets(render_on_song(s, 24.0f, 1.0f).clock);
        ASSERT_EQ(pulses.size(), 4u) << "a Stop " << stop_ms << " ms after the tick was due";
        const double due = 0.5 * s.rate + 48.0 * s.interval;
        EXPECT_LE(std::fabs(static_cast<double>(pulses[2]) - due), 1.5e-3 * s.rate) << stop_ms << " ms: drawn ahead";
        EXPECT_GT(static_cast<double>(pulses[3]), due + 0.25 * s.rate) << stop_ms << " ms: its tick draws no second";
    }
}

// Switched on while the song rolls, the pulses move onto its multiples at
// once; switched off, they go on every division from the last of them, so
// that neither switch draws two pulses closer than a division. Swept over
// moments across the 200 ticks after the pointer.
TEST(SongPosition, SwitchedWhileTheSongRollsThePulsesMoveOntoItAndStay)
{
    const session s = standard_session(48000.0, 0.0);
    const int64_t division = 24;
    const std::vector<session::sent> on_song = song_pulses(s, division);
    // The ticks of the 200 after the pointer, by their song ticks.
    std::vector<session::sent> rolled;
    for (const session::sent& t : s.ticks) {
        if (t.song >= 17 * 6 && t.song < 17 * 6 + 200) rolled.push_back(t);
    }
    for (size_t at : {10u, 37u, 61u, 90u}) {
        const int64_t on = rolled[at].frame, off = rolled[at + 80].frame;
        const std::vector<int64_t> pulses = switched_onsets(s, static_cast<float>(division), on, off);
        const std::string where = "on at song tick " + std::to_string(rolled[at].song);
        // While on, exactly the song's pulses.
        std::vector<int64_t> while_on, expected;
        for (int64_t p : pulses) {
            if (p >= on + static_cast<int64_t>(block) && p < off) while_on.push_back(p);
        }
        for (const session::sent& t : on_song) {
            if (t.frame >= on + static_cast<int64_t>(block) && t.frame < off) expected.push_back(t.frame);
        }
        EXPECT_EQ(while_on, expected) << where;
        // After the switch off, every division from the last pulse on the song.
        const auto first_off = std::lower_bound(pulses.begin(), pulses.end(), off);
        ASSERT_NE(first_off, pulses.begin()) << where;
        ASSERT_NE(first_off, pulses.end()) << where;
        const int64_t last_on_song = *(first_off - 1);
        const auto tick_of = [&](int64_t frame) {
            return std::find_if(s.ticks.begin(), s.ticks.end(), [&](const session::sent& t) { return t.frame == frame; }) -
                   s.ticks.begin();
        };
        EXPECT_EQ(tick_of(*first_off) - tick_of(last_on_song), division) << where;
    }
}

// Malformed pointers (fewer than two data bytes, a data byte with its high
// bit set), and a pointer while the transport runs, change no output by a
// bit; a well-formed one while stopped does.
TEST(SongPosition, AMalformedOrARunningPointerChangesNothing)
{
    const std::vector<std::vector<uint8_t>> malformed = {
        {0xF2}, {0xF2, 0x10}, {0xF2, 0x80, 0x00}, {0xF2, 0x01, 0x90}, {0xF2, 0x11, 0x00}};
    for (size_t m = 0; m < malformed.size(); ++m) {
        for (float grid : {0.0f, 1.0f}) {
            const bool while_running = m == malformed.size() - 1;
            auto script = [&](bool with_pointer) {
                session s{48000.0, grid > 0.0f ? 1.0 : 0.0};
                s.send({0xFA});
                s.play(37, 0);
                if (with_pointer && while_running) s.send(malformed[m], 0.25);
                s.send({0xFC});
                s.play(12, -1);
                if (with_pointer && !while_running) s.send(malformed[m]);
                s.play(1, -1);
                s.send({0xFB});
                s.play(100, 37);
                s.send({0xFC});
                return s;
            };
            const std::string where = "message " + std::to_string(m) + ", grid_in " + std::to_string(grid);
            EXPECT_TRUE(same_bits(render_on_song(script(true), 6.0f, grid), render_on_song(script(false), 6.0f, grid)))
                << where;
        }
    }
    session with_pointer{48000.0, 0.0}, without{48000.0, 0.0};
    for (session* s : {&with_pointer, &without}) {
        s->send({0xFA});
        s->play(37, 0);
        s->send({0xFC});
        if (s == &with_pointer) s->pointer(3);
        s->send({0xFB}, 0.75);
        s->play(100, -1);
    }
    EXPECT_FALSE(same_bits(render_on_song(with_pointer, 6.0f, 0.0f), render_on_song(without, 6.0f, 0.0f)));
}

// Off or unconnected, the session, pointers and all, gives the same bits,
// with grid_in off and on.
TEST(SongPosition, OffOrUnconnectedChangesNoOutput)
{
    for (float grid : {0.0f, 1.0f}) {
        const session s = standard_session(48000.0, grid > 0.0f ? 1.0 : 0.0);
        const float off = 0.0f;
        for (int64_t division : divisions) {
            EXPECT_TRUE(same_bits(render(s, static_cast<float>(division), grid, &off),
                                  render(s, static_cast<float>(division), grid, nullptr)))
                << "grid_in " << grid << ", division " << division;
        }
    }
}
