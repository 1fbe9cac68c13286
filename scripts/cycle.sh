#!/usr/bin/env bash
# The whole install-then-uninstall cycle of a sample product, under wine64.
#   scripts/cycle.sh [--check] [--libs DIR] [BUILD_DIR [NATIVE_BUILD_DIR|-]]
# BUILD_DIR is a win64 build with the demo target built (default build/win64:
# Windows programs and task libraries), --libs DIR the folder of the task
# libraries the product carries and of the uninstall.exe inside Harrowby.dll
# (default BUILD_DIR/bin; the demonstration gives build/win64-size/bin, the
# libraries as shipped), NATIVE_BUILD_DIR a native build for
# projtool ("-", the default: the Windows projtool of BUILD_DIR, run through
# Wine). Without --check it narrates the demonstration; with --check it
# exits 1 once every step ran if anything was not as it should be (the ctest
# test). Uses the Wine prefix of $WINE_STATE_DIR when it is set (ctest's
# fixture), else makes one of its own and ends it, also on a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/usage.sh
. "$here/scripts/usage.sh"
usage_help "$0" "$@"
check=0
positional=()
libs=
while [ $# -gt 0 ]; do
  a=$1; shift
  case "$a" in
  --check) check=1 ;;
  --libs)
    [ $# -gt 0 ] || usage_error "$0" "--libs needs a folder"
    libs=$1; shift ;;
  -h | --help) usage_text "$0"; exit 0 ;;
  -?*) usage_error "$0" "unknown option $a" ;;
  *) positional+=("$a") ;;
  esac
done
[ ${#positional[@]} -le 2 ] || usage_error "$0" "at most BUILD_DIR and NATIVE_BUILD_DIR"
build=${positional[0]:-$here/build/win64}
native=${positional[1]:--}
[ -f "$build/bin/uninstall.exe" ] ||
  { echo "cycle.sh: $build/bin/uninstall.exe: no such file (build it: cmake --preset win64 && cmake --build --preset win64 --target demo)" >&2; exit 1; }
build=$(cd "$build" && pwd)
[ "$native" = "-" ] || native=$(cd "$native" && pwd)

bin=$build/bin
libs=${libs:-$bin}
[ -f "$libs/Harrowby.dll" ] && [ -f "$libs/uninstall.exe" ] ||
  { echo "cycle.sh: $libs: no Harrowby.dll and uninstall.exe there" >&2; exit 1; }
libs=$(cd "$libs" && pwd)
work=$build/cycle
# A 32-bit build (the 32-bit lane) runs in a 64-bit Windows: what its
# programs write below HKLM\Software lands in the 32-bit view, which reg is
# told to read there; classes, HKCU and the services are shared by both views.
lane32=0
case "$(file -b -L "$bin/uninstall.exe")" in "PE32 "*) lane32=1 ;; esac
regview() {  # regview KEY: the reg option that reads KEY as the product's programs see it
  local key=${1^^}
  [ $lane32 = 1 ] || return 0
  case "$key" in
  HKLM\\SOFTWARE\\CLASSES* | HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES*) ;;
  HKLM\\SOFTWARE* | HKEY_LOCAL_MACHINE\\SOFTWARE*) echo /reg:32 ;;
  esac
}
artifacts=$build/artifacts/cycle
rm -rf "$work" "$artifacts"
mkdir -p "$work" "$artifacts"

step() { printf '\n== %s\n' "$*"; }
# What the Windows programs print is in the ANSI code page (the German
# product's texts hold letters such as "ü"): shown in the terminal's own
# encoding, indented.
charmap=$(locale charmap 2>/dev/null || echo UTF-8)
shown() { iconv -c -f CP1252 -t "$charmap//TRANSLIT" 2>/dev/null | sed 's/^/   | /'; }
say() { printf '   %s\n' "$*"; }
failures=0
expect() {  # expect DESCRIPTION COMMAND...: reports and counts a failed expectation
  local what=$1; shift
  if "$@"; then say "ok: $what"; else say "NOT OK: $what"; failures=$((failures + 1)); fi
}

