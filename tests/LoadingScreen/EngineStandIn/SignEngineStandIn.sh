#!/usr/bin/env bash
# Makes the engine-module fixtures on the build machine:
#   SignEngineStandIn.sh <stand-in.dll> <output folder> <cert.pem> <key.pem> [<library>=<name>.<ext>...]
# writes engine-signed.tob (signed by the given certificate: the build's test
# signer, whose name is the publisher name), engine-otherkey.tob (the same
# name, another key), engine-impostor.tob (another key whose certificate
# copies the signer's subject and serial, the signer's own certificate beside
# it), engine-othersigner.tob (another name) and engine-unsigned.tob (a copy);
# each further library is written as <name>-signed.<ext> (signed by the given
# certificate) and <name>-unsigned.<ext> (a copy). With VENDOR_CERT and
# VENDOR_KEY set (an engine vendor's certificate, listed for companions
# only), engine-vendor.tob and each <name>-vendor.<ext> are signed by it.
set -euo pipefail
library=$1
out=$2
cert=$3
key=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../Support/Signing.sh"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$library" "$work/engine-unsigned.tob"
sign_variants "$cert" "$key" "$library" "$work" "engine-" ".tob"
mv "$work/engine-signed.tob" "$work/engine-otherkey.tob" "$work/engine-impostor.tob" \
    "$work/engine-othersigner.tob" "$work/engine-unsigned.tob" "$out/"
vendor=${VENDOR_CERT:+yes}
if [ -n "$vendor" ]; then
    sign_file "$VENDOR_CERT" "$VENDOR_KEY" "$library" "$out/engine-vendor.tob"
fi

shift 4
for pair in "$@"; do
    input=${pair%%=*} file=${pair#*=}
    stem=${file%.*} extension=${file##*.}
    sign_file "$cert" "$key" "$input" "$work/$stem-signed.$extension"
    cp "$input" "$work/$stem-unsigned.$extension"
    if [ -n "$vendor" ]; then
        sign_file "$VENDOR_CERT" "$VENDOR_KEY" "$input" "$out/$stem-vendor.$extension"
    fi
    mv "$work/$stem-signed.$extension" "$work/$stem-unsigned.$extension" "$out/"
done
