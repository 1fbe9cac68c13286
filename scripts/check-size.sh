#!/usr/bin/env bash
# A deliverable of the delivery build stays within its size ceiling.
#   check-size.sh FILE CEILING [CARRIED]
# CEILING is in bytes; with CARRIED (a file FILE carries whole, as Harrowby
# carries uninstall.exe) the ceiling is CEILING plus that file's size.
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
  ceiling=$((ceiling + carried))
  what="$2 bytes plus $(basename "$3") ($carried)"
fi
size=$(stat -c %s "$file")
echo "$(basename "$file"): $size bytes, ceiling $what"
if [ "$size" -gt "$ceiling" ]; then
  echo "$(basename "$file") is $((size - ceiling)) bytes over its ceiling" >&2
  exit 1
fi
