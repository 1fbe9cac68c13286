#!/usr/bin/env bash
# The emulated 64-bit Windows that runs the 32-bit delivery on this machine.
#
# This kernel runs no 32-bit code, so Wine's 32-bit loader cannot start on it
# directly. Every i386 process is translated instead by QEMU's user-mode
# emulator (qemu-i386, registered with binfmt_misc), inside a Debian root that
# holds wine64 beside wine32: a win64 prefix made there behaves as 64-bit
# Windows running 32-bit programs (SysWOW64, Wow6432Node, 64-bit processes
# beside 32-bit ones). The root is amd64, so apt, dpkg and wineserver run
# natively; only the 32-bit Windows programs are emulated.
#
#   emu32.sh setup            make what is missing (about 5 minutes the first
#                             time, 1.5 GB), mount this checkout, register qemu;
#                             quick when ready
#   emu32.sh wine ARGS...     run /usr/lib/wine/wine64 ARGS in the root, in the
#                             current folder and environment (WINEPREFIX, DISPLAY...)
#   emu32.sh wineserver ARGS  the root's wineserver
#   emu32.sh stop [--dry-run] end this checkout's processes in the root and
#                             unmount this checkout's trees (--dry-run: print them)
#   emu32.sh release          unmount this checkout's trees when none of its
#                             processes runs in the root any more
#
# The root lives in $EMU32_DIR (default /var/lib/taskplugins-emu32), outside
# the source tree: the tree is bind-mounted into it at its own path, so every
# path of the build and its Wine prefixes is the same inside and outside.
# Several checkouts share one root. A checkout's processes are those whose
# Wine prefix lies in the checkout; its mounts are its tree and build folder,
# recorded in build/emu32-mounts. stop and release touch nothing else: another
# checkout's run, and the root's own mounts (proc, sys, dev), stay.
# Making the root and mounting hold a lock ($EMU32_DIR/lock): a root without
# its ready mark is removed only by the run that holds it, so a root another
# run is still making is waited for, never deleted.
# Needs root (chroot, mounts, binfmt_misc).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${EMU32_DIR:-/var/lib/taskplugins-emu32}
root=$dir/root
qemu=$dir/qemu-i386
# Debian 12's qemu 7.2 ignores the address hint of MAP_FIXED_NOREPLACE, and
# each Wine process then spends minutes reserving its address space; 10.x
# from bookworm-backports does not.
qemu_suite=bookworm-backports
mountlist=$here/build/emu32-mounts
log() { echo "emu32: $*" >&2; }
# shellcheck source=scripts/usage.sh
. "$here/scripts/usage.sh"
usage_help "$0" "$@"

mirror() {
  local m
  m=$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)\/\{0,1\}$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
  [ -n "$m" ] || m=$(sed -n 's/^deb  *\(http[^ ]*\/debian\)\/\{0,1\}  *bookworm .*/\1/p' /etc/apt/sources.list 2>/dev/null | head -n 1)
  echo "${m:-http://deb.debian.org/debian}"
}

fetch_qemu() {
  [ -x "$qemu" ] && return
  log "qemu-i386 from $qemu_suite (extracted from its package, not installed)"
  local a=$dir/apt
  rm -rf "$a" && mkdir -p "$a/lists/partial" "$a/cache/archives/partial"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(mirror) $qemu_suite main" > "$a/sources.list"
  local o=(-o Dir::Etc::SourceList="$a/sources.list" -o Dir::Etc::SourceParts=/nonexistent
    -o Dir::State::Lists="$a/lists" -o Dir::Cache="$a/cache" -o APT::Architectures::=amd64)
  apt-get "${o[@]}" update -qq
  (cd "$a" && apt-get "${o[@]}" download -qq "qemu-user/$qemu_suite" 2>/dev/null)
  dpkg-deb --fsys-tarfile "$a"/qemu-user_*.deb | tar -xO ./usr/bin/qemu-i386 > "$qemu.new"
  chmod 755 "$qemu.new"
  "$qemu.new" --version | head -n 1 >&2
  mv "$qemu.new" "$qemu"
  rm -rf "$a"
}

binfmt() {
  [ -e /proc/sys/fs/binfmt_misc/register ] || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  local f=/proc/sys/fs/binfmt_misc/qemu-i386
  if [ -e $f ] && ! grep -qx "interpreter $qemu" $f; then echo -1 > $f; fi
  # F: the interpreter is opened now, so it works inside the root too.
  [ -e $f ] || printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F' \
    > /proc/sys/fs/binfmt_misc/register
}

mounted() { mountpoint -q "$1"; }

# mountown SOURCE POINT [ro]: a bind mount of this checkout's, recorded so
# that stop and release unmount it and nothing else.
mountown() {
  mounted "$2" && return 0
  mount --bind "$1" "$2"
  [ "${3:-}" != ro ] || mount -o remount,bind,ro "$2"
  grep -qxF "$2" "$mountlist" 2>/dev/null || echo "$2" >> "$mountlist"
}

mounts() {
  mounted "$root/proc" || mount -t proc proc "$root/proc"
  mounted "$root/sys" || mount -t sysfs sysfs "$root/sys"
  mounted "$root/dev" || mount --bind /dev "$root/dev"
  mounted "$root/dev/pts" || mount --bind /dev/pts "$root/dev/pts"
  mounted "$root/dev/shm" || mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mkdir -p "$root/tmp/.X11-unix" /tmp/.X11-unix
  mounted "$root/tmp/.X11-unix" || mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  # The source tree at its own path, read-only but for its build folder, so
  # that nothing done inside the root can change the sources.
  mkdir -p "$root$here" "$here/build"
  mountown "$here" "$root$here" ro
  mountown "$here/build" "$root$here/build"
}

