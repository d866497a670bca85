// Records a live run as events, in a JACK client of its own: each edge of
// the plugin's signal outputs, each Timing Clock, Start, Continue and Stop
// of the clock source, each sample of a signal that must stay silent and is
// not, all stamped with JACK's frame time; and what it could not see: the
// cycles it was not run in, and the events its queue had no room for.
//   clock_record FILE [--midi PORT] [--signal PORT]... [--silent PORT]...
// It connects its inputs to the ports named and records until SIGINT or
// SIGTERM, then writes what it holds and an end line. The process callback
// keeps only events, pushed to a lock-free queue; this thread writes them,
// so the record keeps up where a sample recorder (jack_rec under qemu) does
// not. Format: record/record_file.h.
#include "event_queue.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t queue_events = size_t{1} << 16;
constexpr uint32_t cycles_before_priority = 100;

struct input {
    std::string source;  // the port it connects to
    jack_port_t* port = nullptr;
    bool silent = false; // a signal that must stay at 0
    bool high = false;   // the signal's state after the last cycle
};

struct recorder {
    jack_client_t* client = nullptr;
    jack_port_t* midi = nullptr;
    std::string midi_source;
    std::vector<input> signals;
    event_queue<queue_events> queue;
    // Kept by the process callback alone.
    bool started = false;
    uint32_t cycles = 0;
    jack_nframes_t next_cycle = 0; // frame time the next cycle should begin at
    uint32_t dropped = 0;          // events the queue had no room for, not yet said
    jack_nframes_t dropped_from = 0;
    // Read by the writer.
    std::atomic<uint32_t> recorded_to{0}; // frame time up to which every cycle was seen
    std::atomic<bool> any_cycle{false};
    std::atomic<int> thread_policy{-1}, thread_priority{0}; // of the process thread, a hundred cycles in
};

std::atomic<bool> stopping{false};

void on_signal(int) { stopping = true; }

bool is_high(float value) { return value >= 0.5f || value <= -0.5f; }

void push(recorder& r, const record_event& e)
{
    if (r.dropped > 0 && r.queue.push({event_kind::overflow, 0, r.dropped_from, r.dropped})) {
        r.dropped = 0;
    }
    if (r.dropped > 0 || !r.queue.push(e)) {
        if (r.dropped++ == 0) {
            r.dropped_from = e.frame;
        }
    }
}

int process(jack_nframes_t n, void* arg)
{
    auto& r = *static_cast<recorder*>(arg);
    const jack_nframes_t now = jack_last_frame_time(r.client);
    // Some servers' client libraries raise the thread's priority only after
    // its first cycles: it is looked at once, a while into the run.
    if (++r.cycles == cycles_before_priority) {
        int policy = 0;
        sched_param param{};
        if (pthread_getschedparam(pthread_self(), &policy, &param) == 0) {
            r.thread_priority = param.sched_priority;
            r.thread_policy = policy & ~SCHED_RESET_ON_FORK; // PipeWire sets it beside the policy
        }
    }
    if (!r.started) {
        r.started = true;
        push(r, {event_kind::first, 0, now, 0});
    } else if (static_cast<int32_t>(now - r.next_cycle) > 0) {
        push(r, {event_kind::missed, 0, r.next_cycle, now - r.next_cycle});
    } else if (now != r.next_cycle) {
        // A server that restarts its clock after an xrun steps it back: no
        // cycle was missed, and the difference would wrap.
        push(r, {event_kind::back, 0, now, r.next_cycle - now});
    }
    r.next_cycle = now + n;

    if (r.midi) {
        void* buffer = jack_port_get_buffer(r.midi, n);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) {
                continue;
            }
            const uint8_t status = event.buffer[0];
            if (status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC) {
                push(r, {event_kind::midi, 0, now + event.time, status});
            } else if (status == 0xF2 && event.size >= 3 && event.buffer[1] < 0x80 && event.buffer[2] < 0x80) {
                // A Song Position Pointer: its sixteenths above the status byte.
                const uint32_t sixteenths = event.buffer[1] | static_cast<uint32_t>(event.buffer[2]) << 7;
                push(r, {event_kind::midi, 0, now + event.time, status | sixteenths << 8});
            }
        }
    }
    for (uint32_t s = 0; s < r.signals.size(); ++s) {
        input& in = r.signals[s];
        const auto* samples = static_cast<const float*>(jack_port_get_buffer(in.port, n));
        if (in.silent) {
            uint32_t nonzero = 0;
            jack_nframes_t first = 0;
            for (jack_nframes_t j = 0; j < n; ++j) {
                if (samples[j] != 0.0f && nonzero++ == 0) {
                    first = j;
                }
            }
            if (nonzero > 0) {
                push(r, {event_kind::sound, s, now + first, nonzero});
            }
            continue;
        }
        for (jack_nframes_t j = 0; j < n; ++j) {
            const bool high = is_high(samples[j]);
            if (high != in.high) {
                in.high = high;
                push(r, {event_kind::edge, s, now + j, high ? 1u : 0u});
            }
        }
    }
    r.recorded_to.store(now + n, std::memory_order_release);
    r.any_cycle.store(true, std::memory_order_release);
    return 0;
}

