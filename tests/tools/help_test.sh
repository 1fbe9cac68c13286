#!/usr/bin/env bash
# Every tool and script explains itself: --help and -h print its usage on
# stdout and exit 0; a wrong option prints the usage on stderr and fails
# before anything is done. Errors carry their reason: Windows errors with the
# system's text, script errors with the file and line.
#   tests/tools/help_test.sh BUILD_DIR     (a win64 build, in the prefix of $WINE_STATE_DIR)
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(cd "$1" && pwd)/bin
# shellcheck disable=SC1091
. "$WINE_STATE_DIR/env"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# name | what its usage shows | the command
tools=(
  "projtool.exe|usage: projtool|$WINELOADER $bin/projtool.exe"
  "rbhost.exe|usage: rbhost|$WINELOADER $bin/rbhost.exe"
  "wizdriver.exe|usage: wizdriver|$WINELOADER $bin/wizdriver.exe"
  "setuprt.exe|usage: setuprt|$WINELOADER $bin/setuprt.exe"
)
# Every script of scripts/, demo/, bench/ and .ci/ (a file that starts with
# "#!"; usage.sh and wineprocs.sh are sourced, not run), found here so that a
# new one is covered too: its usage names it (by its path; in scripts/ by its
# file name). The two Wine wrappers of the
# emulated Windows pass every other option on to Wine.
passon="scripts/emu32/wine scripts/emu32/wineserver"
scripts=0
while IFS= read -r script; do
  head -c 2 "$here/$script" | grep -q '^#!' || continue
  [ -x "$here/$script" ] || fail "$script: not executable"
  tools+=("$script|${script#scripts/}|$here/$script")
  scripts=$((scripts + 1))
done < <(cd "$here" && find scripts demo bench .ci -type f | sort)
[ "$scripts" -ge 20 ] || fail "only $scripts scripts found in $here"
run() {  # run COMMAND...: $code, $out, $err (a script that starts its work instead of answering is stopped)
  timeout 120 "$@" > "$work/out" 2> "$work/err" < /dev/null
  code=$?
  out=$(tr -d '\r' < "$work/out")
  err=$(tr -d '\r' < "$work/err")
}
for row in "${tools[@]}"; do
  IFS='|' read -r name shows command <<< "$row"
  for option in --help -h; do
    # shellcheck disable=SC2086
    run $command $option
    [ "$code" = 0 ] || fail "$name $option: exit code $code, not 0"
    grep -qF -- "$shows" <<< "$out" || fail "$name $option: no usage on stdout: $out"
    [ -z "$err" ] || fail "$name $option: stderr not empty: $err"
  done
  case " $passon " in *" $name "*) continue ;; esac
  # shellcheck disable=SC2086
  run $command --no-such-option
  [ "$code" != 0 ] || fail "$name --no-such-option: exit code 0"
  grep -qF -- "$shows" <<< "$err" || fail "$name --no-such-option: no usage on stderr: $err"
  grep -qF -- "no-such-option" <<< "$err" || fail "$name --no-such-option: the option is not named: $err"
  [ -z "$out" ] || fail "$name --no-such-option: stdout not empty: $out"
done

# error | what the tool must say (an extended regular expression) | the command
errors=(
  "a library that does not load|nosuch\.dll \(error 126: [A-Za-z]|$WINELOADER $bin/rbhost.exe nosuch.dll"
  "a program that does not start|\(error 2: [A-Za-z]|$WINELOADER $bin/wizdriver.exe -- 'C:\\nosuch.exe'"
  "a bad script line|error: [^ ]*bad\.rbs:2: cannot read: frobnicate|$WINELOADER $bin/rbhost.exe $bin/Brannoch.dll $work/bad.rbs"
  "a bad -e line|error: -e 2: no object nobody|$WINELOADER $bin/rbhost.exe $bin/Brannoch.dll -e list -e 'call nobody Create'"
  "a missing script|nosuch\.rbs: cannot open the script: No such file|$WINELOADER $bin/rbhost.exe $bin/Brannoch.dll nosuch.rbs"
  "a missing project|nosuch\.kivra: does not read: result 2, cannot open the file: No such file|$WINELOADER $bin/projtool.exe dump nosuch.kivra"
  "a folder as a project|does not read: it is a folder|$WINELOADER $bin/projtool.exe dump $work"
  "a missing package|nosuch\.pkg: cannot open the package: No such file|$WINELOADER $bin/setuprt.exe --headless $work/p.kivra nosuch.pkg 'C:\\x'"
)
printf 'new b Brannoch\nfrobnicate\n' > "$work/bad.rbs"
printf '{"name": "p", "children": [{"name": "FILES", "children": []}]}' > "$work/p.json"
"$WINELOADER" "$bin/projtool.exe" build "$work/p.json" "$work/p.kivra" > /dev/null 2>&1 || fail "the small project does not build"
for row in "${errors[@]}"; do
  IFS='|' read -r name says command <<< "$row"
  eval "run $command"
  [ "$code" != 0 ] || fail "$name: exit code 0"
  grep -qE -- "$says" <<< "$out$err" ||
    fail "$name: no \"$says\" in: $out$err"
done

[ $failures = 0 ] && echo "every tool explains itself"
exit $((failures > 0))
