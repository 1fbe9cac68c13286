#!/usr/bin/env bash
# Builds the presets and runs every test. All set-up included.
#   scripts/test.sh            bootstrap, build native + win64 + win32 + win32-tests,
#                              run all tests, the 32-bit lane included
# Screenshots and other outputs of the tests end up in artifacts/ (those of
# the 32-bit lane in artifacts/lane32/).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/usage.sh
. scripts/usage.sh
usage_help "$0" "$@"
[ $# = 0 ] || usage_error "$0" "takes no arguments: $*"
root=$PWD
jobs=${JOBS:-$(nproc)}

scripts/bootstrap.sh

# The emulated 64-bit Windows of the 32-bit lane is made (minutes, mostly
# downloads) while the presets build; reused when it is there.
mkdir -p build
scripts/emu32.sh setup > build/emu32-setup.log 2>&1 &
emu32=$!
stop_emu32() { scripts/emu32.sh stop >/dev/null 2>&1 || true; }
trap stop_emu32 EXIT

for preset in native win64 win32; do
  echo "== configure and build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

echo "== delivery build: every output is a 32-bit PE importing only system DLLs"
scripts/check-pe.sh build/win32/bin
echo "== delivery build: the plug-in contract checks that need no Wine (exports and imports)"
ctest --preset win32 --output-on-failure
echo "== delivery build: built again in another folder to the same bytes, then signed and verified"
tests/delivery/rebuild-and-sign.sh build/win32

echo "== configure and build: win32-tests (32-bit test programs against the delivered files)"
cmake --preset win32-tests >/dev/null
cmake --build --preset win32-tests --target lane32 -j "$jobs"

status=0
for preset in native win64; do
  echo "== tests: $preset"
  ctest --preset "$preset" --output-on-failure || status=1
done

echo "== docs check: the commands the READMEs print, run against the built tree"
scripts/docs-check.py || status=1
echo "== sizes: README.md's size table is scripts/sizes.sh's output for this build"
scripts/sizes.sh --check > build/sizes-check.log 2>&1 || { cat build/sizes-check.log; status=1; }
tail -n 1 build/sizes-check.log

echo "== the emulated 64-bit Windows for the 32-bit lane"
if wait $emu32; then
  tail -n 3 build/emu32-setup.log
  echo "== tests: win32-tests (the 32-bit lane: the delivered files in a WoW64 prefix)"
  ctest --preset win32-tests --output-on-failure || status=1
else
  cat build/emu32-setup.log
  echo "the emulated Windows could not be made: the 32-bit lane did not run"
  status=1
fi

rm -rf "$root/artifacts" && mkdir -p "$root/artifacts"
if [ -d build/win64/artifacts ]; then cp -r build/win64/artifacts/. "$root/artifacts/"; fi
if [ -d build/win32-tests/artifacts ]; then
  mkdir -p "$root/artifacts/lane32" && cp -r build/win32-tests/artifacts/. "$root/artifacts/lane32/"
fi
echo "== artifacts in $root/artifacts"
echo "test.sh: $([ $status = 0 ] && echo passed || echo FAILED) in $((SECONDS / 60)) min $((SECONDS % 60)) s"
exit $status
