#!/usr/bin/env bash
# Signs one PE file in place with osslsigncode (SHA-256, Authenticode).
#   scripts/sign.sh CERT.pem KEY.pem [--timestamp URL] FILE
# The build runs it after linking each deliverable when PROJECT_SIGN_CERT and
# PROJECT_SIGN_KEY are set (PROJECT_SIGN_TIMESTAMP_URL: --timestamp).
set -euo pipefail
cert=$1 key=$2
shift 2
args=(sign -certs "$cert" -key "$key" -h sha256)
if [ "${1:-}" = "--timestamp" ]; then args+=(-ts "$2"); shift 2; fi
file=$1
# Into a file beside the original, then over it: an interrupted signing leaves
# the unsigned file, never half of one.
tmp="$file.signing"
rm -f "$tmp"
osslsigncode "${args[@]}" -in "$file" -out "$tmp" >/dev/null
mv -f "$tmp" "$file"
