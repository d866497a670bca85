-- Ardour's side of the Ardour end-to-end test, run by ardour7-lua: a new
-- session at 48 kHz, one MIDI track holding the plugin with audio outputs,
-- Ardour's own MIDI clock generator feeding the track's input, and the
-- transport rolled, stopped and rolled again while bpm_out is read.
--
-- The environment gives TAVRIN_SESSION_DIR, TAVRIN_PLUGIN_URI, TAVRIN_BPM and
-- TAVRIN_HANDSHAKE_DIR. Lines on standard output tell the test what happens:
--   ready                      set up; waits for the file "go"
--   bpm ROLL READING VALUE     bpm_out, read every half second of a roll
--   attempt N roll ROLL        restart N was roll ROLL, now stopped; waits for
--                              the file "again-N" or "finish"
--   failed: WHY                nothing more follows
-- Roll 1 is the lock. Each attempt is a stop, in which Ardour sends no clock,
-- and a new roll; an attempt after the first begins with a roll long enough
-- for the loop to recover from whatever made the test try again.
local session_dir = os.getenv("TAVRIN_SESSION_DIR")
local plugin_uri = os.getenv("TAVRIN_PLUGIN_URI")
local bpm = tonumber(os.getenv("TAVRIN_BPM"))
local handshake = os.getenv("TAVRIN_HANDSHAKE_DIR")

local function say(text)
  print(text)
  io.stdout:flush()
end

local function exists(name)
  local file = io.open(handshake .. "/" .. name)
  if file then file:close() end
  return file ~= nil
end

-- Waits for one of the handshake files and returns its name.
local function wait_for(...)
  while true do
    for _, name in ipairs({...}) do
      if exists(name) then return name end
    end
    ARDOUR.LuaAPI.usleep(50000)
  end
end

local function seconds(s) ARDOUR.LuaAPI.usleep(math.floor(s * 1000000)) end

if not AudioEngine:set_backend("JACK", "", "") then
  say("failed: Ardour cannot use the JACK backend")
  os.exit(1)
end
if not create_session(session_dir, "tavrin-test", 48000) then
  say("failed: Ardour cannot create a session in " .. session_dir)
  os.exit(1)
end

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
local clock_out = Session:engine():get_port_by_name("MIDI Clock out")
if clock_out:isnil() or clock_out:connect(track:input():midi(0):name()) ~= 0 then
  say("failed: cannot connect Ardour's MIDI clock to the track")
  close_session()
  os.exit(1)
end

say("ready")
wait_for("go")

local lock, recovery, restart, stopped = 11, 8, 3, 2.5
local rolls = 0

-- Rolls for `length` seconds, reading bpm_out every half second, and stops.
local function roll(length)
  rolls = rolls + 1
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  for reading = 1, 2 * length do
    seconds(0.5)
    say(string.format("bpm %d %d %.6f", rolls, reading, ARDOUR.LuaAPI.get_processor_param(plugin, 0, false)))
  end
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
end

roll(lock)
local attempt = 1
while true do
  if attempt > 1 then
    seconds(stopped)
    roll(recovery)
  end
  seconds(stopped)
  roll(restart)
  say(string.format("attempt %d roll %d", attempt, rolls))
  if wait_for("again-" .. attempt, "finish") == "finish" then break end
  attempt = attempt + 1
end

seconds(1)
close_session()
