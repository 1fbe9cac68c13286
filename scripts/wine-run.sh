#!/usr/bin/env bash
# Test emulator: runs a Windows program in the prefix that wine-env.sh made.
#   wine-run.sh STATEDIR PROGRAM.exe ARGS...
# (ctest's emulator for the Windows test programs; STATEDIR from wine-env.sh start)
set -euo pipefail
# shellcheck source=scripts/usage.sh
. "$(dirname "$0")/usage.sh"
usage_help "$0" "$@"
case "${1:-}" in -?*) usage_error "$0" "unknown option $1" ;; esac
[ $# -ge 2 ] || usage_error "$0" "needs STATEDIR and PROGRAM.exe"
state=$1
shift
if [ ! -f "$state/env" ]; then
  echo "wine-run: no Wine prefix at $state (run the wine_prefix_start test first)" >&2
  exit 1
fi
# shellcheck disable=SC1091
. "$state/env"
if [ "${WINE_KIND:-wine64}" = wine64 ]; then exec "$WINELOADER" "$@"; fi
# The emulated Windows keeps one persistent wineserver, so a process that Wine
# starts for the program (the desktop's explorer) lives on with it and would
# hold ctest's output pipe open for ever: the program writes into a file,
# which is passed on while it runs.
out=$(mktemp "$state/output.XXXXXX")
"$WINELOADER" "$@" > "$out" 2>&1 < /dev/null &
program=$!
tail -n +1 -f --pid=$program "$out" &
follower=$!
status=0
wait $program || status=$?
wait $follower || true
rm -f "$out"
exit $status
