#!/usr/bin/env bash
# Creates or removes the throwaway Wine prefix and X display of one test run.
#   wine-env.sh start STATEDIR [wine64|emu32]  -> new prefix, Xvfb, STATEDIR/env
#   wine-env.sh stop STATEDIR                  -> the prefix's processes and Xvfb
#                                                 ended, STATEDIR removed
# wine64 (the default) is the host's Wine; emu32 the emulated 64-bit Windows
# of scripts/emu32.sh, which also runs 32-bit programs (the 32-bit lane).
# ". STATEDIR/env" then sets WINEPREFIX, WINELOADER, DISPLAY... for "$WINELOADER prog.exe".
# A start that fails ends what it started; stop ends only the processes of
# this prefix (its emu32 stop also unmounts this checkout's trees from the
# emulated root once none of its processes runs there).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/usage.sh
. "$here/usage.sh"
# shellcheck source=scripts/wineprocs.sh
. "$here/wineprocs.sh"
usage_help "$0" "$@"
case "${1:-}" in
start) [ $# = 2 ] || [ $# = 3 ] || usage_error "$0" "start takes STATEDIR [wine64|emu32]" ;;
stop) [ $# = 2 ] || usage_error "$0" "stop takes STATEDIR" ;;
"") usage_error "$0" "no command given" ;;
*) usage_error "$0" "unknown command $1" ;;
esac
action=$1
state=$2
kind=${3:-wine64}

case "$kind" in
wine64)
  export WINELOADER=/usr/lib/wine/wine64
  export WINESERVER=/usr/lib/wine/wineserver64
  ;;
emu32)
  export WINELOADER=$here/emu32/wine
  export WINESERVER=$here/emu32/wineserver
  ;;
*) usage_error "$0" "unknown kind $kind (wine64 or emu32)" ;;
esac
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

case "$action" in
start)
  if [ -f "$state/env" ]; then "$0" stop "$state" || true; fi
  [ "$kind" = wine64 ] || "$here/emu32.sh" setup
  mkdir -p "$state"
  state=$(cd "$state" && pwd)
  export WINEPREFIX="$state/prefix"
  # A start that fails half-way leaves nothing running.
  started=0
  failed_start() { [ $started = 1 ] || "$0" stop "$state" >/dev/null 2>&1 || true; }
  trap failed_start EXIT
  # Xvfb picks a free display and writes its number to the pipe. The screen
  # holds the wizard at 192 dpi (1348 x 861) and is still smaller than the
  # framework test's dialog that must be larger than the screen.
  exec 3> >(cat > "$state/display")
  setsid Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 < /dev/null &
  echo $! > "$state/xvfb.pid"
  exec 3>&-
  for _ in $(seq 1 100); do [ -s "$state/display" ] && break; sleep 0.1; done
  display=":$(tr -d '\n' < "$state/display")"
  export DISPLAY=$display
  "$WINELOADER" wineboot -i >/dev/null 2>&1 </dev/null
  # Xvfb has no window manager: let Wine manage its windows itself, or every
  # closing window waits for a manager that never answers (about 2 s each).
  "$WINELOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
  "$WINESERVER" -w
  if [ "$kind" != wine64 ]; then
    # The emulated Windows keeps one wineserver for the whole run (a cold
    # start there relaunches Wine's service processes, seconds a program).
    # The processes Wine keeps beside it (the service manager, the desktop)
    # are started here with no output of a caller's: one started by a later
    # program would hold that program's output pipe open while the server lives.
    "$WINESERVER" -p >/dev/null 2>&1 </dev/null
    "$WINELOADER" sc query >/dev/null 2>&1 </dev/null || true
    "$WINELOADER" 'C:\windows\syswow64\reg.exe' query 'HKCU\Software\Wine' >/dev/null 2>&1 </dev/null || true
  fi
  cat > "$state/env" <<ENV
export WINEPREFIX='$WINEPREFIX'
export WINELOADER='$WINELOADER'
export WINESERVER='$WINESERVER'
export WINEDEBUG=-all
export WINEDLLOVERRIDES='$WINEDLLOVERRIDES'
export DISPLAY='$display'
export WINE_KIND='$kind'
ENV
  started=1
  echo "wine prefix $WINEPREFIX on display $display"
  ;;
stop)
  [ -d "$state" ] || exit 0
  state=$(cd "$state" && pwd)
  if [ -f "$state/env" ]; then
    # shellcheck disable=SC1091
    . "$state/env"
    "$WINESERVER" -k >/dev/null 2>&1 || true
  fi
  # What -k missed, or a start that failed before env was written: every
  # process of this prefix, a winedevice.exe deaf to SIGTERM included.
  end_prefix "$state/prefix"
  if [ -f "$state/xvfb.pid" ]; then kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true; fi
  [ "${WINE_KIND:-$kind}" = wine64 ] || "$here/emu32.sh" release || true
  # Wine's processes may still be ending (and writing) a moment after -k.
  for _ in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$state" 2>/dev/null && break; sleep 1; done
  rm -rf "$state"
  ;;
esac