void write_event(std::FILE* out, const record_event& e)
{
    switch (e.kind) {
    case event_kind::first: std::fprintf(out, "first frame=%u\n", e.frame); break;
    case event_kind::edge: std::fprintf(out, "edge signal=%u frame=%u high=%u\n", e.channel, e.frame, e.value); break;
    case event_kind::midi:
        if ((e.value & 0xFF) == 0xF2) {
            std::fprintf(out, "midi frame=%u status=f2 position=%u\n", e.frame, e.value >> 8);
        } else {
            std::fprintf(out, "midi frame=%u status=%02x\n", e.frame, e.value);
        }
        break;
    case event_kind::sound: std::fprintf(out, "sound signal=%u frame=%u samples=%u\n", e.channel, e.frame, e.value); break;
    case event_kind::missed: std::fprintf(out, "missed frame=%u frames=%u\n", e.frame, e.value); break;
    case event_kind::back: std::fprintf(out, "back frame=%u frames=%u\n", e.frame, e.value); break;
    case event_kind::overflow: std::fprintf(out, "overflow frame=%u events=%u\n", e.frame, e.value); break;
    }
}

// Writes what the queue holds, then how far the record reaches: "at" while
// recording, "end" once the client no longer runs, after the events that
// found no room since the last overflow line.
void drain(recorder& r, std::FILE* out, bool last)
{
    // Read first: every event of the cycles up to there is in the queue by then.
    const uint32_t reached = r.recorded_to.load(std::memory_order_acquire);
    const bool any = r.any_cycle.load(std::memory_order_acquire);
    record_event e;
    while (r.queue.pop(e)) {
        write_event(out, e);
    }
    if (last && r.dropped > 0) {
        write_event(out, {event_kind::overflow, 0, r.dropped_from, r.dropped});
    }
    if (any || last) {
        std::fprintf(out, "%s frame=%u\n", last ? "end" : "at", reached);
    }
    std::fflush(out);
}

// Connects `source` to the recorder's port, trying for 15 s: JACK refuses
// to connect a port of a client that registered it but is not active yet.
bool connect(jack_client_t* client, const std::string& source, jack_port_t* port)
{
    for (int attempt = 0; attempt < 150; ++attempt) {
        const int status = jack_connect(client, source.c_str(), jack_port_name(port));
        if (status == 0 || status == EEXIST) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "clock_record: cannot connect %s\n", source.c_str());
    return false;
}

int usage()
{
    std::fprintf(stderr, "usage: clock_record FILE [--midi PORT] [--signal PORT]... [--silent PORT]...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return usage();
    }
    recorder r;
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) {
            return usage();
        }
        const std::string option = argv[i];
        if (option == "--midi" && r.midi_source.empty()) {
            r.midi_source = argv[i + 1];
        } else if (option == "--signal" || option == "--silent") {
            r.signals.push_back({argv[i + 1], nullptr, option == "--silent", false});
        } else {
            return usage();
        }
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::fprintf(stderr, "clock_record: cannot write %s\n", argv[1]);
        return 1;
    }
    r.client = jack_client_open("clock_record", JackNoStartServer, nullptr);
    if (!r.client) {
        std::fprintf(stderr, "clock_record: no JACK server\n");
        return 1;
    }
    std::fprintf(out, "tavrin-record 1 rate=%u\n", jack_get_sample_rate(r.client));
    if (!r.midi_source.empty()) {
        r.midi = jack_port_register(r.client, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        std::fprintf(out, "port midi source=%s\n", r.midi_source.c_str());
    }
    for (uint32_t s = 0; s < r.signals.size(); ++s) {
        input& in = r.signals[s];
        in.port = jack_port_register(r.client, ("signal_" + std::to_string(s)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                     JackPortIsInput, 0);
        std::fprintf(out, "port signal=%u %s source=%s\n", s, in.silent ? "silent" : "edges", in.source.c_str());
    }
    if ((!r.midi_source.empty() && !r.midi) ||
        std::any_of(r.signals.begin(), r.signals.end(), [](const input& in) { return !in.port; })) {
        std::fprintf(stderr, "clock_record: cannot register its ports\n");
        return 1;
    }
    std::fflush(out);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    jack_set_process_callback(r.client, process, &r);
    if (jack_activate(r.client) != 0) {
        std::fprintf(stderr, "clock_record: cannot activate its client\n");
        return 1;
    }
    if ((r.midi && !connect(r.client, r.midi_source, r.midi)) ||
        !std::all_of(r.signals.begin(), r.signals.end(),
                     [&](const input& in) { return connect(r.client, in.source, in.port); })) {
        jack_client_close(r.client);
        return 1;
    }
    std::fprintf(stderr, "clock_record: recording\n");

    // Whether the server gives its clients real-time threads.
    bool thread_said = false;
    while (!stopping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        drain(r, out, false);
        if (!thread_said && r.thread_policy >= 0) {
            thread_said = true;
            const int policy = r.thread_policy;
            std::fprintf(stderr, "clock_record: its process thread runs %s\n",
                         policy == SCHED_FIFO || policy == SCHED_RR
                             ? ("in real time, priority " + std::to_string(r.thread_priority.load())).c_str()
                             : "without real-time priority");
        }
    }
    jack_deactivate(r.client);
    drain(r, out, true);
    jack_client_close(r.client);
    return std::fclose(out) == 0 ? 0 : 1;
}
