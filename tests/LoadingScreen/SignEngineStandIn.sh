#!/usr/bin/env bash
# Makes the engine-module fixtures on the build machine:
#   SignEngineStandIn.sh <stand-in.dll> <output folder> <publisher name>
# writes engine-signed.tob (signed by a throwaway certificate whose common name
# is the publisher name), engine-othersigner.tob (signed, another name) and
# engine-unsigned.tob (a copy).
set -euo pipefail
library=$1
out=$2
publisher=$3
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sign() {
    local name=$1 target=$2
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$name/O=Tavro Tests" \
        -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
    osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 \
        -in "$library" -out "$target" >/dev/null
}

sign "$publisher" "$work/engine-signed.tob"
sign "Someone Else" "$work/engine-othersigner.tob"
cp "$library" "$work/engine-unsigned.tob"
mv "$work/engine-signed.tob" "$work/engine-othersigner.tob" "$work/engine-unsigned.tob" "$out/"