# This checkout's mounts in the root, innermost first: those recorded and
# the two it makes by definition (a record lost with a cleaned build folder).
ownmounts() {
  { cat "$mountlist" 2>/dev/null || true; echo "$root$here"; echo "$root$here/build"; } |
    awk -v r="$root/" 'index($0, r) == 1' | sort -ur |
    while read -r m; do mounted "$m" && echo "$m"; done
  return 0
}

# Host ids of the processes in the root that work in a Wine prefix of this checkout.
ownpids() {
  local f pid pattern
  # WINEPREFIX=<this checkout>/..., the checkout's path taken literally.
  pattern="^WINEPREFIX=$(printf '%s' "$here/" | sed 's/[][\.*^$+?(){}|]/\\&/g')"
  for f in $(grep -lzE "$pattern" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && echo "$pid"
  done
  return 0
}

unmountown() {
  local m
  for m in $(ownmounts); do umount "$m" 2>/dev/null || umount -l "$m"; done
  # The record keeps what lies in another root ($EMU32_DIR) only.
  if [ -f "$mountlist" ]; then
    awk -v r="$root/" 'index($0, r) != 1' "$mountlist" > "$mountlist.new" && mv "$mountlist.new" "$mountlist"
    [ -s "$mountlist" ] || rm -f "$mountlist"
  fi
}

stop() {
  local dry=0 pids m
  [ "${1:-}" = --dry-run ] && dry=1
  pids=$(ownpids)
  if [ $dry = 1 ]; then
    for p in $pids; do echo "end $p $(tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null)"; done
    for m in $(ownmounts); do echo "unmount $m"; done
    return 0
  fi
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 1 30); do [ -n "$(ownpids)" ] || break; sleep 0.1; done
    pids=$(ownpids)
    # A winedevice.exe may not answer SIGTERM.
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
    for _ in $(seq 1 30); do [ -n "$(ownpids)" ] || break; sleep 0.1; done
  fi
  unmountown
}

make_root() {
  [ -f "$root/.ready" ] && return
  if [ -e "$root" ]; then
    # Unfinished, and nobody else is making it: this run holds the lock.
    umount_all
    log "removing an incomplete root"
    rm -rf --one-file-system "$root"
  fi
  command -v debootstrap >/dev/null || { log "debootstrap is missing (scripts/bootstrap.sh installs it)"; exit 1; }
  local m t0=$SECONDS
  m=$(mirror)
  log "amd64 bookworm root from $m"
  mkdir -p "$dir"
  debootstrap --variant=minbase --arch=amd64 bookworm "$root" "$m" > "$dir/debootstrap.log" 2>&1 ||
    { tail -n 20 "$dir/debootstrap.log" >&2; exit 1; }
  printf 'deb %s bookworm main\ndeb %s bookworm-updates main\n' "$m" "$m" > "$root/etc/apt/sources.list"
  mounts
  log "wine64 and wine32:i386 in the root"
  chroot "$root" dpkg --add-architecture i386
  chroot "$root" apt-get update -qq
  chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    wine64 wine32:i386 > "$dir/wine-install.log" 2>&1 || { tail -n 20 "$dir/wine-install.log" >&2; exit 1; }
  chroot "$root" apt-get clean
  touch "$root/.ready"
  log "root made in $((SECONDS - t0)) s ($(du -sh --one-file-system "$root" | cut -f1))"
}

# Every mount in the root: only for a root that is being remade under the lock.
umount_all() {
  local m
  for m in $(awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/mounts | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
}

setup() {
  [ "$(id -u)" -eq 0 ] || { log "needs root (chroot, mounts, binfmt_misc)"; exit 1; }
  mkdir -p "$dir"
  # One run at a time makes, mounts and registers; the others wait here.
  exec 9> "$dir/lock"
  if ! flock -n 9; then
    log "waiting for another run that holds $dir/lock (making or mounting the root)"
    flock 9
  fi
  fetch_qemu
  binfmt
  make_root
  mounts
  exec 9>&-
}

inroot() {  # inroot COMMAND...: in the root, in this folder when the root has it
  [ -f "$root/.ready" ] || { log "not set up: run $0 setup"; exit 1; }
  mounted "$root$here" || setup
  local cwd=$PWD
  [ -d "$root$cwd" ] || cwd=/
  exec chroot "$root" /usr/bin/env HOME=/root sh -c 'cd "$1" && shift && exec "$@"' sh "$cwd" "$@"
}

case "${1:-}" in
setup) [ $# = 1 ] || usage_error "$0" "setup takes no arguments"; setup ;;
wine) shift; inroot /usr/lib/wine/wine64 "$@" ;;
wineserver) shift; inroot /usr/lib/wine/wineserver64 "$@" ;;
stop)
  case "${2:-}" in "" | --dry-run) ;; *) usage_error "$0" "stop takes only --dry-run" ;; esac
  stop "${2:-}"
  ;;
release)
  if [ -z "$(ownpids)" ]; then unmountown; fi
  ;;
"") usage_error "$0" "no command given" ;;
*) usage_error "$0" "unknown command $1" ;;
esac
