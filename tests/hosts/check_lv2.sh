#!/usr/bin/env bash
# lv2info must find the built bundle by its URI, with four audio inputs (main and
# side-chain, stereo each; the side-chain's two marked lv2:isSideChain, so that a
# host offers them as a side-chain rather than as more main inputs, and named
# "Side-chain L" and "Side-chain R") and two audio outputs, in the equaliser
# class. With lv2_validate given, the bundle's description must validate
# without an error or a warning.
set -euo pipefail
lv2info=$1 bundle_dir=$2 uri=$3 lv2_validate=${4:-}
info=$(LV2_PATH="$(dirname "$bundle_dir")" "$lv2info" "$uri")
audio_in=0 audio_out=0 side_chain=0 side_chain_names=
while IFS= read -r block; do
    if grep -q 'lv2core#AudioPort' <<<"$block"; then
        grep -q 'lv2core#InputPort' <<<"$block" && audio_in=$((audio_in + 1))
        grep -q 'lv2core#OutputPort' <<<"$block" && audio_out=$((audio_out + 1))
        if grep -q 'lv2core#isSideChain' <<<"$block"; then
            side_chain=$((side_chain + 1))
            side_chain_names+="$(sed 's/.*Name:[[:space:]]*//; s/[[:space:]]*[A-Z][a-z]*:.*//' <<<"$block");"
        fi
    fi
done < <(awk '/^[[:space:]]*Port [0-9]+:/{ if (b != "") print b; b = "" } { b = b " " $0 } END { print b }' <<<"$info")
echo "audio inputs: $audio_in (side-chain: $side_chain, $side_chain_names), audio outputs: $audio_out"
[ "$audio_in" -eq 4 ] && [ "$audio_out" -eq 2 ] && [ "$side_chain" -eq 2 ]
[ "$side_chain_names" = "Side-chain L;Side-chain R;" ]

# The plug-in's class is an equaliser's (a bare lv2:Plugin: hosts filed it
# under no category).
# lilv names the class from LV2's own description (lv2core.ttl): the bundle is
# read once more beside it alone.
core=
for d in /usr/lib/lv2/core.lv2 /usr/lib/*/lv2/core.lv2; do [ -d "$d" ] && { core=$d; break; }; done
with_core=$(mktemp -d)
trap 'rm -rf "$with_core"' EXIT
ln -s "$(realpath "$bundle_dir")" "$with_core/"
[ -n "$core" ] && ln -s "$core" "$with_core/"
class=$(LV2_PATH="$with_core" "$lv2info" "$uri" | sed -n 's/^[[:space:]]*Class:[[:space:]]*//p' | head -n 1)
echo "class: $class"
[ "$class" = "Equaliser Plugin" ]

# The author's address is a mailto: URI (a bare one would resolve to a file in the
# bundle).
email=$(sed -n 's/^[[:space:]]*Author Email:[[:space:]]*//p' <<<"$info")
echo "author e-mail: $email"
[[ "$email" == mailto:* ]]

if [ -n "$lv2_validate" ]; then
    report=$("$lv2_validate" "$bundle_dir"/*.ttl 2>&1 | grep -v '^Skipping file' || true)
    echo "$report" | tail -n 1
    if grep -q -i -E '(error|warning):' <<<"$report"; then
        echo "$report"
        exit 1
    fi
    grep -q '^Found 0 errors' <<<"$report"
fi
