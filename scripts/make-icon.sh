#!/usr/bin/env bash
# Draws the application icon, assets/icon.png (256 x 256), from vector shapes:
# a navy tile with a coral sound-hole ring and two waves, the pickup's (blue,
# thin and spiky) becoming the microphone's (green, round). Needs ImageMagick.
# The PNG is committed; run this only to change the icon.
set -euo pipefail
cd "$(dirname "$0")/.."

pickup_wave=""
mic_wave=""
for x in $(seq 48 2 208); do
    # Pickup: a sharper, brighter wave on the left half; microphone: a broad,
    # gentle one on the right half. Both cross the centre line at x = 128.
    yp=$(awk -v x="$x" 'BEGIN { t = (x - 48) / 80; printf "%.1f", 128 - 34 * sin(t * 3.14159 * 3) * exp(-0.15 * t) }')
    ym=$(awk -v x="$x" 'BEGIN { t = (x - 128) / 80; printf "%.1f", 128 - 30 * sin(t * 3.14159 * 1.5) }')
    if [ "$x" -le 128 ]; then pickup_wave+="$x,$yp "; fi
    if [ "$x" -ge 128 ]; then mic_wave+="$x,$ym "; fi
done

convert -size 256x256 xc:none \
    -fill '#1a1a2e' -draw 'roundrectangle 8,8 247,247 44,44' \
    -fill none -stroke '#0f3460' -strokewidth 6 -draw 'roundrectangle 11,11 244,244 41,41' \
    -stroke '#e94560' -strokewidth 14 -draw 'circle 128,128 128,36' \
    -stroke '#4a9fd9' -strokewidth 9 -draw "polyline $pickup_wave" \
    -stroke '#4ad99f' -strokewidth 9 -draw "polyline $mic_wave" \
    -stroke none -fill '#eeeeee' -draw 'circle 128,128 128,119' \
    -depth 8 -strip assets/icon.png
echo "wrote assets/icon.png"
