#!/bin/sh
# Renders the program's pictures with ImageMagick 6: the About photograph (a record on a
# wooden table), the window icon and the 16x16 picture of the generate button, and for Windows
# the same icon and picture as .ico files in win/.
# Run from anywhere; the files land beside this script.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

W=385 H=417 CX=192 CY=196

# Table: wood grain from stretched noise, bent a little, tinted brown.
convert -size 600x600 xc:gray50 -seed 7 +noise Gaussian -colorspace gray -virtual-pixel tile \
    -motion-blur 0x80+0 -auto-level -gravity center -crop ${W}x${H}+0+0 +repage \
    \( -size ${W}x${H} xc: -seed 3 +noise Random -colorspace gray -virtual-pixel tile -blur 0x14 \
       -auto-level -sigmoidal-contrast 3x50% \) -compose overlay -composite \
    -wave 4x220 -gravity center -crop ${W}x${H}+0+0 +repage +level-colors "#6a3c1c","#dca66c" \
    "$tmp/wood.png"

# Record: grooves as rings, a sheen that follows the angle, the label area left black.
convert -size ${W}x${H} xc:black -colorspace gray -fx \
    "rr=hypot(i-$CX,j-$CY); aa=atan2(j-$CY,i-$CX); gr=0.09+0.03*sin(rr*2.3)+0.025*sin(rr*0.41); sh=0.5*pow(abs(cos(aa-0.8)),6); rr<168 ? (rr<58 ? 0 : gr+sh*(0.7+0.3*sin(rr*2.3))) : 0" \
    -colorspace sRGB "$tmp/record.png"
convert -size ${W}x${H} xc:black -fill white -draw "circle $CX,$CY $((CX + 168)),$CY" -blur 0x0.8 "$tmp/mask.png"
convert -size ${W}x${H} xc:none \
    -fill "#c23a1e" -draw "circle $CX,$CY $((CX + 57)),$CY" \
    -fill "#e8b04a" -draw "circle $CX,$CY $((CX + 41)),$CY" \
    -fill "#c23a1e" -draw "circle $CX,$CY $((CX + 33)),$CY" \
    -fill "#f1d9a0" -draw "circle $CX,$CY $((CX + 7)),$CY" \
    -fill "#1b1410" -draw "circle $CX,$CY $((CX + 4)),$CY" -blur 0x0.6 "$tmp/label.png"
convert -size ${W}x${H} xc:none -fill "rgba(0,0,0,0.7)" \
    -draw "circle $((CX + 10)),$((CY + 14)) $((CX + 178)),$((CY + 14))" -blur 0x10 "$tmp/shadow.png"

# Photograph: lens fall-off and grain, saved as a baseline (not progressive) JPEG.
convert "$tmp/wood.png" "$tmp/shadow.png" -composite \
    \( "$tmp/record.png" "$tmp/mask.png" -alpha off -compose copyopacity -composite \) -compose over -composite \
    "$tmp/label.png" -composite \
    \( -size ${W}x${H} radial-gradient:white-"#a0a0a0" \) -compose multiply -composite \
    -seed 11 -attenuate 0.3 +noise Gaussian -blur 0x0.4 -interlace none -quality 82 -strip about.jpg

# Icon: the record alone on a transparent ground. Windows takes it as an .ico with a size for
# every scale of the screen, each drawn down from the large picture.
convert "$tmp/record.png" "$tmp/mask.png" -alpha off -compose copyopacity -composite \
    "$tmp/label.png" -compose over -composite -crop 340x340+22+26 +repage "$tmp/icon.png"
convert "$tmp/icon.png" -resize 64x64 -depth 8 -strip muzorama.png
mkdir -p win
convert "$tmp/icon.png" -depth 8 -define icon:auto-resize=256,64,48,40,32,24,20,16 win/muzorama.ico

# Generate button: a dark blue eighth note, drawn large and scaled down for clean edges; the
# .ico holds it for the larger scales of Windows too.
convert -size 128x128 xc:none -fill "#1f3f8f" -stroke none \
    -draw "ellipse 44,96 26,19 0,360" -draw "rectangle 62,14 72,96" \
    -draw "path 'M 72,14 C 96,30 112,44 104,78 C 100,58 90,48 72,44 Z'" "$tmp/note.png"
convert "$tmp/note.png" -resize 16x16 -strip generate.png
convert "$tmp/note.png" -depth 8 -define icon:auto-resize=32,24,20,16 win/generate.ico
