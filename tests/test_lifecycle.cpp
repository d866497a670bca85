// The face the host sees: the descriptor, feature negotiation and the inert
// lifecycle callbacks.
#include "plugin_harness.h"
#include "stderr_capture.h"
#include "tavrin_instance.h"
#include "tavrin_uris.h"
#include "urid_table.h"

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Compared byte for byte, newline included. The same text is expected on standard error and in the
// host log, so a change to the plugin's wording must be matched here once.
const std::string missing_map_message = "Missing feature <" LV2_URID__map ">\n";

// A host log that records what reaches it.
class recording_log {
public:
    struct call {
        LV2_Log_Handle handle;
        LV2_URID level;
        std::string format;
        std::string text; // as formatted
    };

    // The handle is this object's own address, which is how the static callbacks get back to it. A
    // copy would carry a handle to the original, so keep the object in place while a plugin holds
    // log_.
    recording_log() : log_{this, &recording_log::on_printf, &recording_log::on_vprintf} {}
    LV2_Log_Log* feature_data() { return &log_; }

    std::vector<call> vprintf_calls;
    int printf_calls = 0;

private:
    // Only counts: the plugin is expected to use vprintf, so the tests merely check that this
    // stays at 0.
    static int on_printf(LV2_Log_Handle handle, LV2_URID, const char*, ...)
    {
        ++static_cast<recording_log*>(handle)->printf_calls;
        return 0;
    }
    // The va_list is valid only during the call, so the text is formatted here. The format is kept
    // beside it to show that the host got the pattern and not a finished string.
    static int on_vprintf(LV2_Log_Handle handle, LV2_URID level, const char* format, va_list args)
    {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        static_cast<recording_log*>(handle)->vprintf_calls.push_back({handle, level, format, text});
        return 0;
    }

    LV2_Log_Log log_;
};

// A null features list is passed on as it is. The result may be null; any other handle must go to
// cleanup().
LV2_Handle instantiate_with(const LV2_Feature* const* features, double rate = 44100.0)
{
    const LV2_Descriptor* d = lv2_descriptor(0);
    return d->instantiate(d, rate, "/nowhere", features);
}

void cleanup(LV2_Handle handle) { lv2_descriptor(0)->cleanup(handle); }

} // namespace

TEST(Descriptor, IndexZeroIsThePluginAndNothingElseExists)
{
    const LV2_Descriptor* d = lv2_descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, TAVRIN_URI);
    EXPECT_TRUE(std::string(d->URI).ends_with("/lv2/tavrin"));
    // UINT32_MAX would turn into -1 if the index were ever treated as signed.
    for (uint32_t index : {1u, 2u, 1000u, UINT32_MAX}) {
        EXPECT_EQ(lv2_descriptor(index), nullptr) << index;
    }
}

TEST(Instantiate, WithTheMapAloneSucceedsQuietlyAndMapsFiveUris)
{
    urid_table urids;
    LV2_Feature map{LV2_URID__map, urids.feature_data()};
    const LV2_Feature* features[] = {&map, nullptr};

    stderr_capture err;
    LV2_Handle handle = instantiate_with(features);
    EXPECT_EQ(err.text(), "");
    ASSERT_NE(handle, nullptr);

    const std::vector<std::string> expected = {LV2_LOG__Error, LV2_LOG__Note, LV2_LOG__Trace,
                                               LV2_LOG__Warning, LV2_MIDI__MidiEvent};
    // Compares order and number as well, so an extra lookup fails. It stands before the
    // urids.map() calls below, which use the same table.
    EXPECT_EQ(urids.calls(), expected);

    // The handle is the instance itself, so its starting state can be read before any block has
    // run.
    const auto& self = *static_cast<tavrin_instance*>(handle);
    EXPECT_EQ(self.midi_event_urid, urids.map(LV2_MIDI__MidiEvent));
    EXPECT_EQ(self.logger.Error, urids.map(LV2_LOG__Error));
    EXPECT_EQ(self.tracker.bpm, 120.0f);
    EXPECT_EQ(self.tracker.bandwidth, 6.0);
    EXPECT_FALSE(self.tracker.seeded);
    EXPECT_FALSE(self.running);
    EXPECT_EQ(self.frame_counter, 0u);
    cleanup(handle);
}

