#!/usr/bin/env bash
# Draws the application icons, the decoder's (a satellite sending Morse dashes
# and dots) and the listener's (a keyed tone drifting down a waterfall, over
# the same dashes and dots), and writes each as PNGs for the hicolor theme
# and as a Windows .ico. The outputs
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

# The listener's: the decoder's tile and dashes, with a waterfall above them
# whose keyed tone (dashes and dots going down, drifting with Doppler) is
# boxed as a line read, as the window marks it.
waterfall=(-fill '#173a66' -draw 'roundrectangle 150,130 874,800 48,48' -fill '#1d4678')
# Faint noise rows, placed by a fixed rule so that runs agree.
for y in 170 215 262 300 351 392 440 488 530 575 622 668 710 752; do
  x0=$(( 180 + (y * 37) % 200 )) x1=$(( 560 + (y * 53) % 290 ))
  waterfall+=(-draw "rectangle $x0,$y $x1,$((y + 12))")
done
# A second, fainter station on the left.
waterfall+=(-fill '#3a7bd5')
for span in 170:260 300:330 370:460 500:530 570:660 700:770; do
  waterfall+=(-draw "roundrectangle 300,${span%:*} 352,${span#*:} 20,20")
done
# The beacon: dash, dot, dash, dash, dot, dash down the track, each mark a
# little to the right of the one before.
waterfall+=(-fill '#f2c14e')
x=560
for span in 160:280 320:360 400:520 560:680 720:760; do
  waterfall+=(-draw "roundrectangle $x,${span%:*} $((x + 84)),${span#*:} 30,30")
  x=$((x + 12))
done
waterfall+=(-fill none -stroke '#5fd38a' -strokewidth 14 -draw 'roundrectangle 510,140 718,780 34,34' -stroke none)
convert -size 1024x1024 xc:none \
  -fill '#10243f' -draw 'roundrectangle 32,32 991,991 180,180' \
  "${waterfall[@]}" \
  -fill '#f2c14e' \
  -draw 'roundrectangle 150,860 390,920 30,30' \
  -draw 'circle 470,890 470,920' \
  -draw 'roundrectangle 550,860 790,920 30,30' \
  -draw 'circle 870,890 870,920' \
  -depth 8 "$work/listen.png"

sizes=(16 24 32 48 64 128 256)
for icon in ondravel-cw-decoder:master ondravel-listen:listen; do
  name=${icon%%:*} drawing=$work/${icon#*:}.png
  for size in "${sizes[@]}"; do
    mkdir -p "$here/hicolor/${size}x${size}/apps"
    # No text chunks: the files stay the same from run to run.
    convert "$drawing" -filter Lanczos -resize "${size}x${size}" -strip \
      -define png:exclude-chunks=date,time \
      "$here/hicolor/${size}x${size}/apps/$name.png"
  done
  convert "$drawing" -filter Lanczos -define icon:auto-resize=256,64,48,32,24,16 "$here/$name.ico"
done
