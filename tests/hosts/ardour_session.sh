#!/usr/bin/env bash
# Both plug-in builds in Ardour's headless session tool (ardour7-lua, dummy audio
# backend), as a user works: the pickup recording on a track through each
# build (the VST3 build also on a mono track, as the mixer inserts it there),
# the microphone recording on a track sent to each one's side-chain input,
# band 1 set; the session played through while the plug-ins train, the
# match they fitted and saved with the session scored against the pair's
# truth, and the session opened again in a fresh process
# (tests/hosts/ardour_session.lua does the steps inside Ardour).
# Ardour sees only the bundles given, through a home folder of the test's own.
# Exit 77 (skipped) when Ardour or the recorded pair is missing.
#
# With --live-training TOOL, live training is repeated in Ardour as a
# musician meets it instead: the recordings start 2.5 s into the session,
# the microphone reaches both side-chain inputs (and the pickup both main
# inputs), and the three instances train at once, in several runs, each a
# fresh process that opens the session and trains again: at ten times and at
# real time, with several periods, from before the take starts, with the
# transport stopped during the capture and rolled on (once relocated), and
# with a passage looped. Each instance's match must be within 0.15 dB RMS of
# the command-line tool's Direct on the same pair (TOOL is `velorin`; 0.2 for
# the loop), as well as near the truth.
#
#   ardour_session.sh [--live-training TOOL] VST3_BUNDLE LV2_BUNDLE LUA_SCRIPT SCORER GUITAR_PAIR_DIR
set -uo pipefail
tool=""
if [ "${1:-}" = "--live-training" ]; then tool=$2; shift 2; fi
vst3_bundle=$1 lv2_bundle=$2 script=$3 scorer=$4 pair=$5
# How far from the truth a trained match may be (dB RMS over third octaves):
# in Ardour (this test, and through the VST3 window) it came out at 0.08-0.10,
# so 0.2 dB above that catches a regression (the same pair trained in jalv
# through the window came out at 0.32-0.34).
limit=0.3
# Live training against the tool's Direct on the same pair: what a musician
# should get from either. A loop of 10 s of the take, heard over and over,
# is other audio than the whole take: its match came out 0.14 dB from the
# tool's (0.48-0.56 when the frames across the loop's seam were taken).
tool_limit=0.15
loop_tool_limit=0.2

lua=$(command -v ardour7-lua) || { echo "ardour7-lua not installed (Debian's ardour): skipped"; exit 77; }
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || { echo "$scanner missing: skipped"; exit 77; }
[ -f "$pair/pickup.wav" ] && [ -f "$pair/mic.wav" ] && [ -f "$pair/truth.json" ] \
    || { echo "no recorded pair in $pair: skipped"; exit 77; }
pair=$(realpath "$pair")

home=$(mktemp -d)
# VELORIN_KEEP_ARDOUR_SESSION=1 keeps the session and the home folder to look at.
if [ -n "${VELORIN_KEEP_ARDOUR_SESSION:-}" ]; then echo "session in $home/session"; else trap 'rm -rf "$home"' EXIT; fi
mkdir -p "$home/.vst3" "$home/.lv2"
vst3_bundle=$(realpath "$vst3_bundle")
ln -s "$vst3_bundle" "$home/.vst3/"
ln -s "$(realpath "$lv2_bundle")" "$home/.lv2/"
export HOME=$home XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config
unset LV2_PATH VST3_PATH DISPLAY VELORIN_TEST_TRAIN_ON_LOAD
session=$home/session

# Ardour finds VST3 plug-ins through its scanner's cache, which its window
# fills; the headless tool only reads it.
if ! LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -q -f "$home/.vst3/$(basename "$vst3_bundle")"; then
    echo "Ardour's VST3 scanner failed"; exit 1
fi

run_step() {
    local step=$1 out status
    shift
    out=$(env "$@" VELORIN_SESSION_DIR="$session" VELORIN_STEP="$step" timeout 180 "$lua" "$script" 2>&1)
    status=$?
    echo "$step:"; grep -E '^(FAIL|done|played|block|stopped|.*: loudest)' <<<"$out"
    if [ "$status" -ne 0 ] || ! grep -q '^done' <<<"$out"; then
        echo "$out" | tail -n 30; return 1
    fi
}

