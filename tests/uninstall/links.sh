#!/usr/bin/env bash
# Makes the links of the engine's link test in the prefix, as Unix symbolic
# links (which Wine shows as reparse points but cannot make itself), runs
# that test, and removes them again.
#   links.sh STATEDIR uninstall_engine_tests.exe
set -euo pipefail
state=$1
program=$2
# shellcheck disable=SC1091
. "$state/env"
root=$WINEPREFIX/drive_c/engine-links
rm -rf "$root"
mkdir -p "$root/outside/keep" "$root/product" "$root/real/app"
for f in outside/a.txt outside/b.txt outside/keep/c.txt product/own.txt real/app/d.txt; do echo x > "$root/$f"; done
ln -s ../outside "$root/product/data"
ln -s outside "$root/linkeddest"
ln -s real "$root/moved"
status=0
ENGINE_LINKS='C:\engine-links' "$(dirname "$0")/../../scripts/wine-run.sh" "$state" "$program" \
  --gtest_filter=UninstallEngine.NothingBehindALinkIsDeleted || status=$?
# The links themselves are left where Wine cannot remove them (Windows removes
# a junction with RemoveDirectory); what is behind them must be whole.
for f in outside/a.txt outside/b.txt outside/keep/c.txt; do
  [ -f "$root/$f" ] || { echo "links: $f behind a link was deleted" >&2; status=1; }
done
rm -rf "$root"
exit $status
