#!/usr/bin/env bash
# Makes the engine-module fixtures on the build machine:
#   SignEngineStandIn.sh <stand-in.dll> <output folder> <publisher name> [<library>=<name>.<ext>...]
# writes engine-signed.tob (signed by a throwaway certificate whose common name
# is the publisher name), engine-othersigner.tob (signed, another name) and
# engine-unsigned.tob (a copy); each further library is written as
# <name>-signed.<ext> (signed as the publisher) and <name>-unsigned.<ext>.
set -euo pipefail
library=$1
out=$2
publisher=$3
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sign() {
    local name=$1 target=$2 input=${3:-$library}
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$name/O=Tavro Tests" \
        -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
    osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 \
        -in "$input" -out "$target" >/dev/null
}

sign "$publisher" "$work/engine-signed.tob"
sign "Someone Else" "$work/engine-othersigner.tob"
cp "$library" "$work/engine-unsigned.tob"
mv "$work/engine-signed.tob" "$work/engine-othersigner.tob" "$work/engine-unsigned.tob" "$out/"

shift 3
for pair in "$@"; do
    input=${pair%%=*} file=${pair#*=}
    stem=${file%.*} extension=${file##*.}
    sign "$publisher" "$work/$stem-signed.$extension" "$input"
    cp "$input" "$work/$stem-unsigned.$extension"
    mv "$work/$stem-signed.$extension" "$work/$stem-unsigned.$extension" "$out/"
done
