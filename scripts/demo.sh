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
scripts/cycle.sh build/win64 -
rm -rf artifacts/demo && mkdir -p artifacts/demo
cp -r build/win64/artifacts/cycle/. artifacts/demo/
echo "screenshots of the wizard: artifacts/demo/"
echo "the prerequisite task's question, at an X display of yours: demo/prereq.sh build/win64"
echo "demo.sh: done in $((SECONDS / 60)) min $((SECONDS % 60)) s"
