#!/usr/bin/env bash
# The scripts that run Wine end what their own checkout started and nothing
# else, in a scratch root of their own (never the shared emulated root):
#   - emu32.sh stop ends this checkout's processes in the root (one deaf to
#     SIGTERM, as a winedevice.exe can be), unmounts this checkout's tree, and
#     leaves another checkout's process and mount, and a process of this
#     checkout outside the root;
#   - emu32.sh setup waits for the lock while another run makes the root and
#     never deletes the unfinished root meanwhile;
#   - wine-env.sh stop ends every process of its prefix, one deaf to SIGTERM
#     included, and leaves another prefix's.
# Needs root (chroot, mounts); skipped (77) otherwise.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }
scratch=$(mktemp -d /tmp/ownership-test.XXXXXX)
# The scratch folder is a private mount of its own: nothing mounted below it
# propagates anywhere else.
mount -t tmpfs tmpfs "$scratch" && mount --make-private "$scratch"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  umount -R "$scratch" 2>/dev/null || umount -R -l "$scratch"
  rmdir "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
alive() { kill -0 "$1" 2>/dev/null; }

# A root that can run sleep: the program and its libraries.
root=$scratch/emu/root
mkdir -p "$root/usr/bin"
cp /usr/bin/sleep "$root/usr/bin/"
for lib in $(ldd /usr/bin/sleep | grep -o '/[^ ]*'); do
  mkdir -p "$root$(dirname "$lib")" && cp -L "$lib" "$root$lib"
done
inroot() {  # inroot PREFIX [deaf]: a process in the root working in PREFIX
  if [ "${2:-}" = deaf ]; then
    ( trap '' TERM; exec env WINEPREFIX="$1" chroot "$root" /usr/bin/sleep 300 ) &
  else
    env WINEPREFIX="$1" chroot "$root" /usr/bin/sleep 300 &
  fi
  pids+=($!)
}
inroot "$here/build/ownership/prefix"; ours=$!
inroot "$here/build/ownership/prefix" deaf; oursdeaf=$!
inroot /work/another-checkout/build/wine/prefix; theirs=$!
env WINEPREFIX="$here/build/ownership/prefix" sleep 300 & outside=$!; pids+=($outside)
mkdir -p "$root$here" "$root/work/another-checkout"
mount -t tmpfs tmpfs "$root$here"
mount -t tmpfs tmpfs "$root/work/another-checkout"
sleep 0.5

export EMU32_DIR=$scratch/emu
dry=$("$here/scripts/emu32.sh" stop --dry-run)
echo "$dry" | sed 's/^/  dry run: /'
[ "$(echo "$dry" | grep -c '^end ')" = 2 ] || fail "the dry run does not name exactly this checkout's two processes"
echo "$dry" | grep -q "^end $ours " || fail "the dry run misses this checkout's process"
echo "$dry" | grep -qx "unmount $root$here" || fail "the dry run misses this checkout's tree"
echo "$dry" | grep -q "another-checkout" && fail "the dry run names another checkout's mount"
alive "$ours" || fail "the dry run ended a process"

"$here/scripts/emu32.sh" stop
alive "$ours" && fail "stop left this checkout's process in the root"
alive "$oursdeaf" && fail "stop left this checkout's process that does not answer SIGTERM"
alive "$theirs" || fail "stop ended another checkout's process"
alive "$outside" || fail "stop ended a process outside the root"
mountpoint -q "$root$here" && fail "stop left this checkout's tree mounted"
mountpoint -q "$root/work/another-checkout" || fail "stop unmounted another checkout's tree"

# Another run holds the lock while it makes the root: setup waits and
# leaves the unfinished root alone.
mkdir -p "$root/etc" && echo half > "$root/etc/made-so-far"
rm -f "$root/.ready"
flock "$EMU32_DIR/lock" sleep 30 & holder=$!; pids+=($holder)
sleep 0.5
timeout 4 "$here/scripts/emu32.sh" setup > "$scratch/setup.out" 2>&1
code=$?
[ $code = 124 ] || fail "setup did not wait for the lock (exit code $code): $(cat "$scratch/setup.out")"
grep -q "waiting for another run" "$scratch/setup.out" || fail "setup does not say that it waits: $(cat "$scratch/setup.out")"
[ -f "$root/etc/made-so-far" ] || fail "setup deleted a root that another run is making"
kill "$holder" 2>/dev/null
unset EMU32_DIR

# wine-env.sh stop: every process of its prefix, and only those.
state=$scratch/state
mkdir -p "$state/prefix"
( trap '' TERM; exec env WINEPREFIX="$state/prefix" sleep 300 ) & deaf=$!; pids+=($deaf)
env WINEPREFIX="$scratch/other/prefix" sleep 300 & other=$!; pids+=($other)
sleep 0.3
"$here/scripts/wine-env.sh" stop "$state"
alive "$deaf" && fail "wine-env.sh stop left a process of its prefix that does not answer SIGTERM"
alive "$other" || fail "wine-env.sh stop ended another prefix's process"
[ -e "$state" ] && fail "wine-env.sh stop left its folder"

[ $failures = 0 ] && echo "each script ended what was its own, and nothing else"
exit $((failures > 0))
