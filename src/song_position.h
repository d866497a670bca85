// The song's position, for position_in: which of the song's ticks each
// place of the division's count is, from Start, Continue, Stop and Song
// Position Pointer, so that clock_out's pulses fall on the song's beats and
// bars. It is kept with position_in off too (a test or two an event), so
// that switching it on puts the pulses on the song at once.
#ifndef TAVRIN_SONG_POSITION_H
#define TAVRIN_SONG_POSITION_H

#include <cstdint>

// Ticks in a sixteenth note, the pointer's unit.
static constexpr uint32_t ticks_per_sixteenth = 6;

enum class song_state : uint8_t {
    unknown, // no Start or Continue yet: the count runs on its own
    cued,    // a Start or Continue came: its first tick is song tick `cue`
    rolling, // each tick moves the song on
    stopped, // ticks feed the tempo, not the song
};

struct song_position {
    song_state state;
    uint32_t next; // the song tick of the next place counted
    // Places of ticks that came and are not yet counted; below 0, places
    // counted (drawn on the grid) ahead of their ticks.
    int32_t owed;
    uint32_t cue;
    // Places after the cue that were drawn ahead before the Stop it resumes:
    // counted again, not drawn again.
    uint32_t drawn_ahead;
    bool pointer_pending; // a pointer came while stopped, for the next Continue
    uint32_t pointer;     // its song tick
};

// A Start: the song starts over at its next tick, and a pointer that came
// before it is dropped.
static inline void song_start(song_position& song)
{
    song.state = song_state::cued;
    song.cue = 0;
    song.drawn_ahead = 0;
    song.pointer_pending = false;
}

// A Continue: at the pointer, if one came, or where the song left off. With
// no song known yet, the count's own phase becomes the song's, so that
// nothing moves (`ticks_since_pulse`: the count's ticks since its last pulse).
static inline void song_continue(song_position& song, int32_t ticks_since_pulse)
{
    if (song.pointer_pending) {
        song.cue = song.pointer;
        song.drawn_ahead = 0;
        song.pointer_pending = false;
    } else if (song.state == song_state::unknown) {
        song.cue = static_cast<uint32_t>(ticks_since_pulse) + 1u;
        song.drawn_ahead = 0;
    } else if (song.state != song_state::cued) {
        song.cue = song.next + static_cast<uint32_t>(song.owed);
        song.drawn_ahead = song.owed < 0 ? static_cast<uint32_t>(-song.owed) : 0u;
    }
    song.state = song_state::cued;
}

// A Stop keeps the song where it is; the places of ticks that came before
// it are still the song's.
static inline void song_stop(song_position& song)
{
    if (song.state == song_state::cued) {
        song.next = song.cue;
        song.owed = 0;
    }
    if (song.state != song_state::unknown) {
        song.state = song_state::stopped;
    }
}

// A Song Position Pointer's two data bytes, least significant first: the
// position in sixteenth notes. Sources send it while stopped; one while the
// transport runs is ignored, since pulses already drawn cannot follow a
// jump. A data byte with its high bit set makes it no pointer.
static inline void song_pointer(song_position& song, bool running, uint8_t low, uint8_t high)
{
    if (running || low > 0x7f || high > 0x7f) {
        return;
    }
    song.pointer = (static_cast<uint32_t>(low) | static_cast<uint32_t>(high) << 7) * ticks_per_sixteenth;
    song.pointer_pending = true;
}

// A tick that moved the clock's grid on by `steps` (more past lost ticks,
// none for a doubled one).
static inline void song_tick_arrives(song_position& song, uint32_t steps)
{
    if (song.state == song_state::cued) {
        song.state = song_state::rolling;
        song.next = song.cue;
        song.owed = static_cast<int32_t>(steps);
    } else if (song.state == song_state::rolling) {
        song.owed += static_cast<int32_t>(steps);
    }
}

// Steps a tick counted for lost ticks that the next showed were a slower
// clock's: the places counted for them are renumbered, and those already
// drawn are not drawn again, so that at most one pulse came a tick early.
static inline void song_take_back(song_position& song, uint32_t steps)
{
    if (song.state != song_state::rolling) {
        return;
    }
    song.next -= steps;
    song.drawn_ahead += steps;
}

// Counts one place of the division; true with its song tick in `at` when it
// is the song's: a tick that came while the song rolled, or one drawn ahead
// while it rolls. `drawn`: the place was drawn before the Stop it resumes.
static inline bool song_place(song_position& song, uint32_t& at, bool& drawn)
{
    if (!(song.owed > 0 || song.state == song_state::rolling)) {
        return false;
    }
    --song.owed;
    at = song.next++;
    drawn = song.drawn_ahead > 0;
    if (drawn) {
        --song.drawn_ahead;
    }
    return true;
}

// True when song tick `at` is a multiple of the division as the count reads
// it: at most 1 is every tick, a fraction is its next whole number (2.5 is
// every third), and not-a-number none.
static inline bool on_song_multiple(uint32_t at, float division)
{
    if (!(division > 1.0f)) {
        return division <= 1.0f;
    }
    const auto whole = static_cast<double>(division);
    const double every = whole > 4294967295.0 ? 4294967296.0 : whole;
    const auto ticks = static_cast<uint64_t>(every);
    const uint64_t period = static_cast<double>(ticks) < every ? ticks + 1 : ticks;
    return at % period == 0;
}

#endif
