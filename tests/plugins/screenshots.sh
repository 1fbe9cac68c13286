#!/usr/bin/env bash
# Turns the control pictures saved by corvane_tests and pellory_tests into
# PNG files:  screenshots.sh BMPDIR PNGDIR
set -euo pipefail
from=$1
to=$2
mkdir -p "$to"
status=0
for name in corvane-report corvane-rows pellory-folder pellory-middle-level-picked; do
  rm -f "$to/$name.png"
  if [ ! -f "$from/$name.bmp" ]; then
    echo "missing $from/$name.bmp (run corvane_tests and pellory_tests first)" >&2
    status=1
    continue
  fi
  convert "$from/$name.bmp" "$to/$name.png"
  echo "$to/$name.png $(identify -format '%wx%h' "$to/$name.png")"
done
exit $status
