ardour {
	["type"]    = "EditorAction",
	name        = "MIDI Clock Follower (tavrin)",
	author      = "tavrin",
	license     = "ISC",
	description = [[A MIDI track that follows the MIDI clock on its input with "tavrin (audio outputs)".

Its three outputs carry Running, Start and Clock, and are connected to nothing: they are control signals, full-scale DC, never sound. Connect them to a DC-coupled output or to other plugins, and leave the fader at 0 dB.

Then set the track's input to the clock: your MIDI interface, or Ardour's own clock (input button > Routing Grid > Ardour Misc > MIDI clock out, with Edit > Preferences > Transport > Generate > Enable Mclk generator on).]]
}

-- Listed in Add Track/Bus/VCA beside the built-in types, since it has a
-- route_setup; the keys it returns are the dialog's controls it uses.
function route_setup ()
	return {
		['how_many']  = 1,
		['name']      = "Clock",
		['insert_at'] = ARDOUR.PresentationInfo.max_order,
		['group']     = false,
	}
end

-- Called by the dialog with its settings, or with none when run as an
-- editor action. Ardour runs an editor action's factory on its own, without
-- the rest of this file, so everything it uses is inside it.
function factory (params) return function ()
	local plugin_uri = "http://tavrin.example/lv2/tavrin#audio"
	local p = params or {}
	local name = p["name"] or "Clock"
	local how_many = p["how_many"] or 1
	local insert_at = p["insert_at"] or ARDOUR.PresentationInfo.max_order
	local group = p["group"] or nil

	-- Ardour connects a new track's outputs as its preferences say (to the
	-- master bus, by default) from a thread of its own, moments after the
	-- track is made. Waits for that, a second at most, so as to undo it.
	local function wait_for_auto_connect (track)
		if ARDOUR.config ():get_output_auto_connect () == 0 then
			return
		end
		local output = track:output ()
		for _ = 1, 100 do
			local all_connected = true
			for i = 0, output:n_ports ():n_audio () - 1 do
				all_connected = all_connected and output:audio (i):connected ()
			end
			if all_connected then
				return
			end
			ARDOUR.LuaAPI.usleep (10000)
		end
	end

	local plugin_info = ARDOUR.LuaAPI.new_plugin_info (plugin_uri, ARDOUR.PluginType.LV2)
	if plugin_info:isnil () then
		error ("Ardour does not find the plugin <" .. plugin_uri .. ">: is tavrin.lv2 installed where Ardour looks for LV2 plugins?")
	end

	-- Flexible I/O (strict I/O off), so that the track takes the plugin's
	-- three outputs; the plugin loads as the track's instrument, its first
	-- plugin, before the fader.
	local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 3), false, plugin_info, nil, group, how_many, name,
		insert_at, ARDOUR.TrackMode.Normal, true)

	for track in tracks:iter () do
		wait_for_auto_connect (track)
		track:output ():disconnect_all (nil)
		-- The panner would mix the three signals; each keeps its own output.
		track:panner_shell ():set_bypassed (true)
		-- The fader scales the three signals: unity, 0 dB.
		track:gain_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	end
end end
