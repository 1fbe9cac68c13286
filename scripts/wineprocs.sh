# Sourced by the scripts that make Wine prefixes: finds and ends the
# processes of one prefix, and only those (other prefixes on the machine,
# another checkout's included, are left alone).
#   prefix_pids PREFIX [ROOT]   host ids of the processes whose WINEPREFIX is PREFIX
#                               (with ROOT: only those chrooted into ROOT)
#   end_prefix PREFIX [ROOT]    asks them to end, then kills what is left after 3 s
#                               (a winedevice.exe may not answer SIGTERM)

# The calling script and its parents carry the same WINEPREFIX; they are not
# the prefix's processes.
_ancestors() {
  local p=$BASHPID
  while [ -n "$p" ] && [ "$p" != 0 ]; do
    echo "$p"
    p=$(awk '{ print $4 }' "/proc/$p/stat" 2>/dev/null || true)
  done
}

prefix_pids() {
  local prefix=$1 root=${2:-} f pid skip
  [ -n "$prefix" ] || return 0
  skip=" $(_ancestors | tr '\n' ' ') "
  # One grep over every process's environment (NUL-separated entries).
  for f in $(grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${f#/proc/}
    pid=${pid%/environ}
    case "$skip" in *" $pid "*) continue ;; esac
    if [ -n "$root" ]; then [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] || continue; fi
    echo "$pid"
  done
  return 0
}

end_prefix() {
  local prefix=$1 root=${2:-} pids
  pids=$(prefix_pids "$prefix" "$root")
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 1 30); do
    pids=$(prefix_pids "$prefix" "$root")
    [ -n "$pids" ] || return 0
    sleep 0.1
  done
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
  for _ in $(seq 1 30); do
    [ -n "$(prefix_pids "$prefix" "$root")" ] || return 0
    sleep 0.1
  done
  return 0
}
