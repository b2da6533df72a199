#!/usr/bin/env bash
# lv2info must find the built bundle by its URI, with four audio inputs (main and
# side-chain, stereo each) and two audio outputs.
set -euo pipefail
lv2info=$1 bundle_dir=$2 uri=$3
info=$(LV2_PATH="$(dirname "$bundle_dir")" "$lv2info" "$uri")
audio_in=0 audio_out=0
while IFS= read -r block; do
    if grep -q 'lv2core#AudioPort' <<<"$block"; then
        grep -q 'lv2core#InputPort' <<<"$block" && audio_in=$((audio_in + 1))
        grep -q 'lv2core#OutputPort' <<<"$block" && audio_out=$((audio_out + 1))
    fi
done < <(awk '/^[[:space:]]*Port [0-9]+:/{ if (b != "") print b; b = "" } { b = b " " $0 } END { print b }' <<<"$info")
echo "audio inputs: $audio_in, audio outputs: $audio_out"
[ "$audio_in" -eq 4 ] && [ "$audio_out" -eq 2 ]
