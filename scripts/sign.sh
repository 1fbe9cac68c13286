#!/usr/bin/env bash
# Signs one PE file in place with osslsigncode (SHA-256, Authenticode).
#   scripts/sign.sh CERT.pem KEY.pem [--timestamp URL] FILE
# The build runs it after linking each deliverable when PROJECT_SIGN_CERT and
# PROJECT_SIGN_KEY are set (PROJECT_SIGN_TIMESTAMP_URL: --timestamp).
set -euo pipefail
# shellcheck source=scripts/usage.sh
. "$(dirname "$0")/usage.sh"
usage_help "$0" "$@"
case "${1:-}" in -?*) usage_error "$0" "unknown option $1" ;; esac
[ $# -ge 3 ] || usage_error "$0" "needs CERT.pem, KEY.pem and FILE"
cert=$1 key=$2
shift 2
args=(sign -certs "$cert" -key "$key" -h sha256)
if [ "${1:-}" = "--timestamp" ]; then
  [ $# -ge 3 ] || usage_error "$0" "--timestamp needs a URL and then FILE"
  args+=(-ts "$2"); shift 2
fi
case "${1:-}" in -?*) usage_error "$0" "unknown option $1" ;; esac
[ $# = 1 ] || usage_error "$0" "takes one FILE after the key"
file=$1
# Into a file beside the original, then over it: an interrupted signing leaves
# the unsigned file, never half of one.
tmp="$file.signing"
rm -f "$tmp"
osslsigncode "${args[@]}" -in "$file" -out "$tmp" >/dev/null
mv -f "$tmp" "$file"
