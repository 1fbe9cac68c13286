#!/usr/bin/env bash
# Prints the size of every deliverable of the delivery build (win32) next to
# NSIS's own runtime measured from the installed Debian package in the same
# run: its installer/uninstaller stub and a typical plug-in (nsDialogs).
#   scripts/sizes.sh [--readme|--check] [BUILD_DIR]   (default build/win32,
#                               whose deliverables it builds first)
# Needs NSIS (scripts/bootstrap.sh). A report: the ceilings themselves are
# tests of the win32 preset (ctest --preset win32 -R size_). README.md's table
# (the lines after its "sizes.sh --readme" marker) is this table:
#   --readme   writes the table into README.md
#   --check    writes nothing; exit 1 when README.md's table differs (CI)
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  cat <<'USAGE'
usage: scripts/sizes.sh [--readme|--check] [BUILD_DIR]
Prints the size of every deliverable of the delivery build (default
build/win32, whose deliverables it builds first) with its ceiling and its
ratios to NSIS's nsDialogs.dll and installer stub, as a Markdown table
(a signed file without its certificate table, as the ceilings measure it).
  --readme   write the table into README.md (after its "sizes.sh --readme" marker)
  --check    write nothing; exit 1 when README.md's table differs from it
USAGE
  exit 0
fi
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/usage.sh
. "$here/scripts/usage.sh"
usage_help "$0" "$@"
readme=
case "${1:-}" in --readme | --check) readme=$1; shift ;; esac
case "${1:-}" in -?*) usage_error "$0" "unknown option $1" ;; esac
[ $# -le 1 ] || usage_error "$0" "takes at most one BUILD_DIR"
if [ $# = 1 ] && [ ! -d "$1" ]; then echo "sizes.sh: $1: no such folder" >&2; exit 1; fi
build=$(cd "${1:-$here/build/win32}" 2>/dev/null && pwd || echo "$here/build/win32")
cd "$here"
bin=$build/bin

nsis=/usr/share/nsis
stub=$nsis/Stubs/zlib-x86-ansi
plugin=$nsis/Plugins/x86-ansi/nsDialogs.dll
if [ ! -f "$stub" ] || [ ! -f "$plugin" ]; then
  scripts/bootstrap.sh bench >/dev/null
fi

# The deliverables: the uninstaller, one library per task directory and one per
# authoring-environment extension (directories that add such a module).
deliverables=(uninstall.exe)
for dir in Tasks/*/ Plugins/*/; do
  if grep -qs 'add_\(task\|authoring\)_plugin(' "$dir/CMakeLists.txt"; then
    deliverables+=("$(basename "$dir").dll")
  fi
done
if [ "$build" = "$here/build/win32" ]; then
  # Up to date with the sources (a no-op when it is).
  [ -f "$build/build.ninja" ] || cmake --preset win32 >/dev/null
  targets=()
  for f in "${deliverables[@]}"; do targets+=(--target "${f%.*}"); done
  cmake --build --preset win32 -j 2 "${targets[@]}" >/dev/null
fi
for f in "${deliverables[@]}"; do
  [ -f "$bin/$f" ] || { echo "sizes: $bin/$f is missing" >&2; exit 1; }
done

bytes() { stat -c %s "$1"; }
# A deliverable without its certificate table, as the ceilings measure it.
codebytes() { scripts/codesize.sh "$1"; }
# What carrying uninstall.exe adds to Harrowby.dll: its whole size (a signed
# one with its signature) in the 512-byte file alignment.
carriedbytes() { echo $(( ($(bytes "$bin/uninstall.exe") + 511) / 512 * 512 )); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }
stub_bytes=$(bytes "$stub")
plugin_bytes=$(bytes "$plugin")

echo "Sizes of the win32 build on $(date -u +%Y-%m-%d) against NSIS $(dpkg-query -W -f='${Version}' nsis 2>/dev/null || echo '?')"
echo "(stub: Stubs/$(basename "$stub") $stub_bytes bytes; plug-in: Plugins/x86-ansi/$(basename "$plugin") $plugin_bytes bytes)"
echo
# The ceilings of cmake/DeliverySize.cmake, read from there so the two agree.
ceiling_of() { sed -n "s/^set(DELIVERY_CEILING_$1 \([0-9]*\))$/\1/p" cmake/DeliverySize.cmake; }
task_ceiling=$(ceiling_of TASK)
authoring_ceiling=$(ceiling_of AUTHORING)
uninstall_ceiling=$(ceiling_of UNINSTALL)
ceiling() {
  case "$1" in
    uninstall.exe) echo "$uninstall_ceiling" ;;
    Harrowby.dll) echo "$(( $(carriedbytes) + task_ceiling ))" ;;
    *) if [ -d "Plugins/${1%.dll}" ]; then echo "$authoring_ceiling"; else echo "$task_ceiling"; fi ;;
  esac
}

table() {
  echo "| deliverable | bytes | ceiling | / nsDialogs.dll | / NSIS stub |"
  echo "|---|---:|---:|---:|---:|"
  for f in "${deliverables[@]}"; do
    b=$(codebytes "$bin/$f")
    c=$(ceiling "$f")
    mark=""
    [ "$b" -gt "$c" ] && mark=" (over)"
    echo "| \`$f\` | $b | $c$mark | $(ratio "$b" "$plugin_bytes") | $(ratio "$b" "$stub_bytes") |"
  done
  # Harrowby carries the uninstaller: what it adds of its own.
  if [ -f "$bin/Harrowby.dll" ]; then
    own=$(( $(codebytes "$bin/Harrowby.dll") - $(carriedbytes) ))
    echo "| \`Harrowby.dll\` without the uninstaller it carries | $own | $task_ceiling | $(ratio "$own" "$plugin_bytes") | $(ratio "$own" "$stub_bytes") |"
  fi
  echo "| NSIS \`nsDialogs.dll\` | $plugin_bytes | | 1.0 | $(ratio "$plugin_bytes" "$stub_bytes") |"
  echo "| NSIS stub \`$(basename "$stub")\` | $stub_bytes | | $(ratio "$stub_bytes" "$plugin_bytes") | 1.0 |"
}

if [ -z "$readme" ]; then
  table
  exit 0
fi
marker='<!-- docs: the table below is the output of scripts/sizes.sh --readme -->'
grep -qxF -- "$marker" README.md || { echo "sizes.sh: README.md has no line $marker" >&2; exit 1; }
table > "$build/sizes-table.md"
# README.md with the table after the marker (the lines there that start with "|") replaced.
awk -v marker="$marker" -v table="$build/sizes-table.md" '
  skipping && /^\|/ { next }
  { skipping = 0; print }
  $0 == marker { while ((getline line < table) > 0) print line; skipping = 1 }
' README.md > "$build/README.sizes"
if [ "$readme" = --readme ]; then
  cat "$build/README.sizes" > README.md
  echo "sizes.sh: README.md's table written"
elif ! diff -u README.md "$build/README.sizes"; then
  echo "sizes.sh: README.md's size table is not this build's: run scripts/sizes.sh --readme and commit it" >&2
  exit 1
else
  echo "sizes.sh: README.md's size table is this build's"
fi
