#!/usr/bin/env bash
# The uninstall of the demonstration product ended right after each call that
# changes the system, one run per call, then the registered uninstaller run
# again to its end.
#   crashpoint.sh [--jobs J] [--sample K] [--only LIST] [--expected-failures LIST] BUILD_DIR
# BUILD_DIR is a win64 build (or the 32-bit lane's build) with the demo
# target and crashrun built. First one whole uninstall counts the calls (the
# hook of crashrun notes each). Then, for every call N and in each mode:
#   kill     the run ends right after call N, as a kill ends it;
#   restart  the same, then the Wine session restarts (every process ended,
#            the restart's file operations carried out, volatile keys gone).
# Checked each time: the product is still listed and its uninstaller and
# manifest are there, or it is not listed and nothing of it is left once the
# session restarted; the registered uninstaller then ends on the success page
# with exit code 0 and nothing of the product is left; the user's and another
# program's data are as they were; no run folder of the uninstaller is left
# after a restart. One line per call and mode: the call and the verdict (ok;
# open: the one moment the order of the final removals cannot close, a kill
# between the mark that lets the restart's plan act and the entry's removal,
# then a restart: only the entry is left, which is then removed as Windows'
# list offers and everything else checked; FAIL with what was wrong).
# --jobs J runs J Wine prefixes of their own side by side (a 64-bit build;
# default 1); --sample K runs K calls spread over the whole run, in the kill
# mode only, in the prefix of $WINE_STATE_DIR (the 32-bit lane).
# For working on the uninstaller, never in CI: --only LIST runs only the
# calls listed (numbers and ranges, "31,55-60"); --expected-failures LIST
# names calls whose failure is known and waited for (reported as such, not
# counted: the exit code stays 0 for them).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/usage.sh
. "$here/scripts/usage.sh"
usage_help "$0" "$@"
jobs=1 sample=0 only="" expected="" positional=()
while [ $# -gt 0 ]; do
  case "$1" in
  --jobs | --sample | --only | --expected-failures)
    [ $# -ge 2 ] || usage_error "$0" "$1 needs a value"
    case "$1" in
    --jobs) jobs=$2 ;; --sample) sample=$2 ;; --only) only=$2 ;; --expected-failures) expected=$2 ;;
    esac
    shift 2 ;;
  -h | --help) usage_text "$0"; exit 0 ;;
  -?*) usage_error "$0" "unknown option $1" ;;
  *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} = 1 ] || usage_error "$0" "give BUILD_DIR"
build=$(cd "${positional[0]}" && pwd)
bin=$build/bin
for f in uninstall.exe setuprt.exe projtool.exe crashrun.exe crashhook.dll wizdriver.exe; do
  [ -f "$bin/$f" ] || { echo "crashpoint.sh: $bin/$f: no such file (build the demo and crashrun targets)" >&2; exit 1; }
done
work=$build/crashpoint
rm -rf "$work"
mkdir -p "$work"

# "31,55-60" -> one number a line
expand() { local part; tr ',' '\n' <<< "$1" | while read -r part; do
  [ -n "$part" ] || continue
  case "$part" in *-*) seq "${part%-*}" "${part#*-}" ;; *) echo "$part" ;; esac
done; }
isexpected() { expand "$expected" | grep -qx "$1"; }

product="Acme Notes"
installdir='C:\Program Files\Acme Notes'
arpkey="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
extension=".acmenote"
filetype="AcmeNotes.Document"
service="Acme Notes Sync"
otherclass="OtherNotes.Document"
othercommand='"C:\Other Notes\other.exe" "%1"'

