#!/usr/bin/env bash
# A setup installs a product with the signed uninstall registration task: the
# uninstaller it writes into the product's folder must still verify.
#   tests/delivery/installed-signature.sh BUILD_DIR SIGNED_BIN CA_CERT
# BUILD_DIR: the test build whose setuprt.exe and projtool.exe run the setup
# (under Wine, in the prefix of $WINE_STATE_DIR); SIGNED_BIN: the signed build's
# bin folder (tests/delivery/rebuild-and-sign.sh), whose Harrowby.dll the
# product carries; CA_CERT: the certificate it was signed with.
# Exit 77 (skipped) when there is no signed build.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(cd "$1/bin" && pwd)
signed=$2
cacert=$3
if [ ! -f "$signed/Harrowby.dll" ] || [ ! -f "$cacert" ]; then
  echo "no signed build in $signed: run tests/delivery/rebuild-and-sign.sh first"
  exit 77
fi
# shellcheck disable=SC1091
. "$WINE_STATE_DIR/env"
wine() { "$WINELOADER" "$@"; }
zpath() { local p; p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); echo "Z:${p//\//\\}"; }
work=$1/installed-signature
rm -rf "$work"
mkdir -p "$work/libs"
cp "$signed/Harrowby.dll" "$work/libs/"
cp "$here/demo/product/readme.txt" "$work/readme.txt"
cat > "$work/signed.json" <<'JSON'
{
  "name": "Signed Product",
  "children": [
    {
      "name": "FILES",
      "children": [
        {
          "name": "Program Files", "type": "DEST", "id": 1,
          "children": [
            {
              "name": "Signed Product", "type": "FOLDER", "id": 2,
              "children": [
                {"name": "readme.txt", "type": "FILE", "id": 3, "source": "readme.txt"},
                {
                  "name": "uninstall", "type": "UINS", "id": 4,
                  "properties": [
                    {"name": "Process", "text": "5"},
                    {"name": "DisplayIcon ID", "text": "3"},
                    {"name": "InstallLocation ID", "text": "2"},
                    {"name": "Install Version", "text": "1.0"},
                    {"name": "Publisher", "text": "Signed"}
                  ]
                }
              ]
            }
          ]
        }
      ]
    },
    {"name": "PROPERTIES", "container": true},
    {
      "name": "LIBS",
      "children": [
        {
          "name": "Harrowby.dll",
          "properties": [
            {"name": "File", "type": "BINARY", "file": "libs/Harrowby.dll"},
            {"name": "Type", "text": "UINS"}
          ]
        }
      ]
    }
  ]
}
JSON
wine "$bin/projtool.exe" build --package "$(zpath "$work/signed.pkg")" "$(zpath "$work/signed.json")" "$(zpath "$work/signed.kivra")" | tr -d '\r'
cp "$work/signed.kivra" "$work/signed.pkg" "$WINEPREFIX/drive_c/"
wine "$bin/setuprt.exe" --headless 'C:\signed.kivra' 'C:\signed.pkg' 'C:\Program Files' 2>&1 | tr -d '\r'
installed="$WINEPREFIX/drive_c/Program Files/Signed Product/uninstall.exe"
[ -f "$installed" ] || { echo "NOT OK: the setup wrote no uninstall.exe"; exit 1; }
if ! osslsigncode verify -CAfile "$cacert" -in "$installed" > "$work/verify.log" 2>&1; then
  tail -n 5 "$work/verify.log"; echo "NOT OK: the installed uninstaller does not verify"; exit 1
fi
cmp -s "$installed" "$signed/uninstall.exe" || { echo "NOT OK: the installed uninstaller is not the signed one"; exit 1; }
echo "ok: the uninstaller the setup installed is the signed one and verifies"
# The product's removal is not this test's business: its registration goes with the prefix.
