#!/usr/bin/env bash
# A task library exports exactly Add, Edit, Init, Install, Uninstall by name
# with ordinals 1 to 5 (names undecorated), and imports only system DLLs.
#   check-exports.sh OBJDUMP LIBRARY.dll MAGIC   (MAGIC: 010b for PE32, 020b for PE32+)
set -euo pipefail
objdump=$1
library=$2
magic=$3
dump=$("$objdump" -p "$library")
fail=0

format=$(grep -m1 '^Magic' <<<"$dump" | awk '{print $2}')
if [ "$format" != "$magic" ]; then
  echo "image magic is $format, not $magic"
  fail=1
fi

# "[Ordinal/Name Pointer] Table" rows: "[   0] Add" (0-based in the table, ordinal base 1).
names=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[\s*\([0-9]*\)\] \(.*\)$/\1 \2/p')
base=$(sed -n 's/^Ordinal Base\s*//p' <<<"$dump")
expected=$'0 Add\n1 Edit\n2 Init\n3 Install\n4 Uninstall'
if [ "$names" != "$expected" ] || [ "$base" != "1" ]; then
  echo "exports are not Add@1 Edit@2 Init@3 Install@4 Uninstall@5 by name:"
  echo "ordinal base $base"
  echo "$names"
  fail=1
fi

system='^(kernel32|user32|gdi32|advapi32|comctl32|comdlg32|shell32|ole32|oleaut32|psapi|shlwapi|msvcrt|version|winmm)\.dll$'
while read -r dll; do
  if ! grep -qiE "$system" <<<"$dll"; then
    echo "imports a non-system DLL: $dll"
    fail=1
  fi
done < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")

exit $fail