# The recordings go on the tracks as whole-file regions from the start: the
# headless tool cannot import, so they are written into the saved session.
add_regions() {
    python3 - "$session/velorin.ardour" "$pair" "${1:-0}" <<'PY'
import os, re, struct, sys
path, pair, position = sys.argv[1], sys.argv[2], int(sys.argv[3])

def frames(wav):  # from the RIFF chunks (the wave module refuses WAVE_FORMAT_EXTENSIBLE)
    data = open(wav, "rb").read()
    at, align, size = 12, 0, 0
    while at + 8 <= len(data):
        tag, length = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"fmt ":
            align = struct.unpack("<H", data[at + 20:at + 22])[0]
        elif tag == b"data":
            size = min(length, len(data) - at - 8)
        at += 8 + length + (length & 1)
    return size // align

xml = open(path).read()
audio = os.path.join(os.path.dirname(path), "interchange", os.listdir(os.path.join(os.path.dirname(path), "interchange"))[0], "audiofiles")
sources, regions, next_id = [], [], 900000
for track, file in (("Pickup LV2", "pickup.wav"), ("Pickup VST3", "pickup.wav"), ("Pickup Mono", "pickup.wav"), ("Mic", "mic.wav")):
    if not os.path.exists(os.path.join(audio, file)):
        os.symlink(os.path.join(pair, file), os.path.join(audio, file))
    length = frames(os.path.join(pair, file))
    source, region = next_id, next_id + 1
    next_id += 2
    sources.append(f'<Source name="{file}" type="audio" flags="" id="{source}" captured-for="" channel="0" origin="" gain="1"/>')
    region_xml = (f'<Region name="{track}" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="0" '
                  f'import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0" '
                  f'valid-transients="0" start="0" length="{length}" position="{position}" sync-position="0" ancestral-start="0" '
                  f'ancestral-length="0" stretch="1" shift="1" layering-index="0" envelope-active="0" '
                  f'default-fade-in="0" default-fade-out="0" fade-in-active="1" fade-out-active="1" scale-amplitude="1" '
                  f'id="{region}" type="audio" first-edit="nothing" source-0="{source}" master-source-0="{source}" channels="1"/>')
    playlist = re.compile(r'(<Playlist [^>]*name="' + re.escape(track) + r'" type="audio"[^>]*?)/>')
    if not playlist.search(xml):
        sys.exit(f"no playlist for {track}")
    xml = playlist.sub(lambda m: m.group(1) + '>' + region_xml + '</Playlist>', xml, count=1)
xml = xml.replace("<Sources/>", "<Sources>" + "".join(sources) + "</Sources>", 1)
open(path, "w").write(xml)
PY
}

score() {
    local label=$1 file=$2
    shift 2
    echo "$label match:"
    "$scorer" "$file" "$pair" "$limit" 12 "$@" || { echo "FAIL $label: the match trained in Ardour"; return 1; }
}

# What Ardour saved of each build: the VST3 build's chunk in the session file
# (each track's route apart), the LV2 build's state in a folder of its own.
route_state() {
    python3 - "$session/velorin.ardour" "$1" "$home/$1.xml" <<'PY'
import re, sys
xml = open(sys.argv[1]).read()
m = re.search(r'<Route [^>]*name="' + re.escape(sys.argv[2]) + r'".*?</Route>', xml, re.S)
open(sys.argv[3], "w").write(m.group(0) if m else "")
PY
    echo "$home/$1.xml"
}
# Each build's saved match scored (extra arguments go to the scorer).
score_all() {
    local lv2_state
    score VST3 "$(route_state "Pickup VST3")" "$@" || failed=1
    score "VST3 on a mono track" "$(route_state "Pickup Mono")" "$@" || failed=1
    # Ardour writes the LV2 state of each save into a new folder.
    lv2_state=$(grep -rl StateString "$session/plugins" 2>/dev/null | xargs -r ls -t | head -n 1)
    if [ -n "$lv2_state" ]; then score LV2 "$lv2_state" "$@" || failed=1; else echo "FAIL LV2: no saved state"; failed=1; fi
}

