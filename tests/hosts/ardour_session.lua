-- Run by ardour_session.sh in Ardour's headless session tool (ardour7-lua) on
-- its dummy audio backend, once per step (VELORIN_STEP):
--   create  new session: tracks "Pickup LV2" and "Pickup VST3", each with its
--           build of the plug-in and its side-chain input fed by a send from
--           the track "Mic"; band 1 switched on at +12 dB; saved. (The shell
--           script then puts the recordings on the tracks.) "Pickup Mono" has
--           the VST3 build inserted as the mixer inserts it on a mono track:
--           strict I/O, so Ardour configures it 1 in / 1 out, the microphone
--           mapped to its side-chain.
--   train   the session played through from the start, with the plug-ins told
--           to train (VELORIN_TEST_TRAIN_ON_LOAD); the tracks' meters must show
--           the pickup through each plug-in; waits for the match to be fitted
--           and saves. How it plays (all optional): VELORIN_SPEED, the dummy
--           backend's speed ("10x Speed", "Normal Speed"); VELORIN_BLOCK, its
--           period in samples; VELORIN_START, where the transport starts (s);
--           VELORIN_END, where it stops (s, 41 by default); VELORIN_PAUSE_AT,
--           a transport position (s) where it is stopped for VELORIN_PAUSE_FOR
--           seconds of wall time, then rolled on again (from VELORIN_RESUME_AT
--           when given, a relocation); VELORIN_LOOP_FOR, seconds of wall time
--           to play the session's loop range (the shell script writes it),
--           jumping from its end to its start without a stop.
--   reload  the saved session opened in a fresh process: both plug-ins there,
--           the band as saved.
-- With VELORIN_MIC_BOTH, the microphone's send feeds both side-chain inputs
-- (the pickup reaches both main inputs as Ardour maps a mono track).
-- Prints "FAIL ..." lines and "done" at the end.
local dir, name, step = os.getenv ("VELORIN_SESSION_DIR"), "velorin", os.getenv ("VELORIN_STEP")
local failures = 0
local function fail (text) print ("FAIL " .. text); failures = failures + 1 end

-- Band 1's switch and gain: the VST3 build's parameters 1 and 4, given
-- normalised (0.75 is +12 dB of -24..+24); the LV2 build's are control ports,
-- found by name, in their own units.
local lv2Uri = "https://velorin.audio/plugins/velorin"
local formats = {
  { type = ARDOUR.PluginType.LV2, id = lv2Uri, label = "LV2", track = "Pickup LV2", on = 1, gain = 12 },
  { type = ARDOUR.PluginType.VST3, id = "Velorin", label = "VST3", track = "Pickup VST3", on = 1, gain = 0.75 },
  { type = ARDOUR.PluginType.VST3, id = "Velorin", label = "VST3 mono", track = "Pickup Mono", on = 1, gain = 0.75, mono = true },
}

local function bandControls (proc, f)
  local a = proc:to_automatable ()
  local found = {}
  for param in a:all_automatable_params ():iter () do
    local c = a:automation_control (param, false)
    if not c:isnil () and param:type () == ARDOUR.AutomationType.PluginAutomation then
      local key = f.type == ARDOUR.PluginType.VST3 and ({ [1] = "active", [4] = "gain" })[param:id ()]
                  or ({ ["Band 1 Active"] = "active", ["Band 1 Gain"] = "gain" })[c:name ()]
      if key then found[key] = c end
    end
  end
  return found
end

-- The dummy backend, by default at ten times real time: the play-through
-- takes 4 s.
local function seconds (name, default) return tonumber (os.getenv (name) or "") or default end
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_driver (os.getenv ("VELORIN_SPEED") or "10x Speed")
if os.getenv ("VELORIN_BLOCK") then backend:set_buffer_size (tonumber (os.getenv ("VELORIN_BLOCK"))) end
AudioEngine:start (false)

local s = step == "create" and create_session (dir, name, 48000) or load_session (dir, name)
if not s then print ("FAIL no session"); os.exit (1) end

local function findPlugin (route, kind)
  local i = 0
  while true do
    local p = route:nth_plugin (i)
    if p:isnil () then return nil end
    if p:to_insert ():type () == kind then return p end
    i = i + 1
  end
end

