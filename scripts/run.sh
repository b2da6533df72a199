#!/usr/bin/env bash
# Builds the command-line tool `velorin` and runs it. Without arguments it does
# the main job on the synthetic demo pair: writes the pair, matches it and puts
# the impulse response, the rendered pickup, the report and a picture of the
# match in one folder.
# With arguments they are passed to `velorin` (try: scripts/run.sh --help).
set -euo pipefail
caller="$PWD"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh

echo "Building velorin (the first build takes several minutes)..." >&2
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target velorin >/dev/null
velorin="$root/build/release/velorin"

if [ $# -gt 0 ]; then
    cd "$caller"   # relative paths in the arguments are the caller's
    exec "$velorin" "$@"
fi

out="$root/out/velorin-demo"
mkdir -p "$out"
"$velorin" demo "$out"
"$velorin" match --pickup "$out/pickup.wav" --mic "$out/mic.wav" \
                 --out "$out/ir.wav" --render "$out/render.wav" --plot "$out/match.png" | tee "$out/report.txt"
echo "Everything is in $out (ir.wav, render.wav, match.png, report.txt; the pair: pickup.wav, mic.wav)"
