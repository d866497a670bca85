-- Ardour's side of the Ardour end-to-end test, run by ardour7-lua: a new
-- session at 48 kHz, one MIDI track holding the plugin with audio outputs,
-- and Ardour's own MIDI clock generator on, which the test connects to the
-- track's input. Then it serves the test, which judges the readings as it
-- does jalv's.
--
-- The environment gives TAVRIN_SESSION_DIR, TAVRIN_PLUGIN_URI, TAVRIN_BPM and
-- TAVRIN_COMMANDS, a FIFO of commands, one a line:
--   play       rolls the transport (Ardour's clock sends no ticks while stopped)
--   stop       stops it
--   monitors   prints "bpm_out = VALUE", as jalv's console does
--   quit       closes the session
-- On standard output, "ready" says that the session is set up, and
-- "failed: WHY" that it could not be, with nothing after it.
local session_dir = os.getenv("TAVRIN_SESSION_DIR")
local plugin_uri = os.getenv("TAVRIN_PLUGIN_URI")
local bpm = tonumber(os.getenv("TAVRIN_BPM"))
local commands = io.open(os.getenv("TAVRIN_COMMANDS"), "r")

local function say(text)
  print(text)
  io.stdout:flush()
end

if not AudioEngine:set_backend("JACK", "", "") then
  say("failed: Ardour cannot use the JACK backend")
  os.exit(1)
end
if not create_session(session_dir, "tavrin-test", 48000) then
  say("failed: Ardour cannot create a session in " .. session_dir)
  os.exit(1)
end

-- No connections for the new track from Ardour's side: Ardour's threads
-- share one socket to JACK, and a connection made from here now and then
-- crossed another thread's request on it, after which the server closed
-- the socket. The test connects Ardour's clock to the track itself. And
-- the track's outputs are not sound.
ARDOUR.config():set_input_auto_connect(0)
ARDOUR.config():set_output_auto_connect(0)

local midi = ARDOUR.DataType("midi")
local audio = ARDOUR.DataType("audio")
local tracks = Session:new_midi_track(ARDOUR.ChanCount(midi, 1), ARDOUR.ChanCount(audio, 3), false,
  ARDOUR.PluginInfo(), nil, nil, 1, "clock", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
local plugin = ARDOUR.LuaAPI.new_plugin(Session, plugin_uri, ARDOUR.PluginType.LV2, "")
if plugin:isnil() then
  say("failed: Ardour does not load the plugin <" .. plugin_uri .. ">")
  close_session()
  os.exit(1)
end
track:add_processor_by_index(plugin, 0, nil, true)
-- The panner would mix the three outputs; each is to reach its own track output.
track:panner_shell():set_bypassed(true)

local map = Temporal.TempoMap.write_copy()
map:set_tempo(Temporal.Tempo(bpm, bpm, 4), Temporal.timepos_t(0))
Temporal.TempoMap.update(map)

ARDOUR.config():set_send_midi_clock(true)

say("ready")
for command in commands:lines() do
  if command == "play" then
    Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  elseif command == "stop" then
    Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  elseif command == "monitors" then
    say(string.format("bpm_out = %.6f", ARDOUR.LuaAPI.get_processor_param(plugin, 0, false)))
  elseif command == "quit" then
    break
  end
end
close_session()