# The product as the cycle builds it: the project stream and its package.
projtool() {
  local args=() a
  for a in "$@"; do case "$a" in /*) args+=("Z:${a//\//\\}") ;; *) args+=("$a") ;; esac; done
  "$WINELOADER" "$bin/projtool.exe" "${args[@]}" | tr -d '\r'
}

lane32=0
case "$(file -b -L "$bin/uninstall.exe")" in "PE32 "*) lane32=1 ;; esac
# What the product's programs write below HKLM\Software lands, for a 32-bit
# build, in the 32-bit view.
arpview=()
[ $lane32 = 1 ] && arpview=(/reg:32)

# --- inside one prefix (its env sourced) ---
wine() { "$WINELOADER" "$@"; }
unixpath() { local p=${1#C:\\}; echo "$WINEPREFIX/drive_c/${p//\\//}"; }
query() { wine reg query "$@" 2>/dev/null | tr -d '\r' || true; }
regdata() {  # regdata KEY VALUE [VIEW]: the data, empty when missing
  local key=$1 value=$2; shift 2
  local which=(/v "$value"); [ "$value" = "(Default)" ] && which=(/ve)
  # Asked again before taken as missing: under load reg.exe now and then
  # answers nothing for a value that is there.
  local out; out=$(query "$key" "${which[@]}" "$@")
  [ -n "$out" ] || out=$(query "$key" "${which[@]}" "$@")
  awk -v v="$value" '$1 == v { $1 = ""; $2 = ""; sub(/^  */, ""); print; exit }' <<< "$out"
}
# mustread KEY VALUE [VIEW]: a value that is there, asked until reg.exe
# gives it (up to ten times; empty only when it stays missing).
mustread() {
  local out attempt
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    out=$(regdata "$@")
    [ -z "$out" ] || { echo "$out"; return 0; }
    sleep 1
  done
}
haskey() { wine reg query "$@" >/dev/null 2>&1; }
listed() { wine uninstaller --list 2>/dev/null | tr -d '\r' | sed 's/^.*|||//' | grep -qxF "$product"; }
runfolders() { find "$WINEPREFIX/drive_c/users" -maxdepth 5 -ipath '*/temp/uninstall-*' 2>/dev/null || true; }
# The product's program among the processes of this prefix (Wine's tasklist
# lists nothing): a host process with notes.exe in its command line.
programrunning() {
  local pid
  for pid in $(pgrep -f -- 'notes\.exe' || true); do
    { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}

# Ends every process of the session and starts it again as a restart of
# Windows does: the file operations put down for the restart are carried
# out, volatile keys are gone.
restart() {
  if [ $lane32 = 1 ]; then
    # The emulated Windows keeps one server for the whole test run.
    wine wineboot -r >/dev/null 2>&1 </dev/null || true
  else
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w 2>/dev/null || true
    wine wineboot -r >/dev/null 2>&1 </dev/null || true
  fi
}

# The user's and another program's data beside the product.
plantothers() {
  mkdir -p "$(unixpath 'C:\Program Files')"
  echo "my own notes" > "$(unixpath 'C:\Program Files')/My notes.txt"
  wine reg add 'HKCU\Software\Acme\Notes' /v UserSetting /d keep /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Acme\Shared' /v Editor /d 'my editor' /f >/dev/null 2>&1
  wine reg add "HKCR\\$extension" /ve /d "$otherclass" /f >/dev/null 2>&1
  wine reg add "HKCR\\$otherclass\\shell\\open\\command" /ve /d "$othercommand" /f >/dev/null 2>&1
}
# holds EXPECTED KEY VALUE: the value holds that text. Asked up to three
# times: a wrong value stays wrong, a reg.exe that answered nothing under
# load does not.
holds() {
  local expected=$1 attempt; shift
  for attempt in 1 2 3; do
    [ "$(regdata "$@")" = "$expected" ] && return 0
    sleep 0.5
  done
  return 1
}
othersintact() {  # prints what differs
  [ "$(cat "$(unixpath 'C:\Program Files')/My notes.txt" 2>/dev/null)" = "my own notes" ] || echo "the user's file changed"
  holds keep 'HKCU\Software\Acme\Notes' UserSetting || echo "the user's value changed"
  holds "my editor" 'HKCU\Software\Acme\Shared' Editor ||
    echo "the user's shared value is not back (it reads '$(regdata 'HKCU\Software\Acme\Shared' Editor)')"
  holds "$otherclass" "HKCR\\$extension" '(Default)' || echo "the extension does not name the other program's class"
  holds "$othercommand" "HKCR\\$otherclass\\shell\\open\\command" '(Default)' || echo "the other program's class changed"
}
productleft() {  # prints what of the product is left
  [ ! -e "$(unixpath "$installdir")" ] || echo "install folder: $(cd "$(unixpath "$installdir")" && find . -mindepth 1 | tr '\n' ' ')"
  ! haskey "$arpkey" "${arpview[@]}" || echo "Add/Remove key"
  [ -z "$(regdata 'HKCU\Software\Acme\Notes' InstallDir)" ] || echo "the product's value"
  ! haskey "HKCR\\$filetype" || echo "the file type's class"
  ! haskey "HKLM\\System\\CurrentControlSet\\Services\\$service" || echo "the service"
}

# Its exit code is not 1 when no earlier copy of the program ran for the
# process termination task to close: what was installed is looked at instead.
install() {
  wine "$bin/setuprt.exe" --headless 'C:\acme.kivra' 'C:\acme.pkg' 'C:\Program Files' > "$1" 2>&1 </dev/null || true
}

# One call N in one mode; prints the verdict line.
onecall() {
  local n=$1 mode=$2 dir=$3 problems=() call code
  mkdir -p "$dir"
  if ! install "$dir/setup.log" || ! listed; then
    echo "$n $mode - FAIL: the product did not install"; return 1
  fi
  local uninstaller; uninstaller=$(mustread "$arpkey" UninstallString "${arpview[@]}")
  uninstaller=${uninstaller#\"}; uninstaller=${uninstaller%\"}
  if [ -z "$uninstaller" ]; then
    echo "$n $mode - FAIL: the installed entry's UninstallString could not be read"; return 1
  fi
  # Now and then, right after a restart of the session, Wine does not start
  # the program at all (no output, no call): nothing changed, so once more.
  local attempt
  for attempt in 1 2; do
    set +e
    wine "$bin/crashrun.exe" "$hook" "$(winpath "$dir/calls.log")" "$n" 120 -- "$uninstaller" > "$dir/killed.log" 2>&1 </dev/null
    code=$?
    set -e
    [ ! -f "$dir/calls.log" ] && ! grep -aq '^exit ' "$dir/killed.log" || break
    echo "attempt $attempt: crashrun ended with $code before the program started" >> "$dir/retries.log"
  done
  # The exit code as wizdriver saw it (Wine hands only its low byte on).
  code=$(tr -d '\r' < "$dir/killed.log" | awk '$1 == "exit" { print $2 }' | tail -n 1)
  call=$(tr -d '\r' < "$dir/calls.log" 2>/dev/null | awk -v n="$n" '$1 == n { $1 = ""; sub(/^ /, ""); print; exit }')
  [ -n "$call" ] || call="(not reached: the run made $(wc -l < "$dir/calls.log" 2>/dev/null || echo 0) calls)"
  if [ "$code" != 57005 ] && ! grep -aq '^page 118' "$dir/killed.log"; then
    problems+=("the run was not ended by the hook (exit $code) and did not succeed")
  fi
  if [ "$mode" = restart ]; then
    restart
    # The killed run's folder went with the restart, whatever the moment.
    local early; early=$(runfolders)
    [ -z "$early" ] || problems+=("run folders right after the restart: $(echo "$early" | sed 's|.*/||' | paste -sd ' ' -)")
  fi
  local state verdict=ok folder=${uninstaller%\\*}
  if listed && [ "$mode" = restart ] && [[ "$call" == *"CreateDirectoryA "*'\entry removed' ]] &&
    [ ! -e "$(unixpath "$folder")" ]; then
    # The one moment the order cannot close (see the README): between the
    # mark that lets the restart's plan act and the entry's removal. The
    # restart removed everything the entry names; Windows' list offers to
    # remove such an entry, which is done here. Everything else still holds.
    verdict=open
    state="only the entry left after the restart, removed as the list offers"
    wine reg delete "$arpkey" /f "${arpview[@]}" >/dev/null 2>&1 || problems+=("the entry could not be removed")
  elif listed; then
    state="listed"
    [ -f "$(unixpath "$uninstaller")" ] || problems+=("listed, but its uninstaller is gone")
    [ -f "$(unixpath "$folder")/uninstall.manifesto" ] || problems+=("listed, but its manifest is gone")
    set +e
    wine "$bin/wizdriver.exe" --timeout 120 --cwd 'C:\windows\system32' -- "$uninstaller" > "$dir/again.log" 2>&1 </dev/null
    code=$?
    set -e
    tr -d '\r' < "$dir/again.log" | grep -aq '^page 118' || problems+=("the run again did not end on the success page")
    [ "$code" = 0 ] || problems+=("the run again ended with exit code $code")
    state+=", finished again"
  else
    state="not listed"
  fi
  ! programrunning || problems+=("the product's program still runs")
  restart
  local left; left=$(productleft | paste -sd ';' -)
  [ -z "$left" ] || problems+=("left of the product: $left")
  local others; others=$(othersintact | paste -sd ';' -)
  [ -z "$others" ] || problems+=("$others")
  local folders; folders=$(runfolders)
  [ -z "$folders" ] || problems+=("run folders after the restart: $(echo "$folders" | sed 's|.*/||' | paste -sd ' ' -)")
  if [ ${#problems[@]} = 0 ]; then
    echo "$n $mode $call - $verdict ($state)"
  else
    local IFS=';'
    if isexpected "$n"; then echo "$n $mode $call - FAIL (expected): ${problems[*]}"; else echo "$n $mode $call - FAIL: ${problems[*]}"; fi
    return 1
  fi
}

winpath() { echo "Z:${1//\//\\}"; }

# A prefix made ready: the product's package in it, the others' data planted.
prepare() {
  cp "$work/acme.kivra" "$work/acme.pkg" "$WINEPREFIX/drive_c/"
  plantothers
}
# After a failure: what is left of the product removed by force, so that the
# next call starts from a clean machine.
scrub() {
  wine taskkill /f /im notes.exe >/dev/null 2>&1 || true
  wine sc stop "$service" >/dev/null 2>&1 || true
  wine sc delete "$service" >/dev/null 2>&1 || true
  wine reg delete "$arpkey" /f "${arpview[@]}" >/dev/null 2>&1 || true
  wine reg delete 'HKCU\Software\Acme\Notes' /v InstallDir /f >/dev/null 2>&1 || true
  wine reg delete "HKCR\\$filetype" /f >/dev/null 2>&1 || true
  restart
  rm -rf "$(unixpath "$installdir")"
  local f; for f in $(runfolders); do rm -rf "$f"; done
  plantothers
}

# Runs the calls given on stdin in one prefix (its env sourced already).
worker() {
  local id=$1 n mode status=0
  prepare
  while read -r n mode; do
    if ! onecall "$n" "$mode" "$work/runs/$n-$mode"; then
      isexpected "$n" || status=1
      scrub
    fi
  done
  return $status
}

startprefix() {  # startprefix DIR: a prefix of its own
  "$here/scripts/wine-env.sh" start "$1" >/dev/null
}
prefixes=()
cleanup() {
  local p; for p in "${prefixes[@]}"; do "$here/scripts/wine-env.sh" stop "$p" >/dev/null 2>&1 || true; done
}
trap cleanup EXIT
trap "exit 130" INT TERM

if [ "$sample" != 0 ]; then
  [ -n "${WINE_STATE_DIR:-}" ] && [ -f "$WINE_STATE_DIR/env" ] || { echo "crashpoint.sh: --sample runs in \$WINE_STATE_DIR's prefix" >&2; exit 1; }
  home=$WINE_STATE_DIR
else
  home=$work/wine-1
  startprefix "$home"
  prefixes+=("$home")
fi
# shellcheck disable=SC1090,SC1091
( . "$home/env"
  mkdir -p "$work/product/libs" "$work/product/built"
  cp -r "$here/demo/product" "$here/demo/acme.json" "$work/product/"
  for task in Kestrom Harrowby Drisko Yarrowe Quillet Tamsk Vardell Tovari Selkin; do cp "$bin/$task.dll" "$work/product/libs/"; done
  cp "$bin/proctest_app.exe" "$work/product/built/notes.exe"
  cp "$bin/regtasks_service.exe" "$work/product/built/Acme Sync.exe"
  "$here/demo/pictures.sh" "$work/product/built"
  projtool build --package "$work/acme.pkg" "$work/product/acme.json" "$work/acme.kivra" >/dev/null )

hook=$(winpath "$bin/crashhook.dll")
# The whole run, counted.
# shellcheck disable=SC1090,SC1091
. "$home/env"
prepare
mkdir -p "$work/runs/count"
install "$work/runs/count/setup.log"
countuninstaller=$(mustread "$arpkey" UninstallString "${arpview[@]}")
countuninstaller=${countuninstaller#\"}; countuninstaller=${countuninstaller%\"}
set +e
wine "$bin/crashrun.exe" "$hook" "$(winpath "$work/runs/count/calls.log")" 0 120 -- "$countuninstaller" > "$work/runs/count/run.log" 2>&1 </dev/null
code=$?
set -e
total=$(tr -d '\r' < "$work/runs/count/calls.log" 2>/dev/null | wc -l)
echo "the whole uninstall: exit code $code, $total calls that change the system"
tr -d '\r' < "$work/runs/count/calls.log" | sed 's/^/  /'
if [ "$code" != 0 ] || ! tr -d '\r' < "$work/runs/count/run.log" | grep -aq '^page 118' || [ "$total" = 0 ]; then
  echo "FAIL: the counted run did not end on the success page" >&2
  tr -d '\r' < "$work/runs/count/run.log" | tail -n 20 >&2
  exit 1
fi
restart
left=$(productleft; othersintact; runfolders)
[ -z "$left" ] || { echo "FAIL: after the counted run: $left" >&2; exit 1; }

# The calls and modes to run.
if [ -n "$only" ]; then calls=$(expand "$only")
elif [ "$sample" != 0 ]; then calls=$(awk -v t="$total" -v k="$sample" 'BEGIN { for (i = 1; i <= k; i++) print int(i * t / (k + 1)) + 1 }' | sort -un)
else calls=$(seq 1 "$total"); fi
modes="kill restart"
[ "$sample" != 0 ] && modes=kill
plan=$work/plan
: > "$plan"
for n in $calls; do for mode in $modes; do echo "$n $mode" >> "$plan"; done; done

if [ "$jobs" -le 1 ]; then
  worker 1 < "$plan" | tee "$work/results" || true
else
  # Prefix 1 is the counting one; the others start meanwhile.
  pids=()
  for j in $(seq 1 "$jobs"); do
    awk -v j="$j" -v k="$jobs" '(NR - 1) % k == j - 1' "$plan" > "$work/plan-$j"
    if [ "$j" -gt 1 ]; then prefixes+=("$work/wine-$j"); fi
    (
      if [ "$j" -gt 1 ]; then startprefix "$work/wine-$j"; fi
      # shellcheck disable=SC1090
      . "$work/wine-$j/env"
      worker "$j" < "$work/plan-$j" > "$work/results-$j"
    ) &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || true; done
  sort -n -k1,1 -s "$work"/results-* | tee "$work/results"
fi
failed=$(grep -c ' - FAIL: ' "$work/results" || true)
known=$(grep -c ' - FAIL (expected): ' "$work/results" || true)
open=$(grep -c ' - open (' "$work/results" || true)
runs=$(wc -l < "$work/results")
echo "$runs runs: $((runs - failed - known - open)) ok, $open at the open moment, $failed failed, $known failed as expected"
[ "$failed" = 0 ] && [ "$runs" = "$(wc -l < "$plan")" ]
