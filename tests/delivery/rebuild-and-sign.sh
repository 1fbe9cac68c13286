#!/usr/bin/env bash
# The delivery rebuilt elsewhere and signed, checked with outside tools.
#   tests/delivery/rebuild-and-sign.sh BUILD_DIR
# BUILD_DIR is the win32 delivery build of this checkout. The script
#  1. copies the checkout's files to another folder (build/delivery-check/src)
#     and builds the win32 preset there: every output must equal the one of
#     BUILD_DIR byte for byte (no time stamp, no folder of the build in them);
#  2. configures that copy again with a throwaway certificate made here by
#     openssl (self-signed, never kept in the repository) and builds again,
#     which links and signs every deliverable: osslsigncode must verify each
#     of them, and the uninstaller that Harrowby carries (resource 105, read
#     with pefile) must be the signed uninstall.exe and verify too;
#  3. runs the size ceilings (ctest -R size_) on the signed files, and
#     configures the copy once more without the key: nothing of the signing
#     may stay in its cache.
# The signed files stay in build/delivery-check/src/build/win32/bin for the
# 32-bit lane's test of an installed uninstaller (tests/delivery/installed-signature.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$here/build/delivery-check
copy=$work/src
second=$copy/build/win32
jobs=${JOBS:-$(nproc)}
failures=0
fail() { echo "NOT OK: $*"; failures=$((failures + 1)); }

deliverables=()
while read -r name; do [ -n "$name" ] && deliverables+=("$name"); done < "$build/deliverables.txt"
[ ${#deliverables[@]} -gt 0 ] || { echo "no deliverables listed in $build/deliverables.txt"; exit 1; }

echo "== a second build of this checkout in $copy"
rm -rf "$work"
mkdir -p "$copy"
# The files of the checkout as they are (committed or not), without ignored ones.
( cd "$here" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - ) | tar -xf - -C "$copy"
build_copy() {  # build_copy CONFIGURE-ARGS...: configures and builds the copy; its output on failure
  if ! ( cd "$copy" && cmake --preset win32 "$@" && cmake --build --preset win32 -j "$jobs" ) >"$work/build.log" 2>&1; then
    tail -n 30 "$work/build.log"; echo "the build in $copy failed"; exit 1
  fi
}
build_copy

echo "== the two builds give the same bytes"
compared=0
for f in "$build"/bin/*.exe "$build"/bin/*.dll; do
  name=$(basename "$f")
  compared=$((compared + 1))
  if [ ! -f "$second/bin/$name" ]; then
    fail "$name is missing from the second build"
  elif ! cmp -s "$f" "$second/bin/$name"; then
    fail "$name differs: $(cmp "$f" "$second/bin/$name" | head -n 1)"
  fi
done
for f in "$second"/bin/*.exe "$second"/bin/*.dll; do
  [ -f "$build/bin/$(basename "$f")" ] || fail "$(basename "$f") is only in the second build"
done
echo "compared $compared files"

echo "== signing the second build with a throwaway certificate"
keys=$work/keys
mkdir -p "$keys"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Throwaway test signer" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,digitalSignature,keyCertSign" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$keys/key.pem" -out "$keys/cert.pem" 2>/dev/null
build_copy -DPROJECT_SIGN_CERT="$keys/cert.pem" -DPROJECT_SIGN_KEY="$keys/key.pem"

verify() {  # verify FILE LABEL
  if osslsigncode verify -CAfile "$keys/cert.pem" -in "$1" >"$work/verify.log" 2>&1; then
    echo "ok: $2 is signed and verifies"
  else
    tail -n 5 "$work/verify.log"; fail "$2 does not verify"
  fi
}
for name in "${deliverables[@]}"; do
  verify "$second/bin/$name" "$name"
done
echo "signed and verified ${#deliverables[@]} deliverables"

echo "== the uninstaller Harrowby carries"
/usr/bin/python3 - "$second/bin/Harrowby.dll" "$work/carried-uninstall.exe" <<'PY'
import sys
import pefile
pe = pefile.PE(sys.argv[1])
RT_RCDATA, PROGRAM = 10, 105
for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if kind.id != RT_RCDATA:
        continue
    for named in kind.directory.entries:
        if named.id == PROGRAM:
            data = named.directory.entries[0].data.struct
            open(sys.argv[2], "wb").write(pe.get_data(data.OffsetToData, data.Size))
            sys.exit(0)
sys.exit("Harrowby.dll has no resource 105")
PY
verify "$work/carried-uninstall.exe" "the uninstaller in Harrowby.dll (resource 105)"
cmp -s "$work/carried-uninstall.exe" "$second/bin/uninstall.exe" ||
  fail "the uninstaller in Harrowby.dll is not the signed uninstall.exe"

echo "== the size ceilings of the signed files"
# A signature is not code: the ceilings hold for the signed delivery too.
if ( cd "$copy" && ctest --preset win32 -R '^size_' --output-on-failure ) >"$work/sizes.log" 2>&1; then
  echo "ok: every signed deliverable is within its ceiling"
else
  grep -a 'over its ceiling\|Failed' "$work/sizes.log" || tail -n 20 "$work/sizes.log"
  fail "a signed deliverable is over its size ceiling"
fi

echo "== a later configure that names no key signs nothing"
if ! ( cd "$copy" && cmake --preset win32 ) >"$work/reconfigure.log" 2>&1; then
  tail -n 20 "$work/reconfigure.log"; fail "the copy does not configure again"
elif grep -q 'Deliverables are signed' "$work/reconfigure.log" || grep -q '^PROJECT_SIGN_[A-Z_]*:[A-Z]*=.' "$second/CMakeCache.txt"; then
  fail "signing stayed in the cache: $(grep '^PROJECT_SIGN_' "$second/CMakeCache.txt" | tr '\n' ' ')"
else
  echo "ok: no signing in the cache, the build files sign nothing"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the delivery builds to the same bytes elsewhere, and every signed file verifies"
