#!/usr/bin/env bash
# Builds the three presets and runs every test. All set-up included.
#   scripts/test.sh            bootstrap, build win32 + win64 + native, run all tests
# Screenshots and other outputs of the tests end up in artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}

scripts/bootstrap.sh

for preset in native win64 win32; do
  echo "== configure and build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

echo "== delivery build: every output is a 32-bit PE importing only system DLLs"
scripts/check-pe.sh build/win32/bin
echo "== delivery build: the plug-in contract checks that need no Wine (exports and imports)"
ctest --preset win32 --output-on-failure

status=0
for preset in native win64; do
  echo "== tests: $preset"
  ctest --preset "$preset" --output-on-failure || status=1
done

rm -rf "$root/artifacts" && mkdir -p "$root/artifacts"
if [ -d build/win64/artifacts ]; then cp -r build/win64/artifacts/. "$root/artifacts/"; fi
echo "== artifacts in $root/artifacts"
exit $status
