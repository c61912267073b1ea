#!/usr/bin/env bash
# Makes the code-signature fixtures on the build machine:
#   MakeSignedFiles.sh <program.exe> <output folder> [<cert.pem> <key.pem>]
# writes unsigned.exe (a copy), signed.exe (signed by the given certificate,
# else by a throwaway self-signed one whose common name is "Tavro Test
# Signer"), thumbprint.txt (that certificate's SHA-256 thumbprint),
# otherkey.exe (same subject, another key), impostor.exe (another key whose
# certificate copies the signer's subject and serial, with the signer's own
# certificate carried beside it), othersigner.exe (another name) and
# tampered.exe (signed.exe with one byte of its code changed afterwards).
set -euo pipefail
program=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../Support/Signing.sh"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -ge 4 ]; then
    cert=$3
    key=$4
else
    make_cert "/CN=Tavro Test Signer/O=Tavro Tests" "$work/signer"
    cert=$work/signer/cert.pem
    key=$work/signer/key.pem
fi
cp "$program" "$work/unsigned.exe"
sign_variants "$cert" "$key" "$work/unsigned.exe" "$work" "" ".exe"
cert_thumbprint "$cert" > "$work/thumbprint.txt"

# One byte in the middle of the image, which the signature's digest covers.
cp "$work/signed.exe" "$work/tampered.exe"
size=$(stat -c %s "$work/unsigned.exe")
offset=$((size / 2))
byte=$(od -An -tu1 -j "$offset" -N1 "$work/tampered.exe" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
    dd of="$work/tampered.exe" bs=1 seek="$offset" conv=notrunc status=none

mv "$work/unsigned.exe" "$work/signed.exe" "$work/tampered.exe" "$work/otherkey.exe" "$work/impostor.exe" \
    "$work/othersigner.exe" "$work/thumbprint.txt" "$out/"
