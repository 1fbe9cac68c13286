#!/usr/bin/env bash
# A deliverable of the delivery build stays within its size ceiling.
#   check-size.sh FILE CEILING [CARRIED]
# CEILING is in bytes; with CARRIED (a file FILE carries whole, as Harrowby
# carries uninstall.exe) the ceiling is CEILING plus that file's size. A
# signed FILE is measured without its certificate table (scripts/codesize.sh):
# the signature is not code. CARRIED counts whole, signature and all, as FILE
# holds it, rounded up to FILE's file alignment (what its section grows by).
set -euo pipefail
# shellcheck source=scripts/usage.sh
. "$(dirname "$0")/usage.sh"
usage_help "$0" "$@"
case "${1:-}" in -?*) usage_error "$0" "unknown option $1" ;; esac
[ $# -ge 2 ] && [ $# -le 3 ] || usage_error "$0" "takes FILE, CEILING and at most CARRIED"
file=$1
ceiling=$2
what="$ceiling bytes"
if [ $# -ge 3 ]; then
  carried=$(stat -c %s "$3")
  pe=$(od -An -tu4 -j 60 -N 4 "$1" | tr -d ' \n')
  alignment=$(od -An -tu4 -j $((pe + 24 + 36)) -N 4 "$1" | tr -d ' \n')
  [ "${alignment:-0}" -gt 0 ] || alignment=1
  aligned=$(( (carried + alignment - 1) / alignment * alignment ))
  ceiling=$((ceiling + aligned))
  what="$2 bytes plus $(basename "$3") ($carried"
  [ "$aligned" = "$carried" ] || what="$what, $aligned in the file alignment"
  what="$what)"
fi
size=$("$(dirname "$0")/codesize.sh" "$file")
whole=$(stat -c %s "$file")
signature=""
[ "$size" = "$whole" ] || signature=" (without its certificate table of $((whole - size)) bytes)"
echo "$(basename "$file"): $size bytes$signature, ceiling $what"
if [ "$size" -gt "$ceiling" ]; then
  echo "$(basename "$file") is $((size - ceiling)) bytes over its ceiling" >&2
  exit 1
fi
