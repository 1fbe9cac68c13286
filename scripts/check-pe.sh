#!/usr/bin/env bash
# Checks that every .exe and .dll of the delivery build is PE32 (i386) and
# imports only DLLs that every Windows system has (scripts/system-dlls.txt).
#   scripts/check-pe.sh BIN_DIR     (e.g. build/win32/bin; exit 1 when one is not)
set -euo pipefail
# shellcheck source=scripts/usage.sh
. "$(dirname "$0")/usage.sh"
usage_help "$0" "$@"
case "${1:-}" in -?*) usage_error "$0" "unknown option $1" ;; esac
[ $# = 1 ] || usage_error "$0" "needs one BIN_DIR"
[ -d "$1" ] || { echo "check-pe.sh: $1: no such folder" >&2; exit 1; }
dir=$1
allowed=$(dirname "$0")/system-dlls.txt
fail=0
count=0
for f in "$dir"/*.exe "$dir"/*.dll; do
  [ -e "$f" ] || continue
  name=$(basename "$f")
  [ "$name" = "zlib1.dll" ] && continue  # third-party runtime DLL for the setup stand-in
  count=$((count + 1))
  if ! file -b "$f" | grep -q '^PE32 executable.*Intel 80386'; then
    echo "not PE32 (i386): $name: $(file -b "$f")"; fail=1
  fi
  while read -r dll; do
    if ! grep -qixF "$dll" "$allowed"; then
      echo "$name imports $dll"; fail=1
    fi
  done < <(i686-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
done
echo "checked $count PE files in $dir"
exit $fail
