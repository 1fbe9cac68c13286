#!/usr/bin/env bash
# A plug-in module exports exactly the given names, in order, with ordinals
# from 1 (names undecorated), is the expected PE kind, and imports only the
# system DLLs of scripts/system-dlls.txt.
#   check-exports.sh OBJDUMP MODULE.dll MAGIC NAME,NAME,...   (MAGIC: 010b PE32, 020b PE32+)
set -euo pipefail
# shellcheck source=scripts/usage.sh
. "$(dirname "$0")/usage.sh"
usage_help "$0" "$@"
case "${1:-}" in -?*) usage_error "$0" "unknown option $1" ;; esac
[ $# = 4 ] || usage_error "$0" "needs OBJDUMP MODULE.dll MAGIC NAMES"
[ -f "$2" ] || { echo "check-exports.sh: $2: no such file" >&2; exit 1; }
objdump=$1
module=$2
magic=$3
IFS=, read -r -a exports <<<"$4"
dump=$("$objdump" -p "$module")
fail=0

format=$(grep -m1 '^Magic' <<<"$dump" | awk '{print $2}')
if [ "$format" != "$magic" ]; then
  echo "image magic is $format, not $magic"
  fail=1
fi

# "[Ordinal/Name Pointer] Table" rows: "[   0] Add" (0-based in the table, ordinal base 1).
names=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[\s*\([0-9]*\)\] \(.*\)$/\1 \2/p')
base=$(sed -n 's/^Ordinal Base\s*//p' <<<"$dump")
expected=""
for i in "${!exports[@]}"; do expected+="$i ${exports[$i]}"$'\n'; done
expected=${expected%$'\n'}
if [ "$names" != "$expected" ] || [ "$base" != "1" ]; then
  echo "exports are not ${exports[*]} by name with ordinals from 1:"
  echo "ordinal base $base"
  echo "$names"
  fail=1
fi

allowed=$(dirname "$0")/system-dlls.txt
while read -r dll; do
  if ! grep -qixF "$dll" "$allowed"; then
    echo "imports a non-system DLL: $dll"
    fail=1
  fi
done < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")

exit $fail
