-- Run by ardour_session.sh in Ardour's headless session tool (ardour7-lua) on
-- its dummy audio backend. VELORIN_STEP is "create" (new session, both builds
-- on a track, side-chain ports checked, a band set, transport rolled, session
-- saved) or "reload" (the saved session opened in a fresh process: both
-- plug-ins there, the band as it was saved). Prints "FAIL ..." lines and
-- "done" at the end.
local dir, name, step = os.getenv ("VELORIN_SESSION_DIR"), "velorin", os.getenv ("VELORIN_STEP")
-- "Band 1 Active" and "Band 1 Gain" of the VST3 build; Ardour gives its values
-- normalised (0..1), 0.75 is +12 dB of the -24..+24 dB range.
local activeIndex, gainIndex, gainDb = 1, 4, 0.75
local failures = 0
local function fail (text) print ("FAIL " .. text); failures = failures + 1 end

AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:start (false)

local s
if step == "create" then
  s = create_session (dir, name, 48000)
else
  s = load_session (dir, name)
end
if not s then print ("FAIL no session"); os.exit (1) end

local function find (route, kind)
  local i = 0
  while true do
    local p = route:nth_plugin (i)
    if p:isnil () then return nil end
    if p:to_insert ():type () == kind then return p end
    i = i + 1
  end
end

local formats = { { ARDOUR.PluginType.LV2, "https://velorin.audio/plugins/velorin", "LV2" },
                  { ARDOUR.PluginType.VST3, "Velorin", "VST3" } }
local route

if step == "create" then
  route = s:new_audio_track (1, 2, nil, 1, "DI", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
  for _, f in ipairs (formats) do
    local p = ARDOUR.LuaAPI.new_plugin (s, f[2], f[1], "")
    if p:isnil () then fail (f[3] .. ": not found") else route:add_processor_by_index (p, -1, nil, true) end
  end
else
  route = s:route_by_name ("DI")
  if route:isnil () then print ("FAIL no track"); os.exit (1) end
end

for _, f in ipairs (formats) do
  local p = find (route, f[1])
  if not p then fail (f[3] .. ": not on the track") else
    local plug = p:to_insert ():plugin (0)
    -- Main input stereo, side-chain stereo, marked as side-chain.
    for i = 0, 3 do
      local d = plug:describe_io_port (ARDOUR.DataType ("audio"), true, i)
      if d.is_sidechain ~= (i >= 2) then fail (string.format ("%s: input %d side-chain %s", f[3], i, tostring (d.is_sidechain))) end
    end
    if f[3] == "VST3" then
      if step == "create" then
        ARDOUR.LuaAPI.set_processor_param (p, activeIndex, 1)
        ARDOUR.LuaAPI.set_processor_param (p, gainIndex, gainDb)
      end
      local g = ARDOUR.LuaAPI.get_processor_param (p, gainIndex)
      if math.abs (g - gainDb) > 0.01 then fail (string.format ("VST3: band gain %.3f, expected %.3f", g, gainDb)) end
      if ARDOUR.LuaAPI.get_processor_param (p, activeIndex) < 0.5 then fail ("VST3: band not active") end
    end
  end
end

-- Let the engine run the plug-ins for a while, with the transport rolling.
s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (1500000)
s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (300000)

if step == "create" then s:save_state ("", false, false, false, false, false) end
close_session ()
print (failures == 0 and "done" or "FAIL count " .. failures)
