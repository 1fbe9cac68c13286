#!/usr/bin/env bash
# An authoring extension exports REALPluginMain by name and nothing else, is
# an image of the build's word size, and imports only system DLLs.
#   check-plugin-exports.sh OBJDUMP EXTENSION.dll MAGIC   (010b PE32, 020b PE32+)
set -euo pipefail
dump=$("$1" -p "$2")
problems=()
[ "$(awk '/^Magic/ {print $2; exit}' <<<"$dump")" = "$3" ] || problems+=("image magic is not $3")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[\s*[0-9]*\] //p')
[ "$exports" = "REALPluginMain" ] || problems+=("exports are not just REALPluginMain: $(echo $exports)")
for dll in $(sed -n 's/^\s*DLL Name: //p' <<<"$dump"); do
  grep -qiE '^(kernel32|user32|gdi32|advapi32|comctl32|comdlg32|shell32|ole32|oleaut32|shlwapi|msvcrt)\.dll$' <<<"$dll" \
    || problems+=("imports a non-system DLL: $dll")
done
for p in "${problems[@]}"; do echo "$p"; done
[ ${#problems[@]} -eq 0 ]
