-- Ardour's side of the saved-session test, run by ardourN-lua: loads the
-- session named TAVRIN_SESSION_NAME in TAVRIN_SESSION_DIR on Ardour's own
-- dummy backend and reads the controls of the plugin on its track "Clock".
-- Each control the session saved keeps its value, and one added since
-- starts at its default; TAVRIN_EXPECTED lists them as LABEL=VALUE, split
-- by ";". Prints "ok: ..." or "not ok: ..." a control, which record_judge
-- gives the verdict from, or "failed: WHY" alone when it cannot look.
local function say(text)
  print(text)
  io.stdout:flush()
end

if AudioEngine:set_backend("None (Dummy)", "", ""):isnil() then
  say("failed: Ardour has no dummy backend")
  return
end
if not load_session(os.getenv("TAVRIN_SESSION_DIR"), os.getenv("TAVRIN_SESSION_NAME")) then
  say("failed: Ardour cannot load the session")
  return
end
local track = Session:route_by_name("Clock")
if track:isnil() or track:nth_plugin(0):isnil() then
  say("failed: the session has no track \"Clock\" with a plugin")
  close_session()
  return
end
local processor = track:nth_plugin(0)
local plugin = processor:to_insert():plugin(0)

-- The value of each input control, by its label.
local values = {}
for i = 0, plugin:parameter_count() - 1 do
  local port = plugin:nth_parameter(i, false)
  if plugin:parameter_is_input(port) then
    values[plugin:parameter_label(port)] = ARDOUR.LuaAPI.get_processor_param(processor, i, false)
  end
end

for label, value in string.gmatch(os.getenv("TAVRIN_EXPECTED"), "([^=;]+)=([^;]+)") do
  local got = values[label]
  local ok = got ~= nil and got == tonumber(value)
  say(string.format("%s: %s reads %s after the load (%s)", ok and "ok" or "not ok", label, value,
                    got == nil and "no such control" or tostring(got)))
end
close_session()
