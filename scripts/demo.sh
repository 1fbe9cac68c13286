#!/usr/bin/env bash
# The main job: builds everything, installs a sample product into a fresh
# Wine prefix with the setup runtime stand-in, shows what was installed,
# removes it with the registered uninstaller through its wizard and shows
# that nothing of it is left: its files, registry values, file type, service,
# shortcut and running program. Screenshots of the wizard (with the product's
# watermark and banner) go to artifacts/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
scripts/bootstrap.sh
for preset in win32 win64 native; do
  echo "== building: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" | tail -n 1
done
scripts/cycle.sh build/win64 build/native
rm -rf artifacts/demo && mkdir -p artifacts/demo
cp -r build/win64/artifacts/cycle/. artifacts/demo/
echo "screenshots of the wizard: artifacts/demo/"
echo "the prerequisite task's question, at an X display of yours: demo/prereq.sh build/win64"