own_prefix=0
cleanup() { [ $own_prefix -eq 1 ] && "$here/scripts/wine-env.sh" stop "$WINE_STATE_DIR" || true; }
trap cleanup EXIT
trap "exit 130" INT TERM
if [ -z "${WINE_STATE_DIR:-}" ] || [ ! -f "$WINE_STATE_DIR/env" ]; then
  WINE_STATE_DIR=$work/wine
  own_prefix=1
  step "Making a fresh Wine prefix with its own X display"
  "$here/scripts/wine-env.sh" start "$WINE_STATE_DIR"
fi
# shellcheck disable=SC1091
. "$WINE_STATE_DIR/env"
wine() { "$WINELOADER" "$@"; }
zpath() { local p; p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); echo "Z:${p//\//\\}"; }
projtool() {  # projtool build|dump ARGS... with host paths
  if [ "$native" != "-" ]; then "$native/bin/projtool" "$@"; return; fi
  local args=() a
  for a in "$@"; do
    case "$a" in /*) args+=("$(zpath "$a")") ;; *) args+=("$a") ;; esac
  done
  wine "$bin/projtool.exe" "${args[@]}" | tr -d '\r'
}
drive_c=$WINEPREFIX/drive_c
# Unix path of a Windows path on drive C.
unixpath() { local p=${1#C:\\}; echo "$drive_c/${p//\\//}"; }
regvalue() {  # regvalue KEY VALUE -> data, empty when missing
  local which=(/v "$2") out; [ "$2" = "(Default)" ] && which=(/ve)
  # Asked twice before taken as missing: under load reg.exe now and then
  # answers nothing for a value that is there.
  local view; view=$(regview "$1")
  out=$(wine reg query "$1" "${which[@]}" $view 2>/dev/null) ||
    out=$(wine reg query "$1" "${which[@]}" $view 2>/dev/null) || true
  printf '%s\n' "$out" | tr -d '\r' | awk -v v="$2" '$1 == v { $1 = ""; $2 = ""; sub(/^  */, ""); print; exit }'
}
regkeyexists() { wine reg query "$1" $(regview "$1") >/dev/null 2>&1; }
# Host ids of the running processes of this prefix whose command line holds
# the given Windows program path (Wine puts it first in a 64-bit process's
# argv; an emulated 32-bit one shows the emulator and Wine's loader first).
processesof() {
  local pid
  for pid in $(pgrep -f -- "${1##*\\}" || true); do
    # A process can end between pgrep and the read: quietly not counted.
    { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    { tr '\0' '\n' < "/proc/$pid/cmdline"; } 2>/dev/null | grep -v '^/' | head -n 1 | grep -qiF -- "$1" && echo "$pid"
  done
  return 0
}
# What Windows' own list of installed programs shows (Wine's uninstaller, a
# 64-bit program that reads both registry views).
arpentries() { wine uninstaller --list 2>/dev/null | tr -d '\r' | sed 's/^.*|||//'; }
isrunning() { test -n "$(processesof "$1")"; }
servicestate() {  # the STATE word of sc query, empty when there is no such service
  wine sc query "$1" 2>/dev/null | tr -d '\r' | awk '$1 == "STATE" { print $4; exit }'
}

product="Acme Notes"
programfiles='C:\Program Files'
installdir="$programfiles\\$product"
arpkey="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
program="$installdir\\bin\\notes.exe"
service="Acme Notes Sync"
servicekey="HKLM\\System\\CurrentControlSet\\Services\\$service"
shortcut="$installdir\\Acme Notes.lnk"
extension=".acmenote"
filetype="AcmeNotes.Document"
oldprogram='C:\Acme Notes 0.9\notes.exe'
otherclass="OtherNotes.Document"  # another program's class for the same extension
othercommand='"C:\Other Notes\other.exe" "%1"'

step "Building the sample product: a project stream and a setup package"
mkdir -p "$work/product"
cp -r "$here/demo/product" "$here/demo/acme.json" "$work/product/"
mkdir -p "$work/product/libs"
for task in Kestrom Harrowby Drisko Yarrowe Quillet Tamsk Vardell Tovari Selkin; do
  cp "$libs/$task.dll" "$work/product/libs/"
done
# The product's program is a small windowed program of the build, its service
# the tests' service program; the banner and watermark are drawn here.
mkdir -p "$work/product/built"
cp "$bin/proctest_app.exe" "$work/product/built/notes.exe"
cp "$bin/regtasks_service.exe" "$work/product/built/Acme Sync.exe"
"$here/demo/pictures.sh" "$work/product/built"
projtool build --package "$work/acme.pkg" "$work/product/acme.json" "$work/acme.kivra"
say "project stream $(stat -c %s "$work/acme.kivra") bytes, package $(stat -c %s "$work/acme.pkg") bytes"
projtool dump "$work/acme.kivra" | sed -n '1,40p' | shown

step "A file and a registry value of the user's, next to what the product will install"
mkdir -p "$(unixpath "$programfiles")"
echo "my own notes" > "$(unixpath "$programfiles")/My notes.txt"
wine reg add 'HKCU\Software\Acme\Notes' /v UserSetting /d keep /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Acme\Shared' /v Editor /d 'my editor' /f >/dev/null 2>&1
say "C:\\Program Files\\My notes.txt, HKCU\\Software\\Acme\\Notes UserSetting = keep, HKCU\\Software\\Acme\\Shared Editor = my editor"
wine reg add "HKCR\\$extension" /ve /d "$otherclass" /f >/dev/null 2>&1
wine reg add "HKCR\\$extension" /v "Content Type" /d text/x-acmenote /f >/dev/null 2>&1
wine reg add "HKCR\\$otherclass\\shell\\open\\command" /ve /d "$othercommand" /f >/dev/null 2>&1
say "another program's association: HKCR\\$extension = $otherclass (Content Type text/x-acmenote), opened by $othercommand"

step "An earlier copy of the program still running: $oldprogram"
mkdir -p "$(dirname "$(unixpath "$oldprogram")")"
cp "$bin/proctest_app.exe" "$(unixpath "$oldprogram")"
( cd "$drive_c" && exec "$WINELOADER" "$oldprogram" >"$work/oldprogram.log" 2>&1 ) &
# A cold 32-bit start under emulation takes 5-7 s on an idle machine and
# several times that beside other tests: up to a minute.
for _ in $(seq 1 600); do isrunning "$oldprogram" && break; sleep 0.1; done
if ! isrunning "$oldprogram"; then
  say "processes named notes.exe: $(pgrep -af notes.exe || echo none)"
  tr -d '\r' < "$work/oldprogram.log" | tail -n 20 | shown
fi
expect "the earlier copy runs" isrunning "$oldprogram"

# The task libraries in the temporary folders before this cycle's runs.
leftovers() { find "$drive_c/users" -ipath '*/temp/*' \( -name Kestrom.dll -o -name Harrowby.dll \) 2>/dev/null; }
leftovers | sort > "$work/leftovers.before"
say "task libraries other runs left in the temporary folders before this cycle: $(wc -l < "$work/leftovers.before")"
step "Installing with the setup runtime stand-in into $installdir"
cp "$work/acme.kivra" "$work/acme.pkg" "$drive_c/"
# Into a file: the program the setup launches inherits the output and would
# keep a pipe open for as long as it runs.
wine "$bin/setuprt.exe" --headless --lang Deutsch 'C:\acme.kivra' 'C:\acme.pkg' "$programfiles" > "$work/setup.log" 2>&1 || setupcode=$?
tr -d '\r' < "$work/setup.log" | shown
expect "the setup ended with exit code 0" test "${setupcode:-0}" = 0

step "What was installed"
( cd "$(unixpath "$programfiles")" && find "$product" | sort | sed 's/^/   /' )
say "HKCU\\Software\\Acme\\Notes InstallDir = $(regvalue 'HKCU\Software\Acme\Notes' InstallDir)"
say "HKCU\\Software\\Acme\\Shared Editor = $(regvalue 'HKCU\Software\Acme\Shared' Editor)"
say "Add/Remove entry $arpkey:"
wine reg query "$arpkey" $(regview "$arpkey") 2>/dev/null | tr -d '\r' | sed -n 's/^    /      /p'
uninstallstring=$(regvalue "$arpkey" UninstallString)
expect "the product's files are there" test -f "$(unixpath "$installdir")/docs/manual.txt"
expect "the manual came out of the package unchanged" cmp -s "$(unixpath "$installdir")/docs/manual.txt" "$here/demo/product/docs/manual.txt"
expect "the registry value holds the install folder" test "$(regvalue 'HKCU\Software\Acme\Notes' InstallDir)" = "$installdir"
expect "the shared value was replaced" test "$(regvalue 'HKCU\Software\Acme\Shared' Editor)" = "$product"
expect "the product is registered for removal" test -n "$uninstallstring"
expect "Windows' list of installed programs shows the product" eval 'arpentries | grep -qxF "$product"'
expect "the uninstaller and its manifest are in the install folder" test -f "$(unixpath "$installdir")/uninstall.exe" -a -f "$(unixpath "$installdir")/uninstall.manifesto"
expect "the written uninstaller is the built one, byte for byte" cmp -s "$(unixpath "$installdir")/uninstall.exe" "$libs/uninstall.exe"
say "HKCR\\$extension = $(regvalue "HKCR\\$extension" '(Default)')"
say "HKCR\\$filetype\\shell\\open\\command = $(regvalue "HKCR\\$filetype\\shell\\open\\command" '(Default)')"
say "service $service: $(servicestate "$service"), program $(regvalue "$servicekey" ImagePath)"
say "shortcut: $shortcut $( [ -f "$(unixpath "$shortcut")" ] && echo "($(stat -c %s "$(unixpath "$shortcut")") bytes)" || echo missing)"
for _ in $(seq 1 600); do isrunning "$program" && break; sleep 0.1; done
say "running: $(isrunning "$program" && echo "$program (started by the launch task)" || echo "not $program")"
expect "the file type points the extension at its class" test "$(regvalue "HKCR\\$extension" '(Default)')" = "$filetype"
expect "the file type opens documents with the program" test "$(regvalue "HKCR\\$filetype\\shell\\open\\command" '(Default)')" = "\"$program\" \"%1\""
expect "the service is registered with its quoted program path" test "$(regvalue "$servicekey" ImagePath)" = "\"$installdir\\bin\\Acme Sync.exe\""
expect "the service runs" test "$(servicestate "$service")" = RUNNING
expect "the shortcut was written" test -f "$(unixpath "$shortcut")"
# Read by an outside reader (lnkinfo of liblnk-utils): the program starts in its own folder.
linkfolder=$(lnkinfo "$(unixpath "$shortcut")" 2>/dev/null | tr -d '\r' | sed -n 's/^[[:space:]]*Working directory[[:space:]]*: //p')
say "the shortcut's working folder: $linkfolder"
expect "the shortcut starts the program in its folder" test "$linkfolder" = "$installdir\\bin"
expect "the earlier copy of the program was closed before the files were written" eval '! isrunning "$oldprogram"'
expect "the installed program runs" isrunning "$program"

uninstaller=${uninstallstring#\"}
uninstaller=${uninstaller%\"}
heldfile="$installdir\\docs\\manual.txt"
step "A first removal while another program holds $heldfile open"
manifestfile=$(unixpath "$installdir")/uninstall.manifesto
cp "$manifestfile" "$work/manifest-before"
entry() { { wine reg query "$arpkey" "${regview[@]}" 2>/dev/null || true; } | tr -d '\r' | sort; }
entry > "$work/entry-before"
rm -f "$drive_c/held-ready"
# The test helper that keeps a file open without delete sharing until it is ended.
( cd "$drive_c" && exec "$WINELOADER" "$bin/uninst_holdfile.exe" 'C:\held-ready' "$heldfile" >/dev/null 2>&1 ) &
holder=$!
for _ in $(seq 1 600); do [ -f "$drive_c/held-ready" ] && break; sleep 0.1; done
expect "the file is held" test -f "$drive_c/held-ready"
set +e
wine "$bin/wizdriver.exe" --timeout 120 --cwd 'C:\windows\system32' -- "$uninstaller" 2>&1 | tr -d '\r' | tee "$work/failed.log" | shown
set -e
# Ended from inside Windows: under an emulator the host's process is only a wrapper.
wine taskkill /f /im uninst_holdfile.exe >/dev/null 2>&1 || true
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
expect "the wizard ended on the failure page" grep -aq '^page 120' "$work/failed.log"
expect "the uninstaller ended with exit code 1603 (ERROR_INSTALL_FAILURE)" grep -aqx 'exit 1603' "$work/failed.log"
expect "the failure page is in the product's language" grep -aq '^control 1015 Die Deinstallation ist fehlgeschlagen!' "$work/failed.log"
expect "the held file is still there" test -f "$(unixpath "$heldfile")"
say "Add/Remove entry after the failed run:"
entry | sed -n 's/^    /      /p'
expect "the Add/Remove entry is back with every value" eval 'entry | cmp -s - "$work/entry-before"'
expect "Windows' list of installed programs shows the product again" eval 'arpentries | grep -qxF "$product"'
expect "the manifest is back, byte for byte" cmp -s "$manifestfile" "$work/manifest-before"
expect "the uninstaller is back, byte for byte" cmp -s "$(unixpath "$uninstaller")" "$libs/uninstall.exe"
expect "the registered program is the uninstaller again" test "$(regvalue "$arpkey" UninstallString)" = "$uninstallstring"

step "Removing the product as Windows would, once the file is free again: starting $uninstallstring"
shots=$work/shots
mkdir -p "$(unixpath 'C:\shots')"
set +e
wine "$bin/wizdriver.exe" --timeout 120 --shots 'C:\shots' --cwd 'C:\windows\system32' -- "$uninstaller" 2>&1 | tr -d '\r' | tee "$work/wizard.log" | shown
code=${PIPESTATUS[0]}
set -e
for bmp in "$(unixpath 'C:\shots')"/*.bmp; do
  [ -e "$bmp" ] || continue
  convert "$bmp" "$artifacts/$(basename "${bmp%.bmp}").png"
done
say "exit code $code; screenshots in $artifacts/: $(ls "$artifacts" | tr '\n' ' ')"
expect "the uninstaller ended with exit code 0" test "$code" = 0
expect "the wizard ended on the success page" grep -aq '^page 118' "$work/wizard.log"
# The German product shows no English text of the wizard: titles, page texts,
# the progress page's status and messages (each English text has one of these words).
english() { cat "$@" | grep -aE '^(page|control|message) ' | grep -aE 'UnInstall|uninstall|Click|Error occurred|Deleting' || true; }
say "English texts the German wizard showed: $(english "$work/failed.log" "$work/wizard.log" | wc -l)"
english "$work/failed.log" "$work/wizard.log" | sed 's/^/     /'
# The buttons (Next, Cancel, Finish) are the system's own, in the system's language.
expect "the wizard's own texts are all German: no English title, page text, status or message" test -z "$(english "$work/failed.log" "$work/wizard.log")"
expect "the progress page's text is German" grep -aq '^control 1016 Die Dateien werden von Ihrem Computer entfernt.' "$work/wizard.log"
expect "the tasks the first run undid were harmless again: no message" eval '! grep -q "^message" "$work/wizard.log"'
# The sun of the product's pictures (demo/pictures.sh), where each page shows them.
sunat() {  # sunat SCREENSHOT X,Y: the pixel there is the pictures' yellow
  local r g b
  read -r r g b < <(convert "$artifacts/$1" -format "%[fx:int(255*p{$2}.r)] %[fx:int(255*p{$2}.g)] %[fx:int(255*p{$2}.b)]\n" info: 2>/dev/null) || return 1
  [ "$r" -gt 200 ] && [ "$g" -gt 150 ] && [ "$b" -lt 100 ]
}
expect "the welcome page shows the product's watermark" sunat page-114.png 101,123
# The driver holds the engine's thread while it shoots a page, so the
# progress page is there too.
expect "the progress page was shot" test -f "$artifacts/page-117.png"
# The banner is stretched to fill its strip: its sun is further right than in the picture.
expect "the progress page shows the product's banner" sunat page-117.png 645,77
expect "the success page shows the product's watermark" sunat page-118.png 101,123

step "What is left"
if [ -e "$(unixpath "$installdir")" ]; then
  say "the install folder is still there:"; find "$(unixpath "$installdir")" | sed 's/^/     /'
else
  say "the install folder $installdir is gone"
fi
say "HKCU\\Software\\Acme\\Notes InstallDir = '$(regvalue 'HKCU\Software\Acme\Notes' InstallDir)'"
say "HKCU\\Software\\Acme\\Shared Editor = '$(regvalue 'HKCU\Software\Acme\Shared' Editor)'"
arplist=$(arpentries)
say "Add/Remove entries on the machine now: $(echo "$arplist" | grep . | paste -sd, - | sed 's/,/, /g; s/^$/none/')"
say "Add/Remove entries of $product: $(echo "$arplist" | grep -cxF "$product" || true)"
expect "Windows' list of installed programs no longer shows the product" eval '! echo "$arplist" | grep -qxF "$product"'
expect "no file or folder of the product remains" test ! -e "$(unixpath "$installdir")"
expect "the registry value of the product is gone" test -z "$(regvalue 'HKCU\Software\Acme\Notes' InstallDir)"
expect "the shared value is back to the user's data" test "$(regvalue 'HKCU\Software\Acme\Shared' Editor)" = "my editor"
expect "the Add/Remove key is gone" eval '! regkeyexists "$arpkey"'
say "HKCR\\$extension: $(regkeyexists "HKCR\\$extension" && echo present || echo gone), HKCR\\$filetype: $(regkeyexists "HKCR\\$filetype" && echo present || echo gone)"
say "service $service: $(servicestate "$service" | grep . || echo "none (sc query)")"
say "shortcut $shortcut: $( [ -e "$(unixpath "$shortcut")" ] && echo present || echo gone)"
say "program $program: $(isrunning "$program" && echo "still running" || echo "not running")"
expect "the file type's class is gone" eval '! regkeyexists "HKCR\\$filetype"'
expect "the extension names the other program's class again" test "$(regvalue "HKCR\\$extension" '(Default)')" = "$otherclass"
expect "the other program's value beside the association survived" eval 'wine reg query "HKCR\\$extension" /v "Content Type" 2>/dev/null | tr -d "\r" | grep -q "REG_SZ *text/x-acmenote\$"'
expect "the other program's class survived" test "$(regvalue "HKCR\\$otherclass\\shell\\open\\command" '(Default)')" = "$othercommand"
expect "the service is gone" eval 'test -z "$(servicestate "$service")" && ! regkeyexists "$servicekey"'
expect "the shortcut is gone" test ! -e "$(unixpath "$shortcut")"
expect "the running program was closed" eval '! isrunning "$program"'
expect "the user's file beside the product survived" test "$(cat "$(unixpath "$programfiles")/My notes.txt")" = "my own notes"
expect "the user's registry value survived" test "$(regvalue 'HKCU\Software\Acme\Notes' UserSetting)" = "keep"
# Only what this cycle's runs left: a shared prefix may hold other tests' files.
newleftovers() { leftovers | sort | comm -13 "$work/leftovers.before" -; }
say "task libraries this cycle left in the temporary folder: $(newleftovers | paste -sd ' ' - | sed 's/^$/none/')"
expect "no task library is left in the temporary folder" test -z "$(newleftovers)"

if [ $failures -eq 0 ]; then
  step "The cycle is complete: installed, registered, removed, nothing of the product left"
else
  step "$failures expectation(s) not met"
fi
[ $check -eq 0 ] || [ $failures -eq 0 ]
