#!/usr/bin/env bash
# Draws the sample product's banner (599 x 88) and watermark (172 x 372), the
# sizes of the uninstaller's own, as 8-bit BMP files for the picture tasks.
#   demo/pictures.sh FOLDER
set -euo pipefail
# shellcheck source=scripts/usage.sh
. "$(dirname "$0")/../scripts/usage.sh"
usage_help "$0" "$@"
case "${1:-}" in -?*) usage_error "$0" "unknown option $1" ;; esac
[ $# = 1 ] || usage_error "$0" "needs one FOLDER"
out=$1
mkdir -p "$out"
convert -size 599x88 gradient:'#0b4f8a'-'#7fc4f0' \
  -fill '#f4c430' -draw 'circle 540,44 540,20' \
  -fill white -draw 'rectangle 20,30 300,40' -draw 'rectangle 20,50 220,58' \
  -colors 64 -type Palette -compress None BMP3:"$out/banner.bmp"
convert -size 172x372 gradient:'#7fc4f0'-'#0b4f8a' \
  -fill '#f4c430' -draw 'circle 86,90 86,50' \
  -fill white -draw 'rectangle 30,180 142,192' -draw 'rectangle 30,204 120,212' \
  -colors 64 -type Palette -compress None BMP3:"$out/watermark.bmp"