TEST(Instantiate, WithoutAMapWritesTheMessageToStandardError)
{
    urid_table urids;
    recording_log log;
    // A feature whose URI matches but whose data is null must count as absent.
    LV2_Feature map_without_data{LV2_URID__map, nullptr};
    LV2_Feature log_without_data{LV2_LOG__log, nullptr};
    LV2_Feature map_in_other_case{"http://lv2plug.in/ns/ext/urid#Map", urids.feature_data()};
    // One character longer than the log URI, so a comparison by prefix would take it for the log
    // and send the message there instead of to standard error.
    LV2_Feature unrelated{LV2_LOG__log "x", log.feature_data()};

    const LV2_Feature* empty[] = {nullptr};
    const LV2_Feature* null_map[] = {&map_without_data, nullptr};
    const LV2_Feature* null_log_and_no_map[] = {&log_without_data, nullptr};
    const LV2_Feature* wrong_case[] = {&map_in_other_case, &unrelated, nullptr};

    struct row {
        const char* what;
        const LV2_Feature* const* features;
    } rows[] = {
        {"null list", nullptr},
        {"empty list", empty},
        {"map with null data", null_map},
        {"log with null data", null_log_and_no_map},
        {"map URI in another case", wrong_case},
    };
    for (const row& r : rows) {
        // A fresh capture for each row, so that its text holds one message and not those of the
        // rows before.
        stderr_capture err;
        EXPECT_EQ(instantiate_with(r.features), nullptr) << r.what;
        EXPECT_EQ(err.text(), missing_map_message) << r.what;
    }
    // The two near misses carry working data. Had either been accepted, it would have left an
    // entry here.
    EXPECT_TRUE(urids.calls().empty());
    EXPECT_TRUE(log.vprintf_calls.empty());
}

TEST(Instantiate, WithOnlyTheLogSendsTheMessageThroughItsVprintfAtLevelZero)
{
    recording_log log;
    LV2_Feature log_feature{LV2_LOG__log, log.feature_data()};
    const LV2_Feature* features[] = {&log_feature, nullptr};

    stderr_capture err;
    EXPECT_EQ(instantiate_with(features), nullptr);
    EXPECT_EQ(err.text(), "");

    ASSERT_EQ(log.vprintf_calls.size(), 1u);
    const recording_log::call& call = log.vprintf_calls[0];
    EXPECT_EQ(call.handle, &log);
    // A log level is a URID, and without the map none can be looked up. Zero is the value LV2
    // reserves for no URID.
    EXPECT_EQ(call.level, 0u);
    EXPECT_EQ(call.format, "Missing feature <%s>\n");
    EXPECT_EQ(call.text, missing_map_message);
    EXPECT_EQ(log.printf_calls, 0);
}

TEST(Instantiate, WithLogAndMapLogsNothing)
{
    urid_table urids;
    recording_log log;
    LV2_Feature log_feature{LV2_LOG__log, log.feature_data()};
    LV2_Feature map{LV2_URID__map, urids.feature_data()};
    const LV2_Feature* features[] = {&log_feature, &map, nullptr};

    stderr_capture err;
    LV2_Handle handle = instantiate_with(features);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(err.text(), "");
    EXPECT_TRUE(log.vprintf_calls.empty());
    EXPECT_EQ(log.printf_calls, 0);
    // The instance keeps the host's pointer, so the log has to outlive it; cleanup() comes before
    // log goes out of scope.
    EXPECT_EQ(static_cast<tavrin_instance*>(handle)->logger.log, log.feature_data());
    cleanup(handle);
}

TEST(Instantiate, ARateThatIsNoPositiveNumberGetsNoInstanceAndOneError)
{
    struct row {
        double rate;
        const char* message;
    } rows[] = {
        {0.0, "Cannot run at a sample rate of 0 Hz\n"},
        {-0.0, "Cannot run at a sample rate of -0 Hz\n"},
        {-48000.0, "Cannot run at a sample rate of -48000 Hz\n"},
        {NAN, "Cannot run at a sample rate of nan Hz\n"},
        {INFINITY, "Cannot run at a sample rate of inf Hz\n"},
        {-INFINITY, "Cannot run at a sample rate of -inf Hz\n"},
    };
    for (const row& r : rows) {
        urid_table urids;
        recording_log log;
        LV2_Feature log_feature{LV2_LOG__log, log.feature_data()};
        LV2_Feature map{LV2_URID__map, urids.feature_data()};
        const LV2_Feature* features[] = {&log_feature, &map, nullptr};
        EXPECT_EQ(instantiate_with(features, r.rate), nullptr) << r.rate;
        ASSERT_EQ(log.vprintf_calls.size(), 1u) << r.rate;
        EXPECT_EQ(log.vprintf_calls[0].text, r.message);
        // With the map present the level is the real Error URID, unlike the 0 of the test without
        // one.
        EXPECT_EQ(log.vprintf_calls[0].level, urids.map(LV2_LOG__Error)) << r.rate;
    }
    urid_table urids;
    LV2_Feature map{LV2_URID__map, urids.feature_data()};
    const LV2_Feature* features[] = {&map, nullptr};
    // The limits are only positive and finite: 1 Hz and 1e300 Hz both get an instance.
    for (double rate : {1.0, 8000.0, 768000.0, 1e300}) {
        LV2_Handle handle = instantiate_with(features, rate);
        EXPECT_NE(handle, nullptr) << rate;
        cleanup(handle);
    }
}

