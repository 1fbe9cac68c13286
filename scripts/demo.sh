#!/usr/bin/env bash
# The main job: builds what it runs, installs a sample product into a fresh
# Wine prefix with the setup runtime stand-in, shows what was installed,
# removes it with the registered uninstaller through its wizard and shows
# that nothing of it is left: its files, registry values, file type, service,
# shortcut and running program. Screenshots of the wizard (with the product's
# watermark and banner) go to artifacts/demo.
#   scripts/demo.sh        (JOBS=N: build with N jobs; default all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/usage.sh
. scripts/usage.sh
usage_help "$0" "$@"
[ $# = 0 ] || usage_error "$0" "takes no arguments: $*"
jobs=${JOBS:-$(nproc)}
scripts/bootstrap.sh
# Only what the show runs: the 64-bit deliverables, the setup stand-in, the
# wizard driver, projtool and the sample product's program and service (the
# "demo" target). The test programs are built by scripts/test.sh.
echo "== building what the demonstration runs (win64, target demo)"
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target demo -j "$jobs" | tail -n 1
# The product carries its task libraries as shipped: built with the
# delivery's size settings (MinSizeRel, stripped). Wine runs only 64-bit
# libraries here, so they are the win64-size build's, not the 32-bit files.
echo "== building the task libraries the product carries (win64-size)"
cmake --preset win64-size >/dev/null
cmake --build --preset win64-size -j "$jobs" --target uninstall \
  Kestrom Harrowby Drisko Yarrowe Quillet Tamsk Vardell Tovari Selkin | tail -n 1
scripts/cycle.sh --libs build/win64-size/bin build/win64 -
rm -rf artifacts/demo && mkdir -p artifacts/demo
cp -r build/win64/artifacts/cycle/. artifacts/demo/
echo "screenshots of the wizard: $PWD/artifacts/demo/"
echo "the prerequisite task's question, at an X display of yours: $PWD/demo/prereq.sh $PWD/build/win64"
echo "demo.sh: done in $((SECONDS / 60)) min $((SECONDS % 60)) s"