if step == "create" then
  -- A plug-in with side-chain inputs gets its side-chain input at once, as
  -- when added in the window.
  ARDOUR.config ():set_setup_sidechain (true)
  local mic = s:new_audio_track (1, 2, nil, 1, "Mic", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
  for _, f in ipairs (formats) do
    local t = s:new_audio_track (1, 2, nil, 1, f.track, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
    -- The window's new tracks have strict I/O: a plug-in on a mono track
    -- then gets one input and one output.
    if f.mono then t:set_strict_io (true) end
    local p = ARDOUR.LuaAPI.new_plugin (s, f.id, f.type, "")
    if p:isnil () then fail (f.label .. ": not found") else
      -- Appended: at index 0 Ardour 7.3 crashed now and then.
      t:add_processor_by_index (p, -1, nil, true)
      local sc = p:to_plugininsert ():sidechain_input ()
      if sc:isnil () or sc:n_ports ():n_audio () < 1 then fail (f.label .. ": no side-chain input") else
        -- The microphone, before its fader, to the side-chain.
        local send = ARDOUR.LuaAPI.new_send (s, mic, mic:amp ())
        send:to_send ():output ():nth (0):connect (sc:nth (0):name ())
        if os.getenv ("VELORIN_MIC_BOTH") and sc:n_ports ():n_audio () > 1 then
          send:to_send ():output ():nth (0):connect (sc:nth (1):name ())
        end
        if f.mono then
          -- With strict I/O no pin is mapped to the side-chain: as in the Pin
          -- Connections window, its first pin (2) from the side-chain's port,
          -- which follows the track's one input (buffer 1).
          local pi = p:to_plugininsert ()
          local map = pi:input_map (0)
          map:set (ARDOUR.DataType ("audio"), 2, 1)
          pi:set_input_map (0, map)
        end
      end
    end
  end
end

for _, f in ipairs (formats) do
  local route = s:route_by_name (f.track)
  local p = (not route:isnil ()) and findPlugin (route, f.type) or nil
  if not p then fail (f.label .. ": not on its track") else
    local plug = p:to_insert ():plugin (0)
    local ins, outs = p:to_insert ():input_streams ():n_audio (), p:to_insert ():output_streams ():n_audio ()
    if f.mono and (ins ~= 1 or outs ~= 1) then fail (string.format ("%s: configured %d in / %d out", f.label, ins, outs)) end
    -- Main input stereo, side-chain stereo, marked as side-chain.
    for i = 0, 3 do
      local d = plug:describe_io_port (ARDOUR.DataType ("audio"), true, i)
      if d.is_sidechain ~= (i >= 2) then fail (string.format ("%s: input %d side-chain %s", f.label, i, tostring (d.is_sidechain))) end
      local sideName = ({ [2] = "Side-chain L", [3] = "Side-chain R" })[i]
      if f.type == ARDOUR.PluginType.LV2 and sideName and d.name ~= sideName then
        fail (string.format ("LV2: input %d named %s", i, tostring (d.name)))
      end
    end
    -- Ardour's controls show the band after a load (and the shell script
    -- checks it in the state the plug-in saved).
    local band = bandControls (p, f)
    if not band.active or not band.gain then fail (f.label .. ": band 1 not found")
    else
      if step == "create" then
        band.active:set_value (f.on, PBD.GroupControlDisposition.NoGroup)
        band.gain:set_value (f.gain, PBD.GroupControlDisposition.NoGroup)
      end
      if math.abs (band.gain:get_value () - f.gain) > 0.01 then
        fail (string.format ("%s: band gain %.3f, expected %.3f", f.label, band.gain:get_value (), f.gain))
      end
      if band.active:get_value () < 0.5 then fail (f.label .. ": band not active") end
    end
  end
end

if step == "train" then
  -- Plays the recordings through (40 s) from the start, then gives the fits
  -- time to finish on the plug-ins' own threads.
  local rate = 48000
  local startAt, endAt = seconds ("VELORIN_START", 0) * rate, seconds ("VELORIN_END", 41) * rate
  local pauseAt, pauseFor, resumeAt = seconds ("VELORIN_PAUSE_AT", nil), seconds ("VELORIN_PAUSE_FOR", 0), seconds ("VELORIN_RESUME_AT", nil)
  local loopFor = seconds ("VELORIN_LOOP_FOR", nil)
  s:request_locate (startAt, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep (200000)
  if loopFor then
    if not s:locations ():auto_loop_location () then fail ("no loop range in the session") end
    -- Without Ardour's crossfade at the loop's seam, as hosts that jump
    -- straight from its end to its start play it.
    ARDOUR.config ():set_loop_fade_choice (ARDOUR.LoopFadeChoice.NoLoopFade)
    s:request_play_loop (true, true)
  else
    s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  end
  local started = ARDOUR.LuaAPI.monotonic_time ()
  local function playing ()
    if loopFor then return ARDOUR.LuaAPI.monotonic_time () - started < loopFor * 1e6 end
    return s:transport_sample () < endAt and ARDOUR.LuaAPI.monotonic_time () - started < 100e6
  end
  print (string.format ("block %d, from %.1f s", s:get_block_size (), startAt / rate))
  -- Each track's loudest meter reading after its plug-in (the pickup plays
  -- at -6 to -12 dBFS; a plug-in that passes nothing reads -inf).
  local loudest = {}
  while playing () do
    ARDOUR.LuaAPI.usleep (100000)
    for _, f in ipairs (formats) do
      local level = s:route_by_name (f.track):peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak)
      loudest[f.label] = math.max (loudest[f.label] or -math.huge, level)
    end
    -- The transport stopped in the middle of the capture, and rolled on.
    if pauseAt and s:transport_sample () >= pauseAt * rate then
      s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
      ARDOUR.LuaAPI.usleep (math.floor (pauseFor * 1e6))
      print (string.format ("stopped at %.1f s for %.1f s", s:transport_sample () / rate, pauseFor))
      if resumeAt then
        s:request_locate (math.floor (resumeAt * rate), false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
        ARDOUR.LuaAPI.usleep (200000)
      end
      s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
      pauseAt = nil
    end
  end
  for _, f in ipairs (formats) do
    print (string.format ("%s: loudest %.1f dBFS", f.label, loudest[f.label]))
    if loudest[f.label] < -40 then fail (f.label .. ": no sound through the plug-in") end
  end
  print (string.format ("played %.1f s in %.1f s", s:transport_sample () / 48000, (ARDOUR.LuaAPI.monotonic_time () - started) / 1e6))
  s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep (5000000)
end

-- Ardour hands a control's value to the plug-in in its next cycle.
if step == "create" then ARDOUR.LuaAPI.usleep (500000) end
if step ~= "reload" then s:save_state ("", false, false, false, false, false) end
close_session ()
print (failures == 0 and "done" or "FAIL count " .. failures)
