#!/usr/bin/env bash
# Shows the prerequisite task to a person: a setup whose project needs the
# "Acme Runtime" (a registry key that is not there) asks whether to install it
# now; OK writes the runtime's installer out of the setup package into the
# temporary folder and starts it (a small window titled "Acme Runtime.exe"),
# and the setup ends there; Cancel ends the setup without it.
#   demo/prereq.sh [BUILD_DIR]     (a win64 build; default build/win64)
# Runs on the X display in $DISPLAY, in a throwaway Wine prefix of its own.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/win64}" && pwd)
bin=$build/bin
if [ -z "${DISPLAY:-}" ]; then
  echo "demo/prereq.sh: no X display in \$DISPLAY (the question box needs one a person can see)" >&2
  exit 2
fi
work=$build/prereq-demo
rm -rf "$work" && mkdir -p "$work/product/libs" "$work/product/built"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
cleanup() { /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
trap "exit 130" INT TERM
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

echo "== running the setup (answer the question box: OK starts the runtime's installer, Cancel does not)"
set +e
"$wine" "$bin/setuprt.exe" "$(zpath "$work/prereq.kivra")" "$(zpath "$work/prereq.pkg")" 'C:\Program Files\Acme Notes' 2>&1 | tr -d '\r'
echo "setup exit code ${PIPESTATUS[0]}"
set -e
echo "== what the answer left: the installer's window, if it was started (close it to end the demonstration)"
/usr/lib/wine/wineserver64 -w
