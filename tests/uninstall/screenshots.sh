#!/usr/bin/env bash
# Turns the page pictures saved by the uninstall_program test (the localized
# run in success/, the failing one in failure/) into PNG files:
#   screenshots.sh BMPDIR PNGDIR
# welcome.png, progress.png, success.png and failure.png, each checked to be
# a picture of a whole sheet.
set -euo pipefail
from=$1
to=$2
mkdir -p "$to"
status=0
for page in success/page-114:welcome success/page-117:progress success/page-118:success failure/page-120:failure; do
  name=${page#*:}
  rm -f "$to/$name.png"
  bmp="$from/${page%%:*}.bmp"
  if [ ! -f "$bmp" ]; then
    echo "missing $bmp (run the uninstall_program test first)" >&2
    status=1
    continue
  fi
  convert "$bmp" "$to/$name.png"
  size=$(identify -format '%w %h' "$to/$name.png")
  read -r width height <<<"$size"
  # A wizard page is 399 x 229 dialog units: far larger than 500 x 300 pixels.
  if [ "$width" -lt 500 ] || [ "$height" -lt 300 ]; then
    echo "$name.png is only ${width}x${height}" >&2
    status=1
  fi
  echo "$to/$name.png ${width}x${height}"
done
exit $status
