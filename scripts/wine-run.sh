#!/usr/bin/env bash
# Test emulator: runs a Windows program in the prefix that wine-env.sh made.
#   wine-run.sh STATEDIR PROGRAM.exe ARGS...
set -euo pipefail
state=$1
shift
if [ ! -f "$state/env" ]; then
  echo "wine-run: no Wine prefix at $state (run the wine_prefix_start test first)" >&2
  exit 1
fi
# shellcheck disable=SC1091
. "$state/env"
exec "$WINELOADER" "$@"
