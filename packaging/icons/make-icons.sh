#!/usr/bin/env bash
# Draws the application icon (a satellite sending Morse dashes and dots) and
# writes it as PNGs for the hicolor theme and as a Windows .ico. The outputs
# are kept in the repo so that builds need no ImageMagick; run this again
# after changing the drawing. Needs ImageMagick 6 (Debian: imagemagick).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A polygon for the part of a ring between two radii and two angles (degrees,
# clockwise from +x): a radio wave. ImageMagick 6 fills thick stroked arcs.
band() {
  awk -v cx="$1" -v cy="$2" -v r0="$3" -v r1="$4" -v a0="$5" -v a1="$6" 'BEGIN {
    pi = atan2(0, -1); steps = 24; printf "polygon"
    for (i = 0; i <= steps; i++) { a = (a0 + (a1 - a0) * i / steps) * pi / 180
      printf " %.1f,%.1f", cx + r1 * cos(a), cy + r1 * sin(a) }
    for (i = steps; i >= 0; i--) { a = (a0 + (a1 - a0) * i / steps) * pi / 180
      printf " %.1f,%.1f", cx + r0 * cos(a), cy + r0 * sin(a) }
  }'
}

# Drawn at 1024 px and scaled down, which smooths the edges.
convert -size 1024x1024 xc:none \
  -fill '#10243f' -draw 'roundrectangle 32,32 991,991 180,180' \
  -fill '#f2c14e' \
  -draw "$(band 350 670 95 125 105 165)" \
  -draw "$(band 350 670 165 195 105 165)" \
  -draw 'roundrectangle 150,880 390,940 30,30' \
  -draw 'circle 470,910 470,940' \
  -draw 'roundrectangle 550,880 790,940 30,30' \
  -fill '#3a7bd5' -stroke '#9cc3ff' -strokewidth 14 \
  -draw 'polygon 300,300 470,130 610,270 440,440' \
  -draw 'polygon 620,620 790,450 930,590 760,760' \
  -stroke '#9cc3ff' -strokewidth 8 \
  -draw 'line 385,215 525,355' -draw 'line 705,535 845,675' \
  -stroke none -fill '#e6e9ef' \
  -draw 'polygon 450,450 560,340 680,460 570,570' \
  -stroke '#e6e9ef' -strokewidth 22 \
  -draw 'line 510,510 360,660' \
  -stroke none -draw 'circle 350,670 350,706' \
  -depth 8 "$work/master.png"

sizes=(16 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
  mkdir -p "$here/hicolor/${size}x${size}/apps"
  # No text chunks: the files stay the same from run to run.
  convert "$work/master.png" -filter Lanczos -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time \
    "$here/hicolor/${size}x${size}/apps/ondravel-cw-decoder.png"
done
convert "$work/master.png" -filter Lanczos -define icon:auto-resize=256,64,48,32,24,16 \
  "$here/ondravel-cw-decoder.ico"
