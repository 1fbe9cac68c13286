#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages.
# Safe to run again: it only calls apt when something is missing.
#   scripts/bootstrap.sh         what builds, tests and the demo need
#   scripts/bootstrap.sh bench   the same plus what the benchmarks count with (valgrind's
#                                callgrind) and wixl for the Windows Installer peer; NSIS,
#                                which the sizes are compared with, is in both
set -euo pipefail
# shellcheck source=scripts/usage.sh
. "$(dirname "$0")/usage.sh"
usage_help "$0" "$@"
case "${1:-}" in "" | bench) [ $# -le 1 ] || usage_error "$0" "takes at most one argument" ;; *) usage_error "$0" "unknown argument $1" ;; esac

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  wine64 xvfb xauth x11-utils
  libz-mingw-w64-dev zlib1g-dev
  googletest libgtest-dev libbenchmark-dev nlohmann-json3-dev
  imagemagick file python3-fonttools
  icoutils osslsigncode openssl python3-pefile liblnk-utils
  debootstrap nsis
)
if [ "${1:-}" = "bench" ]; then packages+=(valgrind wixl); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "bootstrap: all dependencies present"
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "bootstrap: done"
