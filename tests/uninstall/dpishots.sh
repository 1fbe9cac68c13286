#!/usr/bin/env bash
# Turns the page pictures of the uninstall_dpi test into PNG files:
#   dpishots.sh BMPDIR PNGDIR
# PNGDIR/dpi-<dpi>/welcome.png, progress.png and success.png (the program's
# own pictures), failure.png and project-welcome.png, project-progress.png
# (the project's pictures and long translations), for 96, 144 and 192 dpi.
set -euo pipefail
from=$1
to=$2
status=0
for dpi in 96 144 192; do
  mkdir -p "$to/dpi-$dpi"
  for page in default/page-114:welcome default/page-117:progress default/page-118:success \
      project/page-120:failure project/page-114:project-welcome project/page-117:project-progress; do
    name=${page#*:}
    png="$to/dpi-$dpi/$name.png"
    rm -f "$png"
    bmp="$from/$dpi/${page%%:*}.bmp"
    if [ ! -f "$bmp" ]; then
      echo "missing $bmp (run the uninstall_dpi test first)" >&2
      status=1
      continue
    fi
    convert "$bmp" "$png"
    echo "$png $(identify -format '%wx%h' "$png")"
  done
done
exit $status
