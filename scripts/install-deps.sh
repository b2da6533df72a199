#!/usr/bin/env bash
# Installs the Debian 12 packages Velorin needs to build, test, benchmark and
# package.
# Does nothing when everything is already there.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config juce-modules-source
    libasound2-dev libfreetype-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev
    libxcursor-dev libxrender-dev libpng-dev libjpeg-dev zlib1g-dev
    libflac-dev libvorbis-dev libogg-dev
    libfftw3-dev libgtest-dev libgmock-dev libbenchmark-dev libzita-convolver-dev libebur128-dev
    lilv-utils liblilv-dev lv2-dev sordi jalv jackd2 strace xvfb xauth xdotool x11-apps imagemagick python3 fonts-dejavu-core
    clang libclang-rt-dev
    dpkg-dev file lintian desktop-file-utils man-db time
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
