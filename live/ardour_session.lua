-- Ardour's side of the Ardour end-to-end test, run by ardourN-lua: a new
-- session at TAVRIN_RATE, one track made by the clock track script as Add
-- Track/Bus/VCA makes it, and Ardour's own MIDI clock generator on, which
-- the test connects to the track's input. Then it serves the test, which
-- judges the readings as it does jalv's.
--
-- The environment gives TAVRIN_SESSION_DIR, TAVRIN_TRACK_SCRIPT, TAVRIN_BPM,
-- TAVRIN_RATE (the JACK server's) and TAVRIN_COMMANDS, a FIFO of commands,
-- and may give TAVRIN_TEMPO_MAP, tempo points that replace TAVRIN_BPM's one
-- tempo ("SECONDS:BPM:END_BPM ...", each ramping to END_BPM at the next),
-- TAVRIN_FOLLOW=1, which turns follow_in and grid_in on, and TAVRIN_SONG=1,
-- which turns position_in on at division_in 96, a pulse a bar. The
-- commands, one a line:
--   play       rolls the transport (Ardour's clock sends no ticks while stopped)
--   stop       stops it
--   locate S   moves the playhead to S seconds
--   monitors   prints "bpm_out = VALUE", as jalv's console does
--   quit       closes the session
-- On standard output, the checks of the track as the script made it, "ok:
-- ..." or "not ok: ...", then "ready" says that the session is set up;
-- "failed: WHY" that it could not be, with nothing after it. (Ardour 8's
-- Lua has no os.exit: a failure returns.)
local session_dir = os.getenv("TAVRIN_SESSION_DIR")
local track_script = os.getenv("TAVRIN_TRACK_SCRIPT")
local bpm = tonumber(os.getenv("TAVRIN_BPM"))
local rate = tonumber(os.getenv("TAVRIN_RATE"))
local commands = io.open(os.getenv("TAVRIN_COMMANDS"), "r")

local function say(text)
  print(text)
  io.stdout:flush()
end

-- The JACK backend by the name this Ardour gives it ("JACK" in Ardour 7,
-- "JACK/Pipewire" in Ardour 8).
local backend = nil
for info in AudioEngine:available_backends():iter() do
  if not backend and string.find(info.name, "^JACK") then
    backend = info.name
  end
end
if not backend then
  say("failed: Ardour lists no JACK backend")
  return
end
if AudioEngine:set_backend(backend, "", ""):isnil() then
  say("failed: Ardour cannot use its backend \"" .. backend .. "\"")
  return
end
if not create_session(session_dir, "tavrin-test", rate) then
  say("failed: Ardour cannot create a session in " .. session_dir)
  return
end

-- Ardour's threads share one socket to JACK, and a connection made from
-- here now and then crossed another thread's request on it, after which
-- the server closed the socket: the test connects Ardour's clock to the
-- track's input itself. Outputs are connected as Ardour does by default,
-- to the master bus, which the track script is to undo.
ARDOUR.config():set_input_auto_connect(0)

-- The arguments Add Track/Bus/VCA passes, with its defaults, Strict-I/O
-- among them, and the script's own where it has them.
function ardour() end
dofile(track_script)
local settings = route_setup()
settings["strict_io"] = true
settings["track_mode"] = ARDOUR.TrackMode.Normal
settings["channels"] = 1
local made, why = pcall(factory(settings))
if not made then
  say("failed: the track script: " .. tostring(why))
  close_session()
  return
end
local track = Session:route_by_name(settings["name"])
if track:isnil() or track:nth_plugin(0):isnil() then
  say("failed: the track script made no track \"" .. settings["name"] .. "\" with a plugin")
  close_session()
  return
end
local plugin = track:nth_plugin(0)

-- The track as the script made it: three audio outputs, connected to
-- nothing (Ardour's output auto-connect would take them to the master bus).
local outputs = track:output()
local audio = outputs:n_ports():n_audio()
say(string.format("%s: the track has three outputs (%d)", audio == 3 and "ok" or "not ok", audio))
local connected = {}
for i = 0, outputs:n_ports():n_total() - 1 do
  local port = outputs:nth(i)
  if port:connected() then
    connected[#connected + 1] = port:name()
  end
end
say(string.format("%s: the track's outputs are connected to nothing%s", #connected == 0 and "ok" or "not ok",
                  #connected == 0 and "" or " (connected: " .. table.concat(connected, ", ") .. ")"))

local map = Temporal.TempoMap.write_copy()
local points = os.getenv("TAVRIN_TEMPO_MAP") or ""
if points == "" then
  points = string.format("0:%s:%s", bpm, bpm)
end
for at, from, to in string.gmatch(points, "([%d.]+):([%d.]+):([%d.]+)") do
  map:set_tempo(Temporal.Tempo(tonumber(from), tonumber(to), 4), Temporal.timepos_t(math.floor(tonumber(at) * rate)))
end
Temporal.TempoMap.update(map)

-- follow_in and grid_in, the plugin's third and fourth control inputs
-- after bpm_out (Ardour numbers a plugin's controls in the description's order).
if os.getenv("TAVRIN_FOLLOW") == "1" then
  ARDOUR.LuaAPI.set_processor_param(plugin, 3, 1)
  ARDOUR.LuaAPI.set_processor_param(plugin, 4, 1)
  local follow = ARDOUR.LuaAPI.get_processor_param(plugin, 3, false)
  local grid = ARDOUR.LuaAPI.get_processor_param(plugin, 4, false)
  say(string.format("%s: follow_in and grid_in are on (%g, %g)", follow == 1 and grid == 1 and "ok" or "not ok",
                    follow, grid))
end

-- division_in and position_in, the second and fifth control inputs.
if os.getenv("TAVRIN_SONG") == "1" then
  ARDOUR.LuaAPI.set_processor_param(plugin, 2, 96)
  ARDOUR.LuaAPI.set_processor_param(plugin, 5, 1)
  local division = ARDOUR.LuaAPI.get_processor_param(plugin, 2, false)
  local position = ARDOUR.LuaAPI.get_processor_param(plugin, 5, false)
  say(string.format("%s: division_in is 96 and position_in on (%g, %g)",
                    division == 96 and position == 1 and "ok" or "not ok", division, position))
end

ARDOUR.config():set_send_midi_clock(true)

say("ready")
for command in commands:lines() do
  local seconds = string.match(command, "^locate ([%d.]+)$")
  if seconds then
    Session:request_locate(math.floor(tonumber(seconds) * rate + 0.5), false,
                           ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  elseif command == "play" then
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
