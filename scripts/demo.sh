#!/usr/bin/env bash
# The main job: builds everything, installs a sample product into a fresh
# Wine prefix with the setup runtime stand-in, shows what was installed,
# removes it with the registered uninstaller through its wizard and shows
# that nothing of it is left. Screenshots of the wizard go to artifacts/demo.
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
