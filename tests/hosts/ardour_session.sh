#!/usr/bin/env bash
# Both plug-in builds in Ardour's headless session tool (ardour7-lua, dummy audio
# backend): loaded on a track with their side-chain inputs reported as
# side-chain, a band set, the transport rolled, the session saved and opened
# again in a fresh process (tests/hosts/ardour_session.lua does the steps).
# Ardour sees only the bundles given, through a home folder of the test's own.
# Exit 77 (skipped) when Ardour is not installed.
set -uo pipefail
vst3_bundle=$1 lv2_bundle=$2 script=$3

lua=$(command -v ardour7-lua) || { echo "ardour7-lua not installed (Debian's ardour): skipped"; exit 77; }
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || { echo "$scanner missing: skipped"; exit 77; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.vst3" "$home/.lv2"
vst3_bundle=$(realpath "$vst3_bundle")
ln -s "$vst3_bundle" "$home/.vst3/"
ln -s "$(realpath "$lv2_bundle")" "$home/.lv2/"
export HOME=$home XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config
unset LV2_PATH VST3_PATH DISPLAY

# Ardour finds VST3 plug-ins through its scanner's cache, which its window
# fills; the headless tool only reads it.
if ! LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -q -f "$home/.vst3/$(basename "$vst3_bundle")"; then
    echo "Ardour's VST3 scanner failed"; exit 1
fi

failed=0
for step in create reload; do
    out=$(VELORIN_SESSION_DIR="$home/session" VELORIN_STEP=$step timeout 120 "$lua" "$script" 2>&1)
    status=$?
    echo "$step:"; grep -E '^(FAIL|done)' <<<"$out"
    if [ "$status" -ne 0 ] || ! grep -q '^done' <<<"$out"; then
        echo "$out" | tail -n 30; failed=1
    fi
done
exit "$failed"