TEST(Instantiate, MapAnsweringZeroStillYieldsAnInstance)
{
    // Zero is how a host's map reports failure. It differs from a missing map: the instance is
    // made and simply holds 0 for the MIDI event type.
    LV2_URID_Map zero_map{nullptr, [](LV2_URID_Map_Handle, const char*) -> LV2_URID { return 0; }};
    LV2_Feature map{LV2_URID__map, &zero_map};
    const LV2_Feature* features[] = {&map, nullptr};

    LV2_Handle handle = instantiate_with(features);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(static_cast<tavrin_instance*>(handle)->midi_event_urid, 0u);
    cleanup(handle);
}

TEST(ConnectPort, IndicesBeyondTheLastPortChangeNothing)
{
    plugin_harness plugin;
    unsigned char before[sizeof(tavrin_instance)];
    // The whole object is copied as bytes after the harness has set it up, so a stray write to any
    // field shows, not only one to a port pointer.
    std::memcpy(before, &plugin.state(), sizeof before);
    float buffer[4] = {};
    // Indices start at 0, so the port count is the first one past the end.
    const uint32_t beyond = plugin.host().port_count();
    for (uint32_t index : {beyond, beyond + 1, 255u, UINT32_MAX}) {
        plugin.descriptor().connect_port(plugin.handle(), index, buffer);
    }
    EXPECT_EQ(std::memcmp(before, &plugin.state(), sizeof before), 0);
}

TEST(Lifecycle, DeactivateAndActivateResetNothing)
{
    plugin_harness plain;
    plugin_harness cycled;
    const std::vector<midi_event> first = {start_at(0), clock_at(10), clock_at(970)};
    // Frames count from the start of the block. After the cycle the ticks come 160 and then 370
    // frames apart instead of 960, so the tempo depends on what the loop kept from the first
    // block.
    const std::vector<midi_event> second = {clock_at(130), clock_at(500)};

    plain.run(1000, first);
    cycled.run(1000, first);
    cycled.descriptor().deactivate(cycled.handle());
    cycled.descriptor().activate(cycled.handle());
    plain.run(1000, second);
    cycled.run(1000, second);

    EXPECT_EQ(plain.bpm(), cycled.bpm());
    // Start came in the first block only, so a full second block of ones shows that the running
    // state outlived the cycle.
    EXPECT_EQ(runs_of_ones(cycled.running()), (std::vector<run_of_ones>{{0, 1000}}));
    // The loop, the divider and the pulses go on alike.
    const std::vector<midi_event> ticks = even_clock(13, 960, 200);
    // 200 * 960 frames make exactly 750 blocks of 256. A tick interval is 3.75 blocks, so the
    // ticks fall on varying places within them.
    const trace expected = trace_of(plain, 200 * 960, 256, ticks);
    const trace got = trace_of(cycled, 200 * 960, 256, ticks);
    EXPECT_EQ(got.bpm, expected.bpm);
    EXPECT_EQ(got.clock, expected.clock);
    EXPECT_EQ(got.start, expected.start);
    EXPECT_EQ(got.running, expected.running);
}

TEST(ExtensionData, OffersNoInterface)
{
    const LV2_Descriptor* d = lv2_descriptor(0);
    // Null is LV2's answer for an extension that is not supported; the empty and the unknown URI
    // must get it too.
    for (const char* uri : {LV2_STATE__interface, LV2_WORKER__interface, LV2_OPTIONS__interface,
                            "", "http://example.org/anything"}) {
        EXPECT_EQ(d->extension_data(uri), nullptr) << uri;
    }
}
