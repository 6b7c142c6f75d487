-- Runs inside ardour7-lua (Ardour's headless Lua host): opens or creates a session on JACK with
-- one track that holds the Kelvoro VST3, then answers commands read line by line from standard
-- input until "quit". Each command is "NUMBER WORD [ARGUMENT]"; its answer is one line
-- "done NUMBER ..." or "failed NUMBER REASON" on standard output, which ardour-session.sh waits for.
--
-- Arguments (after the script): create FOLDER NAME | load FOLDER NAME

local function say (line)
	io.stdout:write (line, "\n")
	io.stdout:flush ()
end

local function fail_start (reason)
	say ("failed 0 " .. reason)
	quit ()
end

local action, folder, name = arg[1], arg[2], arg[3]
if not (action and folder and name) then
	fail_start ("usage: create|load FOLDER NAME")
end

if not AudioEngine:set_backend ("JACK", "", "") then
	fail_start ("no JACK backend")
end

local session
if action == "create" then
	session = create_session (folder, name, 48000)
else
	session = load_session (folder, name)
end
if not session then
	fail_start ("the session could not be opened")
end

-- The plug-in's processor on the first track, if there is one.
local function find_plugin ()
	for route in session:get_routes ():iter () do
		local index = 0
		while true do
			local processor = route:nth_plugin (index)
			if processor:isnil () then break end
			if processor:display_name () == "Kelvoro" then
				return processor
			end
			index = index + 1
		end
	end
	return nil
end

if action == "create" then
	local tracks = session:new_audio_track (2, 2, nil, 1, "Pictures", ARDOUR.PresentationInfo.max_order,
	                                        ARDOUR.TrackMode.Normal, true)
	if tracks:size () ~= 1 then
		fail_start ("the track could not be added")
	end
	local plugin = ARDOUR.LuaAPI.new_plugin (session, "Kelvoro", ARDOUR.PluginType.VST3, "")
	if plugin:isnil () then
		fail_start ("the Kelvoro VST3 was not found (was the bundle scanned?)")
	end
	tracks:front ():add_processor_by_index (plugin, 0, nil, true)
end

local processor = find_plugin ()
if not processor then
	fail_start ("the session holds no Kelvoro plug-in")
end
processor:activate ()

say ("done 0 started " .. session:path ())

for line in io.stdin:lines () do
	local number, word = line:match ("^(%d+) (%S+)")
	if not number then
		say ("failed 0 unreadable command: " .. line)
	elseif word == "save" then
		-- Saves the current snapshot, which the session file of the folder then holds.
		local result = session:save_state ("", false, false, false, false, false)
		if result == 0 then
			say ("done " .. number .. " saved " .. session:path () .. "/" .. session:name () .. ".ardour")
		else
			say ("failed " .. number .. " save returned " .. tostring (result))
		end
	elseif word == "ping" then
		say ("done " .. number .. " alive")
	elseif word == "quit" then
		say ("done " .. number .. " quitting")
		break
	else
		say ("failed " .. number .. " unknown command " .. word)
	end
end

-- Closing the session without saving: only "save" writes it.
close_session ()
quit ()
