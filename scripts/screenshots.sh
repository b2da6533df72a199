#!/usr/bin/env bash
# Remakes the README's pictures of the standalone application (docs/standalone-*.png)
# from the real window: builds the application, then runs the end-to-end test,
# which drives it on a virtual display and saves the wizard, the fit in progress
# and the finished match along the way. Needs the recorded fixtures beside the
# clone (../shared/fixtures/guitar-pair).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target Velorin_Standalone
tests/app/e2e_standalone.sh build/release/Velorin_artefacts/Release/Standalone/Velorin \
    "$PWD/../shared/fixtures/guitar-pair" "$PWD/docs"