failed=0
if [ -z "$tool" ]; then
    run_step create || exit 1
    add_regions || { echo "FAIL could not add the recordings to the session"; exit 1; }
    run_step train VELORIN_TEST_TRAIN_ON_LOAD=1 || failed=1
    score_all
    run_step reload || failed=1
    exit "$failed"
fi

# Live training, repeated. The tool's match of the whole pair first.
"$tool" match --pickup "$pair/pickup.wav" --mic "$pair/mic.wav" --out "$home/tool.wav" --character all >"$home/tool.txt" 2>&1 \
    || { cat "$home/tool.txt"; echo "FAIL the tool's match"; exit 1; }
run_step create VELORIN_MIC_BOTH=1 || exit 1
add_regions $((5 * 48000 / 2)) || { echo "FAIL could not add the recordings to the session"; exit 1; }
# The loop range for the run that loops (4 s to 14 s of the session), which
# the session tool cannot set: a location flagged as the auto-loop, its
# times in the session's superclock (282240000 ticks a second).
python3 - "$session/velorin.ardour" <<'PY' || { echo "FAIL could not set the loop range"; exit 1; }
import sys
path = sys.argv[1]
xml = open(path).read()
tick = 282240000 // 48000
loop = (f'<Locations><Location id="990100" name="Loop" start="a{4 * 48000 * tick}" end="a{14 * 48000 * tick}" '
        f'flags="IsAutoLoop" locked="0" timestamp="0" cue="0"/></Locations>')
if "<Locations/>" not in xml:
    sys.exit("no empty Locations in the session")
open(path, "w").write(xml.replace("<Locations/>", loop, 1))
PY
# Every run opens the session as it was before any training, so that a run
# whose fit did not finish cannot be scored on an earlier run's match.
cp -a "$session" "$home/untrained"
# Each run: the backend's speed and period, where the transport starts,
# where it stops during the capture (s), for how long (s of wall time) and
# where it rolls on (- for where it stopped), or for how long (s of wall
# time) it plays the loop instead. The take runs from 2.5 s to 42.5 s of the
# session; the capture needs about 25 s of it.
runs=(
    "10x Speed|1024|0|-|-|-|-"
    "10x Speed|512|0|12|1|-|-"
    "10x Speed|256|1.5|8|2|5|-"
    "10x Speed|2048|2.5|20|0.5|-|-"
    "Normal Speed|512|0|15|2|-|-"
    "10x Speed|512|0|-|-|-|6"
)
run=0
for plan in "${runs[@]}"; do
    IFS='|' read -r speed block start pause_at pause_for resume_at loop_for <<<"$plan"
    run=$((run + 1))
    echo "== run $run: $speed, $block-sample periods, from $start s, stopped at $pause_at s for $pause_for s, rolled on from $resume_at, looped for $loop_for s"
    settings=(VELORIN_TEST_TRAIN_ON_LOAD=1 VELORIN_SPEED="$speed" VELORIN_BLOCK="$block" VELORIN_START="$start" VELORIN_END=43.5)
    [ "$pause_at" != "-" ] && settings+=(VELORIN_PAUSE_AT="$pause_at" VELORIN_PAUSE_FOR="$pause_for")
    [ "$resume_at" != "-" ] && settings+=(VELORIN_RESUME_AT="$resume_at")
    [ "$loop_for" != "-" ] && settings+=(VELORIN_LOOP_FOR="$loop_for")
    rm -rf "$session" && cp -a "$home/untrained" "$session"
    run_step train "${settings[@]}" || { failed=1; continue; }
    if [ "$loop_for" = "-" ]; then score_all --tool "$home/tool" "$tool_limit"; else score_all --tool "$home/tool" "$loop_tool_limit"; fi
done
exit "$failed"
