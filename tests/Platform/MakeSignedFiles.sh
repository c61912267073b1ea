#!/usr/bin/env bash
# Makes the code-signature fixtures on the build machine:
#   MakeSignedFiles.sh <program.exe> <output folder>
# writes unsigned.exe (a copy), signed.exe (signed with a throwaway self-signed
# certificate whose common name is "Tavro Test Signer") and tampered.exe (the
# signed file with one byte of its code changed afterwards).
set -euo pipefail
program=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Tavro Test Signer/O=Tavro Tests" \
    -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
cp "$program" "$work/unsigned.exe"
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 \
    -in "$work/unsigned.exe" -out "$work/signed.exe" >/dev/null

# One byte in the middle of the image, which the signature's digest covers.
cp "$work/signed.exe" "$work/tampered.exe"
size=$(stat -c %s "$work/unsigned.exe")
offset=$((size / 2))
byte=$(od -An -tu1 -j "$offset" -N1 "$work/tampered.exe" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
    dd of="$work/tampered.exe" bs=1 seek="$offset" conv=notrunc status=none

mv "$work/unsigned.exe" "$work/signed.exe" "$work/tampered.exe" "$out/"
