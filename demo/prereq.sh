#!/usr/bin/env bash
# Shows the prerequisite task to a person: a setup whose project needs the
# "Acme Runtime" (a registry key that is not there) asks whether to install it
# now; OK writes the runtime's installer out of the setup package into the
# temporary folder and starts it (a small window titled "Acme Runtime.exe"),
# and the setup ends there; Cancel ends the setup without it.
#   demo/prereq.sh [BUILD_DIR]     (a win64 build with the demo target built,
#                                   as scripts/demo.sh leaves it; default build/win64)
# Runs on the X display in $DISPLAY, in a throwaway Wine prefix of its own,
# whose processes it ends when it ends (also on a failure or Ctrl-C).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/usage.sh
. "$here/scripts/usage.sh"
# shellcheck source=scripts/wineprocs.sh
. "$here/scripts/wineprocs.sh"
usage_help "$0" "$@"
case "${1:-}" in -?*) usage_error "$0" "unknown option $1" ;; esac
[ $# -le 1 ] || usage_error "$0" "takes at most one BUILD_DIR"
build=${1:-$here/build/win64}
[ -d "$build" ] || { echo "prereq.sh: $build: no such folder (run scripts/demo.sh first)" >&2; exit 1; }
build=$(cd "$build" && pwd)
bin=$build/bin
for f in Parvane.dll proctest_app.exe projtool.exe setuprt.exe; do
  [ -f "$bin/$f" ] || { echo "prereq.sh: $bin/$f: no such file (build it: cmake --build --preset win64 --target demo)" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  echo "prereq.sh: no X display in \$DISPLAY (the question box needs one a person can see)" >&2
  exit 2
fi
work=$build/prereq-demo
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
cleanup() {
  WINEPREFIX=$work/prefix /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
  end_prefix "$work/prefix"
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 130" INT TERM
rm -rf "$work" && mkdir -p "$work/product/libs" "$work/product/built"
echo "== making a Wine prefix"
"$wine" wineboot -i >/dev/null 2>&1

echo "== building the project: a prerequisite node carrying a small installer program"
cp "$here/demo/prereq.json" "$work/product/"
mkdir -p "$work/product/product" && cp "$here/demo/product/readme.txt" "$work/product/product/"
cp "$bin/Parvane.dll" "$work/product/libs/"
cp "$bin/proctest_app.exe" "$work/product/built/Acme Runtime.exe"
zpath() { echo "Z:${1//\//\\}"; }
"$wine" "$bin/projtool.exe" build --package "$(zpath "$work/prereq.pkg")" "$(zpath "$work/product/prereq.json")" \
  "$(zpath "$work/prereq.kivra")" | tr -d '\r'
"$wine" "$bin/projtool.exe" dump "$(zpath "$work/prereq.kivra")" | tr -d '\r' | sed -n '1,12p'

cat <<'TEXT'
== what you will see and do
   1. A status window of the setup opens, then a question box titled "Acme Notes"
      asks whether to install the "Acme Runtime" now.
   2. OK: the setup writes the runtime's installer into the temporary folder and
      starts it: a small grey window naming "Acme Runtime.exe" appears. Press
      its Close button to end the demonstration.
      Cancel: nothing is started, and the demonstration ends at once.
   3. Either way the setup ends after the question, and its exit code is 1: the
      prerequisite task ends the setup so that it is run again once the runtime
      is there (with the runtime present there is no question and the exit code
      is 0). The setup's own lines follow once it has ended.
== running the setup
TEXT
set +e
# Into a file: the installer the setup starts inherits the output and would
# hold a pipe (and the lines after it) until it is closed.
"$wine" "$bin/setuprt.exe" "$(zpath "$work/prereq.kivra")" "$(zpath "$work/prereq.pkg")" 'C:\Program Files\Acme Notes' \
  > "$work/setup.log" 2>&1
code=$?
set -e
tr -d '\r' < "$work/setup.log" | sed 's/^/   | /'
case $code in
1) echo "setup exit code 1: the setup ended after the question, as a prerequisite task ends it (OK or Cancel)" ;;
0) echo "setup exit code 0: the runtime was there already, so no question and the setup went on" ;;
*) echo "setup exit code $code: the setup failed (its lines above say why)" ;;
esac
echo "== waiting for the programs the setup started: if you chose OK, press Close in the \"Acme Runtime.exe\" window"
/usr/lib/wine/wineserver64 -w
