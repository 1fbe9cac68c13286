#!/usr/bin/env bash
# Prints the size in bytes of a PE file without its certificate table (the
# Authenticode signature, data directory 4): what signing adds is not code,
# and the size ceilings are of the code and data that ship.
#   scripts/codesize.sh FILE
set -euo pipefail
# shellcheck source=scripts/usage.sh
. "$(dirname "$0")/usage.sh"
usage_help "$0" "$@"
case "${1:-}" in -?*) usage_error "$0" "unknown option $1" ;; esac
[ $# = 1 ] || usage_error "$0" "needs one FILE"
file=$1
[ -f "$file" ] || { echo "codesize.sh: $file: no such file" >&2; exit 1; }
size=$(stat -c %s "$file")
number() { od -An -tu"$1" -j "$2" -N "$1" "$file" | tr -d ' \n'; }
# Not a PE file, or too short for its headers: the whole file.
[ "$size" -ge 64 ] && [ "$(number 2 0)" = 23117 ] || { echo "$size"; exit 0; }  # "MZ"
pe=$(number 4 60)
[ $((pe + 24 + 2)) -le "$size" ] || { echo "$size"; exit 0; }
case $(number 2 $((pe + 24))) in
267) directories=$((pe + 24 + 96)) ;;   # PE32
523) directories=$((pe + 24 + 112)) ;;  # PE32+
*) echo "$size"; exit 0 ;;
esac
if [ $((directories + 40)) -le "$size" ] && [ "$(number 4 $((directories - 4)))" -gt 4 ]; then
  offset=$(number 4 $((directories + 32)))  # a file offset, not an address
  length=$(number 4 $((directories + 36)))
  if [ "$length" -gt 0 ] && [ $((offset + length)) -le "$size" ]; then size=$((size - length)); fi
fi
echo "$size"
