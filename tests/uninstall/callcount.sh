#!/usr/bin/env bash
# The file walk's system calls counted, which no machine load can change: the
# real uninstall.exe, driven through its wizard, removes a product of 1,000
# files in 10 folders while Wine's relay channel traces the registry opens and
# the attribute queries that the program itself makes. Fails when either
# comes to more than 0.1 a deleted file. Run twice: without the SharedDLLs
# key, and with it holding other programs' counts and one count of a file of
# the product (which stays, with its count).
#   callcount.sh STATEDIR uninstall.exe wizdriver.exe uninstbench.exe
set -euo pipefail
. "$(dirname "$0")/../../scripts/usage.sh"
usage_help "$0" "$@"
[ $# = 4 ] || usage_error "$0" "needs STATEDIR, uninstall.exe, wizdriver.exe and uninstbench.exe"
state=$1 program=$2 driver=$3 bench=$4
# shellcheck disable=SC1091
. "$state/env"
wine() { "$WINELOADER" "$@"; }
root=$WINEPREFIX/drive_c/callcount
files=1000
limit=0.1
shared='HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs'
debugkey='HKCU\Software\Wine\Debug'
kept='C:\callcount\tree\folder003\file00321.dat'
# What is traced: the calls that ask the registry for a key or the file
# system for a file's attributes, in every form, and the deletions.
traced='advapi32.RegOpenKeyExA;advapi32.RegOpenKeyExW;advapi32.RegOpenKeyA;advapi32.RegOpenKeyW'
traced+=';advapi32.RegCreateKeyExA;advapi32.RegCreateKeyExW;advapi32.RegCreateKeyA;advapi32.RegCreateKeyW'
traced+=';KERNEL32.GetFileAttributesA;KERNEL32.GetFileAttributesW;KERNEL32.GetFileAttributesExA;KERNEL32.GetFileAttributesExW'
traced+=';KERNEL32.FindFirstFileA;KERNEL32.FindFirstFileW;KERNEL32.FindFirstFileExA;KERNEL32.FindFirstFileExW'
traced+=';ntdll.NtOpenKey;ntdll.NtOpenKeyEx;ntdll.NtCreateKey;ntdll.NtQueryAttributesFile;ntdll.NtQueryFullAttributesFile'
traced+=';KERNEL32.DeleteFileA;KERNEL32.DeleteFileW'
hadkey() { wine reg query "$shared" "$1" >/dev/null 2>&1; }
# Read through ${!had} in cleanup.
# shellcheck disable=SC2034
had32=0 had64=0
# shellcheck disable=SC2034
hadkey /reg:32 && had32=1
# shellcheck disable=SC2034
hadkey /reg:64 && had64=1
cleanup() {
  wine reg delete "$debugkey" /v RelayInclude /f >/dev/null 2>&1 || true
  # Only what this test added: the key where it made it, else its values.
  for view in 32 64; do
    local had=had$view
    if [ "${!had}" = 0 ]; then
      wine reg delete "$shared" /reg:$view /f >/dev/null 2>&1 || true
    else
      for v in "$kept" 'C:\elsewhere\other0.dll' 'C:\elsewhere\other1.dll' 'C:\elsewhere\other2.dll'; do
        wine reg delete "$shared" /reg:$view /v "$v" /f >/dev/null 2>&1 || true
      done
    fi
  done
  rm -rf "$root"
}
trap cleanup EXIT

# run NAME: one uninstall of a fresh product; prints the counts and checks them.
status=0
run() {
  local name=$1 trace=$state/callcount-$1.trace log=$state/callcount-$1.log
  rm -rf "$root" && mkdir -p "$root/prog"
  cp "$program" "$root/prog/uninstall.exe"
  wine "$bench" make 'C:\callcount\tree' 'C:\callcount\prog\uninstall.manifesto' 10 $files >/dev/null
  wine reg add "$debugkey" /v RelayInclude /d "$traced" /f >/dev/null
  local code=0
  WINEDEBUG=+relay,+loaddll "$WINELOADER" "$driver" --timeout 600 --cwd 'C:\callcount' -- \
    'C:\callcount\prog\uninstall.exe' >"$log" 2>"$trace" || code=$?
  wine reg delete "$debugkey" /v RelayInclude /f >/dev/null
  local left
  left=$( (find "$root/tree" -type f 2>/dev/null || true) | wc -l)
  local expectleft=$2
  if [ "$code" != 0 ] || ! grep -q '^page 118 ' "$log"; then
    echo "$name: the uninstall did not end on the success page (driver $code)" >&2
    cat "$log" >&2
    status=1
    return
  fi
  if [ "$left" != "$expectleft" ]; then
    echo "$name: $left files left, expected $expectleft" >&2
    status=1
  fi
  python3 - "$trace" "$root/prog/uninstall.exe" $((files - left)) "$limit" "$name" <<'EOF' || status=1
import re, struct, sys
trace, exe, deleted, limit, name = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
with open(exe, 'rb') as f:
    image = f.read(4096)
pe = struct.unpack_from('<I', image, 0x3c)[0]
size = struct.unpack_from('<I', image, pe + 24 + 56)[0]  # SizeOfImage of the optional header
base = None
calls = {'registry opens': 0, 'attribute queries': 0, 'deletions': 0}
groups = [('registry opens', re.compile(r'\.(Reg(Open|Create)Key|Nt(Open|Create)Key)')),
          ('attribute queries', re.compile(r'\.(GetFileAttributes|FindFirstFile|NtQuery(Full)?AttributesFile)')),
          ('deletions', re.compile(r'\.DeleteFile'))]
for line in open(trace, errors='replace'):
    m = re.search(r'Loaded L"[^"]*\\\\uninstall\.exe" at ([0-9a-fA-F]+)', line)
    if m:
        base = int(m.group(1), 16)
        continue
    m = re.match(r'[0-9a-f]+:Call (\S+?)\(.*\) ret=([0-9a-f]+)$', line.rstrip())
    if not m or base is None:
        continue
    # Only the program's own calls, not those the system makes inside them.
    if not base <= int(m.group(2), 16) < base + size:
        continue
    for group, pattern in groups:
        if pattern.search(m.group(1)):
            calls[group] += 1
if base is None or calls['deletions'] == 0:
    sys.exit(f'{name}: no trace of the program\'s calls (relay channel off?)')
failed = False
for group in ('registry opens', 'attribute queries'):
    each = calls[group] / deleted
    print(f'{name}: {calls[group]} {group} for {deleted} deleted files ({each:.3f} a file, {calls["deletions"]} deletions)')
    if each > limit:
        print(f'{name}: more than {limit} {group} a deleted file', file=sys.stderr)
        failed = True
sys.exit(1 if failed else 0)
EOF
}

run nokey 0
# Another program's counts, and one of ours that stays counted.
for view in 32 64; do
  for i in 0 1 2; do wine reg add "$shared" /reg:$view /v "C:\\elsewhere\\other$i.dll" /t REG_DWORD /d 1 /f >/dev/null; done
done
wine reg add "$shared" /reg:32 /v "$kept" /t REG_DWORD /d 2 /f >/dev/null
run counted 1
if [ -f "$root/tree/folder003/file00321.dat" ]; then
  count=$(wine reg query "$shared" /reg:32 /v "$kept" | tr -d '\r' | awk '$2 == "REG_DWORD" { print $3 }')
  [ "$count" = 0x2 ] || { echo "counted: the count of the kept file is $count, not 0x2" >&2; status=1; }
else
  echo "counted: a file counted in SharedDLLs was deleted" >&2
  status=1
fi
exit $status
