#!/usr/bin/env bash
# Link launcher of the 32-bit delivery build: makes --gc-sections drop unused
# functions that have unwind information.
#   eh-gc-link.sh <compiler> <link arguments...>
#
# GNU ld's default script for PE keeps every .eh_frame section, and the unwind
# entry of each inline or template function (in .eh_frame$<name>, beside
# .text$<name>) points at its function, so nothing with unwind information is
# ever dropped: the whole std::string instantiation of libstdc++ arrives with
# the first string. ld does not tie .eh_frame$<name> to .text$<name> for PE, so
# this links again with a script that keeps exactly the unwind entries of the
# functions the previous link kept, until that set no longer changes, and then
# checks that no kept function lost its unwind entry.
set -euo pipefail
export LC_ALL=C
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The script ld uses for this very link, from a plain link.
"$@" -Wl,--verbose >"$tmp/verbose"
sed -n '/^==================================================/,/^==================================================/p' "$tmp/verbose" |
  sed '1d;$d' >"$tmp/default.x"
grep -q 'KEEP(\*(\.eh_frame\*))' "$tmp/default.x" || {
  echo "eh-gc-link: the default linker script has no KEEP(*(.eh_frame*)); linking as is" >&2
  exit 0
}

# Names <name> of the kept .text$<name> / .text.unlikely$<name> sections in a map.
kept_functions() {
  awk '/^Linker script and memory map/ { s = 1 }
       s && /^ \.text[^ $]*\$/ { n = $1; sub(/^[^$]*\$/, "", n); print n }' "$1" | sort -u
}

: >"$tmp/keep"
previous=""
for pass in 1 2 3 4 5 6; do
  # The unwind entries of the crt objects and of whole objects stay; crtend's
  # terminator stays last.
  awk -v keep="$tmp/keep" '
    /KEEP\(\*\(\.eh_frame\*\)\)/ {
      print "    KEEP(*(EXCLUDE_FILE(*crtend.o) .eh_frame))"
      names = ""
      while ((getline name < keep) > 0) names = names "\n      .eh_frame$" name
      if (names != "") print "    KEEP(*(" names "\n    ))"
      print "    *(EXCLUDE_FILE(*crtend.o) .eh_frame$*)"
      print "    KEEP(*crtend.o(.eh_frame))"
      next }
    { print }' "$tmp/default.x" >"$tmp/pass.x"
  "$@" -Wl,-T,"$tmp/pass.x" -Wl,-Map,"$tmp/pass.map"
  kept_functions "$tmp/pass.map" >"$tmp/kept"
  current=$(cat "$tmp/kept")
  if [ "$current" = "$previous" ]; then
    # A kept function whose unwind entry was dropped (and not kept from another
    # copy of the same function) is an error.
    awk '/^Discarded input sections/ { d = 1 } /^Memory Configuration/ { d = 0 }
         d && /^ \.eh_frame\$/ { n = $1; sub(/^[^$]*\$/, "", n); print n }' "$tmp/pass.map" | sort -u >"$tmp/dropped"
    awk '/^Linker script and memory map/ { s = 1 }
         s && /^ \.eh_frame\$/ { n = $1; sub(/^[^$]*\$/, "", n); print n }' "$tmp/pass.map" | sort -u >"$tmp/unwind"
    lost=$(comm -12 "$tmp/kept" "$tmp/dropped" | comm -23 - "$tmp/unwind")
    if [ -n "$lost" ]; then
      echo "eh-gc-link: kept functions without their unwind entries:" >&2
      echo "$lost" >&2
      exit 1
    fi
    exit 0
  fi
  previous=$current
  cp "$tmp/kept" "$tmp/keep"
done
echo "eh-gc-link: the kept functions did not settle after $pass links" >&2
exit 1
