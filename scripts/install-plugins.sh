#!/usr/bin/env bash
# Builds Velorin, installs the VST3 and LV2 plug-ins into the user's plug-in
# folders and starts the standalone application when a display is available.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target Velorin_VST3 Velorin_LV2 Velorin_Standalone

artefacts=build/release/Velorin_artefacts/Release
mkdir -p ~/.vst3 ~/.lv2
rm -rf ~/.vst3/Velorin.vst3 ~/.lv2/Velorin.lv2
cp -r "$artefacts/VST3/Velorin.vst3" ~/.vst3/
cp -r "$artefacts/LV2/Velorin.lv2" ~/.lv2/
echo "Installed ~/.vst3/Velorin.vst3 and ~/.lv2/Velorin.lv2"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$artefacts/Standalone/Velorin"
else
    echo "No display: the standalone application is $PWD/$artefacts/Standalone/Velorin"
fi
